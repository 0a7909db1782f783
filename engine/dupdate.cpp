// dupdate: rewrites the current record with the caller's structure and moves
// the entries of every key whose value changes. Key 0 may not change: it is
// what places a hashed record and what an indexed table is ordered by.
//
// The entries change before the record is written. When a step fails after
// entries were changed, the old entries are put back (the keys already
// changed, and the failing one) and the old record is written again, so that
// a failed update leaves table and index as they were.
#include <cstring>

#include "engine/internal.h"

namespace {

// The record's image before the update; reclen is a 16-bit count.
uint8_t duold[32768];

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
    std::memcpy(t->recbuf, duold, static_cast<std::size_t>(t->reclen));
    dmove(t, s, 'i');
}

// Puts the old entries back in every key whose value the update changes:
// the new entry out (where it went in), the old one in (where it went out).
// Steps that find nothing to do fail harmlessly.
void drestore(DTAB* t, void* s) {
    const DKEYSEL sel = dkeepkey(t);
    for (int k = t->org == ORG_INDEX ? 0 : 1; k <= t->maxkey; ++k) {
        dnewimage(t, s);
        if (dsamekey(t, k, duold, t->recbuf)) continue;
        dentry(t, k);
        dxdelkey(t, t->keybuf, k);
        std::memcpy(t->recbuf, duold, static_cast<std::size_t>(t->reclen));
        dentry(t, k);
        dxaddkey(t, t->keybuf, k);
    }
    dputkey(t, sel);
}

}  // namespace

int32_t dupdate(void* s, DTAB* t) {
    if (!dcheck(t, 2)) return -1;
    int32_t r = t->currec;
    if (!t->curvalid) {
        dseterr(DOP_DUPDATE, DERR_NOCURRENT, nullptr, 0);
        return -1;
    }
    if (!drdslot(t, r)) return -1;
    if (t->recbuf[0] != 'a') {
        dseterr(DOP_DUPDATE, DERR_INACTIVE, nullptr, 0);
        return -1;
    }
    std::memcpy(duold, t->recbuf, static_cast<std::size_t>(t->reclen));
    dnewimage(t, s);
    if (!dsamekey(t, 0, duold, t->recbuf)) {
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
        std::memcpy(t->recbuf, duold, static_cast<std::size_t>(t->reclen));
        dwrslot(t, r);
        drestore(t, s);
        dputerr(e);
        return -1;
    }
    return r;
}
