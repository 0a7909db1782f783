// dfindli: finds the last entry of the current key and reads its record into
// the caller's structure; the index position moves onto it.
#include "engine/engine.h"

namespace {

constexpr int OP_DFINDLI = 35;

}  // namespace

int32_t dfindli(void* s, DTAB* t) {
    if (!dcheck(t, 17)) return -1;
    if (t->curseg == nullptr) {  // the last key selection was refused
        dseterr(OP_DFINDLI, 1026, nullptr, t->curkey);
        t->currec = -1;
        return -1;
    }
    dxend(t);
    // dxend leaves pospage -1 when the walk to the last leaf met a damaged page.
    int32_t r = t->pospage < 0 ? DXDAMAGED : dxstep(t, DX_PREV);
    if (r <= 0) {
        if (r == DXDAMAGED)
            dseterr(OP_DFINDLI, DERR_INDEXDAMAGED, t->name, dxbadpage);
        else
            dseterr(OP_DFINDLI, 1011, nullptr, 0);
        t->currec = -1;
        return -1;
    }
    return dread(s, r, t);
}
