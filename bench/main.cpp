// orvbench: the engine against SQLite and against the floor of the file
// format, and the table tools on large data directories, all in one run.
//
//   orvbench [--sizes N,N,...] [--tool-sizes N,N,...] [--check-sizes N,N,...] [--move-sizes N,N,...]
//            [--share NAME=DIR,NAME=DIR,... [--share-size N] [--share-nocount]] [--work DIR] [--keep]
//
// For every engine size: build, lookup, scan and churn in our engine, in
// both modes of the platform (mapped, and plain with DOS_NOMAP=1), and in
// SQLite (bulk and autocommit), ns per operation and the ratios; the host
// calls per operation of our engine (mapped: and the transfers its mappings
// served; plain: beside the minimum the format allows); the depth and fill
// of both trees after the build. Then phonemig and slotmend at each tool
// size in both modes: wall time and resident size; and tblcheck and
// tblreindex there beside SQLite's integrity_check and REINDEX; tblsalvage
// and tblcopy beside SQLite's .dump and backup API, and how long a
// writer's change waits while tblcopy holds the table. With --share, last,
// the tools on the network mounts named there beside the disk they share
// (sharebench.cpp; bench/run.sh --share runs it in the test machine).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bench.h"

namespace {

using namespace bench;

// Turns a comma list such as 10000,100000 into sizes, keeping their order and duplicates. An empty
// string gives an empty list, with which main skips that section; an entry that is no number or
// out of range ends the program with status 2.
std::vector<uint32_t> parsesizes(const char* s) {
    std::vector<uint32_t> v;
    for (const char* p = s; *p;) {
        char* end = nullptr;
        unsigned long n = std::strtoul(p, &end, 10);
        // end == p means strtoul found no digits. The lower bound keeps N / 2 at one or more and
        // log N above zero for the growth figures; the upper one fits uint32_t. A negative number
        // wraps to a huge value in strtoul and is refused here too.
        if (end == p || n < 2 || n > 20000000) {
            std::fprintf(stderr, "bad size list: %s\n", s);
            std::exit(2);
        }
        v.push_back(static_cast<uint32_t>(n));
        // Only a comma is stepped over. After 10x the next round starts at x, where strtoul reads
        // nothing, and the list is refused; a comma at the very end is accepted.
        p = *end == ',' ? end + 1 : end;
    }
    return v;
}

// NAME=DIR,NAME=DIR,...: the disk's folder first, then the mounts'.
std::vector<ShareFs> parseshare(const char* s) {
    std::vector<ShareFs> v;
    std::string all = s;
    // The bound is <= so that an empty list, or a comma at the end, still gives an empty item,
    // which the check below refuses. For disk=/a,cifs=/b (15 characters) at goes 0, 8, 16 and the
    // loop ends.
    for (std::size_t at = 0; at <= all.size();) {
        std::size_t end = all.find(',', at);
        if (end == std::string::npos) end = all.size();
        const std::string one = all.substr(at, end - at);
        const std::size_t eq = one.find('=');
        // The item is split at its first =, so a directory may hold further = signs but no comma.
        // Both the name and the directory must be non-empty.
        if (eq == std::string::npos || eq == 0 || eq + 1 == one.size()) {
            std::fprintf(stderr, "bad share list: %s\n", s);
            std::exit(2);
        }
        v.push_back(ShareFs{one.substr(0, eq), one.substr(eq + 1)});
        at = end + 1;
    }
    return v;
}

// A zero or negative divisor gives 0, so a figure that was not measured prints as x0.00 instead of
// inf or nan.
double ratio(double a, double b) { return b > 0 ? a / b : 0; }

// The engine in both modes against SQLite in both of its modes.
struct Engines {
    EngineRun mapped, plain;
    SqlRun bulk, autoc;
};

// Prints one phase for all four runs. EngineRun and SqlRun are unrelated types, so the phase is
// named by a member pointer into each, and the caller must pass matching ones. In the three ratios
// against SQLite a value below 1 means our engine took less time; plain/mapped above 1 means the
// mappings pay off.
void row(const char* name, Phase EngineRun::*ph, Phase SqlRun::*sp, const Engines& e) {
    const double m = (e.mapped.*ph).nsop(), p = (e.plain.*ph).nsop();
    const double b = (e.bulk.*sp).nsop(), a = (e.autoc.*sp).nsop();
    std::printf("  %-7s %9.0f %9.0f %11.0f %11.0f %11.2fx %11.2fx %10.2fx %12.2fx\n", name, m, p, b, a, ratio(m, b),
                ratio(m, a), ratio(p, b), ratio(p, m));
}

double per(uint64_t v, uint64_t ops) { return ops ? double(v) / double(ops) : 0; }

// Host calls per operation; for the mapped run also the transfers its
// mappings served (no host calls), for the plain run the format's floor.
void callrow(const char* name, const Phase& p, const std::string& tail, bool copies) {
    // The last count column puts seeks, opens, locks and other together. tail is printed only when
    // copies is false, so the floor texts callrows builds are dropped for the mapped run.
    const DOSCOUNTS& c = p.calls;
    std::printf("  %-34s %7.2f %7.2f %7.2f %7.2f   ", name, per(total(c), p.ops), per(c.reads, p.ops),
                per(c.writes, p.ops), per(c.seeks + c.opens + c.locks + c.other, p.ops));
    if (copies) std::printf("%7.2f %7.2f\n", per(c.mapreads, p.ops), per(c.mapwrites, p.ops));
    else std::printf("%s\n", tail.c_str());
}

void callrows(const EngineRun& r, bool mapped) {
    // The floors rest on key 0's depth as measured after the build, since the scan runs on key 0.
    // With a depth of 3 a lookup needs 3 + 2 = 5 calls, and a step to another page at most 3 + 3 =
    // 6.
    const int d0 = r.key0.depth;
    if (mapped)
        std::printf("  host calls per operation, mapped    total   reads  writes   other   copies: reads  writes\n");
    else
        std::printf("  host calls per operation, plain     total   reads  writes   other   floor\n");
    callrow("lookup (dfindk)", r.lookup,
            std::to_string(d0 + 2) + " = header slot + " + std::to_string(d0) + " pages + record slot", mapped);
    // walk sorts the steps into these two rows by whether the index position stayed on its page,
    // so their operations add up to one less than the whole walk's, which also counts the first
    // find.
    callrow("scan step inside a leaf (dfindni)", r.leafsteps, "2 = page + record slot", mapped);
    callrow("scan step to another page", r.leavesteps,
            "<= " + std::to_string(d0 + 3) + " = page + header slot + " + std::to_string(d0) +
                " pages + record slot, the page once",
            mapped);
    callrow("scan, whole walk per record", r.scan, "", mapped);
    // No floor is given for the build and churn rows: their tail is empty.
    callrow("build insert (dinsert)", r.build, "", mapped);
    callrow("churn delete (dfindk + ddelete)", r.del, "", mapped);
    callrow("churn insert (dinsert)", r.ins, "", mapped);
}

// The fill is entries over pages times the entries a page can hold: 700 entries on 10 pages of 100
// print as 70.0%. The casts match %lld whatever type int64_t is on the platform.
void treerow(const char* name, const TreeStat& s) {
    std::printf("  %s: depth %d, %lld pages of %d entries, %lld entries, fill %.1f%%\n", name, s.depth,
                static_cast<long long>(s.pages), s.maxent, static_cast<long long>(s.entries),
                100.0 * s.fill());
}

// The entry check's cost: an operation with it less one without, per
// operation and in percent of the one without.
void entryrow(const char* mode, const EngineRun& r) {
    // These are differences of two measured averages, so noise can make them negative, hence the
    // signed formats. 800 ns without and 840 ns with the check print as +40 ns and +5.0%. The
    // divisors are above zero even when N fits in one batch, because entrycost's second round
    // swaps the batches.
    const double l = r.lookupon - r.lookupoff, s = r.scanon - r.scanoff;
    std::printf("  the entry check (%s): lookup %.0f ns without, %+.0f ns with it (%+.1f%%); scan step %.0f ns "
                "without, %+.0f ns (%+.1f%%)\n",
                mode, r.lookupoff, l, 100.0 * l / r.lookupoff, r.scanoff, s, 100.0 * s / r.scanoff);
}

void checkrow(const char* mode, const EngineRun& r) {
    // Only the first problem is shown, after their number. The temporary string behind c_str()
    // lives until the end of the whole printf statement, so the pointer stays valid while it is
    // printed.
    std::printf("  check of the table after the churn (%s): %s; %.2f s, %.0f ns per record, %.1f MiB of tables\n",
                mode,
                r.problems.empty() ? "sound"
                                   : (std::to_string(r.problems.size()) + " problems: " + r.problems.front()).c_str(),
                r.check.ns / 1e9, r.check.nsop(), double(r.checkbytes) / (1024.0 * 1024.0));
}

// Runs one size through all four engine set-ups on the same inputs and prints the tables. Returns
// false when a run failed or when the checker found problems in either mode's table.
bool engine_size(uint32_t n, const std::string& work) {
    std::printf("\n== engine, N = %u\n", n);
    // Redirected output is buffered in blocks; without the flush the heading would not show until
    // long after the runs had begun.
    std::fflush(stdout);
    Inputs in = make_inputs(n);
    Engines e;
    // The mode belongs to the whole process, so it must be set before each run. It goes back to
    // mapped right after the plain run, and so also holds for callers when a failure returns early
    // below.
    setmode(Mode::mapped);
    e.mapped = run_engine(in, work + "/eng");
    setmode(Mode::plain);
    e.plain = run_engine(in, work + "/eng");
    setmode(Mode::mapped);
    e.bulk = run_sqlite(in, work + "/bulk.db", false);
    e.autoc = run_sqlite(in, work + "/auto.db", true);
    // The first failure found in this order is the only one printed, and the tables are left out,
    // since their ratios would mix complete and broken runs.
    for (const std::string* f : {&e.mapped.failure, &e.plain.failure, &e.bulk.failure, &e.autoc.failure}) {
        if (!f->empty()) {
            std::printf("  FAILED: %s\n", f->c_str());
            return false;
        }
    }
    std::printf("  %-7s %9s %9s %11s %11s %12s %12s %11s %13s\n", "ns/op", "mapped", "plain", "sqlite-bulk",
                "sqlite-auto", "mapped/bulk", "mapped/auto", "plain/bulk", "plain/mapped");
    row("build", &EngineRun::build, &SqlRun::build, e);
    row("lookup", &EngineRun::lookup, &SqlRun::lookup, e);
    row("scan", &EngineRun::scan, &SqlRun::scan, e);
    row("churn", &EngineRun::churn, &SqlRun::churn, e);
    callrows(e.mapped, true);
    callrows(e.plain, false);
    // The yes or NO compares the page counts of both trees, not depth or entries, and does not
    // affect the result. The rows that follow show the mapped run's trees.
    std::printf("  trees after the build (the same in both modes: %s)\n",
                e.mapped.key0.pages == e.plain.key0.pages && e.mapped.key1.pages == e.plain.key1.pages ? "yes"
                                                                                                      : "NO");
    treerow("key 0 (name, id)", e.mapped.key0);
    treerow("key 1 (code)    ", e.mapped.key1);
    entryrow("mapped", e.mapped);
    entryrow("plain", e.plain);
    checkrow("mapped", e.mapped);
    checkrow("plain", e.plain);
    return e.mapped.problems.empty() && e.plain.problems.empty();
}

// Expects the runs of a single tool: the comparisons below match runs by mode and size and never
// look at the tool's name. Failed runs get a row but enter no comparison.
void tool_rows(const std::vector<ToolRun>& runs) {
    if (runs.empty()) return;
    std::printf("  %-9s %-6s %9s %8s %13s %9s %9s %9s\n", "tool", "mode", "N", "wall s", "peak RSS KiB", "anon KiB",
                "file KiB", "us/entry");
    for (const ToolRun& r : runs) {
        if (!r.failure.empty()) {
            std::printf("  %-9s %-6s %9u FAILED: %s\n", r.tool.c_str(), modename(r.mode), r.n, r.failure.c_str());
            continue;
        }
        std::printf("  %-9s %-6s %9u %8.2f %13ld %9ld %9ld %9.2f\n", r.tool.c_str(), modename(r.mode), r.n,
                    r.seconds, r.maxrss_kib, r.anon_kib, r.file_kib, 1e6 * r.seconds / r.n);
    }
    // scan_seconds stays 0 for a tool that has no such pass, which keeps it out of these lines.
    for (const ToolRun& r : runs)
        if (r.failure.empty() && r.scan_seconds > 0)
            std::printf("  %s %s %u: the check's pass over DIRECTRY %.3f s, %.1f%% of the run\n", r.tool.c_str(),
                        modename(r.mode), r.n, r.scan_seconds, 100.0 * r.scan_seconds / r.seconds);
    // Plain against mapped at each size.
    for (const ToolRun& m : runs) {
        if (m.mode != Mode::mapped || !m.failure.empty()) continue;
        for (const ToolRun& p : runs)
            if (p.mode == Mode::plain && p.n == m.n && p.failure.empty())
                std::printf("  %s %u: plain / mapped time x%.2f\n", m.tool.c_str(), m.n, ratio(p.seconds, m.seconds));
    }
    // Growth from the smallest to the largest size, against N log N.
    for (Mode mode : {Mode::mapped, Mode::plain}) {
        const ToolRun* a = nullptr;
        const ToolRun* b = nullptr;
        for (const ToolRun& r : runs) {
            if (r.mode != mode || !r.failure.empty()) continue;
            // The strict comparisons make the first of several runs of equal size count. Both
            // pointers are set by the first good run, so testing a for null below covers b as
            // well.
            if (a == nullptr || r.n < a->n) a = &r;
            if (b == nullptr || r.n > b->n) b = &r;
        }
        // No good run in this mode, or just one size: there is no growth to show.
        if (a == nullptr || a->n == b->n) continue;
        // The growth expected of an N log N tool; the base of the logarithm cancels out. From
        // 100000 to 1000000 it is 10 * 6 / 5 = 12, so a run 13.2 times as long shows time/NlogN
        // x1.10.
        double nlogn = (b->n * std::log(double(b->n))) / (a->n * std::log(double(a->n)));
        std::printf("  %s %s %u -> %u: time x%.2f (N log N x%.2f, time/NlogN x%.2f), peak RSS x%.2f, anon x%.2f\n",
                    a->tool.c_str(), modename(mode), a->n, b->n, ratio(b->seconds, a->seconds), nlogn,
                    ratio(b->seconds, a->seconds) / nlogn, ratio(double(b->maxrss_kib), double(a->maxrss_kib)),
                    ratio(double(b->anon_kib), double(a->anon_kib)));
    }
}

void check_rows(const std::vector<CheckRun>& runs) {
    for (const CheckRun& c : runs) {
        // Every tenth record was deleted again, so N = 100000 shows 90000 active and 10000
        // deleted.
        std::printf("  N = %u (%u active, %u deleted)\n", c.n, c.live, c.n - c.live);
        if (!c.failure.empty()) {
            std::printf("  FAILED: %s\n", c.failure.c_str());
            continue;
        }
        auto ours = [](const char* what, const ToolRun& t) {
            std::printf("    %-40s %8.2f s %10ld KiB\n", what, t.seconds, t.maxrss_kib);
        };
        auto theirs = [](const char* what, double s) { std::printf("    %-40s %8.2f s\n", what, s); };
        ours("tblcheck", c.check);
        theirs("sqlite PRAGMA integrity_check", c.sql_check);
        ours("tblreindex", c.reindex);
        const std::string spill = "tblreindex --chain --memory " + std::to_string(c.spillkib);
        ours(spill.c_str(), c.spill);
        theirs("sqlite REINDEX r0, r1", c.sql_reindex);
        ours("tblcheck on the rebuilt index", c.recheck);
        // REINDEX is set against the tblreindex run with the default budget, not against the
        // spilling one.
        std::printf("    ours / sqlite: check x%.2f, reindex x%.2f\n", ratio(c.check.seconds, c.sql_check),
                    ratio(c.reindex.seconds, c.sql_reindex));
    }
    // Each earlier size is compared with the last one in the order given, which need not be the
    // largest. Writing i + 1 < size() keeps an empty list from wrapping the unsigned size below
    // zero.
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        const CheckRun& a = runs[i];
        const CheckRun& b = runs.back();
        if (!a.failure.empty() || !b.failure.empty() || a.n == b.n) continue;
        std::printf("  %u -> %u: tblcheck time x%.2f, peak RSS x%.2f; tblreindex time x%.2f, peak RSS x%.2f\n", a.n,
                    b.n, ratio(b.check.seconds, a.check.seconds),
                    ratio(double(b.check.maxrss_kib), double(a.check.maxrss_kib)),
                    ratio(b.reindex.seconds, a.reindex.seconds),
                    ratio(double(b.reindex.maxrss_kib), double(a.reindex.maxrss_kib)));
    }
}

