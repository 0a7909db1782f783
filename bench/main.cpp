// orvbench: the engine against SQLite and against the floor of the file
// format, and the table tools on large data directories, all in one run.
//
//   orvbench [--sizes N,N,...] [--tool-sizes N,N,...] [--check-sizes N,N,...] [--work DIR]
//
// For every engine size: build, lookup, scan and churn in our engine and in
// SQLite (bulk and autocommit), ns per operation and the ratios; the host
// calls per operation of our engine beside the minimum the format allows;
// the depth and fill of both trees after the build. Then phonemig and
// slotmend at each tool size: wall time and peak resident size; and
// tblcheck and tblreindex there beside SQLite's integrity_check and REINDEX.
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

std::vector<uint32_t> parsesizes(const char* s) {
    std::vector<uint32_t> v;
    for (const char* p = s; *p;) {
        char* end = nullptr;
        unsigned long n = std::strtoul(p, &end, 10);
        if (end == p || n < 2 || n > 20000000) {
            std::fprintf(stderr, "bad size list: %s\n", s);
            std::exit(2);
        }
        v.push_back(static_cast<uint32_t>(n));
        p = *end == ',' ? end + 1 : end;
    }
    return v;
}

double ratio(double a, double b) { return b > 0 ? a / b : 0; }

void row(const char* name, const Phase& ours, const Phase& bulk, const Phase& autoc) {
    std::printf("  %-8s %12.0f %12.0f %12.0f %10.2fx %10.2fx\n", name, ours.nsop(), bulk.nsop(),
                autoc.nsop(), ratio(ours.nsop(), bulk.nsop()), ratio(ours.nsop(), autoc.nsop()));
}

double per(uint64_t v, uint64_t ops) { return ops ? double(v) / double(ops) : 0; }

void callrow(const char* name, const Phase& p, const std::string& floor) {
    const DOSCOUNTS& c = p.calls;
    std::printf("  %-34s %7.2f %7.2f %7.2f %7.2f   %s\n", name, per(total(c), p.ops), per(c.reads, p.ops),
                per(c.writes, p.ops), per(c.seeks + c.opens + c.locks + c.other, p.ops), floor.c_str());
}

void treerow(const char* name, const TreeStat& s) {
    std::printf("  %s: depth %d, %lld pages of %d entries, %lld entries, fill %.1f%%\n", name, s.depth,
                static_cast<long long>(s.pages), s.maxent, static_cast<long long>(s.entries),
                100.0 * s.fill());
}

bool engine_size(uint32_t n, const std::string& work) {
    std::printf("\n== engine, N = %u\n", n);
    std::fflush(stdout);
    Inputs in = make_inputs(n);
    EngineRun ours = run_engine(in, work + "/eng");
    SqlRun bulk = run_sqlite(in, work + "/bulk.db", false);
    SqlRun autoc = run_sqlite(in, work + "/auto.db", true);
    for (const std::string* f : {&ours.failure, &bulk.failure, &autoc.failure}) {
        if (!f->empty()) {
            std::printf("  FAILED: %s\n", f->c_str());
            return false;
        }
    }
    std::printf("  %-8s %12s %12s %12s %11s %11s\n", "ns/op", "ours", "sqlite-bulk", "sqlite-auto",
                "ours/bulk", "ours/auto");
    row("build", ours.build, bulk.build, autoc.build);
    row("lookup", ours.lookup, bulk.lookup, autoc.lookup);
    row("scan", ours.scan, bulk.scan, autoc.scan);
    row("churn", ours.churn, bulk.churn, autoc.churn);

    const int d0 = ours.key0.depth;
    std::printf("  host calls per operation (ours)     total   reads  writes   other   floor\n");
    callrow("lookup (dfindk)", ours.lookup,
            std::to_string(d0 + 2) + " = header slot + " + std::to_string(d0) + " pages + record slot");
    callrow("scan step inside a leaf (dfindni)", ours.leafsteps, "2 = page + record slot");
    callrow("scan step to another page", ours.leavesteps,
            "<= " + std::to_string(d0 + 3) + " = page + header slot + " + std::to_string(d0) +
                " pages + record slot, the page once");
    callrow("scan, whole walk per record", ours.scan, "");
    callrow("build insert (dinsert)", ours.build, "");
    callrow("churn delete (dfindk + ddelete)", ours.del, "");
    callrow("churn insert (dinsert)", ours.ins, "");
    std::printf("  trees after the build\n");
    treerow("key 0 (name, id)", ours.key0);
    treerow("key 1 (code)    ", ours.key1);
    std::printf("  check of the table after the churn: %s; %.2f s, %.0f ns per record, %.1f MiB of tables\n",
                ours.problems.empty() ? "sound" : (std::to_string(ours.problems.size()) + " problems: " +
                                                   ours.problems.front()).c_str(),
                ours.check.ns / 1e9, ours.check.nsop(), double(ours.checkbytes) / (1024.0 * 1024.0));
    return ours.problems.empty();
}

