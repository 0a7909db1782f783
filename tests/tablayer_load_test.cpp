// Several processes working on one table at the same time through the table
// commands, with the shared lock file (lockon and writeon on, as phonemig
// is): each inserts, updates, deletes and reads records of its own among
// everybody else's, and logs every change it made. Afterwards the table must
// hold exactly the records the logs say are there, once each, with indexes
// that agree with them, and the lock file's counts must be back where they
// started.
//
// A bounded number of operations by default. ORV_LOAD_SECONDS=s runs every
// process for s seconds instead, for a longer soak:
//   ORV_LOAD_SECONDS=60 build/<dir>/tests/tablayer_load_test
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/le.h"
#include "tests/support/tabfixture.h"
#include "tests/support/tablecheck.h"

// The table layer's switches: the shared lock file, changes allowed (as phonemig).
[[maybe_unused]] const bool layer_setup = (tblsetup(true, true), true);

using namespace tabfix;

namespace {

constexpr int PROCS = 8;
constexpr int OPS = 2500;       // per process, without ORV_LOAD_SECONDS
constexpr int RETRIES = 50;     // lookups of a process's own record
constexpr int SCAN = 12;        // records a read steps through

// ---- The table ---------------------------------------------------------

// LOAD: key (40 bytes, key 0), data (40, key 1), check (long): ten entries a
// page, so that a few hundred records make trees of three levels whose pages
// split and merge all the time. check is a hash of key and data, so that a
// record read in part shows.
constexpr int KEY = 0, DATA = 40, CHECK = 80, BODY = 84;

DictDef load_def() {
    DictDef d;
    d.org = 5;
    d.tflags = 1;  // deleted records are reused, by whichever process comes next
    int key = d.add_field("key", 1, 40);
    int data = d.add_field("data", 1, 40);
    d.add_field("check", 4, 4);
    d.keys = {{key}, {data}};
    return d;
}

uint32_t hash(const uint8_t* p, int n) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 16777619u;
    return h;
}

void setrecord(uint8_t* buf, const std::string& key, const std::string& data) {
    std::memset(buf, 0, BODY);
    std::memcpy(buf + KEY, key.data(), key.size());
    std::memcpy(buf + DATA, data.data(), data.size());
    put32(buf + CHECK, hash(buf, CHECK));
}

std::string text(const uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 40));
}

bool whole(const uint8_t* buf) { return getu32(buf + CHECK) == hash(buf, CHECK); }

// ---- Processes ---------------------------------------------------------

// What a process reports at the end, through its pipe.
struct Stats {
    int inserts, updates, deletes, scans;
    int reopens;   // 'c' and 'o' again, or 'z' and 'y'
    int refused;   // opens refused (99) while another process registered
    int misses;    // lookups of its own record that had to be repeated
    int torn;      // records read whose check did not match (being written)
    int scanerrs;  // reads that ended with an error other than "not found"
    int failure;   // 0, or what went wrong (the codes below)
};

// Failure codes of a worker.
enum : int {
    OPENFAIL = 1, INSERTFAIL, FINDFAIL, WRONGDATA, UPDATEFAIL, DELETEFAIL, CLOSEFAIL, LOGFAIL, SUSPENDFAIL
};

struct Worker {
    int id = 0;
    std::string dpath, logpath;
    int ops = 0;  // operations to make; 0: run for seconds
    int seconds = 0;

    std::chrono::steady_clock::time_point until{};
    std::FILE* log = nullptr;
    std::map<std::string, std::string> mine;  // key -> data of my live records
    Stats st{};
    int serial = 0;

    bool more(int done) const {
        return ops > 0 ? done < ops : std::chrono::steady_clock::now() < until;
    }

    bool logline(char what, const std::string& key, const std::string& data) {
        return std::fprintf(log, "%c %s %s\n", what, key.c_str(), data.c_str()) > 0 && std::fflush(log) == 0;
    }

    // Finds my record key with its record lock: 0, or the failure code. Finds
    // take no write lock, so one that runs while another process splits or
    // merges a page on its way can miss; it is repeated.
    int findmine(const std::string& key, Desc& d) {
        for (int i = 0; i < RETRIES; ++i) {
            setrecord(d.buf, key, "");
            int16_t s = d.cmd('f', 2);
            if (s == 0 && whole(d.buf) && text(d.buf + KEY) == key) {
                if (text(d.buf + DATA) != mine[key]) return WRONGDATA;
                return 0;
            }
            if (s == 0) d.cmd('n');  // another record: let its lock go
            ++st.misses;
            usleep(200);
        }
        return FINDFAIL;
    }

    int insert(Desc& d) {
        std::string key = "K" + std::to_string(id) + "-" + std::to_string(serial++);
        std::string data = "D" + std::to_string(id) + "-" + std::to_string(serial) + "-0";
        setrecord(d.buf, key, data);
        if (d.cmd('w') != 0) return INSERTFAIL;
        mine[key] = data;
        ++st.inserts;
        return logline('w', key, data) ? 0 : LOGFAIL;
    }

