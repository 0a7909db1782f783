// dnrec: the record count of a table, kept in nrec. A hashed table has its
// fixed nslots; any other table has as many records as its data file has
// slots, a partial last slot counting as one, less the chain head's slot 0
// when tflags bit 0 is set.
#include <cstdint>

#include "engine/internal.h"

int32_t dnrec(DTAB* t) {
    if (!dcheck(t, 0)) return -1;
    if (t->org == ORG_HASH) return t->nrec;
    int32_t len = dos_filelength(t->datafd);
    if (len < 0) {
        dseterr(DOP_SLOT, DERR_RECIO, t->name, dsyserr());  // the data file's length is unknown
        return -1;
    }
    int32_t n = static_cast<int32_t>((int64_t{len} + t->reclen - 1) / t->reclen);
    if ((t->tflags & 1) && n > 0) --n;
    t->nrec = n;
    return n;
}
