// The order of index entries, as the index file keeps them: the one
// definition, used by the engine's B-trees (order.cpp) and by code that
// orders or judges entries without the engine (the formats library's
// checker and key reader, formats/keys.cpp), so that what they judge or
// build is in the engine's order by construction.
//
// An index entry is a 4-byte record number (DRECNOLEN) followed by the key's
// segments, each copied from the record. Entries order segment by segment,
// each by its field type (format.h's DTYPE_ codes):
//   DTYPE_STRING             blank-padded string, signed bytes (dkeyblank)
//   DTYPE_BYTES              string ending at its first NUL, unsigned bytes
//   DTYPE_INT, _INT4, _INT8, _INT9   signed integer: 16-bit when 2 bytes long, else 32-bit
//   DTYPE_FLOAT, _FLOAT5     IEEE single when 4 bytes long, else double;
//                            not-a-number equal to everything
//   DTYPE_CHAR               one signed byte
//   any other type           always equal
// an array segment element by element; equal keys then, when asked, by
// record number. A value that would reach past the entry (a dictionary
// whose segments do not add up) compares equal rather than be read.
//
// Works on bytes in memory only; header-only, so that the formats library
// needs no engine code to use it.
#pragma once

#include <cstdint>
#include <cstring>

#include "dos/le.h"
#include "engine/format.h"

namespace dkeyorder_detail {

inline int sign3(double a, double b) { return (a > b) - (a < b); }  // unordered: equal
inline int sign3(int32_t a, int32_t b) { return (a > b) - (a < b); }
// Not-a-number after every number and equal to another: a total order for
// a sort that must be well defined whatever the bytes.
inline int totalsign3(double a, double b) {
    const bool na = a != a, nb = b != b;
    if (na || nb) return int{na} - int{nb};
    return sign3(a, b);
}

inline double getdouble(const uint8_t* p) {
    const uint64_t bits = getu32(p) | (static_cast<uint64_t>(getu32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

inline float getfloat(const uint8_t* p) {
    const uint32_t bits = getu32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

inline int sbyte(uint8_t c) { return static_cast<int8_t>(c); }

// The rest of a string (at most n bytes, up to a NUL) against blanks.
inline int againstblanks(const uint8_t* s, int n) {
    for (; n > 0 && *s != 0; --n, ++s)
        if (*s != ' ') return sbyte(*s) - ' ';
    return 0;
}

// DTYPE_BYTES: ends at the first NUL, at most len bytes, unsigned bytes.
inline int cmpnul(const uint8_t* a, const uint8_t* b, int len) {
    for (int i = 0; i < len; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

}  // namespace dkeyorder_detail

// Blank-padded comparison of two strings of at most n bytes: each ends at
// its first NUL or after n bytes, and the shorter counts as padded with
// blanks up to n. Bytes compare as signed 8-bit values, so 0x80..0xFF sort
// below 0x00..0x7F. Never reads more than n bytes of either. (strbcmp.)
inline int dkeyblank(const uint8_t* a, const uint8_t* b, int n) {
    using namespace dkeyorder_detail;
    while (n > 0 && *a != 0 && *b != 0) {
        const int ca = sbyte(*a++), cb = sbyte(*b++);
        --n;
        if (ca != cb) return ca - cb;
    }
    if (n <= 0) return 0;
    if (*a == 0) return -againstblanks(b, n);
    return againstblanks(a, n);
}

// dkeyblank over two strings that both lie whole in their entries (n bytes
// of each may be read): the same result, faster for long equal starts. The
// common start is skipped eight bytes at a time as long as it holds no NUL:
// equal words that do hold one end both strings at the same place, so they
// compare equal; what is left goes to dkeyblank itself.
inline int dkeyblank_whole(const uint8_t* a, const uint8_t* b, int n) {
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
        if (((x - ONES) & ~x & HIGHS) != 0) return 0;  // a NUL in both, at the same place
    }
    return dkeyblank(a + i, b + i, n - i);
}

// Bytes that the comparison of one value of this type and length reads.
inline int dkeywidth(int type, int len) {
    switch (type) {
    case DTYPE_STRING: case DTYPE_BYTES: return len > 0 ? len : 0;
    case DTYPE_INT: case DTYPE_INT4: case DTYPE_INT8: case DTYPE_INT9: return len == 2 ? 2 : 4;
    case DTYPE_FLOAT: case DTYPE_FLOAT5: return len == 4 ? 4 : 8;
    case DTYPE_CHAR: return 1;
    default: return 0;
    }
}

// One value of a segment (or one array element) of type and length len at
// byte offset off of entries a and b (entlen bytes each). With total,
// not-a-number sorts after every number instead of equal to everything.
inline int dkeyvalue(int type, int len, const uint8_t* a, const uint8_t* b, int off, int entlen, bool total = false) {
    using namespace dkeyorder_detail;
    const int w = dkeywidth(type, len);
    if (w == 0 || off < DRECNOLEN || off > entlen - w) return 0;
    a += off;
    b += off;
    switch (type) {
    case DTYPE_STRING: return dkeyblank_whole(a, b, len);
    case DTYPE_BYTES: return cmpnul(a, b, len);
    case DTYPE_CHAR: return sign3(int32_t{static_cast<int8_t>(a[0])}, int32_t{static_cast<int8_t>(b[0])});
    case DTYPE_FLOAT: case DTYPE_FLOAT5: {
        const double x = w == 4 ? double{getfloat(a)} : getdouble(a);
        const double y = w == 4 ? double{getfloat(b)} : getdouble(b);
        return total ? totalsign3(x, y) : sign3(x, y);
    }
    default: return w == 2 ? sign3(int32_t{get16(a)}, int32_t{get16(b)}) : sign3(get32(a), get32(b));
    }
}

// One segment of a key at offset off of both entries: a single value of
// len bytes, or (dim above 1) dim elements of elsize bytes, element by
// element. off moves past what compared equal.
inline int dkeysegment(int type, int len, int dim, int elsize, const uint8_t* a, const uint8_t* b, int& off,
                       int entlen, bool total = false) {
    int c = 0;
    if (dim > 1) {
        for (int e = 0; e < dim && c == 0; ++e) {
            c = dkeyvalue(type, elsize, a, b, off, entlen, total);
            if (c == 0) off += elsize;
        }
    } else {
        c = dkeyvalue(type, len, a, b, off, entlen, total);
        off += len;
    }
    return c;
}

// Equal keys order by the record numbers the entries begin with.
inline int dkeyrecno(const uint8_t* a, const uint8_t* b) { return dkeyorder_detail::sign3(get32(a), get32(b)); }
