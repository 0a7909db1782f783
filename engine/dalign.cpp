// dalign: where a field of a given type and element size starts in the
// application's record structure, at or after offset. Character and byte
// types (1, 6, 7) are unaligned, the integer types 4 and 8 ask for 4 (which
// align turns into "even"), every other type asks for its element size.
#include "engine/internal.h"

int dalign(int offset, int type, int elsize) {
    int a;
    switch (type) {
    case 1: case 6: case 7: a = 1; break;
    case 4: case 8: a = 4; break;
    default: a = elsize; break;
    }
    return align(offset, a);
}
