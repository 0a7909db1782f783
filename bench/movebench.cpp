// tblsalvage and tblcopy on the check bench's table (n records of gen.h,
// every tenth deleted again), beside what SQLite offers for the same jobs on
// the same rows: the shell's .dump into a new database (every row of every
// table read and written again; the shell's .recover, which reads the pages
// themselves, answers "SQL logic error" in Debian's sqlite3 3.40, whose
// shell lacks the page reader it needs) and the online backup API
// (sqlite3_backup_step over the whole database at once, into a new file).
// Each of our tools runs as its own process, as in the other tool benches.
//
// The writers' wait: while tblcopy copies, a second process changes the
// table through the table layer the whole time (a record read by number and
// updated, each update under the table's write lock, as any DOS client's
// change is made). Every change's duration is measured; those that began
// while the copy ran show how long a writer waits for it. The same changes
// with no copy running give the time a change takes alone.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <vector>

#include "bench/bench.h"
#include "bench/gen.h"
#include "formats/lockfile.h"
#include "tablayer/tablayer.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// One change as the writer measured it: when it began and how long it took.
struct Change {
    double start_ns, ns;
};

// The writer, in a child process: changes until its pipe from the parent
// closes, then every change's times down the other pipe.
[[noreturn]] void writer(const std::string& dir, uint32_t n, int stop, int report) {
    tblsetup(true, true);
    const std::string dp = dir + "/";
    TDESC td{};
    uint8_t buf[RECBODY + 16];
    td.tname = "BENCH";
    td.dpath = dp.c_str();
    td.mode = "u";
    td.rbuf = buf;
    if (tblcmd('o', &td, 0) != 0) _exit(10);
    std::vector<Change> done;
    Rng rng(77);
    for (;;) {
        char c;
        if (read(stop, &c, 1) == 0) break;  // non-blocking: 0 is the parent's close
        int32_t r = int32_t(1 + rng.below(n));
        if (r % DROPEVERY == 0) --r;
        const double t0 = now_ns();
        td.recno = r;
        if (tblcmd('x', &td, 0) != 0) _exit(11);
        buf[FILL_OFF] = uint8_t(buf[FILL_OFF] + 1);
        if (tblcmd('u', &td, 0) != 0) _exit(12);
        done.push_back({t0, now_ns() - t0});
    }
    tblcmd('c', &td, 0);
    const uint64_t count = done.size();
    if (write(report, &count, sizeof count) != ssize_t(sizeof count)) _exit(13);
    for (const Change& ch : done)
        if (write(report, &ch, sizeof ch) != ssize_t(sizeof ch)) _exit(14);
    _exit(0);
}

// The writer's changes while fn runs (and fn's own time bounds, in ns).
std::string with_writer(const std::string& dir, uint32_t n, double settle_s, const std::function<void()>& fn,
                        std::vector<Change>& changes, double& from, double& to) {
    int stop[2], report[2];
    if (pipe(stop) != 0 || pipe(report) != 0) return "pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(stop[1]);
        close(report[0]);
        fcntl(stop[0], F_SETFL, O_NONBLOCK);
        writer(dir, n, stop[0], report[1]);
    }
    close(stop[0]);
    close(report[1]);
    usleep(useconds_t(settle_s * 1e6));
    from = now_ns();
    fn();
    to = now_ns();
    usleep(useconds_t(settle_s * 1e6));
    close(stop[1]);
    uint64_t count = 0;
    std::string err;
    if (read(report[0], &count, sizeof count) != ssize_t(sizeof count)) err = "the writer sent nothing";
    changes.resize(std::size_t(count));
    for (Change& c : changes) {
        for (std::size_t got = 0; err.empty() && got < sizeof c;) {
            const ssize_t k = read(report[0], reinterpret_cast<char*>(&c) + got, sizeof c - got);
            if (k <= 0) err = "the writer's report ended early";
            got += std::size_t(k > 0 ? k : 0);
        }
    }
    close(report[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (err.empty() && (!WIFEXITED(st) || WEXITSTATUS(st) != 0)) err = "the writer failed: " + std::to_string(st);
    return err;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + std::ptrdiff_t(v.size() / 2), v.end());
    return v[v.size() / 2];
}

