// A table held through the table layer for a stretch of a tool's run: its
// registration taken without the engine (tblhold: exclusive, or shared as
// any reader registers), and its write lock while the tool reads or
// changes it, so that no change through the layer is under way meanwhile.
// Both are let go at every end of the run: by release(), or when the
// object goes, the write lock first.
//
//   ToolHold hold(dir, "OCCUR", "r");
//   if (hold.hold(0) != 0 || hold.wlock() != 0) return inuse();
//   ... read the table's files ...
//
// The descriptor names the table by the copies of dpath and tname kept
// here, so a hold is neither copied nor moved.
#pragma once

#include <cstdint>
#include <string>

#include "tablayer/tablayer.h"

class ToolHold {
public:
    // dpath as the layer takes it ("" or ending in a separator, see
    // tool_dirprefix), the table's name, the descriptor's mode ("r" or "u").
    ToolHold(const std::string& dpath, const std::string& tname, const char* mode) : dpath_(dpath), tname_(tname) {
        td_.tname = tname_.c_str();
        td_.dpath = dpath_.c_str();
        td_.mode = mode;
    }
    ~ToolHold() { release(); }
    ToolHold(const ToolHold&) = delete;
    ToolHold& operator=(const ToolHold&) = delete;

    // tblhold, tblholdwait: the layer's status (0 held).
    int16_t hold(int16_t exclusive) { return tblhold(&td_, exclusive); }
    int16_t holdwait() { return tblholdwait(&td_); }
    bool held() const { return tblheld(&td_); }
    // tblwlock (waiting) and tblwtry (one attempt): the layer's status.
    int16_t wlock() { return locked(tblwlock(&td_)); }
    int16_t wtry() { return locked(tblwtry(&td_)); }
    bool wlocked() const { return wlocked_; }
    int fd() const { return tblholdfd(&td_); }  // the data file's handle of an exclusive hold
    const TDESC& td() const { return td_; }

    // The write lock and then the hold let go; nothing when neither is held.
    void release() {
        if (wlocked_) tblwunlock(&td_);
        wlocked_ = false;
        if (tblheld(&td_)) tblrelease(&td_);
    }

private:
    int16_t locked(int16_t st) {
        wlocked_ = st == 0;
        return st;
    }
    std::string dpath_, tname_;
    TDESC td_{};
    bool wlocked_ = false;
};
