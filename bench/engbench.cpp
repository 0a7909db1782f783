// The engine workloads on our indexed table: build, lookup, scan and churn,
// with the host calls of every phase and the shape of the trees after the
// build.
//
// The table: organisation 5 with a free-record chain (tflags bit 0), one
// header byte and the 270-byte body of gen.h; key 0 = name then the 11-digit
// field, key 1 = the 16-byte field.
#include <cstring>
#include <filesystem>

#include "bench/bench.h"
#include "bench/gen.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "formats/check.h"
#include "formats/dict.h"
#include "formats/index.h"

namespace bench {

DictDef table_def() {
    DictDef d;
    d.org = ORG_INDEX;
    d.tflags = 1;
    d.hdrlen = 1;
    int id = d.add_field("id", 1, ID_LEN);
    int name = d.add_field("name", 1, NAME_LEN);
    int code = d.add_field("code", 1, CODE_LEN);
    d.add_field("filler", 1, FILL_LEN);
    d.keys = {{name, id}, {code}};
    return d;
}

namespace {

std::string fail(const char* what, uint64_t i) {
    return std::string(what) + " failed at operation " + std::to_string(i) + ", engine error " +
           std::to_string(derror());
}

struct Timer {
    Phase& ph;
    double t0;
    DOSCOUNTS c0;
    explicit Timer(Phase& p) : ph(p), t0(now_ns()), c0(dos_counts()) {}
    void stop(uint64_t ops) {
        ph.ns += now_ns() - t0;
        ph.calls = diff(dos_counts(), c0);
        ph.ops = ops;
    }
};

std::string build(const Inputs& in, DTAB* t, Phase& ph) {
    uint8_t buf[RECBODY];
    Timer tm(ph);
    for (uint32_t i = 0; i < in.n; ++i) {
        std::memcpy(buf, in.rec(i), RECBODY);
        if (dinsert(buf, t) <= 0) return fail("dinsert", i);
    }
    tm.stop(in.n);
    return {};
}

std::string lookup(const Inputs& in, DTAB* t, Phase& ph) {
    uint8_t buf[RECBODY];
    Timer tm(ph);
    for (uint32_t k = 0; k < in.n; ++k) {
        const uint8_t* want = in.rec(in.lookups[k]);
        std::memcpy(buf, want, RECBODY);
        if (dfindk(buf, t) <= 0 || std::memcmp(buf, want, RECBODY) != 0) return fail("dfindk", k);
    }
    tm.stop(in.n);
    return {};
}

// Every record in key 0 order. Each step is also counted on its own and put
// with the steps inside a leaf (the index position stays on its page) or with
// those that went to another leaf.
std::string scan(const Inputs& in, DTAB* t, EngineRun& run) {
    uint8_t buf[RECBODY] = {};
    if (dseti(0, t) < 0) return fail("dseti", 0);
    uint64_t steps = 0;
    Timer tm(run.scan);
    if (dfindi(buf, t) <= 0) return fail("dfindi", 0);
    for (;;) {
        int32_t page = t->pospage;
        DOSCOUNTS c0 = dos_counts();
        int32_t r = dfindni(buf, t);
        DOSCOUNTS c = diff(dos_counts(), c0);
        if (r <= 0) break;
        Phase& p = t->pospage == page ? run.leafsteps : run.leavesteps;
        ++p.ops;
        p.calls = sum(p.calls, c);
        ++steps;
    }
    tm.stop(steps + 1);
    if (derror() != 1009) return fail("dfindni", steps);
    if (steps + 1 != in.n) return "scan saw " + std::to_string(steps + 1) + " records";
    return {};
}

std::string churn(const Inputs& in, DTAB* t, EngineRun& run) {
    uint8_t buf[RECBODY];
    const uint32_t half = in.n / 2;
    Timer all(run.churn);
    {
        Timer tm(run.del);
        for (uint32_t k = 0; k < half; ++k) {
            std::memcpy(buf, in.rec(in.deletes[k]), RECBODY);
            if (dfindk(buf, t) <= 0) return fail("dfindk", k);
            if (ddelete(t) <= 0) return fail("ddelete", k);
        }
        tm.stop(half);
    }
    {
        Timer tm(run.ins);
        for (uint32_t k = 0; k < half; ++k) {
            std::memcpy(buf, in.rec(in.n + k), RECBODY);
            if (dinsert(buf, t) <= 0) return fail("dinsert", k);
        }
        tm.stop(half);
    }
    all.stop(2 * half);
    return {};
}

}  // namespace

// Deeper than any tree in a 2 GB index file: a bound for a damaged one.
constexpr int kDepthMax = 35;

// Walks key k's tree level by level from its root, reading the index file
// as it is on disk (the engine caches nothing).
TreeStat treestat(const std::string& base, int k) {
    TreeStat s;
    IndexReader ix;
    KeyShape shape;
    if (!ix.open(base) || !ix.shape(k, shape)) return s;
    s.maxent = shape.maxent;
    std::vector<int32_t> level;
    int32_t root = ix.root(k);
    if (root > 0) level.push_back(root);
    while (!level.empty() && s.depth < kDepthMax) {
        ++s.depth;
        std::vector<int32_t> below;
        for (int32_t p : level) {
            BtPage pg;
            if (!ix.page(k, p, pg)) continue;
            ++s.pages;
            s.entries += pg.count;
            for (int32_t c : pg.child)
                if (c != 0) below.push_back(c);
        }
        level.swap(below);
    }
    return s;
}

// The checker on the closed table: its findings, time and memory.
void check(const std::string& dir, EngineRun& run) {
    const double t0 = now_ns();
    const TableCheck c = check_table(dir, "BENCH");
    run.check.ns = now_ns() - t0;
    run.check.ops = static_cast<uint64_t>(c.summary.records);
    run.checkbytes = c.summary.workbytes;
    for (const Problem& p : c.problems) run.problems.push_back(problem_line(p));
}

EngineRun run_engine(const Inputs& in, const std::string& dir) {
    EngineRun run;
    std::filesystem::create_directories(dir);
    create_table(dir, "BENCH", table_def());
    const std::string base = dir + "/BENCH";
    DTAB* t = dopen(base.c_str(), "u");
    if (t == nullptr) {
        run.failure = "dopen failed, engine error " + std::to_string(derror());
        return run;
    }
    run.failure = build(in, t, run.build);
    if (run.failure.empty()) {
        run.key0 = treestat(base, 0);
        run.key1 = treestat(base, 1);
        run.failure = lookup(in, t, run.lookup);
    }
    if (run.failure.empty()) run.failure = scan(in, t, run);
    if (run.failure.empty()) run.failure = churn(in, t, run);
    dclose(t);
    derror();
    if (run.failure.empty()) check(dir, run);
    std::filesystem::remove_all(dir);
    return run;
}

}  // namespace bench
