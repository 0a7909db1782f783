// ddelete: deletes the current record and takes its entries out of every
// B-tree key.
//
// A sequential or indexed table with a free chain (tflags bit 0) puts the
// record at the head of the chain: the slot gets status 'd' and, at hdrlen,
// the number of the record deleted before it; slot 0 then names the record.
// Any other table marks the slot 'd' (zeros after).
//
// A hashed table with linear probing then cleans up: when the slot after the
// deleted one was never written, no probe sequence can pass through the run
// of deleted slots that ends at the deleted record, so the run is turned back
// into never-written slots, walking backwards (round from slot 1 to slot
// nslots) to the first slot that is not deleted.
//
// When a step fails before the record is marked deleted, the entries taken
// out are put back and the record's slot (and slot 0) get back what they
// held, so that a failed delete leaves table and index as they were.
#include <cstring>

#include "engine/internal.h"

namespace {

// The record's image before the delete; reclen is a 16-bit count.
uint8_t ddold[32768];

// Puts the entries of the record in ddold back into every B-tree key. Keys
// whose entry is still there refuse it as a duplicate, which changes nothing.
void dreaddall(DTAB* t) {
    const DKEYSEL sel = dkeepkey(t);
    for (int k = t->org == ORG_INDEX ? 0 : 1; k <= t->maxkey; ++k) {
        std::memcpy(t->recbuf, ddold, static_cast<std::size_t>(t->reclen));
        dentry(t, k);
        dxaddkey(t, t->keybuf, k);
    }
    dputkey(t, sel);
}

// The failing step's error stays; the record and its entries come back.
int32_t dundo(DTAB* t, bool rewrite) {
    DERRKEPT e = dkeeperr();
    if (rewrite) {
        std::memcpy(t->recbuf, ddold, static_cast<std::size_t>(t->reclen));
        dwrslot(t, t->currec);
    }
    dreaddall(t);
    std::memcpy(t->recbuf, ddold, static_cast<std::size_t>(t->reclen));
    dputerr(e);
    return -1;
}

// Marks record r deleted and, with a free chain, puts it at the chain's head.
// Returns 1, or -1 after undoing what was written.
int32_t dmarkdeleted(DTAB* t, int32_t r) {
    if (t->org == ORG_HASH || !(t->tflags & 1)) {
        dslotimg(t, 'd', 0);
        return dwrslot(t, r) ? 1 : dundo(t, true);
    }
    if (!drdslot(t, 0)) return dundo(t, false);
    uint8_t headst = t->recbuf[0];
    int32_t head = get32(t->recbuf + t->hdrlen);
    // A slot 0 that is not 'a' holds no chain.
    dslotimg(t, 'd', headst == 'a' ? head : 0);
    if (!dwrslot(t, r)) return dundo(t, true);
    dslotimg(t, 'a', r);
    if (!dwrslot(t, 0)) {
        DERRKEPT e = dkeeperr();
        dslotimg(t, headst, head);
        dwrslot(t, 0);
        dputerr(e);
        return dundo(t, true);
    }
    return 1;
}

// Linear probing clean-up after the delete of slot r; returns the slot where
// it stopped. Each slot is visited at most once, so the walk ends. The record
// is deleted before the walk starts, and a walk cut short by a failing read
// or write leaves only deleted slots that are still safe to probe through:
// such a failure does not make the delete fail, and r is returned.
int32_t dcleanup(DTAB* t, int32_t r) {
    int32_t n = t->nrec;
    int32_t s = r < n ? r + 1 : 1;
    if (!drdslot(t, s)) {
        derror();  // the slot after r is missing: nothing to clean
        return r;
    }
    if (t->recbuf[0] != 0) return s;
    for (int32_t i = 0; i < n; ++i) {
        s = s > 1 ? s - 1 : n;
        if (!drdslot(t, s)) break;
        if (t->recbuf[0] != 'd') return s;
        clrb(t->recbuf, t->reclen);
        if (!dwrslot(t, s)) break;
    }
    derror();
    return r;
}

}  // namespace

int32_t ddelete(DTAB* t) {
    if (!dcheck(t, 2)) return -1;
    int32_t r = t->currec;
    if (!t->curvalid) {
        dseterr(DOP_DDELETE, DERR_NOCURRENT, nullptr, 0);
        return -1;
    }
    if (!drdslot(t, r)) return -1;
    if (t->recbuf[0] != 'a') {
        dseterr(DOP_DDELETE, DERR_INACTIVE, nullptr, 0);
        return -1;
    }
    std::memcpy(ddold, t->recbuf, static_cast<std::size_t>(t->reclen));
    if (!dxdelall(t)) return dundo(t, false);
    if (dmarkdeleted(t, r) < 0) return -1;
    t->curvalid = 0;
    if (t->org == ORG_HASH && t->probe == 1) return dcleanup(t, r);
    return r;
}
