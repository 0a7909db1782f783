// dfindi: finds the first entry of the current key at or after the key value
// in the caller's structure (among equal keys the lowest record number) and
// reads its record into the structure. The index position moves onto it.
#include "engine/engine.h"

namespace {

constexpr int OP_DFINDI = 6;

}  // namespace

int32_t dfindi(void* s, DTAB* t) {
    if (!dcheck(t, 17)) return -1;
    if (t->curseg == nullptr) {  // the last key selection was refused
        dseterr(OP_DFINDI, 1026, nullptr, t->curkey);
        t->currec = -1;
        return -1;
    }
    clrb(t->recbuf, t->reclen);
    dmove(t, s, 'i');
    put32(t->keybuf, 0);  // record number 0 sorts before every record
    dgetkey(t, t->curkey, t->keybuf + 4);
    int32_t r = dxlocate(t, t->keybuf, DX_AT_OR_AFTER);
    if (r <= 0) {
        if (r == DXDAMAGED)
            dseterr(OP_DFINDI, DERR_INDEXDAMAGED, t->name, dxbadpage);
        else
            dseterr(OP_DFINDI, 1009, nullptr, 0);
        t->currec = -1;
        return -1;
    }
    return dread(s, r, t);
}
