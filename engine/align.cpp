// align: word alignment of the target machine's structure layout. Any
// alignment of 2 or more puts a field on the next even offset; nothing is
// ever aligned to 4.
#include "engine/internal.h"

int align(int offset, int a) {
    if (a < 2) return offset;
    return offset + (offset & 1);
}
