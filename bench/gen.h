// Fixed-seed inputs of the benchmarks: a small generator whose output is the
// same on every machine and every run (no standard distributions, whose
// results differ between libraries), and the records built from it.
//
// Engine record (270 bytes): an 11-digit field at 0, unique per record index;
// a 26-letter upper-case name at 11, one record in five taking the name of an
// earlier record; a 16-character field at 37; filler to the end. Each record
// is a pure function of its index, so the workloads can rebuild any record
// (for a lookup, a delete) without keeping them all.
#pragma once

#include <cstdint>
#include <vector>

namespace bench {

// splitmix64: 64-bit state, full period, one multiply-xorshift per value.
struct Rng {
    uint64_t s;
    explicit Rng(uint64_t seed) : s(seed) {}
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint64_t below(uint64_t n) { return next() % n; }  // bias is irrelevant here
};

// The value the generator gives for index i under stream tag: a hash, so that
// record i never depends on how many records were made before it.
uint64_t mix(uint64_t tag, uint64_t i);

constexpr int RECBODY = 270;  // record body: id 11, name 26, code 16, filler 217
constexpr int ID_OFF = 0, ID_LEN = 11;
constexpr int NAME_OFF = 11, NAME_LEN = 26;
constexpr int CODE_OFF = 37, CODE_LEN = 16;
constexpr int FILL_OFF = 53, FILL_LEN = RECBODY - FILL_OFF;

// Writes record i's 270 bytes into out.
void record(uint64_t i, uint8_t* out);

// A random permutation of 0..n-1 (Fisher-Yates from a fixed seed).
std::vector<uint32_t> permutation(uint32_t n, uint64_t seed);

}  // namespace bench
