// Record generator of the benchmarks (see gen.h).
#include "bench/gen.h"

#include <cstring>

namespace bench {

namespace {

constexpr uint64_t TAG_NAME = 1, TAG_REPEAT = 2, TAG_CODE = 3, TAG_FILL = 4;
constexpr uint64_t ID_MOD = 100000000000ull;  // 10^11: eleven digits
// Coprime with 10^11, so i -> (i * ID_MUL + ID_ADD) mod 10^11 is one to one
// (the product fits 64 bits for every index below 4.7 * 10^8).
constexpr uint64_t ID_MUL = 38490128953ull;
constexpr uint64_t ID_ADD = 12345678901ull;

// The record whose fresh name record i carries: i itself, or for one record
// in five an earlier record that has a fresh name of its own.
uint64_t namesource(uint64_t i) {
    while (i > 0 && mix(TAG_REPEAT, i) % 5 == 0) i = mix(TAG_REPEAT + 100, i) % i;
    return i;
}

void letters(uint64_t tag, uint64_t i, uint8_t* out, int n, const char* alphabet, uint64_t size) {
    Rng r(mix(tag, i));
    for (int k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(alphabet[r.below(size)]);
}

}  // namespace

uint64_t mix(uint64_t tag, uint64_t i) {
    Rng r(tag * 0x2545F4914F6CDD1Dull ^ i);
    r.next();
    return r.next();
}

void record(uint64_t i, uint8_t* out) {
    static const char upper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    static const char alnum[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    uint64_t id = (i % ID_MOD * ID_MUL + ID_ADD) % ID_MOD;
    for (int k = ID_LEN - 1; k >= 0; --k) {
        out[ID_OFF + k] = static_cast<uint8_t>('0' + id % 10);
        id /= 10;
    }
    letters(TAG_NAME, namesource(i), out + NAME_OFF, NAME_LEN, upper, 26);
    letters(TAG_CODE, i, out + CODE_OFF, CODE_LEN, alnum, 62);
    letters(TAG_FILL, i % 64, out + FILL_OFF, FILL_LEN, alnum, 62);
}

std::vector<uint32_t> permutation(uint32_t n, uint64_t seed) {
    std::vector<uint32_t> p(n);
    for (uint32_t k = 0; k < n; ++k) p[k] = k;
    Rng r(seed);
    for (uint32_t k = n; k > 1; --k) std::swap(p[k - 1], p[r.below(k)]);
    return p;
}

}  // namespace bench
