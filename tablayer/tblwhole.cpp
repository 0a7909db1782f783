// Work on a whole open table that one command does not cover: emptying it,
// holding its write lock for a stretch of work, an exclusive host lock on
// its data file, writing it through to the disk, and whether its records fit
// the caller's buffer. Like the commands, each reduces its outcome to tblstat (0, -1 not open, 99 a lock
// refused, or the engine's error number).
#include "tablayer/internal.h"

namespace {

// The common start: tblstat reset, the descriptor open (or held, tblhold),
// its lock context current. False (tblstat -1) when it is neither.
bool ready(TDESC* td) {
    tblstat = 0;
    if (!td || (!td->isopen && !tblheld(td))) {
        tblstat = TBL_NOTOPEN;
        return false;
    }
    if (td->lctx && td->lctx != lkcur) lkswitch(td->lctx);
    return true;
}

}  // namespace

int16_t tblempty(TDESC* td) {
    if (!ready(td)) return tblstat;
    if (lkwhold(td) != 0) return tblstat = TBL_INUSE;
    if (dempty(td->dt) < 0) tblstat = static_cast<int16_t>(derror());
    lkwdone(td);
    td->recno = -1;
    return tblstat;
}

// With the write lock held (where the lock file lists the table, so that a
// lock was taken at all), no other process changes the table.
int16_t tblwlock(TDESC* td) {
    if (!ready(td)) return tblstat;
    if (lkwhold(td) != 0) tblstat = TBL_INUSE;
    else if (lkfind(td) >= 0) tblkeepstill(td, true);
    return tblstat;
}

int16_t tblwtry(TDESC* td) {
    if (!ready(td)) return tblstat;
    if (lkwait(td) != 0) tblstat = TBL_INUSE;
    else if (lkfind(td) >= 0) tblkeepstill(td, true);
    return tblstat;
}

int16_t tblwunlock(TDESC* td) {
    if (!ready(td)) return tblstat;
    tblkeepstill(td, false);
    if (lkwdone(td) != 0) tblstat = TBL_INUSE;
    return tblstat;
}

// The data file's hold (dos_hold: past every offset a transfer names, so
// that readers of the table, on a volume that enforces locks too, are not
// refused by it). One attempt: a holder is another run that has the table
// for itself.
int16_t tblexcl(TDESC* td) {
    if (!ready(td)) return tblstat;
    const int rc = dholddata(td->dt);
    if (rc < 0) tblstat = static_cast<int16_t>(derror());
    else if (rc != 0 && rc != DOSERR_INVFUNC) tblstat = TBL_INUSE;
    if (rc == 0) tblkeepown(td, true);
    return tblstat;
}

int16_t tblflush(TDESC* td) {
    if (!ready(td)) return tblstat;
    if (dflush(td->dt) < 0) tblstat = static_cast<int16_t>(derror());
    return tblstat;
}

int32_t tblstructsize(const TDESC* td) { return td && td->isopen ? dstructsize(td->dt) : -1; }

bool tblfits(const TDESC* td, int size) {
    int32_t need = tblstructsize(td);
    if (need < 0) return false;
    return dmapped(td->dt) ? need <= size : need == size;
}