double sql_dump(const std::string& db, const std::string& out, std::string& err) {
    ToolRun r;
    const std::string cmd = "set -o pipefail; sqlite3 '" + db + "' .dump | sqlite3 -bail '" + out + "'";
    runchild(r, "/bin/bash", {"-c", cmd}, nullptr);
    if (!r.failure.empty()) err = "sqlite3 .dump: " + r.failure;
    return r.seconds;
}

double sql_backup(const std::string& db, const std::string& out, std::string& err) {
    sqlite3* from = nullptr;
    sqlite3* to = nullptr;
    const double t0 = now_ns();
    if (sqlite3_open(db.c_str(), &from) != SQLITE_OK || sqlite3_open(out.c_str(), &to) != SQLITE_OK) {
        err = "sqlite3_open";
    } else if (sqlite3_backup* b = sqlite3_backup_init(to, "main", from, "main")) {
        if (sqlite3_backup_step(b, -1) != SQLITE_DONE) err = "sqlite3_backup_step";
        sqlite3_backup_finish(b);
    } else {
        err = "sqlite3_backup_init";
    }
    sqlite3_close(from);
    sqlite3_close(to);
    return (now_ns() - t0) / 1e9;
}

}  // namespace

MoveRun run_movetools(uint32_t n, const std::string& dir) {
    MoveRun run;
    run.n = n;
    fs::remove_all(dir);
    fs::create_directories(dir + "/data");
    const std::string data = dir + "/data";
    run.failure = build_ours(data, n, run.live);
    if (run.failure.empty() && !write_lockfile(data + "/ORVELLO.LOK", LockDef{0, {{"BENCH"}}, {}}))
        run.failure = "the lock file";
    const std::string db = dir + "/bench.db";
    if (run.failure.empty()) run.failure = build_sqlite(db, n);
    if (run.failure.empty()) run.sql_dump = sql_dump(db, dir + "/dumped.db", run.failure);
    if (run.failure.empty()) run.sql_backup = sql_backup(db, dir + "/backup.db", run.failure);
    run.salvage.tool = "tblsalvage";
    if (run.failure.empty()) runchild(run.salvage, ORV_BENCH_TBLSALVAGE, {data, "BENCH", "--to", dir + "/salvaged"}, nullptr);
    if (run.failure.empty() && !run.salvage.failure.empty()) run.failure = run.salvage.failure;
    run.copy.tool = "tblcopy";
    if (run.failure.empty()) runchild(run.copy, ORV_BENCH_TBLCOPY, {data, dir + "/copy"}, nullptr);
    if (run.failure.empty() && !run.copy.failure.empty()) run.failure = run.copy.failure;
    // The writer alone, then beside a second copy.
    std::vector<Change> alone, during;
    double from = 0, to = 0;
    if (run.failure.empty()) run.failure = with_writer(data, n, 0.5, [] {}, alone, from, to);
    ToolRun copy2;
    if (run.failure.empty()) {
        fs::remove_all(dir + "/copy");
        run.failure = with_writer(
            data, n, 0.2, [&] { runchild(copy2, ORV_BENCH_TBLCOPY, {data, dir + "/copy"}, nullptr); }, during, from, to);
    }
    if (run.failure.empty() && !copy2.failure.empty()) run.failure = copy2.failure;
    std::vector<double> a, d;
    for (const Change& c : alone) a.push_back(c.ns / 1e6);
    for (const Change& c : during)
        if (c.start_ns + c.ns >= from && c.start_ns <= to) d.push_back(c.ns / 1e6);
    run.change_alone_ms = median(a);
    run.changes = d.size();
    run.wait_median_ms = median(d);
    run.wait_max_ms = d.empty() ? 0 : *std::max_element(d.begin(), d.end());
    if (!keepdirs) fs::remove_all(dir);
    return run;
}

}  // namespace bench
