// Lock contexts: one per data directory in which this process uses tables
// listed in the directory's ORVELLO.LOK. A context holds the open lock file,
// the table names read from it once, and the record locks this process holds
// there. Opening a context raises the file's use count (offset 2), dropping
// it lowers the count again.
//
// The administration of a directory's lock file without taking part in it
// (lkadmin) reads and writes only the header's use count.
//
// lklist and lkcur are process-wide and single-threaded; only the lock-file
// files (lk*.cpp) touch them. A context is freed only when no descriptor is
// registered in it (ntables 0), so a descriptor's lctx stays valid for as
// long as the descriptor is registered.
#include <cstring>
#include <new>

#include "dos/le.h"
#include "tablayer/internal.h"

LCTX* lklist = nullptr;
LCTX* lkcur = nullptr;

namespace {

void lkunlink(LCTX* c) {
    if (c->prev) c->prev->next = c->next;
    else lklist = c->next;
    if (c->next) c->next->prev = c->prev;
    c->prev = c->next = nullptr;
}

void lkappend(LCTX* c) {
    LCTX** p = &lklist;
    LCTX* last = nullptr;
    while (*p) {
        last = *p;
        p = &(*p)->next;
    }
    c->prev = last;
    c->next = nullptr;
    *p = c;
}

void freebuffers(LCTX* c) {
    delete[] c->names;
    delete[] c->held;
    c->names = nullptr;
    c->held = nullptr;
}

const char* dirof(const TDESC* td) { return td->dpath ? td->dpath : ""; }

}  // namespace

int lkbits(int n) {
    int b = 0;
    for (unsigned v = n > 0 ? static_cast<unsigned>(n) : 0u; v; v >>= 1) ++b;
    return b;
}

// The record lock of record r of entry e: past the last entry, the record
// number shifted left by b with the entry index in the low b bits, computed
// in 32 bits (larger record numbers wrap, as they would on DOS).
int32_t lkrecoff(const LCTX* c, int e, int32_t r) {
    uint32_t o = lkio::recbase(c) + ((static_cast<uint32_t>(r) << c->entrybits) | static_cast<uint32_t>(e));
    return static_cast<int32_t>(o);
}

void lkswitch(LCTX* c) { lkcur = c; }

int lkopen(LCTX* c, const char* dpath) {
    int fd = lkio::openfile(dpath);
    if (fd < 0) return LK_NONE;
    if (int held = lkio::hold(fd, 0, LKHDR); held != 0) {  // 1: this file system cannot lock
        dos_close(fd);
        return held == LK_STOPPED ? LK_STOPPED : LK_NONE;
    }
    uint8_t hdr[LKHDR];
    int rc = LK_UNUSABLE;
    bool ok = lkio::readheader(fd, hdr);
    int16_t use = ok ? get16(hdr + LKUSE) : int16_t{LKLOCKEDOUT};
    // A negative use count is -1 (locked out) or a value no process ever
    // wrote: either way the file is not used. At 32767 one more user cannot
    // be counted; the count is refused rather than wrapped.
    if (ok && use == LKUSEMAX) rc = LK_FULL;
    if (ok && use >= 0 && use < LKUSEMAX) {
        int n = get16(hdr);
        c->held = new (std::nothrow) int32_t[3 * static_cast<std::size_t>(n) + 1];
        c->names = new (std::nothrow) char[LKNAME * (static_cast<std::size_t>(n) + 1)]();
        if (c->held && c->names) {
            // Only the names are read: bytes no process locks (an entry's
            // lock bytes may be held by another at any time).
            bool named = true;
            for (int i = 0; i < n && named; ++i) {
                char* name = c->names + LKNAME * i;
                if (lkio::preadwait(fd, name, LKNAME, LKHDR + LKENTRY * i) != LKNAME) {
                    std::memset(name, 0, LKNAME);
                    // A read another user's lock kept refusing until a stop
                    // is no end of the names: the file is not used at all.
                    named = dos_lasterror() != DOSERR_LOCKED;
                    break;
                }
                name[LKNAME - 1] = '\0';  // a full-length name is cut, never overrun
            }
            put16(hdr + LKUSE, static_cast<uint16_t>(use + 1));
            if (!named) rc = LK_STOPPED;
            else if (lkio::pwritewait(fd, hdr, LKHDR, 0) == LKHDR) rc = 0;
        }
        if (rc != 0) freebuffers(c);
    }
    dosunlock(fd, 0, LKHDR);
    if (rc != 0) {
        dos_close(fd);
        return rc;
    }
    c->fd = static_cast<int16_t>(fd);
    c->nentries = static_cast<int16_t>(get16(hdr));
    c->entrybits = static_cast<int16_t>(lkbits(c->nentries));
    c->nheld = 0;
    return 0;
}

