// dseti: selects the current key of a table for the finds that walk an
// index (dfindi, dfindni, dfindpi, dfindli).
//
// Key 0 is a B-tree only on an indexed table; on a sequential or hashed table
// it is searched through the data file, so it cannot be selected here.
#include "engine/internal.h"

namespace {

constexpr int OP_DSETI_RANGE = 20;
constexpr int OP_DSETI_KEY0 = 21;

}  // namespace

// Returns the key's entry length, or -1. A refused selection clears curseg
// (curkey keeps its value): the finds then refuse to walk until a key is
// selected again.
int dseti(int k, DTAB* t) {
    if (!dcheck(t, 16)) return -1;
    t->curseg = nullptr;
    if (k == 0 && t->org != ORG_INDEX) {
        dseterr(OP_DSETI_KEY0, 1025, nullptr, 0);
        return -1;
    }
    if (k < 0 || k > t->maxkey) {
        dseterr(OP_DSETI_RANGE, 1026, nullptr, 0);
        return -1;
    }
    return dxselect(t, k);
}
