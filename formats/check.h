// The checker: verifies a table's files, the lock file and DAYBAR.BAR
// against the rules of their formats, reading them itself (read-only, through
// dos/) and changing no byte. It shares no code with the engine's reading
// and changing of tables: dictionary, data file, index pages and hashing are
// read, walked and computed here on their own, so that it can judge what the
// engine wrote. What both must agree on by definition comes from the one
// home of each: the file layouts (engine/format.h) and the order of index
// entries (engine/keyorder.h).
//
//   TableCheck c = check_table(dir, "OCCUR");
//   if (!c.sound()) std::fputs(problem_lines(c.problems).c_str(), stdout);
//
// A table is checked whole:
//   - the dictionary by the reader's rules and the limits the table open
//     enforces (record lengths, counts, organisation, key segments inside
//     the record, B-tree entries of at most 249 bytes);
//   - the data file: whole slots, status bytes 'a', 'd' or 0, zero bytes
//     between the status byte and hdrlen, the free-record chain (tflags
//     bit 0) from slot 0 through deleted records only, inside the file and
//     without a cycle; deleted records left off the chain; in a sequential
//     table, active records behind a slot never written (a search by key 0
//     stops there);
//   - every B-tree (key 0 of organisation 5, keys 1 to maxkey): header slots,
//     counts 0..maxent, at least maxent / 2 entries in every page but the
//     root, leaves without children and inner pages whose children are all
//     pages of the file, entries ascending inside each page and between the
//     separators above it, leaves at one depth, no page reached twice or in
//     two trees; the free-page list (count -1, inside the file, no cycle, no
//     page of a tree); pages in no tree and not free (lost pages: an error,
//     since the format puts every page in one tree or on the free list;
//     bytes past a free page's link are only a warning, nothing reads them);
//   - the index against the records, both ways: each active record has
//     exactly one entry in each B-tree key, carrying its key bytes; no entry
//     names a record that is deleted, never written or beyond the file;
//   - a hashed table (organisation 3): each active record is found from its
//     key's home slot along the probe sequence (linear or quadratic, within
//     the probe limit of nslots / 2 + 1 steps), as a search would go.
//
// Memory: per record of the data file 1 byte (its status) for the whole
// check, and 9 more while one key is compared with the records (a 64-bit
// hash of its key bytes and an entry count); per index page 1 byte; one
// 512-byte image per tree level; a read buffer of 64 KiB; the dictionary's
// bytes (at most about 1.1 MB). Nothing holds all entries of a key: a table
// of 1M records is checked in about 10 MB. A key's bytes are matched through the hash: entries
// whose key bytes differ from their record's go unseen only when the hashes
// collide (one chance in 2^64 per entry). Every page is read at most once,
// the data file once for the slots and once per compared key. The probes of
// a hashed table stop, with a warning, once they have looked at 64 slots a
// record (16M slots when that is more): only a file whose records lie at the
// ends of long runs gets there.
//
// Problems are listed up to 100 for each file and key; the rest are counted
// in one closing line of that file and key.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/daybar.h"
#include "formats/dict.h"
#include "formats/keys.h"
#include "formats/lockfile.h"

enum class Severity { error, warning };

struct Problem {
    Severity severity = Severity::error;
    std::string file;     // the file it concerns, by its name in the directory ("OCCUR.I")
    int key = -1;         // key number, -1 for none
    int32_t page = -1;    // index page, -1 for none
    int32_t record = -1;  // record number (a slot: its record's number), -1 for none
    int64_t offset = -1;  // byte offset in the file, -1 for none
    std::string message;  // what is wrong, with the values it concerns
};

// One line, without a line end: the file, then key, page, record (or the
// offset when there is none of them), "warning: " for a warning, and the
// message: "OCCUR.I: key 0: page 3: entries 1 and 2 not in ascending order".
std::string problem_line(const Problem& p);
// Each problem's line followed by a line end.
std::string problem_lines(const std::vector<Problem>& problems);

struct CheckOptions {
    bool records = true;  // compare the index with the records; probe hashed records
    bool lost = true;     // report index pages in no tree and not on the free list
};