    int update(Desc& d, std::string key) {
        if (int rc = findmine(key, d)) return rc;
        std::string data = "D" + std::to_string(id) + "-" + std::to_string(serial++) + "-u";
        setrecord(d.buf, key, data);
        if (d.cmd('u') != 0) return UPDATEFAIL;
        mine[key] = data;
        ++st.updates;
        return logline('u', key, data) ? 0 : LOGFAIL;
    }

    int remove(Desc& d, std::string key) {  // a copy: the map entry goes
        if (int rc = findmine(key, d)) return rc;
        if (d.cmd('d') != 0) return DELETEFAIL;
        mine.erase(key);
        ++st.deletes;
        return logline('d', key, "-") ? 0 : LOGFAIL;
    }

    // Steps through a few records of either key from a random place; they
    // belong to anybody. Only looked at, never changed.
    void scan(Desc& d, std::mt19937& rng) {
        d.td.keyno = static_cast<int16_t>(rng() % 2);
        d.cmd('s');
        std::string from = (d.td.keyno == 0 ? "K" : "D") + std::to_string(rng() % PROCS);
        setrecord(d.buf, from, from);
        int16_t s = d.cmd('p');
        for (int i = 0; s == 0 && i < SCAN; ++i) {
            if (!whole(d.buf)) ++st.torn;
            s = d.cmd('r');
        }
        if (s != 0 && s != DERR_NOTFOUND) {
            ++st.scanerrs;
            if (std::getenv("ORV_LOAD_REPORT")) std::fprintf(stderr, "scan error %d\n", s);
        }
        d.td.keyno = 0;
        d.cmd('s');
        ++st.scans;
    }

    // 'o': an opener holds the entry's exclusive byte for a moment, and an
    // open that meets it held is refused (99), so it is tried again.
    int open(Desc& d) {
        for (int i = 0; i < RETRIES; ++i) {
            int16_t s = d.cmd('o');
            if (s == 0) return 0;
            if (s != TBL_INUSE) break;
            ++st.refused;
            usleep(200);
        }
        return OPENFAIL;
    }

    // Closes and opens the table again, which unregisters and registers it
    // in the lock file; or suspends and resumes it, which keeps it registered.
    int reopen(Desc& d, bool suspend) {
        ++st.reopens;
        if (suspend) return d.cmd('z') == 0 && d.cmd('y') == 0 ? 0 : SUSPENDFAIL;
        if (d.cmd('c') != 0) return CLOSEFAIL;
        return open(d);
    }

    int run() {
        until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        Desc d(dpath, "LOAD");
        if (open(d) != 0) return OPENFAIL;
        log = std::fopen(logpath.c_str(), "w");
        if (log == nullptr) return LOGFAIL;
        std::mt19937 rng(static_cast<unsigned>(1000 + id));
        int rc = 0;
        for (int done = 0; rc == 0 && more(done); ++done) {
            unsigned pick = rng() % 100;
            if (mine.empty() || pick < 35) {
                rc = insert(d);
            } else if (pick < 80) {
                auto it = mine.begin();
                std::advance(it, static_cast<long>(rng() % mine.size()));
                rc = pick < 60 ? update(d, it->first) : remove(d, it->first);
            } else if (pick < 97) {
                scan(d, rng);
            } else {
                rc = reopen(d, pick == 99);
            }
        }
        std::fclose(log);
        if (d.cmd('c') != 0 && rc == 0) rc = CLOSEFAIL;
        return rc;
    }
};

