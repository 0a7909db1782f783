// dfindpi: steps the index position of the current key to the previous entry and
// reads its record into the caller's structure. The step survives changes
// made to the tree since the position was taken (see dxstep): after the
// current record was deleted it goes on from where its entry was.
#include "engine/internal.h"

// Needs a current record: after a failed step currec is -1, so every further
// step fails with 1033 until a find or dsetpos succeeds.
int32_t dfindpi(void* s, DTAB* t) {
    if (!dcheck(t, 17) || !dcurchk(t)) return -1;
    if (!dcurkey(t, DOP_DFINDPI)) return -1;  // the last key selection was refused
    int32_t r = dxstep(t, DX_PREV);
    if (r <= 0) {
        dxwalkerr(t, DOP_DFINDPI, r, DERR_NOTFOUND);
        t->currec = -1;
        return -1;
    }
    return dread(s, r, t);
}
