// The tools on a network share beside the local disk (orvbench --share).
//
// Given the bench's folder on the server's own disk and the same folder as
// each network mount shows it, the source directories are made once on the
// disk (DIRECTRY and OCCUR of n entries, as for the tools above), and every
// tool then runs on a fresh copy of its source, made on the server's disk,
// through each mount in turn: the client has seen none of the files before.
// On the disk itself each tool runs twice, with mappings and plain
// (DOS_NOMAP=1), the local figure every share is held against. A second run
// of the test build of each tool (build/.../testbin, DOS_COUNTS) on another
// fresh copy counts its host calls.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "bench/bench.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

enum Source { DIRECTRY_DIR, OCCUR_DIR };

// One tool's command line on the data directory run (and a destination dest
// that does not exist yet, for a copy).
struct ShareTool {
    const char* name;
    const char* exe;   // the shipped program
    const char* test;  // its test build's name in the testbin folder
    Source source;
    std::vector<std::string> (*args)(const std::string& run, const std::string& dest);
    const char* env;   // a setting the run needs, or null
};

const ShareTool tools[] = {
    {"phonemig", ORV_BENCH_PHONEMIG, "phonemig", DIRECTRY_DIR,
     [](const std::string& r, const std::string&) { return std::vector<std::string>{r}; }, nullptr},
    {"slotmend", ORV_BENCH_SLOTMEND, "slotmend", OCCUR_DIR,
     [](const std::string& r, const std::string&) { return std::vector<std::string>{r}; }, "DOS_TODAY=1989-07-15"},
    {"tblcheck", ORV_BENCH_TBLCHECK, "tblcheck", DIRECTRY_DIR,
     [](const std::string& r, const std::string&) { return std::vector<std::string>{r, "DIRECTRY"}; }, nullptr},
    {"tbldump", ORV_BENCH_TBLDUMP, "tbldump", DIRECTRY_DIR,
     [](const std::string& r, const std::string&) { return std::vector<std::string>{r, "DIRECTRY"}; }, nullptr},
    {"tbldump --key", ORV_BENCH_TBLDUMP, "tbldump", DIRECTRY_DIR,
     [](const std::string& r, const std::string&) { return std::vector<std::string>{r, "DIRECTRY", "--key", "0"}; },
     nullptr},
    {"tbldump --sqlite", ORV_BENCH_TBLDUMP, "tbldump", DIRECTRY_DIR,
     [](const std::string& r, const std::string&) {
         return std::vector<std::string>{r, "--sqlite", r + "/EXPORT.DB"};
     },
     nullptr},
    {"tblreindex", ORV_BENCH_TBLREINDEX, "tblreindex", DIRECTRY_DIR,
     [](const std::string& r, const std::string&) { return std::vector<std::string>{r, "DIRECTRY"}; }, nullptr},
    {"tblcopy", ORV_BENCH_TBLCOPY, "tblcopy", DIRECTRY_DIR,
     [](const std::string& r, const std::string& d) { return std::vector<std::string>{r, d}; }, nullptr},
};

struct Row {
    std::string fs;
    double seconds = 0;
    DOSCOUNTS calls{};
    bool counted = false;
    std::string failure;
};

bool readcounts(const std::string& file, DOSCOUNTS& c) {
    std::ifstream in(file);
    unsigned long long v[8];
    for (unsigned long long& x : v)
        if (!(in >> x)) return false;
    c = DOSCOUNTS{v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]};
    return true;
}

int serial = 0;  // names the fresh copies

// A fresh copy of src on the server's disk (under base), seen through the
// mount as mountdir: the run directory and a destination beside it, as the
// mount names them.
bool freshcopy(const std::string& base, const std::string& src, const std::string& mountdir, std::string& run,
               std::string& dest) {
    const std::string name = "RUN" + std::to_string(++serial);
    std::error_code ec;
    fs::copy(src, base + "/" + name, fs::copy_options::recursive, ec);
    run = mountdir + "/" + name;
    dest = mountdir + "/" + name + "-COPY";
    return !ec;
}

// Removes the latest fresh copy and its destination: the server's disk
// holds the sources and one run at a time.
void droplast(const std::string& base) {
    std::error_code ec;
    fs::remove_all(base + "/RUN" + std::to_string(serial), ec);
    fs::remove_all(base + "/RUN" + std::to_string(serial) + "-COPY", ec);
}

