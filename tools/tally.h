// What a walk of an index met, or a pass over the data file found: how many
// records, and a sum over a mix of their record numbers. A walk that is to
// meet every record once is held to the pass by both: the count alone lets
// a walk that met one record twice and missed another pass, the sum of the
// plain numbers a walk that met two in place of two others of the same total.
#pragma once

#include <cstdint>

struct TALLY {
    int64_t count = 0;
    uint64_t sum = 0;

    void add(int32_t recno) {
        uint64_t z = static_cast<uint32_t>(recno) + 0x9E3779B97F4A7C15u;  // splitmix64's finaliser
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        ++count;
        sum += z ^ (z >> 31);
    }
    bool operator==(const TALLY&) const = default;
};
