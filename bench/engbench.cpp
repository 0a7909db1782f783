// The engine workloads on our indexed table: build, lookup, scan and churn,
// with the host calls of every phase, the shape of the trees after the
// build, and what the check every find makes of the record it reached
// against its index entry costs a lookup and a scan step (the engine's own
// switch for it, engine/internal.h).
//
// The table: organisation 5 with a free-record chain (tflags bit 0), one
// header byte and the 270-byte body of gen.h; key 0 = name then the 11-digit
// field, key 1 = the 16-byte field.
#include <algorithm>
#include <cstring>
#include <filesystem>

#include "bench/bench.h"
#include "bench/gen.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "engine/internal.h"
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

// Times one run of a phase into it; a phase run again sums up.
struct Timer {
    Phase& ph;
    double t0;
    DOSCOUNTS c0;
    explicit Timer(Phase& p) : ph(p), t0(now_ns()), c0(dos_counts()) {}
    void stop(uint64_t ops) {
        ph.ns += now_ns() - t0;
        ph.calls = sum(ph.calls, diff(dos_counts(), c0));
        ph.ops += ops;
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

// Every record in key 0 order, timed into ph. With steps, each step is also
// counted on its own and put with the steps inside a leaf (the index
// position stays on its page) or with those that went to another leaf.
std::string walk(const Inputs& in, DTAB* t, Phase& ph, EngineRun* steps) {
    uint8_t buf[RECBODY] = {};
    if (dseti(0, t) < 0) return fail("dseti", 0);
    uint64_t n = 0;
    Timer tm(ph);
    if (dfindi(buf, t) <= 0) return fail("dfindi", 0);
    for (;;) {
        int32_t page = t->pospage;
        DOSCOUNTS c0 = dos_counts();
        int32_t r = dfindni(buf, t);
        DOSCOUNTS c = diff(dos_counts(), c0);
        if (r <= 0) break;
        if (steps != nullptr) {
            Phase& p = t->pospage == page ? steps->leafsteps : steps->leavesteps;
            ++p.ops;
            p.calls = sum(p.calls, c);
        }
        ++n;
    }
    tm.stop(n + 1);
    if (derror() != 1009) return fail("dfindni", n);
    if (n + 1 != in.n) return "scan saw " + std::to_string(n + 1) + " records";
    return {};
}

// What the entry check costs: the lookups and the scan again, after the
// phases above (so that the table is as warm throughout), with the check
// that every find makes of the record it reached against its entry
// (dentrycheck) turned off and on in turn for every batch of kBatch
// operations, so that whatever else the machine does falls on both alike;
// twice over, the batches that had the check the first time without it the
// second.
constexpr uint32_t kBatch = 500;

struct Split {
    double ns[2] = {0, 0};
    uint64_t ops[2] = {0, 0};
    double nsop(int on) const { return ops[on] ? ns[on] / static_cast<double>(ops[on]) : 0; }
};

std::string entrylookups(const Inputs& in, DTAB* t, int round, Split& sp) {
    uint8_t buf[RECBODY];
    for (uint32_t from = 0; from < in.n; from += kBatch) {
        const int on = static_cast<int>((from / kBatch + round) % 2);
        dentrycheck = on != 0;
        const uint32_t to = std::min(in.n, from + kBatch);
        const double t0 = now_ns();
        for (uint32_t k = from; k < to; ++k) {
            std::memcpy(buf, in.rec(in.lookups[k]), RECBODY);
            if (dfindk(buf, t) <= 0) return fail("dfindk", k);
        }
        sp.ns[on] += now_ns() - t0;
        sp.ops[on] += to - from;
    }
    return {};
}

std::string entryscan(const Inputs& in, DTAB* t, int round, Split& sp) {
    uint8_t buf[RECBODY] = {};
    if (dseti(0, t) < 0) return fail("dseti", 0);
    if (dfindi(buf, t) <= 0) return fail("dfindi", 0);
    uint64_t n = 1;
    for (bool more = true; more;) {
        const int on = static_cast<int>((n / kBatch + static_cast<uint64_t>(round)) % 2);
        dentrycheck = on != 0;
        uint64_t steps = 0;
        const double t0 = now_ns();
        while (steps < kBatch && (more = dfindni(buf, t) > 0)) ++steps;
        sp.ns[on] += now_ns() - t0;
        sp.ops[on] += steps;
        n += steps;
    }
    if (derror() != 1009) return fail("dfindni", n);
    if (n != in.n) return "scan saw " + std::to_string(n) + " records";
    return {};
}

std::string entrycost(const Inputs& in, DTAB* t, EngineRun& run) {
    Split l, s;
    std::string f;
    for (int round = 0; round < 2 && f.empty(); ++round) {
        f = entrylookups(in, t, round, l);
        if (f.empty()) f = entryscan(in, t, round, s);
    }
    dentrycheck = true;
    run.lookupoff = l.nsop(0);
    run.lookupon = l.nsop(1);
    run.scanoff = s.nsop(0);
    run.scanon = s.nsop(1);
    return f;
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

namespace {

// The build and the churn are made with the table held as a tool holds a
// table it has for itself (phonemig's NEWDIR, tblload's): kept DOS_KEEP_OWN,
// as the table layer's exclusive hold makes it, so that its length is not
// asked before every insert nor committed after every one. The lookups and
// the scan are a reader's, unheld: nothing kept.
void hold(const std::string& base, bool on) {
    const int level = on ? DOS_KEEP_OWN : DOS_KEEP_NONE;
    dos_keep(base.c_str(), level);
    dos_keep((base + ".i").c_str(), level);
}

}  // namespace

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
    hold(base, true);
    run.failure = build(in, t, run.build);
    hold(base, false);
    if (run.failure.empty()) {
        run.key0 = treestat(base, 0);
        run.key1 = treestat(base, 1);
        run.failure = lookup(in, t, run.lookup);
    }
    if (run.failure.empty()) run.failure = walk(in, t, run.scan, &run);
    if (run.failure.empty()) run.failure = entrycost(in, t, run);
    if (run.failure.empty()) {
        hold(base, true);
        run.failure = churn(in, t, run);
        hold(base, false);
    }
    dclose(t);
    derror();
    if (run.failure.empty()) check(dir, run);
    std::filesystem::remove_all(dir);
    return run;
}

}  // namespace bench