void tool_rows(const std::vector<ToolRun>& runs) {
    if (runs.empty()) return;
    std::printf("  %-9s %9s %10s %14s %12s\n", "tool", "N", "wall s", "peak RSS KiB", "us/entry");
    for (const ToolRun& r : runs) {
        if (!r.failure.empty()) {
            std::printf("  %-9s %9u FAILED: %s\n", r.tool.c_str(), r.n, r.failure.c_str());
            continue;
        }
        std::printf("  %-9s %9u %10.2f %14ld %12.2f\n", r.tool.c_str(), r.n, r.seconds, r.maxrss_kib,
                    1e6 * r.seconds / r.n);
    }
    for (const ToolRun& r : runs)
        if (r.failure.empty() && r.scan_seconds > 0)
            std::printf("  %s %u: the check's pass over DIRECTRY %.3f s, %.1f%% of the run\n", r.tool.c_str(), r.n,
                        r.scan_seconds, 100.0 * r.scan_seconds / r.seconds);
    // Growth from the smallest to the largest size, against N log N.
    for (std::size_t i = 0; i + 1 < runs.size(); ++i) {
        const ToolRun& a = runs[i];
        const ToolRun& b = runs[runs.size() - 1];
        if (a.tool != b.tool || a.n == b.n || !a.failure.empty() || !b.failure.empty()) continue;
        double nlogn = (b.n * std::log(double(b.n))) / (a.n * std::log(double(a.n)));
        std::printf("  %s %u -> %u: time x%.2f (N log N x%.2f, time/NlogN x%.2f), peak RSS x%.2f\n",
                    a.tool.c_str(), a.n, b.n, ratio(b.seconds, a.seconds), nlogn,
                    ratio(b.seconds, a.seconds) / nlogn, ratio(double(b.maxrss_kib), double(a.maxrss_kib)));
    }
}

void check_rows(const std::vector<CheckRun>& runs) {
    for (const CheckRun& c : runs) {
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
        std::printf("    ours / sqlite: check x%.2f, reindex x%.2f\n", ratio(c.check.seconds, c.sql_check),
                    ratio(c.reindex.seconds, c.sql_reindex));
    }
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

}  // namespace

int main(int argc, char** argv) {
    std::vector<uint32_t> sizes{10000, 100000, 1000000};
    std::vector<uint32_t> toolsizes{100000, 1000000};
    std::vector<uint32_t> checksizes{100000, 1000000};
    std::string work = "bench-work";
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--sizes" && i + 1 < argc) sizes = parsesizes(argv[++i]);
        else if (a == "--tool-sizes" && i + 1 < argc) toolsizes = parsesizes(argv[++i]);
        else if (a == "--check-sizes" && i + 1 < argc) checksizes = parsesizes(argv[++i]);
        else if (a == "--work" && i + 1 < argc) work = argv[++i];
        else {
            std::fprintf(stderr, "usage: orvbench [--sizes N,...] [--tool-sizes N,...] [--check-sizes N,...] [--work DIR]\n");
            return 2;
        }
    }
    work = std::filesystem::absolute(work).string();
    std::filesystem::create_directories(work);
    bool ok = true;
    for (uint32_t n : sizes) ok = engine_size(n, work) && ok;

    std::printf("\n== tools\n");
    std::vector<ToolRun> runs;
    for (uint32_t n : toolsizes) {
        std::fflush(stdout);
        runs.push_back(run_phonemig(n, work + "/phonemig"));
    }
    for (uint32_t n : toolsizes) {
        std::fflush(stdout);
        runs.push_back(run_slotmend(n, work + "/slotmend"));
    }
    std::vector<ToolRun> pm, sm;
    for (const ToolRun& r : runs) (r.tool == "phonemig" ? pm : sm).push_back(r);
    tool_rows(pm);
    tool_rows(sm);
    for (const ToolRun& r : runs) ok = ok && r.failure.empty();

    std::printf("\n== check and reindex (the engine bench's table) beside SQLite\n");
    std::vector<CheckRun> checks;
    for (uint32_t n : checksizes) {
        std::fflush(stdout);
        checks.push_back(run_checktools(n, work + "/check"));
    }
    check_rows(checks);
    for (const CheckRun& c : checks) ok = ok && c.failure.empty();
    std::filesystem::remove_all(work);
    return ok ? 0 : 1;
}
