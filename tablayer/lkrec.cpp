// Record locks, the table write lock and sequence numbers on the lock file.
//
// A record lock is a 1-byte range beyond the end of ORVELLO.LOK (lkrecoff);
// the offsets this process holds are kept in its directory's context (at most
// 3N), so that ranges held already are not locked twice and a table's locks
// can be released without asking DOS. The write-lock byte of an entry
// (offset 15) serialises changes and sequence numbers; the sequence counter
// (offset 16) is read and written while it is held.
#include "dos/le.h"
#include "tablayer/internal.h"

namespace {

int32_t findheld(const LCTX* c, int32_t o) {
    for (int32_t k = 0; k < c->nheld; ++k)
        if (c->held[k] == o) return k;
    return -1;
}

void removeheld(LCTX* c, int32_t k) {
    for (int32_t j = k + 1; j < c->nheld; ++j) c->held[j - 1] = c->held[j];
    --c->nheld;
}

// The entry part of a held record-lock offset.
int entryof(const LCTX* c, int32_t o) {
    uint32_t rel = static_cast<uint32_t>(o) - lkio::recbase(c);
    return static_cast<int>(rel & ((1u << c->entrybits) - 1u));
}

// Whether record r's lock (at o) lies beyond the file's entries. A negative
// record number names no record, and one so large that its offset wraps
// round 32 bits can land on the header or on an entry's lock bytes, where
// the lock would hold off every other process's open or change of that
// table. Neither is locked: there is no record to keep.
bool lockable(const LCTX* c, int32_t r, int32_t o) {
    return r >= 0 && static_cast<uint32_t>(o) >= lkio::recbase(c);
}

}  // namespace

int lkrec(TDESC* td, int32_t r) {
    int i = lkfind(td);
    if (i < 0) return 0;
    LCTX* c = lkcur;
    int32_t o = lkrecoff(c, i / LKNAME, r);
    if (!lockable(c, r, o)) return 0;
    if (findheld(c, o) >= 0) return 0;
    if (c->nheld >= 3 * static_cast<int32_t>(c->nentries)) return LK_HELDFULL;
    int rc = doslock(c->fd, o, 1);
    if (!lkio::lockedok(rc)) return rc;
    c->held[c->nheld++] = o;
    return 0;
}

int lkunrec(TDESC* td, int32_t r) {
    int i = lkfind(td);
    if (i < 0) return 0;
    LCTX* c = lkcur;
    int32_t k = findheld(c, lkrecoff(c, i / LKNAME, r));
    if (k < 0) return 0;
    int rc = dosunlock(c->fd, c->held[k], 1);
    if (lkio::lockedok(rc)) {
        removeheld(c, k);
        return 0;
    }
    return rc;
}

int lkfreeall(TDESC* td) {
    int i = lkfind(td);
    if (i < 0) return i;
    LCTX* c = lkcur;
    int e = i / LKNAME;
    for (int32_t k = 0; k < c->nheld;) {
        if (entryof(c, c->held[k]) == e) {
            dosunlock(c->fd, c->held[k], 1);
            removeheld(c, k);
        } else {
            ++k;
        }
    }
    return i;
}

int lkwait(TDESC* td) {
    if (!writeon) return 0;
    int i = lkfind(td);
    if (i < 0) return 0;
    int rc = doslock(lkcur->fd, lkio::entryoff(i / LKNAME, LKE_WRITE), 1);
    return lkio::lockedok(rc) ? 0 : rc;
}

int lkwhold(TDESC* td) {
    lkio::Waiter wait(lkio::Wait::take);
    for (;;) {
        int rc = lkwait(td);
        if (rc != DOSERR_LOCKED) return rc;
        if (!wait.pause()) return LK_STOPPED;
    }
}

int lkwdone(TDESC* td) {
    int i = lkfind(td);
    if (i < 0) return 0;
    return dosunlock(lkcur->fd, lkio::entryoff(i / LKNAME, LKE_WRITE), 1);
}

int16_t lkseq(TDESC* td) {
    int i = lkfind(td);
    uint8_t v[2];
    if (i >= 0) {
        int32_t off = lkio::entryoff(i / LKNAME, LKE_SEQ);
        if (lkio::preadwait(lkcur->fd, v, 2, off) == 2) {
            int16_t seq = get16(v);
            put16(v, static_cast<uint16_t>(seq + 1));
            if (lkio::pwritewait(lkcur->fd, v, 2, off) == 2) return seq;
        }
    }
    // No entry (or the counter could not be kept): the process's own counter.
    int16_t seq = tblseq;
    tblseq = static_cast<int16_t>(tblseq + 1);
    return seq;
}