void move_rows(const std::vector<MoveRun>& runs) {
    for (const MoveRun& m : runs) {
        std::printf("  N = %u (%u active)\n", m.n, m.live);
        if (!m.failure.empty()) {
            std::printf("  FAILED: %s\n", m.failure.c_str());
            continue;
        }
        std::printf("    %-40s %8s %13s %9s %9s\n", "", "wall", "peak RSS KiB", "anon KiB", "file KiB");
        const auto ours = [](const char* what, const ToolRun& t) {
            std::printf("    %-40s %6.2f s %13ld %9ld %9ld\n", what, t.seconds, t.maxrss_kib, t.anon_kib, t.file_kib);
        };
        ours("tblsalvage (into a new directory)", m.salvage);
        std::printf("    %-40s %6.2f s\n", "sqlite3 .dump | sqlite3 (a new db)", m.sql_dump);
        ours("tblcopy (the directory, checked)", m.copy);
        std::printf("    %-40s %6.2f s\n", "sqlite3_backup_step(-1) (a new file)", m.sql_backup);
        std::printf("    ours / sqlite: salvage x%.2f, copy x%.2f\n", ratio(m.salvage.seconds, m.sql_dump),
                    ratio(m.copy.seconds, m.sql_backup));
        // The median alone is the yardstick: what the same change costs with no copy running. The
        // longest one during tblcopy shows how long a writer can be held up.
        std::printf("    a writer's change alone: %.3f ms (median); during tblcopy: %llu changes, median %.3f ms, "
                    "longest %.1f ms\n",
                    m.change_alone_ms, static_cast<unsigned long long>(m.changes), m.wait_median_ms, m.wait_max_ms);
    }
}

}  // namespace

