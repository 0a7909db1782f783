// End-to-end tests of tblcopy: the sample copied file for file, with the
// lock file written fresh; copies made while a second process changes two
// tables through the table layer the whole time, each copy passing the
// check with every table as it was at one moment; the waits for other users
// (a table held for itself, a write lock held), given up in time or ended
// by a stop, leaving nothing behind; DESTs that are refused; and writes
// that fail, leaving nothing of the copy.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "dos/le.h"
#include "formats/dict.h"
#include "formats/lockfile.h"
#include "tablayer/tablayer.h"
#include "tests/support/childhold.h"
#include "tests/support/codetable.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TOOL_TBLCOPY;
const std::string kTestExe = ORV_TESTTOOL_TBLCOPY;
const std::string kCheck = ORV_TOOL_TBLCHECK;
const std::vector<std::string> kToday = {"DOS_TODAY=2026-03-15"};

using Files = std::map<std::string, Bytes>;
Files snapshot(const std::string& dir) {
    Files f;
    for (const auto& e : fs::directory_iterator(dir))
        if (!e.is_directory()) f[e.path().filename().string()] = read_host_file(e.path().string());
    return f;
}

std::string lastline(const std::string& out) {
    const std::size_t end = out.find_last_not_of('\n');
    const std::size_t start = out.rfind('\n', end);
    return out.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

TEST(Tblcopy, HelpVersionAndUsage) {
    TempDir tmp;
    RunResult r = run_tool(kExe, {"--version"}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tblcopy (orvtools) 1.0.0\n");
    const std::string usage = "Usage: tblcopy PATH DEST [--tables A,B...] [--wait SECONDS]\n";
    for (const char* help : {"--help", "-h"}) {
        r = run_tool(kExe, {help}, tmp.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(usage, 0), 0u);
        EXPECT_NE(r.out.find("See tblcopy(1)."), std::string::npos);
    }
    struct Case {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{}, "PATH and DEST are needed"},
        {{"a"}, "PATH and DEST are needed"},
        {{"a", "b", "c"}, "too many arguments"},
        {{"a", ""}, "DEST is empty"},
        {{"a", "b", "--tables"}, "--tables needs a value"},
        {{"a", "b", "--tables", ","}, "--tables needs table names"},
        {{"a", "b", "--wait", "soon"}, "--wait soon: seconds, from 0 to 86400"},
        {{"a", "b", "--wait", "-1"}, "--wait -1: seconds, from 0 to 86400"},
        {{"a", "b", "--bogus"}, "unknown option --bogus"},
    };
    for (const Case& c : cases) {
        r = run_tool(kExe, c.args, tmp.path());
        EXPECT_EQ(r.status, 2) << c.why;
        EXPECT_EQ(r.err, "tblcopy: " + c.why + "\n" + usage);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// The sample: every file of the data directory copied byte for byte (its
// directories not), the lock file fresh: its names and sequence numbers,
// every count 0, though a user had a table open during the copy.
TEST(Tblcopy, TheSampleIsCopiedFileForFile) {
    TempDir tmp;
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", kToday).status, 0);
    const std::string data = tmp.file("DATA");
    ChildHold user([&] {
        tblsetup(true, true);
        static TDESC td{};
        static uint8_t buf[512];
        static const std::string dp = data + "/";
        td.tname = "OCCUR";
        td.dpath = dp.c_str();
        td.mode = "u";
        td.rbuf = buf;
        return tblcmd('o', &td, 0) == 0;
    });
    ASSERT_TRUE(user.held());
    const Files orig = snapshot(data);
    const RunResult r = run_tool(kExe, {"DATA", "Copy.Of"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("OCCUR: copied and checked: "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("FLOPPY: a directory: not copied\nSITE: a directory: not copied\n"), std::string::npos);
    EXPECT_NE(r.out.find("ORVELLO.LOK: written fresh: 3 tables, every count 0\n"), std::string::npos);
    EXPECT_EQ(lastline(r.out).rfind("DATA: copied into Copy.Of: 10 tables, 1 other file; the 2 tables the lock file "
                                    "lists were held together for ", 0), 0u) << r.out;
    ASSERT_TRUE(fs::is_directory(tmp.file("Copy.Of")));
    Files copy = snapshot(tmp.file("Copy.Of"));
    Files want = orig;
    const LockDef was = parse_lockfile(want["ORVELLO.LOK"]).value();
    EXPECT_EQ(was.use, 1);  // the user's open
    const LockDef fresh = parse_lockfile(copy["ORVELLO.LOK"]).value();
    EXPECT_EQ(fresh.use, 0);
    ASSERT_EQ(fresh.entries.size(), was.entries.size());
    for (std::size_t i = 0; i < was.entries.size(); ++i) {
        EXPECT_EQ(fresh.entries[i].name, was.entries[i].name);
        EXPECT_EQ(fresh.entries[i].seq, was.entries[i].seq);
        EXPECT_EQ(fresh.entries[i].share, 0);
    }
    copy.erase("ORVELLO.LOK");
    want.erase("ORVELLO.LOK");
    EXPECT_EQ(copy, want);
    EXPECT_EQ(snapshot(data), orig);
    EXPECT_EQ(run_tool(kCheck, {tmp.file("Copy.Of")}, tmp.path()).status, 0);
    // Some tables only.
    const RunResult some = run_tool(kExe, {"DATA", "part", "--tables", "occur,MAILNOTE"}, tmp.path());
    ASSERT_EQ(some.status, 0) << some.err;
    std::set<std::string> names;
    for (const auto& [n, b] : snapshot(tmp.file("part"))) names.insert(n);
    EXPECT_EQ(names, (std::set<std::string>{"MAILNOTE", "MAILNOTE.D", "MAILNOTE.I", "OCCUR", "OCCUR.D", "OCCUR.I",
                                            "ORVELLO.LOK"}));
    const RunResult none = run_tool(kExe, {"DATA", "none", "--tables", "OCCUR,NOSUCH"}, tmp.path());
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.err.substr(0, none.err.find('\n')), "tblcopy: NOSUCH: no such table in DATA");
    EXPECT_FALSE(fs::exists(tmp.file("none")));
}

// ---- Copies while another process changes tables --------------------------------------

// The state of a table after the writer's first n steps: step i inserts the
// record whose num is i, and every third step then deletes the record the
// step before inserted, in a change of its own. With half, the moment
// between the two changes of such a step.
std::set<int32_t> state(int n, bool half = false) {
    std::set<int32_t> s;
    for (int i = 1; i <= n; ++i) {
        s.insert(i);
        if (i % 3 == 0 && !(half && i == n)) s.erase(i - 1);
    }
    return s;
}

// The nums of a table's active records, read from its data file.
std::set<int32_t> nums(const std::string& base) {
    const Bytes b = read_host_file(base);
    std::set<int32_t> s;
    const std::size_t rl = codetable::RECLEN;
    for (std::size_t at = rl; at + rl <= b.size(); at += rl)
        if (b[at] == 'a') s.insert(get32(&b[at + 1 + codetable::NUM]));
    return s;
}

// A writer in a child process: the steps above on A and B in turn, through
// the table layer, until the file STOP appears; stopped (and, when it does
// not end within seconds, killed) when the object goes.
class Writer {
public:
    explicit Writer(const std::string& dir) : dir_(dir), pid_(fork()) {
        if (pid_ == 0) run(dir);
    }
    ~Writer() { stop(); }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;
    bool started() const { return pid_ > 0; }
    // The writer's exit status: 0 when every change it made succeeded.
    int stop() {
        if (pid_ <= 0) return status_;
        std::FILE* f = std::fopen((dir_ + "/STOP").c_str(), "w");
        if (f) std::fclose(f);
        int st = 0;
        for (int i = 0; i < 500 && waitpid(pid_, &st, WNOHANG) == 0; ++i) usleep(10 * 1000);
        if (waitpid(pid_, &st, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &st, 0);
        }
        pid_ = -1;
        return status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }

private:
    [[noreturn]] static void run(const std::string& dir);
    std::string dir_;
    pid_t pid_;
    int status_ = -1;
};

void Writer::run(const std::string& dir) {
    tblsetup(true, true);
    const std::string dp = dir + "/";
    TDESC td[2]{};
    uint8_t buf[2][codetable::BODY + 16];
    const char* names[2] = {"A", "B"};
    for (int t = 0; t < 2; ++t) {
        td[t].tname = names[t];
        td[t].dpath = dp.c_str();
        td[t].mode = "u";
        td[t].rbuf = buf[t];
        if (tblcmd('o', &td[t], 0) != 0) _exit(10);
    }
    int32_t last[2] = {0, 0};
    for (int i = 1; !fs::exists(dir + "/STOP"); ++i) {
        for (int t = 0; t < 2; ++t) {
            const Bytes b = codetable::body(i, 5);
            std::copy(b.begin(), b.end(), buf[t]);
            if (tblcmd('w', &td[t], 0) != 0) _exit(11);
            const int32_t r = td[t].recno;
            if (i % 3 == 0) {
                td[t].recno = last[t];
                if (tblcmd('x', &td[t], 0) != 0 || tblcmd('d', &td[t], 0) != 0) _exit(12);
            }
            last[t] = r;
        }
    }
    for (TDESC& d : td) tblcmd('c', &d, 0);
    _exit(0);
}

TEST(Tblcopy, EveryCopyWhileATableChangesIsOneMomentOfIt) {
    TempDir tmp;
    for (const char* t : {"A", "B"}) ASSERT_TRUE(create_table(tmp.path(), t, codetable::def(5, 1)));
    ASSERT_TRUE(write_lockfile(tmp.file("ORVELLO.LOK"), LockDef{0, {{"A"}, {"B"}}, {}}));
    Writer w(tmp.path());
    ASSERT_TRUE(w.started());
    int copies = 0;
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("copy " + std::to_string(round));
        usleep(20 * 1000);
        const std::string dest = tmp.file("copy" + std::to_string(round));
        const RunResult r = run_tool(kExe, {tmp.path(), dest}, tmp.path());
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(run_tool(kCheck, {dest}, tmp.path()).status, 0);
        for (const char* t : {"A", "B"}) {
            const std::set<int32_t> got = nums(dest + "/" + t), now = nums(tmp.file(t));
            const int top = got.empty() ? 0 : *got.rbegin();
            ASSERT_TRUE(top >= 0 && top <= (now.empty() ? 0 : *now.rbegin())) << t << ": no record the table had, " << top;
            EXPECT_TRUE(got == state(top) || (top % 3 == 0 && got == state(top, true)))
                << t << ": not a state the table was in, up to " << top;
        }
        ++copies;
    }
    EXPECT_EQ(w.stop(), 0);
    EXPECT_EQ(copies, 12);
    // The writer went on while the copies were made.
    EXPECT_GT(nums(tmp.file("A")).size(), nums(tmp.file("copy0/A")).size());
}

// ---- Waits for other users ----------------------------------------------------------

struct Listed {
    TempDir tmp;
    Listed() {
        for (const char* t : {"A", "B"}) {
            EXPECT_TRUE(create_table(tmp.path(), t, codetable::def(5, 1)));
            codetable::fill(tmp.file(t), 10, 3, 0, [](int i) { return codetable::body(i, 3); });
        }
        EXPECT_TRUE(write_lockfile(tmp.file("ORVELLO.LOK"), LockDef{0, {{"A"}, {"B"}}, {}}));
    }
    std::string dp() const { return tmp.path() + "/"; }
};

// B's write lock held by another process for longer than the copy waits:
// the copy gives up with status 5, leaves nothing and lets A go again.
TEST(Tblcopy, AWriteLockHeldTooLongIsGivenUpInTime) {
    Listed l;
    ChildHold holder([&] {
        tblsetup(true, true);
        static TDESC td{};
        static uint8_t buf[256];
        static const std::string dp = l.dp();
        td.tname = "B";
        td.dpath = dp.c_str();
        td.mode = "u";
        td.rbuf = buf;
        return tblcmd('o', &td, 0) == 0 && tblwlock(&td) == 0;
    });
    ASSERT_TRUE(holder.held());
    const RunResult r = run_tool(kExe, {l.tmp.path(), l.tmp.file("dest"), "--wait", "0.5"}, l.tmp.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "tblcopy: B: in use by another process: the tables could not be had together within 0.5 "
                     "seconds; nothing of the copy is left in " + l.tmp.file("dest") + "\n");
    EXPECT_FALSE(fs::exists(l.tmp.file("dest")));
    const LockDef lock = read_lockfile(l.tmp.file("ORVELLO.LOK")).value();
    EXPECT_EQ(lock.use, 1);  // the holder's, not the copy's
    EXPECT_EQ(lock.entries[0].share, 0);
}

// A termination request during the wait ends the run at once; what it made
// (DEST) is removed.
TEST(Tblcopy, AStopDuringTheWaitRemovesWhatWasMade) {
    Listed l;
    ChildHold holder([&] {
        tblsetup(true, true);
        static TDESC td{};
        static const std::string dp = l.dp();
        td.tname = "A";
        td.dpath = dp.c_str();
        td.mode = "u";
        return tblhold(&td, 1) == 0;
    });
    ASSERT_TRUE(holder.held());
    const pid_t pid = fork();
    if (pid == 0) {
        execl(kExe.c_str(), kExe.c_str(), l.tmp.path().c_str(), l.tmp.file("dest").c_str(), nullptr);
        _exit(127);
    }
    for (int i = 0; i < 200 && !fs::exists(l.tmp.file("dest")); ++i) usleep(10 * 1000);
    ASSERT_TRUE(fs::exists(l.tmp.file("dest")));
    usleep(100 * 1000);
    kill(pid, SIGTERM);
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 128 + SIGTERM);
    EXPECT_FALSE(fs::exists(l.tmp.file("dest")));
}

// ---- DEST ------------------------------------------------------------------------------

TEST(Tblcopy, ADestThatIsNotNewOrEmptyIsRefused) {
    Listed l;
    l.tmp.write("full/KEEP", "mine");
    RunResult r = run_tool(kExe, {l.tmp.path(), l.tmp.file("full")}, l.tmp.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tblcopy: " + l.tmp.file("full") +
                         ": exists and is not empty: a copy goes into a new or empty directory\n");
    EXPECT_EQ(snapshot(l.tmp.file("full")), (Files{{"KEEP", {'m', 'i', 'n', 'e'}}}));
    l.tmp.mkdir("target");
    fs::create_symlink(l.tmp.file("target"), l.tmp.file("link"));
    r = run_tool(kExe, {l.tmp.path(), l.tmp.file("link")}, l.tmp.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_TRUE(fs::is_empty(l.tmp.file("target")));
    r = run_tool(kExe, {l.tmp.path(), l.tmp.file("no/such")}, l.tmp.path());
    EXPECT_EQ(r.status, 4);
    r = run_tool(kExe, {l.tmp.path(), l.tmp.path()}, l.tmp.path());
    EXPECT_EQ(r.status, 4);
    l.tmp.mkdir("empty");
    r = run_tool(kExe, {l.tmp.path(), l.tmp.file("empty")}, l.tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

// Every write fails in turn (the test build, DOS_FAULT): a run that cannot
// write its copy ends 4 (or 5, where a write of the source's lock file
// fails and the layer refuses the registration until the wait is over) and
// leaves no DEST it made, and an empty DEST it was given empty; the source
// is as it was.
TEST(Tblcopy, AFailedWriteLeavesNothingOfTheCopy) {
    Listed l;
    const Files orig = snapshot(l.tmp.path());
    for (const bool given : {false, true}) {
        int failed = 0;
        bool reached = true;
        for (int n = 1; reached && n < 300; ++n) {
            for (const char* kind : {"write", "shortwrite"}) {
                SCOPED_TRACE(std::string(given ? "an empty DEST, " : "") + kind + ":" + std::to_string(n));
                fs::remove_all(l.tmp.file("dest"));
                if (given) l.tmp.mkdir("dest");
                const RunResult r = run_tool(kTestExe, {l.tmp.path(), l.tmp.file("dest"), "--wait", "1"}, l.tmp.path(),
                                             "", {"DOS_FAULT=" + std::string(kind) + ":" + std::to_string(n)});
                reached = r.err.find("DOS_FAULT: not reached") == std::string::npos;
                Files now = snapshot(l.tmp.path());
                EXPECT_EQ(now, orig);
                if (r.status == 0) {
                    EXPECT_EQ(run_tool(kCheck, {l.tmp.file("dest")}, l.tmp.path()).status, 0);
                    continue;
                }
                ++failed;
                EXPECT_TRUE(r.status == 4 || r.status == 5) << r.status << r.err;
                EXPECT_EQ(fs::exists(l.tmp.file("dest")), given);
                if (given) {
                    EXPECT_TRUE(fs::is_empty(l.tmp.file("dest")));
                }
            }
        }
        EXPECT_FALSE(reached);
        EXPECT_GT(failed, 0);
    }
}

}  // namespace
