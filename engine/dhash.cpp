// dhash: the hash of a hashed table's key 0, from which its home slot is
// formed as (dhash mod nslots) + 1.
//
// Only the low seven bits of each key byte count. Selector 0 shifts the sum
// left by one bit per byte; selector 2 rotates it left by five bits and mixes
// the byte in with exclusive or; any other selector hashes everything to 0.
// The arithmetic is on 32 unsigned bits, so long keys wrap without overflow.
#include "engine/internal.h"

namespace {

uint32_t rotl5(uint32_t h) { return (h << 5) | (h >> 27); }

}  // namespace

// The result is the absolute value of the 32-bit sum. The one sum that has
// no positive absolute value, -2^31, hashes to 0 (home slot 1): that is the
// slot the value would name when nslots divides 2^31, and it keeps every
// result a valid slot index for any nslots.
int32_t dhash(int sel, const uint8_t* bytes, int n) {
    uint32_t h = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t c = bytes[i] & 0x7Fu;
        if (sel == 0)
            h = h * 2u + c;
        else if (sel == 2)
            h = rotl5(h) ^ c;
    }
    auto v = static_cast<int32_t>(h);
    if (v == INT32_MIN) return 0;
    return v < 0 ? -v : v;
}
