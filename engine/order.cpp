// The order of index entries (dxcmp) and the search inside one B-tree page
// image (dxsearch). An entry is a 4-byte record number followed by the key's
// segments; entries order by the segments (each by its type) and then, when
// asked, by record number. Works on entries and page images in memory; reads
// no file.
#include <cstring>

#include "engine/internal.h"

namespace {

int sign3(double a, double b) { return (a > b) - (a < b); }  // unordered: equal
int sign3(int32_t a, int32_t b) { return (a > b) - (a < b); }

double getdouble(const uint8_t* p) {
    const uint64_t bits = getu32(p) | (static_cast<uint64_t>(getu32(p + 4)) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

float getfloat(const uint8_t* p) {
    const uint32_t bits = getu32(p);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

// strbcmp over two values that both lie whole in their buffers (len bytes
// of each may be read): the same result. The common start is skipped eight
// bytes at a time as long as it holds no NUL: equal words that do hold one
// end both strings at the same place, so they compare equal; what is left
// goes to strbcmp itself.
int strbcmp_whole(const uint8_t* a, const uint8_t* b, int len) {
    constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    int i = 0;
    for (; i + 8 <= len; i += 8) {
        uint64_t x, y;
        std::memcpy(&x, a + i, 8);
        std::memcpy(&y, b + i, 8);
        if (x != y) break;
        if (((x - ONES) & ~x & HIGHS) != 0) return 0;  // a NUL in both, at the same place
    }
    return strbcmp(reinterpret_cast<const char*>(a + i), reinterpret_cast<const char*>(b + i), len - i);
}

// Type 7: a string ending at its first NUL, at most len bytes, unsigned bytes.
int cmpbytes(const uint8_t* a, const uint8_t* b, int len) {
    for (int i = 0; i < len; ++i) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

// Bytes that the comparison of one value of this type and length reads.
int valwidth(int type, int len) {
    switch (type) {
    case 1: case 7: return len > 0 ? len : 0;
    case 2: case 4: case 8: case 9: return len == 2 ? 2 : 4;
    case 3: case 5: return len == 4 ? 4 : 8;
    case 6: return 1;
    default: return 0;
    }
}

// One value of a segment (or one array element) at byte offset off of both
// entries. A value that would reach past the entry (a dictionary whose
// segments do not add up) compares equal rather than read outside it.
int cmpval(int type, int len, const uint8_t* a, const uint8_t* b, int off, int entlen) {
    const int w = valwidth(type, len);
    if (w == 0 || off < 4 || off > entlen - w) return 0;
    a += off;
    b += off;
    switch (type) {
    case 1: return strbcmp_whole(a, b, len);
    case 7: return cmpbytes(a, b, len);
    case 6: return sign3(int32_t{static_cast<int8_t>(a[0])}, int32_t{static_cast<int8_t>(b[0])});
    case 3: case 5:
        if (w == 4) return sign3(double{getfloat(a)}, double{getfloat(b)});
        return sign3(getdouble(a), getdouble(b));
    default:
        if (w == 2) return sign3(int32_t{get16(a)}, int32_t{get16(b)});
        return sign3(get32(a), get32(b));
    }
}

}  // namespace

int dxcmp(DTAB* t, const uint8_t* a, const uint8_t* b, int withrec) {
    const DSEG* s = t->curseg;
    int off = 4;
    int c = 0;
    for (int k = 0; s != nullptr && k < DSEGMAX && s[k].len > 0 && c == 0; ++k) {
        if (s[k].dim > 1) {
            for (int e = 0; e < s[k].dim && c == 0; ++e) {
                c = cmpval(s[k].type, s[k].elsize, a, b, off, t->entlen);
                if (c == 0) off += s[k].elsize;
            }
        } else {
            c = cmpval(s[k].type, s[k].len, a, b, off, t->entlen);
            off += s[k].len;
        }
    }
    if (c == 0 && withrec) c = sign3(get32(a), get32(b));
    return c;
}

// Binary search of entry e in a page image. *pos is the position of the
// entry when found, else the number of entries below it (the child c[*pos]
// is the subtree that can hold it). A count outside 0..maxent is clamped so
// that no entry beyond the page is read.
int dxsearch(DTAB* t, const uint8_t* e, const uint8_t* page, int* pos) {
    int m = dxpcount(page);
    if (m < 0 || !dxgeomok(t)) m = 0;
    if (m > t->maxent) m = t->maxent;
    int lo = 1;
    int hi = m;
    while (hi >= lo) {
        const int mid = (lo + hi) / 2;
        const int c = dxcmp(t, e, page + dxpentoff(t, mid - 1), 1);
        if (c <= 0) hi = mid - 1;
        if (c >= 0) lo = mid + 1;
    }
    *pos = hi;
    return lo - hi > 1 ? 1 : 0;
}
