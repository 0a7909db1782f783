// dfindni: steps the index position of the current key to the next entry and
// reads its record into the caller's structure. The step survives changes
// made to the tree since the position was taken (see dxstep): after the
// current record was deleted it goes on from where its entry was.
#include "engine/engine.h"

namespace {

constexpr int OP_DFINDNI = 9;

}  // namespace

// Needs a current record: after a failed step currec is -1, so every further
// step fails with 1033 until a find or dsetpos succeeds.
int32_t dfindni(void* s, DTAB* t) {
    if (!dcheck(t, 17) || !dcurchk(t)) return -1;
    if (t->curseg == nullptr) {  // the last key selection was refused
        dseterr(OP_DFINDNI, 1026, nullptr, t->curkey);
        t->currec = -1;
        return -1;
    }
    int32_t r = dxstep(t, DX_NEXT);
    if (r <= 0) {
        if (r == DXDAMAGED)
            dseterr(OP_DFINDNI, DERR_INDEXDAMAGED, t->name, dxbadpage);
        else
            dseterr(OP_DFINDNI, 1009, nullptr, 0);
        t->currec = -1;
        return -1;
    }
    return dread(s, r, t);
}
