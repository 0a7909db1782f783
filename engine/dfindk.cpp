// dfindk: finds a record by the value of key 0 in the caller's structure and
// reads it into the structure. Works for every organisation (see dloc): a
// hashed table by its probe sequence, a sequential one by a scan, an indexed
// one through key 0's B-tree, which is then the current key.
#include "engine/internal.h"

int32_t dfindk(void* s, DTAB* t) {
    if (!dcheck(t, 1)) return -1;
    if (t->org == ORG_INDEX && (t->curkey != 0 || t->curseg == nullptr)) dxselect(t, 0);
    clrb(t->recbuf, t->reclen);
    dmove(t, s, 'i');
    t->curvalid = 0;
    int32_t r = dloc(t, 0, 1);
    if (r < 0) {
        dxwalkerr(t, DOP_DFINDK, r, DERR_NOTFOUND);
        t->currec = -1;
        return -1;
    }
    // dloc has just read record r's slot into recbuf: it is handed over from
    // there, not read a second time.
    return dreadbuf(s, r, t);
}
