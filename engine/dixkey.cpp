// dixkey: adding or removing one entry in the B-tree of key k, with the
// engine error that says why it failed.
//
// 1028 (under 29 adding, 28 removing; value k): the identical entry is already
// there, or the entry is missing: the index and the data file disagree.
// 1037 (same operation codes; value the page): the index file is damaged or
// a page could not be read or written.
#include "engine/internal.h"

namespace {

int fail(DTAB* t, int op, int rc, int k) {
    if (rc == DXDAMAGED)
        dseterr(op, DERR_INDEXDAMAGED, t->name, dxbadpage);
    else
        dseterr(op, DERR_DISAGREE, t->name, k);
    return 0;
}

bool keyok(const DTAB* t, int k) {
    return k >= 0 && k <= t->maxkey && t->keysegs != nullptr && t->keysegs[k] != nullptr;
}

}  // namespace

int dxaddkey(DTAB* t, const uint8_t* e, int k) {
    if (!keyok(t, k)) return fail(t, DOP_IXADD, -1, k);
    dxselect(t, k);
    const int rc = dxinsert(t, e);
    return rc > 0 ? 1 : fail(t, DOP_IXADD, rc, k);
}

int dxdelkey(DTAB* t, const uint8_t* e, int k) {
    if (!keyok(t, k)) return fail(t, DOP_IXREMOVE, -2, k);
    dxselect(t, k);
    const int rc = dxdelete(t, e);
    return rc > 0 ? 1 : fail(t, DOP_IXREMOVE, rc, k);
}
