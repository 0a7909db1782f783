// Every tool on a shared volume, tried with local means: a second process
// holding the lock file's header, a table's exclusive or write byte, a
// record lock or a range of a data file, on a host that enforces locks as
// SMB does (the test builds with DOS_ENFORCE=1); file systems whose locks do
// not reach other computers (DOS_FSTYPE pretends one); a stop while a tool
// waits for another user's lock; renames that fail as FUSE's do. A held lock
// is waited for or reported as in use, never as damage; our own holds
// refuse no reader; where locks do not reach, a tool that changes files
// refuses and one that reads warns; a stop ends a wait at once; a failed
// replace is told as it stands on the disk.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "formats/check.h"
#include "tablayer/tablayer.h"
#include "tests/support/childhold.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Files = std::map<std::string, std::vector<uint8_t>>;

const std::string kToday = "DOS_TODAY=2026-03-15";

// The lock file of the sample lists OCCUR, DIRECTRY and NEWDIR (N = 3).
constexpr int32_t entry(int i) { return 4 + 18 * i; }
constexpr int DIRECTRY = 1, NEWDIR = 2;  // OCCUR is entry 0
constexpr int32_t SHARE = 13, EXCL = 14, WRITE = 15;
constexpr int32_t reclock(int table, int32_t r) { return entry(3) + ((r << 2) | table); }

// The sample data directory (mksample), its DAYBAR.BAR built (slotmend) and
// NEWDIR built (phonemig), made once; each case works on a copy.
const std::string& sample() {
    static TempDir dir;
    static const bool made = [] {
        const std::vector<std::string> env = {kToday};
        return run_tool(ORV_TOOL_MKSAMPLE, {"DATA"}, dir.path(), "", env).status == 0 &&
               run_tool(ORV_TOOL_SLOTMEND, {"DATA"}, dir.path(), "", env).status == 0 &&
               run_tool(ORV_TOOL_PHONEMIG, {"DATA"}, dir.path(), "", env).status == 0;
    }();
    EXPECT_TRUE(made);
    static const std::string data = dir.file("DATA");
    return data;
}

struct Data {
    TempDir dir;
    Data() { fs::copy(sample(), dir.file("DATA"), fs::copy_options::recursive); }
    std::string file(const std::string& name) const { return dir.file("DATA/" + name); }
    Files files() const {
        Files f;
        for (const auto& e : fs::recursive_directory_iterator(dir.file("DATA")))
            if (e.is_regular_file()) f[fs::relative(e.path(), dir.path()).string()] = read_host_file(e.path().string());
        return f;
    }
};

struct Range {
    int64_t off, len;  // len 0: to the end of any file
};

// A second process (another user) holding ranges of one file of the data
// directory until the object goes.
struct Holder : ChildHold {
    Holder(const std::string& path, std::vector<Range> ranges)
        : ChildHold([path, ranges] {
              const int h = dos_open(path.c_str(), DOS_O_RDWR);
              bool ok = h >= 0;
              for (const Range& r : ranges) ok = ok && dos_lock64(h, r.off, r.len, true) == 0;
              return ok;
          }) {}
};

// The test build of a tool, run in the directory above DATA with the host
// enforcing locks as SMB does.
std::string testbuild(const std::string& tool) {
    static const std::map<std::string, std::string> exe = {
        {"phonemig", ORV_TESTTOOL_PHONEMIG}, {"slotmend", ORV_TESTTOOL_SLOTMEND},   {"tblreset", ORV_TESTTOOL_TBLRESET},
        {"tblcheck", ORV_TESTTOOL_TBLCHECK}, {"tblreindex", ORV_TESTTOOL_TBLREINDEX}, {"tbldump", ORV_TESTTOOL_TBLDUMP},
        {"tbllock", ORV_TESTTOOL_TBLLOCK},   {"barshow", ORV_TESTTOOL_BARSHOW},
    };
    return exe.at(tool);
}