void cleanup(const std::string& base) {
    for (int i = 1; i <= serial; ++i) {
        std::error_code ec;
        fs::remove_all(base + "/RUN" + std::to_string(i), ec);
        fs::remove_all(base + "/RUN" + std::to_string(i) + "-COPY", ec);
    }
}

Row onefs(const ShareTool& t, const ShareFs& f, const std::string& base, const std::string& src, bool plain,
          bool count) {
    Row row;
    row.fs = plain ? f.name + "-plain" : f.name;
    std::vector<std::string> env;
    if (t.env) env.push_back(t.env);
    if (plain) env.push_back("DOS_NOMAP=1");
    std::string run, dest;
    if (!freshcopy(base, src, f.dir, run, dest)) {
        row.failure = "the copy of " + src + " failed";
        return row;
    }
    ToolRun r;
    runchild(r, t.exe, t.args(run, dest), env);
    droplast(base);
    row.seconds = r.seconds;
    row.failure = r.failure;
    if (!row.failure.empty() || !count) return row;
    // The host calls, counted by the test build on another fresh copy.
    if (!freshcopy(base, src, f.dir, run, dest)) return row;
    const std::string countfile = base + "/COUNTS";
    env.push_back("DOS_COUNTS=" + countfile);
    const std::string testexe = std::string(ORV_BENCH_TESTBIN) + "/" + t.test;
    ToolRun c;
    runchild(c, testexe.c_str(), t.args(run, dest), env);
    droplast(base);
    row.counted = c.failure.empty() && readcounts(countfile, row.calls);
    std::error_code ec;
    fs::remove(countfile, ec);
    return row;
}

double per(uint64_t v, uint32_t n) { return n ? double(v) / n : 0; }

void print(const ShareTool& t, const std::vector<Row>& rows, uint32_t n) {
    double local = 0;
    for (const Row& r : rows)
        if (r.fs == rows.front().fs + "-plain" && r.failure.empty()) local = r.seconds;
    for (const Row& r : rows) {
        if (!r.failure.empty()) {
            std::printf("  %-17s %-11s FAILED: %s\n", t.name, r.fs.c_str(), r.failure.c_str());
            continue;
        }
        std::printf("  %-17s %-11s %8.2f %9.2f %9.2fx", t.name, r.fs.c_str(), r.seconds, 1e6 * r.seconds / n,
                    local > 0 ? r.seconds / local : 0.0);
        if (r.counted) {
            const DOSCOUNTS& c = r.calls;
            std::printf(" %9.3f %7.3f %7.3f %7.3f\n", per(total(c), n), per(c.reads, n), per(c.writes, n),
                        per(c.seeks + c.opens + c.locks + c.other, n));
        } else {
            std::printf("         -\n");
        }
    }
    std::fflush(stdout);
}

}  // namespace

bool run_share(const std::vector<ShareFs>& fss, uint32_t n, bool count) {
    std::printf("\n== the tools on a network share, N = %u (each fs: the same folder through its mount)\n", n);
    const std::string base = fss.front().dir;
    const std::string srcdir[] = {base + "/SRC-DIRECTRY", base + "/SRC-OCCUR"};
    setmode(Mode::mapped);
    std::string failure = make_directry(srcdir[DIRECTRY_DIR], n);
    if (failure.empty()) failure = make_occur(srcdir[OCCUR_DIR], n);
    if (!failure.empty()) {
        std::printf("  FAILED: %s\n", failure.c_str());
        return false;
    }
    std::printf("  %-17s %-11s %8s %9s %10s %9s %7s %7s %7s\n", "tool", "fs", "wall s", "us/entry", "/ local", "calls/e",
                "reads", "writes", "other");
    bool ok = true;
    for (const ShareTool& t : tools) {
        std::vector<Row> rows;
        for (std::size_t i = 0; i < fss.size(); ++i) {
            if (i == 0) rows.push_back(onefs(t, fss[i], base, srcdir[t.source], false, count));
            rows.push_back(onefs(t, fss[i], base, srcdir[t.source], i == 0, count));
        }
        print(t, rows, n);
        for (const Row& r : rows) ok = ok && r.failure.empty();
        cleanup(base);
    }
    if (!keepdirs)
        for (const std::string& s : srcdir) fs::remove_all(s);
    return ok;
}

}  // namespace bench