// Exit status 0 means every run succeeded and the checked tables had no problems, 1 that something
// failed, 2 a bad command line. A failed size does not stop the later ones.
int main(int argc, char** argv) {
    std::vector<uint32_t> sizes{10000, 100000, 1000000};
    std::vector<uint32_t> toolsizes{100000, 1000000};
    std::vector<uint32_t> checksizes{100000, 1000000};
    std::vector<uint32_t> movesizes{100000, 1000000};
    std::string work = "bench-work";
    std::vector<ShareFs> share;
    uint32_t sharesize = 100000;
    bool sharecount = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // An option that needs a value but stands last fails its i + 1 < argc test and falls
        // through to the usage message.
        if (a == "--sizes" && i + 1 < argc) sizes = parsesizes(argv[++i]);
        else if (a == "--tool-sizes" && i + 1 < argc) toolsizes = parsesizes(argv[++i]);
        else if (a == "--check-sizes" && i + 1 < argc) checksizes = parsesizes(argv[++i]);
        else if (a == "--move-sizes" && i + 1 < argc) movesizes = parsesizes(argv[++i]);
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else if (a == "--keep") keepdirs = true;
        else if (a == "--share" && i + 1 < argc) share = parseshare(argv[++i]);
        else if (a == "--share-nocount") sharecount = false;
        else if (a == "--share-size" && i + 1 < argc) {
            std::vector<uint32_t> v = parsesizes(argv[++i]);
            if (v.size() != 1) share.clear();
            else sharesize = v[0];
        }
        else {
            std::fprintf(stderr, "usage: orvbench [--sizes N,...] [--tool-sizes N,...] [--check-sizes N,...] "
                                 "[--move-sizes N,...] [--share NAME=DIR,... [--share-size N] [--share-nocount]] "
                                 "[--work DIR] [--keep]\n");
            return 2;
        }
    }
    // Made absolute so that the paths given to the runners, and by them to the tools' processes,
    // do not depend on the current directory.
    work = std::filesystem::absolute(work).string();
    std::filesystem::create_directories(work);
    bool ok = true;
    // The call stands before && ok so that it is made even after an earlier size failed; the other
    // way round the remaining sizes would be skipped. The share run at the end does the same.
    for (uint32_t n : sizes) ok = engine_size(n, work) && ok;

    if (!toolsizes.empty()) std::printf("\n== tools\n");
    std::vector<ToolRun> runs;
    for (uint32_t n : toolsizes) {
        for (Mode mode : {Mode::mapped, Mode::plain}) {
            std::fflush(stdout);
            runs.push_back(run_phonemig(n, work + "/phonemig", mode));
        }
    }
    for (uint32_t n : toolsizes) {
        for (Mode mode : {Mode::mapped, Mode::plain}) {
            std::fflush(stdout);
            runs.push_back(run_slotmend(n, work + "/slotmend", mode));
        }
    }
    for (uint32_t n : toolsizes) {
        std::fflush(stdout);
        runs.push_back(run_tbldump(n, work + "/tbldump"));
    }
    // The runs above were made in both modes, and the mode is process-wide, so it is set again for
    // the sections that are meant to run mapped.
    setmode(Mode::mapped);
    std::vector<ToolRun> pm, sm, td;
    // The conditional yields the chosen vector itself, not a copy, so push_back lands in it. A run
    // with any other tool name ends up in td.
    for (const ToolRun& r : runs) (r.tool == "phonemig" ? pm : r.tool == "slotmend" ? sm : td).push_back(r);
    tool_rows(pm);
    tool_rows(sm);
    tool_rows(td);
    for (const ToolRun& r : td)
        if (r.failure.empty())
            std::printf("  tbldump --sqlite %u: a database of %.1f MiB, peak RSS %.1f MiB\n", r.n,
                        double(r.outbytes) / (1024.0 * 1024.0), double(r.maxrss_kib) / 1024.0);
    for (const ToolRun& r : runs) ok = ok && r.failure.empty();

    if (!checksizes.empty()) std::printf("\n== check and reindex (the engine bench's table, mapped) beside SQLite\n");
    setmode(Mode::mapped);
    std::vector<CheckRun> checks;
    for (uint32_t n : checksizes) {
        std::fflush(stdout);
        checks.push_back(run_checktools(n, work + "/check"));
    }
    // Printed only once all sizes are done, because the growth lines need the last run.
    check_rows(checks);
    for (const CheckRun& c : checks) ok = ok && c.failure.empty();

    if (!movesizes.empty()) std::printf("\n== salvage and copy (the check bench's table, mapped) beside SQLite\n");
    std::vector<MoveRun> moves;
    for (uint32_t n : movesizes) {
        std::fflush(stdout);
        moves.push_back(run_movetools(n, work + "/move"));
    }
    move_rows(moves);
    for (const MoveRun& m : moves) ok = ok && m.failure.empty();
    if (!share.empty()) ok = run_share(share, sharesize, sharecount) && ok;
    // Without --keep the work directory goes as a whole, whatever it holds.
    if (!keepdirs) std::filesystem::remove_all(work);
    return ok ? 0 : 1;
}
