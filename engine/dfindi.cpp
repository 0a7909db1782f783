// dfindi: finds the first entry of the current key at or after the key value
// in the caller's structure (among equal keys the lowest record number) and
// reads its record into the structure. The index position moves onto it.
#include "engine/internal.h"

int32_t dfindi(void* s, DTAB* t) {
    if (!dcheck(t, 17)) return -1;
    if (!dcurkey(t, DOP_DFINDI)) return -1;  // the last key selection was refused
    clrb(t->recbuf, t->reclen);
    dmove(t, s, 'i');
    put32(t->keybuf, 0);  // record number 0 sorts before every record
    dgetkey(t, t->curkey, t->keybuf + 4);
    int32_t r = dxlocate(t, t->keybuf, DX_AT_OR_AFTER);
    if (r <= 0) {
        dxwalkerr(t, DOP_DFINDI, r, DERR_NOTFOUND);
        t->currec = -1;
        return -1;
    }
    return dread(s, r, t);
}
