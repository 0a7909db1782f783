// Key segments, entry order, key bytes and the hash (see keys.h).
#include "formats/keys.h"

#include <cstring>

#include "dos/le.h"

namespace {

int sign3(double a, double b) { return (a > b) - (a < b); }  // not-a-number: equal
// Not-a-number after every number, equal to another.
int totalsign3(double a, double b) {
    // Only a not-a-number differs from itself.
    const bool na = a != a, nb = b != b;
    if (na || nb) return int{na} - int{nb};
    return sign3(a, b);
}
int sign3(int32_t a, int32_t b) { return (a > b) - (a < b); }

double getdouble(const uint8_t* p) {
    // The low word comes first; copying the bits with memcpy needs no alignment of p.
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

// Type 7: ends at the first NUL, at most len bytes, unsigned bytes.
int cmpnul(const uint8_t* a, const uint8_t* b, int len) {
    for (int i = 0; i < len; ++i) {
        // A string that ends sooner sorts first, as its NUL is below every other unsigned byte.
        // Bytes after a shared NUL do not count.
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
        if (a[i] == 0) return 0;
    }
    return 0;
}

// Bytes one value of this type and length takes in a comparison.
int valwidth(int type, int len) {
    // The width follows the type, not the stated length: an integer of length 1 is still compared
    // as 4 bytes, and a floating-point value of any length but 4 as 8.
    switch (type) {
    case 1: case 7: return len > 0 ? len : 0;
    case 2: case 4: case 8: case 9: return len == 2 ? 2 : 4;
    case 3: case 5: return len == 4 ? 4 : 8;
    case 6: return 1;
    default: return 0;
    }
}

// One value at byte off of both entries; a value that would reach past the
// entry compares equal.
int cmpval(int type, int len, const uint8_t* a, const uint8_t* b, int off, int entlen, bool total) {
    const int w = valwidth(type, len);
    // Offsets below 4 belong to the record number. With entlen 8 a 4-byte value at offset 4 just
    // fits, while an 8-byte one there compares equal without being read.
    if (w == 0 || off < 4 || off > entlen - w) return 0;
    a += off;
    b += off;
    switch (type) {
    case 1: return blank_compare(a, b, len);
    case 7: return cmpnul(a, b, len);
    case 6: return sign3(int32_t{static_cast<int8_t>(a[0])}, int32_t{static_cast<int8_t>(b[0])});
    case 3: case 5: {
        const double x = w == 4 ? double{getfloat(a)} : getdouble(a), y = w == 4 ? double{getfloat(b)} : getdouble(b);
        return total ? totalsign3(x, y) : sign3(x, y);
    }
    default: return w == 2 ? sign3(int32_t{get16(a)}, int32_t{get16(b)}) : sign3(get32(a), get32(b));
    }
}

int sbyte(uint8_t c) { return static_cast<int8_t>(c); }

// The rest of a string (at most n bytes, up to a NUL) against blanks.
int againstblanks(const uint8_t* s, int n) {
    for (; n > 0 && *s != 0; --n, ++s)
        if (*s != ' ') return sbyte(*s) - 0x20;
    return 0;
}

uint32_t rotl5(uint32_t h) { return (h << 5) | (h >> 27); }

}  // namespace

bool key_shape(const DictDef& d, int k, KeyShape& out, int& missing) {
    out = KeyShape();
    out.key = k;
    out.btree = k > 0 || d.org == 5;
    const std::vector<int> none;
    // A key past the list is taken as one without segments: entlen 4, maxent 62, entries ordered
    // by record number alone.
    const std::vector<int>& fields = std::size_t(k) < d.keys.size() ? d.keys[std::size_t(k)] : none;
    for (int f : fields) {
        if (f < 1 || std::size_t(f) > d.fields.size()) {
            missing = f;
            return false;
        }
        const DictField& fd = d.fields[std::size_t(f) - 1];
        out.listed.push_back(KeySeg{fd.length, fd.offset, fd.type, fd.dim, fd.elsize});
    }
    for (const KeySeg& s : out.listed) {
        // The first segment without a length ends the key; later ones stay in listed but add
        // nothing to keylen or to the order.
        if (s.length <= 0) break;
        out.segs.push_back(s);
        out.keylen += s.length;
    }
    out.entlen = 4 + out.keylen;
    // 506 is the page less the count word and the one child more than entries; each entry then
    // takes entlen + 4 bytes with its child. A 30-byte key has entlen 34, and 506 / 38 = 13 is
    // rounded down to 12.
    out.maxent = 506 / (out.entlen + 4) / 2 * 2;
    return true;
}

int key_compare(const KeyShape& k, const uint8_t* a, const uint8_t* b, bool withrec, bool total) {
    // The key starts after the record number.
    int off = 4;
    int c = 0;
    for (std::size_t i = 0; i < k.segs.size() && c == 0; ++i) {
        const KeySeg& s = k.segs[i];
        if (s.dim > 1) {
            for (int e = 0; e < s.dim && c == 0; ++e) {
                c = cmpval(s.type, s.elsize, a, b, off, k.entlen, total);
                // An array advances by its element size, so the next segment is looked for dim *
                // elsize bytes further on.
                if (c == 0) off += s.elsize;
            }
        } else {
            c = cmpval(s.type, s.length, a, b, off, k.entlen, total);
            off += s.length;
        }
    }
    // The record number is stored first but compared last, and as a signed value.
    if (c == 0 && withrec) c = sign3(get32(a), get32(b));
    return c;
}

int blank_compare(const uint8_t* a, const uint8_t* b, int n) {
    while (n > 0 && *a != 0 && *b != 0) {
        const int ca = sbyte(*a++), cb = sbyte(*b++);
        --n;
        if (ca != cb) return ca - cb;
    }
    if (n <= 0) return 0;
    // One string has ended, so the rest of the other is weighed against blanks: "AB" equals "AB
    // ", and against "ABC" gives -35. The sign is turned because b holds the rest.
    if (*a == 0) return -againstblanks(b, n);
    return againstblanks(a, n);
}

void key_gather(const KeyShape& k, int hdrlen, const uint8_t* slot, int reclen, uint8_t* out) {
    for (const KeySeg& s : k.segs) {
        for (int j = 0; j < s.length; ++j) {
            // A byte outside the slot still fills its place with 0, so out always receives keylen
            // bytes and later segments keep their positions.
            const int at = hdrlen + s.offset + j;
            *out++ = at >= 0 && at < reclen ? slot[at] : 0;
        }
    }
}

int32_t key_hash(int sel, const uint8_t* bytes, int n) {
    // Unsigned, so that overflow wraps and the shifts in rotl5() are well defined. For "AB"
    // selector 0 gives 65 * 2 + 66 = 196, and selector 2 gives 2080 ^ 66 = 2146.
    uint32_t h = 0;
    for (int i = 0; i < n; ++i) {
        const uint32_t c = bytes[i] & 0x7Fu;
        if (sel == 0) h = h * 2u + c;
        else if (sel == 2) h = rotl5(h) ^ c;
    }
    const auto v = static_cast<int32_t>(h);
    // Tested before the negation, because -INT32_MIN does not fit in 32 bits.
    if (v == INT32_MIN) return 0;
    return v < 0 ? -v : v;
}
