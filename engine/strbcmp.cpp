// strbcmp: compares two blank-padded character strings of at most n bytes,
// the order of type-1 key segments in the index file.
//
// Each string ends at its first NUL byte or after n bytes; the shorter one is
// taken as padded with blanks up to n. Bytes compare as signed 8-bit values,
// so 0x80..0xFF sort below 0x00..0x7F. Never reads more than n bytes of
// either string.
#include "engine/internal.h"

namespace {
int sbyte(char c) { return static_cast<signed char>(c); }
}  // namespace

int strbcmp(const char* a, const char* b, int n) {
    while (n > 0 && *a != '\0' && *b != '\0') {
        const int ca = sbyte(*a++);
        const int cb = sbyte(*b++);
        --n;
        if (ca != cb) return ca - cb;
    }
    if (n <= 0) return 0;
    if (*a == '\0') {
        // a ended: b's remaining bytes against blanks.
        for (; n > 0 && *b != '\0'; --n, ++b)
            if (*b != ' ') return 0x20 - sbyte(*b);
        return 0;
    }
    for (; n > 0 && *a != '\0'; --n, ++a)
        if (*a != ' ') return sbyte(*a) - 0x20;
    return 0;
}
