// tblreindex's parts: the held data file read slot by slot (slots.cpp), a
// key's entries sorted in bounded memory (sorter.cpp), the new index file
// written page by page from the sorted entries (btbuild.cpp) and the
// free-record chain relinked (chain.cpp). run.cpp puts them together.
//
// Every part reports a failure by returning false with the DOS error code
// in dos_lasterror(), or, for what is wrong with the bytes themselves, with
// a message of its own; nothing here prints.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "formats/keys.h"

namespace reindex {

// ---- The data file (slots.cpp) -----------------------------------------------

// The data file of the table, read through the handle that holds it.
struct DataFile {
    int fd = -1;
    int reclen = 0, hdrlen = 0;
    int first = 0;        // record n lies in slot n - 1 + first (tflags bit 0)
    int32_t nrec = 0;     // records 1..nrec have a slot in the file (the last may be cut)
    int64_t slotoffset(int32_t r) const { return (int64_t{r} - 1 + first) * reclen; }
};

// Sizes up the file: nrec from its length; a hashed table's records stop at
// nslots (0: not hashed). False when its length cannot be had.
bool data_open(DataFile& d, int fd, int reclen, int hdrlen, int first, int32_t nslots);

// Calls fn(record number, slot, bytes present) for records 1..nrec in order,
// reading the file in blocks; a cut last slot comes with fewer than reclen
// bytes. fn returns false to stop (then so does this, with stopped set).
// False when a read fails.
bool each_slot(const DataFile& d, const std::function<bool(int32_t, const uint8_t*, int)>& fn, bool& stopped);

// ---- Work files (sorter.cpp) -----------------------------------------------------

// A work file beside the table's files, created (or cut, when a run that
// was stopped left one) without following a link as its last component, and
// removed again by discard() unless keep() was called. Transfers are
// positional; offsets stop at the DOS limit of 2 GB. close() closes it
// before it is renamed into place (SMB, FUSE and Windows refuse to rename an
// open file, or do it wrong); discard() then removes the name only while it
// still leads to the file this run made.
class WorkFile {
public:
    WorkFile() = default;
    ~WorkFile() { discard(); }
    WorkFile(const WorkFile&) = delete;
    WorkFile& operator=(const WorkFile&) = delete;
    bool create(const std::string& path);
    bool isopen() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool write(const void* p, int64_t n, int64_t at);
    bool read(void* p, int64_t n, int64_t at) const;
    // Closes the file, keeping its name: 0, or -1 (the DOS error set). id()
    // is the file's identity from then on.
    int close();
    const DOSFILEID& id() const { return id_; }
    void keep() { keep_ = true; }  // the file stays (it replaced another one)
    void discard();                // closes it; removes it unless kept

private:
    int fd_ = -1;
    std::string path_;
    bool keep_ = false;
    bool made_ = false;  // this run made the file under path_, open or closed since
    DOSFILEID id_;
};

// ---- Sorting one key's entries (sorter.cpp) -------------------------------------

// The entries of one key, added in any order and given back in the index's
// order (key, then record number). They are held in memory up to a budget
// of bytes; beyond it each full buffer is sorted and written to the runs
// file as a run, and the runs are merged (in several passes when there are
// more than one pass's buffers fit the budget) as they are read back.
class Sorter {
public:
    Sorter(const KeyShape& k, uint64_t budget, const std::string& runspath);
    ~Sorter();
    Sorter(const Sorter&) = delete;
    Sorter& operator=(const Sorter&) = delete;
    bool add(const uint8_t* entry);  // entlen bytes
    // After the last add: prepares the reading. False on a failed transfer.
    bool finish();
    int64_t count() const { return count_; }
    int runs() const { return runsmade_; }  // runs written to the work file
    // The next entry in order, or null at the end (or after a failed read:
    // failed() tells).
    const uint8_t* next();
    bool failed() const { return failed_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int64_t count_ = 0;
    int runsmade_ = 0;
    bool failed_ = false;
};

// ---- The new index file (btbuild.cpp) ---------------------------------------------

// The new index file written front to back: page 0 (the header, written
// last) and page 1 stay zero until finish(); each key's tree is appended
// page by page.
class IndexBuild {
public:
    explicit IndexBuild(WorkFile& f) : f_(f) {}
    bool start();  // pages 0 and 1
    // Key k's tree from count entries in order (next() gives each, count
    // times). Pages hold about 85% of maxent entries, none but the root fewer
    // than maxent / 2, all leaves at one depth. False on a failed write or
    // when next() ends early.
    struct Shape {
        int depth = 0;
        int64_t pages = 0;
    };
    bool key(const KeyShape& k, int64_t count, const std::function<const uint8_t*()>& next, Shape& shape);
    // Writes the header page (every root, an empty free list) and the pages
    // still buffered. False on a failed write.
    bool finish();
    int32_t pages() const { return next_; }  // pages of the file, the header included
    std::string failure;  // set when the bytes did not add up (an internal fault)

private:
    bool put(const std::vector<uint8_t>& page, int32_t& number);
    bool flush();
    WorkFile& f_;
    int32_t next_ = 2;          // the next page number
    int32_t roots_[DKEYLIMIT] = {};  // by key
    std::vector<uint8_t> buf_;  // pages not yet written, from bufstart_
    int32_t bufstart_ = 2;
};

// How full the pages of a built tree are on average, in percent of maxent.
constexpr int FILLPERCENT = 85;

// ---- A whole index from a data file (build.cpp) ----------------------------------

// One key's tree as built.
struct KeyBuilt {
    int key = 0;
    int64_t entries = 0;
    IndexBuild::Shape shape;
    int runs = 0;  // sorted runs written to the runs file (0: sorted in memory)
};

// How a build ended: done; stopped by a termination request; the data file
// could not be read; a key's tree could not be written (or its entries not
// sorted); the file's first pages or its header could not be written.
enum BuildEnd { BUILD_DONE, BUILD_STOPPED, BUILD_READ, BUILD_KEY, BUILD_FILE };

struct IndexResult {
    BuildEnd end = BUILD_DONE;
    int key = -1;         // the key being built when it ended otherwise
    int doserr = 0;       // the DOS error code of a failed transfer
    std::string failure;  // BUILD_KEY: what did not add up, when no transfer failed
    int32_t pages = 0;    // BUILD_DONE: pages of the new file, the header included
};

// Writes the index of the table whose data file d is into index (a work file
// just created): for each key of keys in order (B-tree keys of the table's
// dictionary), the entries of the active records, sorted in at most budget
// bytes (runs beyond it go to a work file at runspath, removed again), laid
// into pages (IndexBuild). each is called after each key's tree is written.
// The data file is read once per key; a termination request (dos_stopsignal)
// ends the build between two slots. With a tool's name in progress, the
// progress line (tools/toolprogress.h) shows the slots read of each key,
// as "<label>: key N".
struct BuildProgress {
    const char* tool = nullptr;  // none: no progress line
    std::string label;
};
IndexResult build_index(const DataFile& d, const std::vector<const KeyShape*>& keys, uint64_t budget,
                        const std::string& runspath, WorkFile& index, const std::function<void(const KeyBuilt&)>& each,
                        const BuildProgress& progress = {});

// ---- The free-record chain (chain.cpp) -----------------------------------------

// Relinks the chain from slot 0 through the deleted records, in ascending
// order, writing only the links that differ (slot 0 from a cleared slot
// when it must change). False when a write fails; written counts the
// transfers made.
bool relink_chain(const DataFile& d, const std::vector<int32_t>& deleted, int& written);

}  // namespace reindex