// A forked worker, with a pipe to tell it to start and one to hear its
// stats. The parent holds no lock context when it forks.
class Proc {
public:
    explicit Proc(Worker w) {
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            char go = 0;
            if (read(down[0], &go, 1) != 1) _exit(100);
            w.st.failure = w.run();
            ssize_t n = write(up[1], &w.st, sizeof w.st);
            _exit(n == static_cast<ssize_t>(sizeof w.st) ? 0 : 101);
        }
        close(up[1]);
        close(down[0]);
        in_ = up[0];
        out_ = down[1];
    }
    ~Proc() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (in_ >= 0) close(in_);
        if (out_ >= 0) close(out_);
    }
    Proc(const Proc&) = delete;
    Proc& operator=(const Proc&) = delete;

    bool start() const { return write(out_, "g", 1) == 1; }

    // The worker's stats, and its exit status (-1: no answer in time).
    int finish(Stats& st, int timeout_ms) {
        pollfd pfd{in_, POLLIN, 0};
        if (poll(&pfd, 1, timeout_ms) <= 0 || read(in_, &st, sizeof st) != static_cast<ssize_t>(sizeof st))
            return -1;
        int status = 0;
        if (waitpid(pid_, &status, 0) != pid_) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

// The records the logs say are there: key -> data.
std::map<std::string, std::string> replay(const std::string& path, int& lines) {
    std::map<std::string, std::string> recs;
    std::FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return recs;
    char what, key[64], data[64];
    while (std::fscanf(f, " %c %63s %63s", &what, key, data) == 3) {
        ++lines;
        if (what == 'd')
            recs.erase(key);
        else
            recs[key] = data;
    }
    std::fclose(f);
    return recs;
}

int load_seconds() {
    const char* v = std::getenv("ORV_LOAD_SECONDS");
    return v != nullptr ? std::atoi(v) : 0;
}

TEST(Load, EightProcessesChangeOneTable) {
    TempDir dir;
    create_table(dir.path(), "LOAD", load_def());
    write_lockfile(dir.file("ORVELLO.LOK"), {0, {{"LOAD", 0, 500}}, {}});
    const LockDef lock0 = read_lockfile(dir.file("ORVELLO.LOK")).value();
    const std::string dp = dir.path() + "/";
    const int seconds = load_seconds();

    std::vector<std::unique_ptr<Proc>> procs;
    ASSERT_EQ(lklist, nullptr);
    for (int i = 0; i < PROCS; ++i) {
        Worker w;
        w.id = i;
        w.dpath = dp;
        w.logpath = dir.file("P" + std::to_string(i) + ".LOG");
        w.ops = seconds > 0 ? 0 : OPS;
        w.seconds = seconds;
        procs.push_back(std::make_unique<Proc>(w));
    }
    for (auto& p : procs) ASSERT_TRUE(p->start());

    Stats all{};
    for (int i = 0; i < PROCS; ++i) {
        Stats st{};
        EXPECT_EQ(procs[static_cast<std::size_t>(i)]->finish(st, (seconds + 60) * 1000), 0) << "process " << i;
        EXPECT_EQ(st.failure, 0) << "process " << i;
        all.inserts += st.inserts;
        all.updates += st.updates;
        all.deletes += st.deletes;
        all.scans += st.scans;
        all.reopens += st.reopens;
        all.refused += st.refused;
        all.misses += st.misses;
        all.torn += st.torn;
        all.scanerrs += st.scanerrs;
    }

    // What the logs say, against what the table holds.
    std::map<std::string, std::string> want;
    int lines = 0;
    for (int i = 0; i < PROCS; ++i) {
        auto part = replay(dir.file("P" + std::to_string(i) + ".LOG"), lines);
        want.insert(part.begin(), part.end());
    }
    EXPECT_EQ(lines, all.inserts + all.updates + all.deletes);

    DTAB* t = dopen((dp + "LOAD").c_str(), "r");
    ASSERT_NE(t, nullptr) << derror();
    EXPECT_EQ(check_report(dp + "LOAD"), "");
    std::map<std::string, int> seen;
    int lost = 0, extra = 0, wrong = 0;
    uint8_t buf[BODY];
    for (int32_t r = 1; r <= dnrec(t); ++r) {
        if (dread(buf, r, t) != r) {
            derror();
            continue;
        }
        EXPECT_TRUE(whole(buf)) << "record " << r;
        std::string key = text(buf + KEY);
        ++seen[key];
        auto it = want.find(key);
        if (it == want.end())
            ++extra;
        else if (it->second != text(buf + DATA))
            ++wrong;
    }
    dclose(t);
    for (const auto& [key, data] : want) {
        if (seen[key] == 0) ++lost;
        EXPECT_EQ(seen[key], 1) << key;
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(extra, 0);
    EXPECT_EQ(wrong, 0);

    const LockDef lock1 = read_lockfile(dir.file("ORVELLO.LOK")).value();
    EXPECT_EQ(lock1.use, lock0.use);
    ASSERT_EQ(lock1.entries.size(), 1u);
    EXPECT_EQ(lock1.entries[0].share, lock0.entries[0].share);
    EXPECT_EQ(lock1.entries[0].seq, lock0.entries[0].seq);
    expect_clean();

    ::testing::Test::RecordProperty("processes", PROCS);
    ::testing::Test::RecordProperty("inserts", all.inserts);
    ::testing::Test::RecordProperty("updates", all.updates);
    ::testing::Test::RecordProperty("deletes", all.deletes);
    ::testing::Test::RecordProperty("scans", all.scans);
    ::testing::Test::RecordProperty("reopens", all.reopens);
    ::testing::Test::RecordProperty("opens_refused", all.refused);
    ::testing::Test::RecordProperty("records_at_end", static_cast<int>(want.size()));
    ::testing::Test::RecordProperty("lookup_misses", all.misses);
    ::testing::Test::RecordProperty("torn_reads", all.torn);
    ::testing::Test::RecordProperty("scan_errors", all.scanerrs);
    ::testing::Test::RecordProperty("lost", lost);
    if (seconds > 0 || std::getenv("ORV_LOAD_REPORT") != nullptr)
        std::printf("%d processes: %d inserts, %d updates, %d deletes, %d scans, %d reopens; %zu records "
                    "at the end; %d opens refused, %d lookups repeated, %d torn reads, %d scan errors; "
                    "lost %d, extra %d, wrong %d\n",
                    PROCS, all.inserts, all.updates, all.deletes, all.scans, all.reopens, want.size(),
                    all.refused, all.misses, all.torn, all.scanerrs, lost, extra, wrong);
}

}  // namespace