RunResult run(const Data& d, const std::string& tool, const std::vector<std::string>& args,
              std::vector<std::string> env = {}) {
    env.push_back(kToday);
    env.push_back("DOS_ENFORCE=1");
    return run_tool(testbuild(tool), args, d.dir.path(), "", env);
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// ---- Another user's locks --------------------------------------------------

TEST(OnAShare, AnotherUsersLockIsWaitedForOrInUseNeverDamage) {
    struct Case {
        const char* file;            // held in DATA
        std::vector<Range> ranges;
        const char* tool;
        std::vector<std::string> args;
        int status;
        const char* out;             // a part of standard output
        const char* err;             // a part of standard error ("" for none at all)
    };
    const Case cases[] = {
        // The header, held throughout: the lock file is in use.
        {"ORVELLO.LOK", {{0, 4}}, "tbllock", {"DATA"}, 1, "",
         "is in use: its header is held by another process (it is changing the counts): try again"},
        {"ORVELLO.LOK", {{0, 4}}, "tblcheck", {"DATA", "ORVELLO.LOK"}, 3,
         "ORVELLO.LOK: in use by another process: not checked\n", ""},
        // A table's lock bytes are never read: tbllock shows who holds them.
        {"ORVELLO.LOK", {{entry(NEWDIR) + EXCL, 1}}, "tbllock", {"DATA"}, 0,
         "NEWDIR            0      0  held       -      -           0\n", ""},
        {"ORVELLO.LOK", {{entry(DIRECTRY) + WRITE, 1}}, "tbllock", {"DATA"}, 0,
         "DIRECTRY          0      0  -          held   -           0\n", ""},
        {"ORVELLO.LOK", {{reclock(DIRECTRY, 5), 1}}, "tbllock", {"DATA"}, 0,
         "DIRECTRY          0      0  -          -      -           1 (5)\n", ""},
        {"ORVELLO.LOK", {{entry(NEWDIR) + EXCL, 1}}, "phonemig", {"DATA"}, 13, "Unable to open NEWDIR on DATA\\\n", ""},
        {"ORVELLO.LOK", {{entry(NEWDIR) + EXCL, 1}}, "tblcheck", {"DATA", "NEWDIR"}, 0, "NEWDIR: sound", ""},
        // A range of a data file: in use, nothing changed.
        {"DIRECTRY", {{0, 4096}}, "phonemig", {"DATA"}, 14, "Unable to open DIRECTRY on DATA\\\n",
         "phonemig: DIRECTRY is in use by another user; nothing was changed: run phonemig again when it is free\n"},
        {"DIRECTRY", {{0, 4096}}, "tblcheck", {"DATA", "DIRECTRY"}, 3, "DIRECTRY: in use by another process: not checked\n",
         ""},
        {"DIRECTRY", {{0, 4096}}, "tbldump", {"DATA", "DIRECTRY"}, 6, "",
         "tbldump: DIRECTRY: in use by another user: a range of its data file is locked"},
        {"DIRECTRY", {{0, 4096}}, "tbldump", {"DATA", "DIRECTRY", "--key", "0"}, 6, "",
         "tbldump: DIRECTRY: in use by another user: a range of its data file is locked"},
        {"DIRECTRY.I", {{0, 512}}, "tbldump", {"DATA", "DIRECTRY", "--key", "0"}, 6, "", "engine error 1039"},
        {"DIRECTRY", {{1000, 10}}, "tblreindex", {"DATA", "DIRECTRY"}, 4, "",
         "tblreindex: DIRECTRY: in use by another user (a range of its files is locked): nothing was changed\n"},
        {"OCCUR", {{0, 4096}}, "slotmend", {"DATA"}, 10, "DATA\\OCCUR ... error opening for DAYBAR rebuild\n",
         "slotmend: OCCUR is in use by another user; DAYBAR.BAR was not changed\n"},
        {"DAYBAR.BAR", {{8, 74}}, "barshow", {"DATA"}, 4, "", "DAYBAR.BAR is in use by another user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " " + c.tool);
        Data d;
        Holder other(d.file(c.file), c.ranges);
        ASSERT_TRUE(other.held());
        const Files before = d.files();
        const RunResult r = run(d, c.tool, c.args);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_TRUE(has(r.out, c.out)) << r.out;
        if (c.err[0] == '\0') {
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_TRUE(has(r.err, c.err)) << r.err;
        }
        EXPECT_FALSE(has(r.err, "index is damaged")) << r.err;  // never the damaged-index hint
        EXPECT_FALSE(has(r.out, "to mend")) << r.out;
        if (std::string(c.tool) != "tbllock") {
            EXPECT_EQ(d.files(), before);  // nothing changed
        }
    }
}

// A header lock held for a moment, as any user holds it while it changes the
// counts, is waited for: phonemig runs when it is let go.
TEST(OnAShare, AHeaderHeldForAMomentIsWaitedFor) {
    Data d;
    RunResult r;
    std::optional<Holder> other;
    other.emplace(d.file("ORVELLO.LOK"), std::vector<Range>{{0, 4}});
    ASSERT_TRUE(other->held());
    std::thread late([&] { r = run(d, "phonemig", {"DATA"}); });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    other.reset();
    late.join();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(check_table(d.file(""), "NEWDIR").sound(), true);
}

// Our own holds lie past the data: a reader is not refused by them, a
// second holder is; tblreindex's check reads the data file through a second
// handle of its own and passes where locks are enforced.
TEST(OnAShare, OurHoldsRefuseNoReader) {
    Data d;
    const RunResult plain = run(d, "tbldump", {"DATA", "DIRECTRY"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    {
        const std::string dp = d.file("");
        ChildHold holder([dp] {
            tblsetup(true, true);
            static TDESC td{};
            td.tname = "DIRECTRY";
            td.dpath = dp.c_str();
            return tblhold(&td, 1) == 0;  // as tblreindex and tblreset hold a table
        });
        ASSERT_TRUE(holder.held());
        const RunResult reader = run(d, "tbldump", {"DATA", "DIRECTRY"});
        EXPECT_EQ(reader.status, 0) << reader.err;
        EXPECT_TRUE(reader.out == plain.out) << "the dump differs from one without the hold";
        const RunResult second = run(d, "tblreindex", {"DATA", "DIRECTRY"});
        EXPECT_EQ(second.status, 4) << second.out;
        EXPECT_EQ(second.err, "tblreindex: DIRECTRY: in use by another process: nothing was changed\n");
        const RunResult opener = run(d, "phonemig", {"DATA"});
        EXPECT_EQ(opener.status, 14) << opener.out;  // the product's own refusal: registered exclusively
    }
    const RunResult rebuilt = run(d, "tblreindex", {"DATA", "DIRECTRY"});
    EXPECT_EQ(rebuilt.status, 0) << rebuilt.out;
    EXPECT_TRUE(has(rebuilt.out, "DIRECTRY.I: rebuilt, checked and in place")) << rebuilt.out;
    EXPECT_FALSE(fs::exists(d.file("DIRECTRY.I$$")));
}

// tbldump --key holds the table's write lock while it walks: it waits for a
// writer that holds it, and does not wait for a reader.
TEST(OnAShare, TbldumpKeyWaitsForAWriterNotForAReader) {
    Data d;
    const RunResult plain = run(d, "tbldump", {"DATA", "DIRECTRY", "--key", "0"});
    ASSERT_EQ(plain.status, 0) << plain.err;
    {
        const std::string dp = d.file("");
        ChildHold reader([dp] {
            tblsetup(true, true);
            static TDESC td{};
            static uint8_t buf[512];
            td.tname = "DIRECTRY";
            td.dpath = dp.c_str();
            td.mode = "r";
            td.rbuf = buf;
            return tblcmd('o', &td, 0) == 0;
        });
        ASSERT_TRUE(reader.held());
        const RunResult r = run(d, "tbldump", {"DATA", "DIRECTRY", "--key", "0"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(r.out == plain.out) << "the dump differs from one nobody waited for";
    }
    RunResult r;
    std::optional<Holder> writer;
    writer.emplace(d.file("ORVELLO.LOK"), std::vector<Range>{{entry(DIRECTRY) + WRITE, 1}});
    ASSERT_TRUE(writer->held());
    std::atomic<bool> done = false;
    std::thread dump([&] {
        r = run(d, "tbldump", {"DATA", "DIRECTRY", "--key", "0"});
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const bool ended_early = done;
    writer.reset();
    dump.join();
    EXPECT_FALSE(ended_early) << "the walk did not wait for the writer";
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(r.out == plain.out) << "the dump differs from one nobody waited for";
}

// ---- Where locks do not reach ----------------------------------------------

TEST(OnAShare, WhereLocksDoNotReachChangesAreRefusedReadsWarned) {
    struct Case {
        const char* tool;
        std::vector<std::string> args;
        int status;
        bool changes;
    };
    const Case cases[] = {
        {"phonemig", {"DATA"}, 13, true},
        {"slotmend", {"DATA"}, 11, true},
        {"tblreset", {"DATA\\"}, 9, true},
        {"tblreindex", {"DATA", "OCCUR"}, 4, true},
        {"tbllock", {"DATA", "--unlock"}, 1, true},
        {"tblcheck", {"DATA", "OCCUR"}, 0, false},
        {"tbldump", {"DATA", "NEWDIR"}, 0, false},
        {"barshow", {"DATA", "--days", "1"}, 0, false},
        {"tbllock", {"DATA"}, 0, false},
    };
    for (const char* fstype : {"fuse.sshfs", "nfs,vers=3,nolock"}) {
        const std::string fs = std::string(fstype) == "fuse.sshfs" ? "fuse.sshfs" : "nfs (nolock)";
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(fstype) + " " + c.tool + " " + c.args.back());
            Data d;
            const Files before = d.files();
            const RunResult r = run(d, c.tool, c.args, {std::string("DOS_FSTYPE=") + fstype});
            EXPECT_EQ(r.status, c.status) << r.out << r.err;
            EXPECT_EQ(r.err.rfind(std::string(c.tool) + ": DATA", 0), 0u) << r.err;
            EXPECT_TRUE(has(r.err, " is on " + fs + ", whose byte-range locks do not reach other computers:\n")) << r.err;
            EXPECT_EQ(has(r.err, "DOS_LOCKS=local"), c.changes) << r.err;
            if (c.changes) {
                EXPECT_EQ(d.files(), before);
            }
            // Said once, however many tables the run looks at.
            EXPECT_EQ(r.err.find("byte-range locks"), r.err.rfind("byte-range locks"));
            const RunResult local = run(d, c.tool, c.args, {std::string("DOS_FSTYPE=") + fstype, "DOS_LOCKS=local"});
            EXPECT_EQ(local.status, 0) << local.out << local.err;
            EXPECT_FALSE(has(local.err, "byte-range locks")) << local.err;
        }
    }
}

// ---- A stop while a tool waits ---------------------------------------------

// Runs the tool, signals it at 0.3 s and waits for its end (at most 20 s,
// then it is killed: a wait the signal did not end). The status, or -1.
int stopped(const Data& d, const std::string& tool, const std::vector<std::string>& args, int sig, std::string& out) {
    const std::string outfile = d.dir.file("out.txt");
    std::vector<std::string> env = merged_env({kToday, "DOS_ENFORCE=1"});
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(outfile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        exec_tool(testbuild(tool), args, d.dir.path(), env);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    kill(pid, sig);
    int st = 0;
    for (int waited = 0; waited < 2000; ++waited) {
        if (waitpid(pid, &st, WNOHANG) == pid) {
            const std::vector<uint8_t> text = read_host_file(outfile);
            out.assign(text.begin(), text.end());
            return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid, SIGKILL);
    waitpid(pid, &st, 0);
    return -1;
}

TEST(OnAShare, AStopEndsAWaitForAnotherUsersLock) {
    struct Case {
        Range held;  // of ORVELLO.LOK
        const char* tool;
        std::vector<std::string> args;
        int sig;
        const char* out;  // a part of what the run printed
    };
    const Case cases[] = {
        {{0, 4}, "phonemig", {"DATA"}, SIGINT, "Interrupted, NEWDIR is incomplete\n"},
        {{entry(DIRECTRY) + WRITE, 1}, "phonemig", {"DATA"}, SIGTERM, "Interrupted, NEWDIR is incomplete\n"},
        {{entry(NEWDIR) + WRITE, 1}, "phonemig", {"DATA"}, SIGINT, "Interrupted, NEWDIR is incomplete\n"},
        {{entry(DIRECTRY) + WRITE, 1}, "tbldump", {"DATA", "DIRECTRY", "--key", "0"}, SIGINT, ""},
        {{entry(DIRECTRY) + SHARE, 1}, "tblreindex", {"DATA", "DIRECTRY"}, SIGINT,
         "DIRECTRY: stopped by signal 2; DIRECTRY.I is as it was\n"},
        {{0, 4}, "tblreset", {"DATA\\"}, SIGTERM, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tool) + " " + std::to_string(c.held.off));
        Data d;
        Holder other(d.file("ORVELLO.LOK"), {c.held});
        ASSERT_TRUE(other.held());
        const Files before = d.files();
        std::string out;
        const int status = stopped(d, c.tool, c.args, c.sig, out);
        EXPECT_EQ(status, 128 + c.sig) << out;  // ended while the lock is still held
        EXPECT_TRUE(has(out, c.out)) << out;
        fs::remove(d.dir.file("out.txt"));
        EXPECT_EQ(d.files(), before);  // the counts given back, nothing else touched
    }
}

// ---- Replaces that fail ------------------------------------------------------

TEST(OnAShare, AFailedReplaceIsToldAsItStands) {
    {
        // smbnetfs: the rename refused, the old index removed all the same;
        // the new one stays, checked and whole.
        Data d;
        const RunResult r = run(d, "tblreindex", {"DATA", "DIRECTRY"}, {"DOS_FAULT=renamelost:1"});
        EXPECT_EQ(r.status, 6) << r.out;
        EXPECT_TRUE(has(r.err, "tblreindex: DIRECTRY.I: cannot be replaced (DOS error 5: access denied), and the file "
                               "system removed it all the same: the new index\nis DIRECTRY.I$$, checked and whole: "
                               "rename it to DIRECTRY.I, or run tblreindex again\n"))
            << r.err;
        EXPECT_FALSE(fs::exists(d.file("DIRECTRY.I")));
        fs::rename(d.file("DIRECTRY.I$$"), d.file("DIRECTRY.I"));
        EXPECT_TRUE(check_table(d.file(""), "DIRECTRY").sound());
    }
    {
        Data d;
        const auto old = read_host_file(d.file("DIRECTRY.I"));
        const RunResult r = run(d, "tblreindex", {"DATA", "DIRECTRY"}, {"DOS_FAULT=rename:1"});
        EXPECT_EQ(r.status, 6) << r.out;
        EXPECT_TRUE(has(r.err, "tblreindex: DIRECTRY.I: cannot be replaced (DOS error 5: access denied); it is as it was\n"))
            << r.err;
        EXPECT_EQ(read_host_file(d.file("DIRECTRY.I")), old);
        EXPECT_FALSE(fs::exists(d.file("DIRECTRY.I$$")));
    }
    {
        Data d;
        const RunResult r = run(d, "slotmend", {"DATA"}, {"DOS_FAULT=renamelost:1"});
        EXPECT_EQ(r.status, 12) << r.out;
        EXPECT_TRUE(has(r.err, "slotmend: DATA\\DAYBAR.BAR is gone: the file system removed it although it refused "
                               "to put the new one\n  there; the new bar graph is DATA\\SAVE\\DAYBAR.BAR"))
            << r.err;
        EXPECT_FALSE(fs::exists(d.file("DAYBAR.BAR")));
        EXPECT_EQ(check_daybar(d.file("SAVE")).problems.size(), 0u);
    }
}

}  // namespace
