// Byte helpers of the engine: copying and clearing byte ranges (movb, clrb),
// the blank-padded comparison of type-1 key segments (strbcmp), and where a
// field lies in the application's record structure (dalign, align). They
// touch no file; strbcmp gives the order of character keys in the index file.
#include <cstring>

#include "engine/internal.h"
#include "engine/keyorder.h"

// Byte for byte, lowest address first. Copied that way, a destination that
// overlaps the source from above repeats the source's first bytes; every
// other case is what a block copy gives, so only that one takes the loop.
void movb(void* dst, const void* src, int n) {
    if (n <= 0) return;
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    if (d > s && d < s + n) {
        for (int i = 0; i < n; ++i) d[i] = s[i];
        return;
    }
    std::memmove(d, s, static_cast<std::size_t>(n));
}

void clrb(void* buf, int n) {
    if (n > 0) std::memset(buf, 0, static_cast<std::size_t>(n));
}

// The order of character keys in the index file (engine/keyorder.h).
int strbcmp(const char* a, const char* b, int n) {
    return dkeyblank(reinterpret_cast<const uint8_t*>(a), reinterpret_cast<const uint8_t*>(b), n);
}

// Character and byte types are unaligned, the integer types 4 and 8 ask for
// 4 (which align turns into "even"), every other type asks for its element
// size.
int dalign(int offset, int type, int elsize) {
    int a;
    switch (type) {
    case DTYPE_STRING: case DTYPE_CHAR: case DTYPE_BYTES: a = 1; break;
    case DTYPE_INT4: case DTYPE_INT8: a = 4; break;
    default: a = elsize; break;
    }
    return align(offset, a);
}

// The word alignment of the target machine's structure layout: any
// alignment of 2 or more puts a field on the next even offset; nothing is
// ever aligned to 4.
int align(int offset, int a) {
    if (a < 2) return offset;
    return offset + (offset & 1);
}
