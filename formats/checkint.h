// Inside the checker (check.h): what its parts share while one table is
// checked. Not for use outside formats/.
//
//   check_table.cpp    the order of the checks, the bounded problem list
//   check_dict.cpp     the dictionary
//   check_data.cpp     the data file's slots and free chain
//   check_tree.cpp     the index file: header, trees, free list, lost pages
//   check_records.cpp  the index against the records, hashed probes
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/check.h"
#include "formats/dict.h"
#include "formats/fileio.h"
#include "formats/keys.h"

namespace fmtcheck {

// The problem list of one check, at most PERSTREAM problems for each file
// and key; the rest are counted and named in one line each at the end.
class Findings {
public:
    static constexpr int PERSTREAM = 100;
    void add(Severity s, Problem where, const std::string& message);
    void error(const Problem& where, const std::string& message) { add(Severity::error, where, message); }
    void warning(const Problem& where, const std::string& message) { add(Severity::warning, where, message); }
    std::vector<Problem> take();

private:
    struct Left {
        int count = 0;
        Severity worst = Severity::warning;
    };
    std::vector<Problem> list_;
    std::map<std::pair<std::string, int>, int> listed_;
    std::map<std::pair<std::string, int>, Left> left_;
};

// Where a problem lies; the fields not named stay -1.
Problem at_file(const std::string& file, int64_t offset = -1);
Problem at_key(const std::string& file, int key, int32_t page = -1);
Problem at_record(const std::string& file, int32_t record, int key = -1);

// What a record's slot holds, by record number.
enum SlotKind : uint8_t { SLOT_EMPTY, SLOT_ACTIVE, SLOT_DELETED, SLOT_BADSTATUS, SLOT_CUT };
constexpr uint8_t SLOT_KINDMASK = 0x0F;
constexpr uint8_t SLOT_ONCHAIN = 0x10;  // met on the free-record chain
// "active", "deleted", "never written" ..., for messages.
const char* kindname(SlotKind k);

// Page owners, by page number: a key number (0..126), or these.
constexpr uint8_t PAGE_UNSEEN = 255;
constexpr uint8_t PAGE_FREE = 254;

// One table's files and what the checks learn of them.
struct Table {
    std::string dir, name;
    std::string dname, dataname, iname;  // the files' names: NAME.D, NAME, NAME.I
    std::string ipath;           // where the index is read: dir joined with iname, unless given
    DictDef def;
    std::vector<KeyShape> keys;  // keys 0..maxkey, once the dictionary is sound
    int reclen = 0, hdrlen = 0, org = 0;
    int first = 0;               // record n lies in slot n - 1 + first (tflags bit 0)
    bool chain = false;          // slot 0 holds the head of a free-record chain
    bool hasindex = false;       // org 5, or keys beyond key 0
    FmtFile data, index;
    int32_t nrec = 0;            // records 1..nrec have a slot (whole or cut) in the file
    int32_t nslots = 0;          // hashed: records 1..nslots exist
    std::vector<uint8_t> slot;   // by record number 0..nrec: SlotKind | SLOT_ONCHAIN
    int32_t npages = 0;          // whole pages of the index file
    std::vector<uint8_t> owner;  // by page: key, PAGE_FREE or PAGE_UNSEEN
    uint64_t workbytes = 0;
    bool unreadable = false;     // a file could not be opened or read
    bool inuse = false;          // a read was refused by another user's lock (see TableCheck)

    SlotKind kind(int32_t r) const {
        return r >= 1 && r <= nrec ? static_cast<SlotKind>(slot[std::size_t(r)] & SLOT_KINDMASK) : SLOT_EMPTY;
    }
    int64_t slotoffset(int32_t r) const { return (int64_t{r} - 1 + first) * reclen; }
    void used(uint64_t bytes) {
        if (bytes > workbytes) workbytes = bytes;
    }
};

// Opens file name of the table's directory: 0, or the DOS error code.
int open_part(const Table& t, FmtFile& f, const std::string& name);
// Opens the file at path: 0, or the DOS error code.
int open_path(FmtFile& f, const std::string& path);
// Records that file name cannot be read (DOS error err): the table is
// unreadable, and in use when the error is 33 (another user's lock).
void unreadable(Table& t, Findings& out, const std::string& name, int err);

// Reads and checks the dictionary; true when the table's other files can be
// checked by it (its keys are then in t.keys).
bool check_dict(Table& t, Findings& out);

// Reads the slots of records from..to in order, in blocks, and calls
// fn(record number, slot bytes, bytes present) for each one the file holds
// (a cut last slot has fewer than reclen). False when the file cannot be read.
bool each_slot(const Table& t, int32_t from, int32_t to,
               const std::function<void(int32_t, const uint8_t*, int)>& fn);

// The data file's slots and free chain; fills t.slot and the summary.
void check_data(Table& t, Findings& out, TableSummary& sum);

// Receives a key's entries in tree order, each with its page.
class EntrySink {
public:
    virtual ~EntrySink() = default;
    virtual void entry(const uint8_t* e, int32_t page) = 0;
    virtual void finish() {}  // after the walk (also of an empty tree)
};

// The index file: header page, every B-tree key (its entries to the sink
// made for it by sinkfor, which may give none), the free list and lost pages.
void check_index(Table& t, Findings& out, TableSummary& sum, const CheckOptions& opt,
                 const std::function<std::unique_ptr<EntrySink>(int)>& sinkfor);

// The matching of key k's entries against the records: a sink for the walk,
// whose finish reports the records left without an entry or with several.
class RecordMatch : public EntrySink {
public:
    RecordMatch(Table& t, Findings& out, int k);
    void entry(const uint8_t* e, int32_t page) override;
    void finish() override;

private:
    Table& t_;
    Findings& out_;
    const KeyShape& key_;
    std::vector<uint64_t> hash_;   // by record: hash of its key bytes
    std::vector<uint8_t> count_;   // by record: entries met, up to 255
    bool ready_ = false;
};

// Every active record of a hashed table found along its probe sequence.
void check_probes(Table& t, Findings& out);

// Hex digits of n bytes, for messages.
std::string hexbytes(const uint8_t* p, int n);

}  // namespace fmtcheck
