// dfindli: finds the last entry of the current key and reads its record into
// the caller's structure; the index position moves onto it.
#include "engine/internal.h"

int32_t dfindli(void* s, DTAB* t) {
    if (!dcheck(t, 17)) return -1;
    if (!dcurkey(t, DOP_DFINDLI)) return -1;  // the last key selection was refused
    dxend(t);
    // dxend leaves pospage -1 when the walk to the last leaf met a damaged page.
    int32_t r = t->pospage < 0 ? DXDAMAGED : dxstep(t, DX_PREV);
    if (r <= 0) {
        dxwalkerr(t, DOP_DFINDLI, r, DERR_NOLAST);
        t->currec = -1;
        return -1;
    }
    return dread(s, r, t);
}
