// dclose: closes a table handle: releases its shared data and index files
// (the system file closes with its last reference) and frees the handle
// with everything hung on it.
#include "engine/internal.h"

int dclose(DTAB* t) {
    if (!dcheck(t, 0)) return -1;
    dfrelease(t->datafd);
    if (dhasindex(t) && t->indexfile != nullptr) dfrelease(t->indexfd);
    dhfree(t);
    return 1;
}