int lkctx(TDESC* td) {
    LCTX* c = td->lctx;
    for (LCTX* p = lklist; !c && p; p = p->next)
        if (dos_samename(p->dir, dirof(td))) c = p;
    if (c) {
        lkswitch(c);
        return 0;
    }
    c = new (std::nothrow) LCTX{};
    if (!c) return LK_NONE;
    int rc = dos_join(c->dir, sizeof c->dir, dirof(td), "") ? lkopen(c, dirof(td)) : LK_NONE;
    if (rc != 0) {
        delete c;
        return rc == LK_FULL || rc == LK_STOPPED ? rc : LK_NONE;  // an unusable file: no locking
    }
    c->ntables = 0;
    lkappend(c);
    lkswitch(c);
    return 0;
}

void lkdrop(LCTX* c) {
    if (!c || c->ntables > 0) return;
    for (int32_t k = 0; k < c->nheld; ++k) dosunlock(c->fd, c->held[k], 1);
    c->nheld = 0;
    // A wait for the header that a stop ended writes nothing: the count stays
    // raised, as a process that was killed leaves it, rather than be changed
    // without the lock that keeps another process's change from being lost.
    int rc = lkio::hold(c->fd, 0, LKHDR, lkio::Wait::release);
    uint8_t hdr[LKHDR];
    if (rc != LK_STOPPED && lkio::readsure(c->fd, 0, hdr, LKHDR)) {
        // A count set to -1 (locked out) meanwhile is left as it is.
        int16_t use = get16(hdr + LKUSE);
        if (use > 0) {
            put16(hdr + LKUSE, static_cast<uint16_t>(use - 1));
            lkio::writesure(c->fd, 0, hdr, LKHDR);
        }
    }
    if (rc == 0) dosunlock(c->fd, 0, LKHDR);
    dos_close(c->fd);
    freebuffers(c);
    lkunlink(c);
    lkcur = nullptr;  // whichever was current, none is now
    delete c;
}

int lkfind(TDESC* td) {
    if (!lockon || !writeon || !td) return LK_NONE;
    // A descriptor that was opened (or held, tblhold) without a registration
    // (its directory had no usable lock file, or did not list the table)
    // stays unlocked while it is open: a context made for it later would be
    // registered by no one and never dropped, keeping the file open and its
    // use count raised.
    if ((td->isopen || tblheld(td)) && !td->lctx) return LK_NONE;
    if (!lkcur || !dos_samename(lkcur->dir, dirof(td))) {
        if (int rc = lkctx(td); rc != 0) {
            lkcur = nullptr;
            return rc == LK_FULL || rc == LK_STOPPED ? rc : LK_NONE;
        }
    }
    if (td->tname) {
        for (int i = 0; i < lkcur->nentries; ++i) {
            const char* name = lkcur->names + LKNAME * i;
            if (name[0] == '\0') break;
            if (dos_samename(name, td->tname)) return LKNAME * i;
        }
    }
    lkdrop(td->lctx ? td->lctx : lkcur);
    lkcur = nullptr;
    return LK_NONE;
}

// ---- Administration --------------------------------------------------------------
//
// Asks whether the lock file is in use or locked out, locks every process
// out (use count -1) or clears the use count. Only the 4-byte header is read
// and written; no byte-range lock is taken.

// 'C' asks: with lockon on, -1 when the use count is negative (locked out)
// and 0 otherwise; with lockon off, 1 when it is positive, else the count
// itself. 'L' sets the use count to -1, 'U' to 0; any other letter writes
// the header back unchanged; these return 0. A directory without a usable
// lock file gives 0 for every letter.
int lkadmin(const char* dir, int letter) {
    int fd = lkio::openfile(dir);
    if (fd < 0) return 0;
    uint8_t hdr[LKHDR];
    int result = 0;
    if (lkio::readheader(fd, hdr)) {
        int16_t use = get16(hdr + LKUSE);
        if (letter == 'C') {
            if (lockon) result = use < 0 ? LKLOCKEDOUT : 0;
            else result = use > 0 ? 1 : use;
        } else {
            if (letter == 'L') put16(hdr + LKUSE, static_cast<uint16_t>(LKLOCKEDOUT));
            if (letter == 'U') put16(hdr + LKUSE, 0);
            lkio::pwritewait(fd, hdr, LKHDR, 0);
        }
    }
    dos_close(fd);
    return result;
}
