// Changing the current record: dupdate rewrites it and moves the entries of
// every key whose value changes; ddelete deletes it and takes its entries out
// of every B-tree key. Both read and write the record's slot in the data file
// (ddelete also slot 0 of a table with a free-record chain, and the slots a
// hashed table's clean-up empties), and change the B-trees through
// recindex.cpp.
//
// When a step fails, what was done is undone: the old entries are put back
// and the old record is written again, so that a failed change leaves table
// and index as they were. The error of the failing step is the one reported,
// whatever the clean-up meets.
#include <cstring>

#include "engine/internal.h"

namespace {

// The record's image before the change.
uint8_t dold[DRECMAX];

void doldback(DTAB* t) { std::memcpy(t->recbuf, dold, static_cast<std::size_t>(t->reclen)); }

// The start of both changes: the current record, read and kept in dold. Its
// number, or -1 (error recorded under op) when there is no current record or
// it is not active.
int32_t dcurrent(DTAB* t, int op) {
    if (!dcheck(t, DCHK_WRITE)) return -1;
    int32_t r = t->currec;
    if (!t->curvalid) {
        dseterr(op, DERR_NOCURRENT, nullptr, 0);
        return -1;
    }
    if (!drdslot(t, r)) return -1;
    if (t->recbuf[0] != DST_ACTIVE) {
        dseterr(op, DERR_INACTIVE, nullptr, 0);
        return -1;
    }
    std::memcpy(dold, t->recbuf, static_cast<std::size_t>(t->reclen));
    return r;
}

}  // namespace

// ---- Update -------------------------------------------------------------------
//
// Key 0 may not change: it is what places a hashed record and what an indexed
// table is ordered by. The entries change before the record is written.

namespace {

// 1 when key k is byte for byte the same in record images a and b.
bool dsamekey(const DTAB* t, int k, const uint8_t* a, const uint8_t* b) {
    const DSEG* seg = t->keysegs[k];
    for (int s = 0; s < DSEGMAX && seg[s].len > 0; ++s) {
        int off = t->hdrlen + seg[s].off;
        if (std::memcmp(a + off, b + off, static_cast<std::size_t>(seg[s].len)) != 0) return false;
    }
    return true;
}

// recbuf <- the updated image: the old record with the structure copied in.
void dnewimage(DTAB* t, void* s) {
    doldback(t);
    dmove(t, s, DMOVE_IN);
}

// Puts the old entries back in every key whose value the update changes:
// the new entry out (where it went in), the old one in (where it went out).
// Steps that find nothing to do fail harmlessly.
void drestore(DTAB* t, void* s) {
    const DKEYSEL sel = dkeepkey(t);
    for (int k = 0; k <= t->maxkey; ++k) {
        if (!dbtreekey(t, k)) continue;
        dnewimage(t, s);
        if (dsamekey(t, k, dold, t->recbuf)) continue;
        dentry(t, k);
        dxdelkey(t, t->keybuf, k);
        doldback(t);
        dentry(t, k);
        dxaddkey(t, t->keybuf, k);
    }
    dputkey(t, sel);
}

}  // namespace

int32_t dupdate(void* s, DTAB* t) {
    int32_t r = dcurrent(t, DOP_DUPDATE);
    if (r < 0) return -1;
    dnewimage(t, s);
    if (!dsamekey(t, 0, dold, t->recbuf)) {
        dseterr(DOP_DUPDATE, DERR_KEY0CHANGE, nullptr, 0);
        return -1;
    }
    if (!dxupdall(t, s)) {
        DERRKEPT e = dkeeperr();
        drestore(t, s);
        dputerr(e);
        return -1;
    }
    dnewimage(t, s);  // the status byte stays 'a'
    if (!dwrslot(t, r)) {
        DERRKEPT e = dkeeperr();
        doldback(t);
        dwrslot(t, r);
        drestore(t, s);
        dputerr(e);
        return -1;
    }
    return r;
}

// ---- Delete -------------------------------------------------------------------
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

namespace {

// Puts the entries of the record in dold back into every B-tree key. Keys
// whose entry is still there refuse it as a duplicate, which changes nothing.
void dreaddall(DTAB* t) {
    const DKEYSEL sel = dkeepkey(t);
    for (int k = 0; k <= t->maxkey; ++k) {
        if (!dbtreekey(t, k)) continue;
        doldback(t);
        dentry(t, k);
        dxaddkey(t, t->keybuf, k);
    }
    dputkey(t, sel);
}

// The failing step's error stays; the record and its entries come back.
int32_t dundo(DTAB* t, bool rewrite) {
    DERRKEPT e = dkeeperr();
    if (rewrite) {
        doldback(t);
        dwrslot(t, t->currec);
    }
    dreaddall(t);
    doldback(t);
    dputerr(e);
    return -1;
}

// Marks record r deleted and, with a free chain, puts it at the chain's head.
// Returns 1, or -1 after undoing what was written.
int32_t dmarkdeleted(DTAB* t, int32_t r) {
    if (t->org == ORG_HASH || !(t->tflags & DTF_CHAIN)) {
        dslotimg(t, DST_DELETED, 0);
        return dwrslot(t, r) ? 1 : dundo(t, true);
    }
    if (!drdslot(t, 0)) return dundo(t, false);
    uint8_t headst = t->recbuf[0];
    int32_t head = get32(t->recbuf + t->hdrlen);
    // A slot 0 that is not 'a' holds no chain.
    dslotimg(t, DST_DELETED, headst == DST_ACTIVE ? head : 0);
    if (!dwrslot(t, r)) return dundo(t, true);
    dslotimg(t, DST_ACTIVE, r);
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
    if (t->recbuf[0] != DST_EMPTY) return s;
    for (int32_t i = 0; i < n; ++i) {
        s = s > 1 ? s - 1 : n;
        if (!drdslot(t, s)) break;
        if (t->recbuf[0] != DST_DELETED) return s;
        clrb(t->recbuf, t->reclen);
        if (!dwrslot(t, s)) break;
    }
    derror();
    return r;
}

}  // namespace

int32_t ddelete(DTAB* t) {
    int32_t r = dcurrent(t, DOP_DDELETE);
    if (r < 0) return -1;
    if (!dxdelall(t)) return dundo(t, false);
    if (dmarkdeleted(t, r) < 0) return -1;
    t->curvalid = 0;
    if (t->org == ORG_HASH && t->probe == DPROBE_LINEAR) return dcleanup(t, r);
    return r;
}