struct KeySummary {
    int key = 0;
    bool btree = false;  // kept in the index file
    int depth = 0;       // levels of the tree, 0 when it is empty
    int32_t pages = 0;
    int64_t entries = 0;
    int maxent = 0;      // entries a page holds
    double fill() const { return pages > 0 && maxent > 0 ? double(entries) / (double(pages) * maxent) : 0; }
};

struct TableSummary {
    int org = 0;
    int32_t slots = 0;        // record slots in the data file (a free chain's slot 0 not counted)
    int32_t records = 0;      // active records
    int32_t deleted = 0;      // deleted records
    int32_t freechain = -1;   // records on the free-record chain; -1: the table keeps none
    int32_t indexpages = 0;   // pages of the index file, header page included
    int32_t freepages = 0;    // pages on its free list
    int32_t lostpages = 0;    // pages in no tree and not on the free list
    std::vector<KeySummary> keys;  // keys 0 to maxkey
    uint64_t workbytes = 0;   // most memory the check held in tables by record and by page
};

struct TableCheck {
    std::string table;
    bool unreadable = false;  // a file of the table could not be opened or read (a problem says which)
    // A read was refused because another handle holds a lock over its range
    // (DOS error 33: SMB and Windows enforce locks): the table is in use by
    // another user, and what the check found is not to be believed (it is
    // also unreadable).
    bool inuse = false;
    TableSummary summary;
    std::vector<Problem> problems;
    int errors() const;
    int warnings() const;
    bool sound() const { return !unreadable && errors() == 0; }
};

// Checks table (its base name, "OCCUR") in directory dir: dir/OCCUR.D,
// dir/OCCUR and, when the table keeps an index, dir/OCCUR.I.
TableCheck check_table(const std::string& dir, const std::string& table, const CheckOptions& opt = {});
// The same with the index read from the file at indexpath (a DOS or host
// path) in place of dir/OCCUR.I: an index built beside the one in use is
// checked against the table's data file before it replaces that one. Its
// problems name the file by the last component of indexpath.
TableCheck check_table_index(const std::string& dir, const std::string& table, const std::string& indexpath,
                             const CheckOptions& opt = {});

struct DictCheck {
    bool usable = false;      // the table's other files can be read by it
    bool unreadable = false;  // the file could not be opened or read
    bool inuse = false;       // its read was refused by another user's lock
    DictDef def;              // as read
    std::vector<KeyShape> keys;  // keys 0..maxkey, when usable
    std::vector<Problem> problems;
};
// Reads and checks the dictionary dir/OCCUR.D alone, by the same rules as
// the first step of check_table: for a tool that works on the table's files
// by the dictionary (rebuilding its index) and must know first that every
// key's entries can be formed and fit a page.
DictCheck check_dictionary(const std::string& dir, const std::string& table);

struct LockCheck {
    bool present = false;     // dir/ORVELLO.LOK exists
    bool unreadable = false;
    bool inuse = false;       // its header was held by another process throughout: not checked
    LockDef lock;             // as read
    std::vector<Problem> problems;
};
// Checks the lock file of directory dir: header (N not negative, a use count
// of -1 or above), the file long enough for N entries, names terminated
// within their 13 bytes, not empty before the last entry and not repeated,
// share counts not above the use count and below 255. A use count of -1 (all
// locked out) or 32767 (full) and a share count left raised are warnings.
// The file is read as read_lockimage reads it, as other processes use it: a
// share count whose lock byte another process held throughout is not
// checked (a warning says so), and a header held throughout leaves the file
// unchecked (inuse).
LockCheck check_lockfile(const std::string& dir);

struct DaybarCheck {
    bool present = false;     // dir/DAYBAR.BAR exists
    bool unreadable = false;
    bool inuse = false;       // its read was refused by another user's lock (unreadable too)
    DaybarDef bar;            // as read, when it has the right length
    std::vector<Problem> problems;
};
// Checks DAYBAR.BAR of directory dir: 33308 bytes, marker FF FF, both dates
// days of the calendar, the first not after the last and the window within
// the 450 records, day codes of the window ' ', 't', 'h', 'o' or '*', a
// slot of value 2 (an entry of code 't') only on a day with a day code, and
// days after the window blank (warnings).
DaybarCheck check_daybar(const std::string& dir);
