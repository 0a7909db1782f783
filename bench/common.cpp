// The inputs of one size and the small helpers the runners share.
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "bench/bench.h"
#include "bench/gen.h"

namespace bench {

namespace {
constexpr uint64_t SEED_LOOKUP = 0x10031;
constexpr uint64_t SEED_DELETE = 0xDE1E7E;
}  // namespace

// The index is widened before the multiplication: from record 15907287 on, i * RECBODY no longer
// fits 32 bits, and a size of 20000000 means 30000000 records.
const uint8_t* Inputs::rec(uint32_t i) const { return recs.data() + std::size_t{i} * RECBODY; }

Inputs make_inputs(uint32_t n) {
    Inputs in;
    in.n = n;
    // Integer halves: n = 5 gives 7 records, 0 to 4 for the build and 5 and 6 for the churn's
    // inserts.
    const uint32_t all = n + n / 2;
    in.recs.resize(std::size_t{all} * RECBODY);
    for (uint32_t i = 0; i < all; ++i) record(i, in.recs.data() + std::size_t{i} * RECBODY);
    Rng r(SEED_LOOKUP);
    in.lookups.resize(n);
    for (uint32_t& k : in.lookups) k = static_cast<uint32_t>(r.below(n));
    // The first half of a permutation holds no index twice, so each delete of the churn finds its
    // record still there; drawing as for the lookups could repeat one.
    in.deletes = permutation(n, SEED_DELETE);
    in.deletes.resize(n / 2);
    return in;
}

// Transfers served by mappings (mapreads, mapwrites) are left out, as they are not host calls.
uint64_t total(const DOSCOUNTS& c) { return c.reads + c.writes + c.seeks + c.opens + c.locks + c.other; }

DOSCOUNTS diff(const DOSCOUNTS& a, const DOSCOUNTS& b) {
    return DOSCOUNTS{a.reads - b.reads,         a.writes - b.writes,     a.seeks - b.seeks,
                     a.opens - b.opens,         a.locks - b.locks,       a.other - b.other,
                     a.mapreads - b.mapreads,   a.mapwrites - b.mapwrites};
}

DOSCOUNTS sum(const DOSCOUNTS& a, const DOSCOUNTS& b) {
    return DOSCOUNTS{a.reads + b.reads,         a.writes + b.writes,     a.seeks + b.seeks,
                     a.opens + b.opens,         a.locks + b.locks,       a.other + b.other,
                     a.mapreads + b.mapreads,   a.mapwrites + b.mapwrites};
}

bool keepdirs = false;

void setmode(Mode m) {
    if (m == Mode::plain) setenv("DOS_NOMAP", "1", 1);
    else unsetenv("DOS_NOMAP");
}

const char* modename(Mode m) { return m == Mode::plain ? "plain" : "mapped"; }

// The steady clock has an arbitrary epoch, so only the difference of two readings means anything.
double now_ns() {
    using namespace std::chrono;
    return static_cast<double>(duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count());
}

}  // namespace bench
