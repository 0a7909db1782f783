// Holding a table without opening it through the engine (tblhold,
// tblrelease): the registration 'o' would make in the directory's lock file
// and, for exclusive use, an exclusive host lock on the data file. For tools
// that read and write a table's files themselves because the engine would
// refuse them (an index to be rebuilt) or must not be trusted with them (a
// check of the files).
//
// A held descriptor is not open (isopen stays 0, dt null): the commands
// refuse it as ever; only tblwlock and tblwunlock take it.
#include <new>
#include <vector>

#include "tablayer/internal.h"

namespace {

// The holds of the process, single-threaded: the descriptor and, for an
// exclusive hold, the data file's handle that carries the host lock; as
// many as the process holds at once (a copy of a directory holds every table
// its lock file lists). Touched only here.
struct TBLHOLD {
    const TDESC* td;
    int fd;
};
std::vector<TBLHOLD> tblholds;

// The hold of td, or null.
TBLHOLD* findhold(const TDESC* td) {
    for (TBLHOLD& h : tblholds)
        if (h.td == td) return &h;
    return nullptr;
}

// A free entry for a new hold, or null when there is no memory for one.
TBLHOLD* freehold() {
    if (TBLHOLD* h = findhold(nullptr)) return h;
    try {
        tblholds.push_back(TBLHOLD{nullptr, -1});
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return &tblholds.back();
}

// The data file opened read-write without following a link as its last
// component, held against every other open (dos_hold, past the data, so
// that it refuses no reader of the table): the handle, or -1 with tblstat
// set (1002 cannot be opened, 99 another holds it).
int lockdata(const TDESC* td, bool& locked) {
    char path[DOS_PATHMAX];
    if (!dos_join(path, sizeof path, td->dpath ? td->dpath : "", td->tname ? td->tname : "")) {
        dos_setlasterror(DOSERR_NOPATH);
        tblstat = DERR_OPEN;
        return -1;
    }
    int fd = dos_open(path, DOS_O_RDWR | DOS_O_NOFOLLOW);
    if (fd < 0) {
        tblstat = DERR_OPEN;
        return -1;
    }
    int rc = dos_hold(fd, true);
    if (rc != 0 && rc != DOSERR_INVFUNC) {
        dos_close(fd);
        tblstat = TBL_INUSE;
        return -1;
    }
    locked = rc == 0;
    return fd;
}

}  // namespace

bool tblinuse(const TDESC* td) {
    char path[DOS_PATHMAX];
    if (!dos_join(path, sizeof path, td->dpath ? td->dpath : "", td->tname ? td->tname : "")) return false;
    const int fd = dos_open(path, DOS_O_RDONLY);
    if (fd < 0) return false;
    const bool held = dos_holdheld(fd) == 1;
    dos_close(fd);
    return held;
}

int16_t tblhold(TDESC* td, int16_t exclusive) {
    tblstat = 0;
    if (td == nullptr || td->isopen || findhold(td) != nullptr) return tblstat = TBL_NOTOPEN;
    TBLHOLD* slot = freehold();
    if (slot == nullptr) return tblstat = TBL_NOTOPEN;
    if (lkreg(td, exclusive) != 0) return tblstat = TBL_INUSE;
    if (!exclusive && tblinuse(td)) {
        lkunreg(td);
        return tblstat = TBL_INUSE;
    }
    int fd = -1;
    bool locked = false;
    if (exclusive && (fd = lockdata(td, locked)) < 0) {
        int err = dos_lasterror();
        lkunreg(td);
        dos_setlasterror(err);
        return tblstat;
    }
    *slot = TBLHOLD{td, fd};
    if (exclusive && (locked || td->lctx != nullptr)) tblkeepown(td, true);
    return tblstat;
}

int16_t tblholdwait(TDESC* td) {
    constexpr unsigned TRIES = 200;  // with dos_backoff's pauses, about a second
    int16_t st = tblhold(td, 0);
    for (unsigned attempt = 0; st == TBL_INUSE && attempt < TRIES && dos_stopsignal() == 0; ++attempt) {
        dos_backoff(attempt);
        st = tblhold(td, 0);
    }
    return st;
}

int tblholdfd(const TDESC* td) {
    const TBLHOLD* h = td ? findhold(td) : nullptr;
    return h ? h->fd : -1;
}

bool tblheld(const TDESC* td) { return td && findhold(td) != nullptr; }

int16_t tblrelease(TDESC* td) {
    tblstat = 0;
    TBLHOLD* h = td ? findhold(td) : nullptr;
    if (h == nullptr) return tblstat = TBL_NOTOPEN;
    tblkeepnone(td);
    if (h->fd >= 0) dos_close(h->fd);  // the host lock goes with the handle
    *h = TBLHOLD{};
    lkunreg(td);
    return tblstat;
}
