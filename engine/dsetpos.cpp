// dsetpos: makes record r the current record and, for a table that finds
// key k through an index or a hash, moves the search onto r's own entry, so
// that dfindni and dfindpi step on from r in key k's order.
//
// r 0 stands for the current record. On a sequential table only the current
// record is set; the index position of key k is not moved.
#include "engine/internal.h"

namespace {

// Hashed table: the search for r's key k must reach r itself.
int32_t dsphashed(DTAB* t, int32_t r, int k) {
    int32_t x = dloc(t, k, 1);
    while (x > 0 && x != r) x = dloc(t, k, 2);
    return x;
}

// Indexed table: r's own entry of key k must be in the tree.
int32_t dspindexed(DTAB* t, int32_t r, int k) {
    put32(t->keybuf, static_cast<uint32_t>(r));
    dgetkey(t, k, t->keybuf + 4);
    return dxlocate(t, t->keybuf, DX_AT_OR_AFTER);
}

}  // namespace

int32_t dsetpos(int32_t r, int k, DTAB* t) {
    if (!dcheck(t, 1)) return -1;
    if (r == 0) r = t->currec;
    if (r < 1 || r > dnrec(t)) {
        dseterr(DOP_DSETPOS, DERR_NOSLOT, nullptr, 0);
        return -1;
    }
    if (k < 0 || k > t->maxkey) {
        dseterr(DOP_DSETPOS, DERR_BADKEY, nullptr, 0);
        return -1;
    }
    // Key 0 of a table that is not indexed cannot be selected, and a table
    // without index has no key to select; dsetpos goes on without, and the
    // refusal is not left pending behind a call that succeeds.
    if (dseti(k, t) < 0) derror();
    int32_t saved = t->currec;  // the searches below move it
    if (!drdslot(t, r)) return -1;
    if (t->recbuf[0] != 'a') {
        dseterr(DOP_DSETPOS, DERR_INACTIVE, nullptr, r);
        return -1;
    }
    int32_t x = r;
    if (t->org == ORG_HASH)
        x = dsphashed(t, r, k);
    else if (t->org == ORG_INDEX)
        x = dspindexed(t, r, k);
    if (x != r) {
        t->currec = saved;
        dxwalkerr(t, DOP_DSETPOS, x, DERR_NOTFOUND);
        return -1;
    }
    t->currec = r;
    t->curvalid = 1;
    return r;
}
