// What a descriptor's holds let the process keep of its table's files: the
// one switch per table that the layer's hold calls set, and that dos/ acts
// on (dos_keep). A table held exclusively (its exclusive registration in
// ORVELLO.LOK, or the exclusive host lock on its data file: 'o' with a
// non-zero argument, tblexcl, tblhold with exclusive use) is the process's
// own; a table whose write lock the descriptor holds (tblwlock, tblwtry) is
// changed by nobody else. Either way what was read of its data and index
// files is kept and read ahead in large pieces; the process's own table
// also has its length known and committed once at the flush points, and
// its changes take no write-lock byte each (tblcmd.cpp). When the last hold
// goes ('c', 'z', tblwunlock, tblrelease), nothing is kept any more.
//
// The holds of the process, single-threaded; touched only here.
#include <vector>

#include "tablayer/internal.h"

namespace {

struct TBLKEEP {
    const TDESC* td;
    bool own;    // held exclusively
    bool still;  // its write lock held
};
std::vector<TBLKEEP> tblkeeps;

TBLKEEP* keepof(const TDESC* td) {
    for (TBLKEEP& k : tblkeeps)
        if (k.td == td) return &k;
    return nullptr;
}

// Tells dos/ the level of the table's data file (dpath + tname) and index
// file (the same + ".I"). A file that is not there has nothing to keep.
void apply(const TDESC* td, int level) {
    char path[DOS_PATHMAX];
    if (!dos_join(path, sizeof path, td->dpath ? td->dpath : "", td->tname ? td->tname : "")) return;
    const int err = dos_lasterror();
    dos_keep(path, level);
    if (dos_join(path, sizeof path, td->dpath ? td->dpath : "", td->tname ? td->tname : "", ".I"))
        dos_keep(path, level);
    dos_setlasterror(err);  // a file that is missing is no failure of the caller's
}

void set(TDESC* td, bool TBLKEEP::*which, bool on) {
    TBLKEEP* k = keepof(td);
    if (k == nullptr) {
        if (!on) return;
        try {
            tblkeeps.push_back(TBLKEEP{td, false, false});
        } catch (...) {
            return;  // no memory to note it: nothing is kept
        }
        k = &tblkeeps.back();
    }
    const int before = k->own ? DOS_KEEP_OWN : k->still ? DOS_KEEP_STILL : DOS_KEEP_NONE;
    k->*which = on;
    const int after = k->own ? DOS_KEEP_OWN : k->still ? DOS_KEEP_STILL : DOS_KEEP_NONE;
    if (after != before) apply(td, after);
    if (after == DOS_KEEP_NONE) *k = tblkeeps.back(), tblkeeps.pop_back();
}

}  // namespace

void tblkeepown(TDESC* td, bool on) { set(td, &TBLKEEP::own, on); }

void tblkeepstill(TDESC* td, bool on) { set(td, &TBLKEEP::still, on); }

void tblkeepnone(TDESC* td) {
    tblkeepown(td, false);
    tblkeepstill(td, false);
}

bool tblowned(const TDESC* td) {
    const TBLKEEP* k = keepof(td);
    return k != nullptr && k->own;
}
