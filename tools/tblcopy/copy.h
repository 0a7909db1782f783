// tblcopy's parts: the directory's files sorted into tables and the rest,
// the lock file's names and sequence numbers read in the pieces no lock
// covers, and files copied whole (files.cpp); the listed tables taken
// together, registered shared with their write locks held (hold.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tablayer/tablayer.h"
#include "tools/toolhold.h"

namespace copy {

// What the source directory holds.
struct Table {
    std::string name;                // as the dictionary NAME.D gives it, in upper case
    std::vector<std::string> files;  // the data file, NAME.D and NAME.I as they are named there
    int entry = -1;                  // its entry in the lock file, -1 when it has none
};
struct Listing {
    std::vector<Table> tables;       // by name
    std::vector<std::string> others; // every other file, by name (ORVELLO.LOK left out)
    std::vector<std::string> dirs;   // directories, which are not copied
    std::string lockfile;            // ORVELLO.LOK as it is named there, "" when none
};
// Lists directory dir: false (dos_lasterror() tells why) when it cannot be.
bool list_directory(const std::string& dir, Listing& out);

// The lock file's header and each entry's name and sequence number: the
// bytes no user locks for long (the share count, exclusive and write-lock
// bytes are never read). The header, which openers lock for a moment, is
// waited for.
struct LockNames {
    int n = 0;
    std::vector<std::string> names;  // 13 bytes each, as stored
    std::vector<uint16_t> seqs;
};
// 0, or the DOS error code (2 no such file).
int read_locknames(const std::string& path, LockNames& out);
// The lock file written fresh for a copy: the same entries, counts 0.
std::vector<uint8_t> fresh_lockfile(const LockNames& l);

// Copies the file at from into the handle to (a new, empty file), block by
// block, and writes it through to the disk: 0, or the DOS error code (33:
// another client holds a range of it, after some waiting). bytes receives
// the length copied; write tells a failure of the copy's side.
int copy_file(const std::string& from, int to, int64_t& bytes, bool& write);

// The tables of the lock file, taken in its order: each registered shared
// (tblhold) and its write lock held (tblwtry), all together. When one
// cannot be had soon, every one taken is let go and the whole is tried again
// after a pause that grows, so that no lock is held while another is waited
// for. Let go again by release() or when the object goes.
class Holds {
public:
    Holds(const std::string& dpath, const std::vector<const Table*>& tables);
    ~Holds() { release(); }
    Holds(const Holds&) = delete;
    Holds& operator=(const Holds&) = delete;
    // true when all are held; false after wait seconds (or a stop), with
    // the table that could not be had in busy.
    bool take(double wait, std::string& busy);
    void release();
    int attempts() const { return attempts_; }

private:
    bool try_all(std::string& busy);
    std::string dpath_;
    std::vector<std::string> names_;
    std::vector<std::unique_ptr<ToolHold>> held_;
    int attempts_ = 0;
};

}  // namespace copy
