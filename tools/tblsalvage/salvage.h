// tblsalvage's parts: each slot of the damaged data file judged on its own
// (judge.cpp) and the old index's entries followed to the records they name
// (oldindex.cpp); run.cpp holds the table, writes the new one and reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/check.h"

namespace salvage {

// What a slot of the damaged file is to the salvage.
enum SlotKind : uint8_t {
    SK_KEPT,     // an active record whose every field fits its type: goes over
    SK_DELETED,  // a deleted record
    SK_EMPTY,    // never written
    SK_DROPPED,  // held a record once, perhaps, but not a whole one: left out
};

struct Verdict {
    SlotKind kind = SK_EMPTY;
    bool fieldswhole = false;  // the fields fit their types, whatever the status byte says
    std::string why;           // SK_DROPPED: what is wrong
    int at = 0;                // SK_DROPPED: the byte at fault, from the slot's start
};

// The rules each field of a record is held to, from the dictionary: a
// string (type 1) is its text and then only NUL bytes; a floating-point
// value (3, 5 of 4 or 8 bytes) is a finite number; a field named as a date
// (a 3-byte packed date or a 4-byte day number) holds no date or a day of
// the calendar. Integers, single characters and byte strings fit any bytes.
class Judge {
public:
    // dates: the fields (by number, from 1) named as dates.
    Judge(const DictDef& d, const std::vector<int>& dates);
    // slot: have bytes of a slot of reclen (fewer when the file ends in it).
    Verdict slot(const uint8_t* slot, int have) const;

private:
    std::string fields(const uint8_t* slot, int& at) const;
    struct Rule {
        std::string name;
        int offset = 0, elsize = 0, count = 1, type = 0;
        bool date = false;
    };
    static std::string fieldname(const Rule& r, int e);
    std::vector<Rule> rules_;
    int reclen_ = 0, hdrlen_ = 0;
};

// A key's bytes in a record as a 64-bit digest, to match an index entry
// with its record without holding either.
uint64_t keydigest(const uint8_t* key, int n);

// What the old index says: for each record, the first key (from 1: key 0
// is 1) one of whose entries leads to it while its fields are whole and its
// key bytes are the entry's; 0 when none does.
struct IndexWay {
    bool read = false;  // the index file could be opened
    int err = 0;        // else the DOS error code
    std::vector<uint8_t> via;   // by record number, 0..nrec
    int64_t entries = 0;        // entries met in all the trees walked
};

// Walks every B-tree key of the index at indexpath (trusting nothing: pages
// outside the file, met twice or of a count out of range are not followed)
// and marks the records its entries lead to. digests[i] holds key keys[i]'s
// digest of each record (by number); whole tells which records' fields fit.
IndexWay follow_index(const std::string& indexpath, const DictDef& def, const std::vector<const KeyShape*>& keys,
                      const std::vector<std::vector<uint64_t>>& digests, const std::vector<uint8_t>& whole,
                      int32_t nrec);

}  // namespace salvage
