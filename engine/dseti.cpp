// dseti: selects the current key of a table for the finds that walk an
// index (dfindi, dfindni, dfindpi, dfindli).
//
// Key 0 is a B-tree only on an indexed table; on a sequential or hashed table
// it is searched through the data file, so it cannot be selected here.
#include "engine/internal.h"

// Returns the key's entry length, or -1. A refused selection clears curseg
// (curkey keeps its value): the finds then refuse to walk until a key is
// selected again.
int dseti(int k, DTAB* t) {
    if (!dcheck(t, 16)) return -1;
    t->curseg = nullptr;
    if (k == 0 && t->org != ORG_INDEX) {
        dseterr(DOP_DSETI0, DERR_KEY0, nullptr, 0);
        return -1;
    }
    if (k < 0 || k > t->maxkey) {
        dseterr(DOP_DSETI, DERR_BADKEY, nullptr, 0);
        return -1;
    }
    return dxselect(t, k);
}
