// The test build of the platform (dos_testing): the fault switch reaches a
// tool only through its test build, never the shipped program; and the
// lost-write model puts every file back as a crash of the system would
// leave it: the bytes of its last flush, renames whose directory was not
// flushed undone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/posix/host.h"
#include "dos/testing/dostest.h"
#include "tablayer/tablayer.h"
#include "tests/support/occur.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool contains(const Bytes& hay, const std::string& needle) {
    return std::search(hay.begin(), hay.end(), needle.begin(), needle.end()) != hay.end();
}

// ---- Shipped programs and test builds ----------------------------------------

// A data directory slotmend rebuilds without trouble.
void make_data(const TempDir& d) {
    make_occur(d.file("DATA"), {{datetodn(PDATE{88, 5, 2, ' '}), 9 * 3600, 10 * 3600, "Staff meeting", 't'}});
}

TEST(DosTestBuild, TheShippedProgramReadsNoFaultSwitch) {
    TempDir clean, faulted;
    make_data(clean);
    make_data(faulted);
    const std::vector<std::string> today{"DOS_TODAY=1988-06-15"};
    RunResult want = run_tool(ORV_TOOL_SLOTMEND, {"DATA"}, clean.path(), "", today);
    ASSERT_EQ(want.status, 0);

    RunResult r = run_tool(ORV_TOOL_SLOTMEND, {"DATA"}, faulted.path(), "", {today[0], "DOS_FAULT=open:1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(faulted.read("DATA/DAYBAR.BAR"), clean.read("DATA/DAYBAR.BAR"));
    // Not even the switch's text is in the shipped program.
    EXPECT_FALSE(contains(file_bytes(ORV_TOOL_SLOTMEND), "DOS_FAULT"));
}

TEST(DosTestBuild, TheTestBuildHonoursTheFaultSwitch) {
    TempDir d;
    make_data(d);
    RunResult r = run_tool(ORV_TESTTOOL_SLOTMEND, {"DATA"}, d.path(), "", {"DOS_TODAY=1988-06-15", "DOS_FAULT=open:1"});
    EXPECT_EQ(r.status, 10);
    EXPECT_EQ(r.out, "Rebuilding Appointment Bar Graph\n  on DATA\\\nDATA\\OCCUR ... error opening for DAYBAR rebuild\n");
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(d.exists("DATA/DAYBAR.BAR"));

    RunResult past = run_tool(ORV_TESTTOOL_SLOTMEND, {"DATA"}, d.path(), "", {"DOS_TODAY=1988-06-15", "DOS_FAULT=open:100000"});
    EXPECT_EQ(past.status, 0);
    EXPECT_EQ(past.err, "DOS_FAULT: not reached\n");
}

// ---- Lost writes, in this process ---------------------------------------------

class DosLostWrites : public ::testing::Test {
protected:
    DosLostWrites() : cd_(tmp_.path()) { dos_trackflushes(true); }
    ~DosLostWrites() override {
        dos_trackflushes(false);
        dos_setlasterror(0);
    }

    // Writes text to the open file at its start, cut to its length.
    static void put(int h, const std::string& text) {
        ASSERT_EQ(dos_truncate(h, 0), 0);
        ASSERT_EQ(dos_pwrite(h, text.data(), static_cast<uint32_t>(text.size()), 0), static_cast<int32_t>(text.size()));
    }

    std::string text(const std::string& name) const {
        Bytes b = tmp_.read(name);
        return std::string(b.begin(), b.end());
    }

    TempDir tmp_;
    ChDir cd_;
};

TEST_F(DosLostWrites, AFileGoesBackToWhatItHeldAtItsLastFlush) {
    int h = dos_creat("A.DAT");
    ASSERT_GE(h, 0);
    put(h, "flushed");
    ASSERT_EQ(dos_flush(h), 0);
    put(h, "written after the flush");
    EXPECT_EQ(text("A.DAT"), "written after the flush");
    dos_crashfiles();
    EXPECT_EQ(text("A.DAT"), "flushed");
    // The file stays tracked: a later write is lost again, a later flush kept.
    put(h, "again");
    dos_crashfiles();
    EXPECT_EQ(text("A.DAT"), "flushed");
    put(h, "kept");
    ASSERT_EQ(dos_flush(h), 0);
    dos_crashfiles();
    EXPECT_EQ(text("A.DAT"), "kept");
    EXPECT_EQ(dos_close(h), 0);
}

TEST_F(DosLostWrites, AFileCreatedAndNeverFlushedComesBackEmpty) {
    int h = dos_creat("NEW.DAT");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_write(h, "never flushed", 13), 13);
    EXPECT_EQ(dos_close(h), 0);
    dos_crashfiles();
    ASSERT_TRUE(tmp_.exists("NEW.DAT"));
    EXPECT_EQ(text("NEW.DAT"), "");
}

TEST_F(DosLostWrites, AFileThatWasThereComesBackAsItWas) {
    tmp_.write("OLD.DAT", "from before the run");
    for (unsigned how : {0u, 1u, 2u}) {
        SCOPED_TRACE(how);
        int h = dos_open("OLD.DAT", how == 2 ? DOS_O_WRONLY | DOS_O_APPEND : unsigned{DOS_O_RDWR});
        ASSERT_GE(h, 0);
        const bool changed = how == 0   ? dos_truncate(h, 4) == 0              // cut
                             : how == 1 ? dos_pwrite(h, "FROM", 4, 0) == 4     // overwritten
                                        : dos_write(h, ", and more", 10) == 10;  // appended, write-only
        ASSERT_TRUE(changed);
        EXPECT_EQ(dos_close(h), 0);
        EXPECT_NE(text("OLD.DAT"), "from before the run");
        dos_crashfiles();
        EXPECT_EQ(text("OLD.DAT"), "from before the run");
    }
}

// The copy beside a file, renamed over it in one step with the directory
// flushed but its own bytes never flushed: the name keeps the new file, and
// the new file comes back empty.
TEST_F(DosLostWrites, ACopyReplacingAFileWithoutItsFlushComesBackEmpty) {
    tmp_.write("DAYBAR.BAR", "the old bar graph");
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "copy flushed" : "copy not flushed");
        int h = dos_creat("DAYBAR.$$$");
        ASSERT_GE(h, 0);
        ASSERT_EQ(dos_write(h, "the new bar graph", 17), 17);
        if (flush) {
            ASSERT_EQ(dos_flush(h), 0);
        }
        EXPECT_EQ(dos_close(h), 0);
        ASSERT_EQ(dos_replace("DAYBAR.$$$", "DAYBAR.BAR"), 0);
        dos_crashfiles();
        EXPECT_FALSE(tmp_.exists("DAYBAR.$$$"));
        EXPECT_EQ(text("DAYBAR.BAR"), flush ? "the new bar graph" : "");
    }
}

// A rename whose directory was not flushed is undone: the file is back under
// its old name, and a file that the new name held comes back with the bytes
// of its last flush. Once the directory is flushed, the rename stays.
TEST_F(DosLostWrites, ARenameWithoutItsDirectoryFlushedIsUndone) {
    tmp_.write("FROM.TXT", "moved");
    ASSERT_EQ(dos_rename("from.txt", "to.txt"), 0);
    dos_crashfiles();
    EXPECT_EQ(text("FROM.TXT"), "moved");
    EXPECT_FALSE(tmp_.exists("TO.TXT"));

    tmp_.write("TARGET.TXT", "replaced");
    ASSERT_EQ(dos_host().rename("FROM.TXT", "TARGET.TXT"), 0);
    EXPECT_EQ(text("TARGET.TXT"), "moved");
    dos_crashfiles();
    EXPECT_EQ(text("FROM.TXT"), "moved");
    EXPECT_EQ(text("TARGET.TXT"), "replaced");

    ASSERT_EQ(dos_rename("from.txt", "kept.txt"), 0);
    int dir = dos_host().open(".", O_RDONLY | O_DIRECTORY, 0);
    ASSERT_GE(dir, 0);
    ASSERT_EQ(dos_flush(dir), 0);
    dos_host().close(dir);
    dos_crashfiles();
    EXPECT_FALSE(tmp_.exists("FROM.TXT"));
    EXPECT_EQ(text("KEPT.TXT"), "moved");
}

TEST_F(DosLostWrites, WritesBeforeTrackingBeganCountAsFlushed) {
    dos_trackflushes(false);
    int h = dos_creat("EARLY.DAT");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_write(h, "early", 5), 5);
    dos_trackflushes(true);
    ASSERT_EQ(dos_write(h, " and late", 9), 9);
    EXPECT_EQ(dos_close(h), 0);
    dos_crashfiles();
    EXPECT_EQ(text("EARLY.DAT"), "early");
}

// ---- Crash points of a whole process ---------------------------------------

// Runs body in a child process of its own and returns how it ended: the exit
// status, or 128 + the signal that ended it.
template <typename Body>
int in_child(Body body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        body();
        std::exit(3);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

// A file flushed once, written again, and then one more host call.
void write_twice(const char* name) {
    int h = dos_creat(name);
    dos_write(h, "flushed", 7);
    dos_flush(h);
    dos_pwrite(h, "WRITTEN", 7, 0);
    dos_close(h);
}

TEST(DosCrashPoints, AKillKeepsTheWritesACrashLosesThem) {
    TempDir tmp;
    ChDir cd(tmp.path());
    struct Case {
        DosFault kind;
        int ended;
        const char* left;
    };
    const Case cases[] = {
        {DosFault::kill, 128 + 9, "WRITTEN"},
        {DosFault::crash, 128 + 9, "flushed"},
        {DosFault::crashatexit, 3, "flushed"},  // the status the program ended with
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        // The crash point falls on the call after the file was written.
        const int ended = in_child([&] {
            dos_trackflushes(true);
            write_twice("F.DAT");
            dos_setfault(c.kind, 1);
            dos_access("F.DAT", 0);
        });
        EXPECT_EQ(ended, c.ended);
        EXPECT_EQ(tmp.read("F.DAT"), bytes(c.left));
    }
}

// DOS_FAULT with two entries: the write fault and the crash at exit of one
// run. The test runs itself again with the variable set.
TEST(DosCrashPoints, TheEnvironmentArmsACallFaultAndACrashAtExit) {
    if (const char* dir = std::getenv("DOS_CRASH_CHILD")) {
        ChDir cd(dir);
        write_twice("G.DAT");
        int h = dos_open("G.DAT", DOS_O_RDWR);
        EXPECT_EQ(dos_pwrite(h, "x", 1, 0), -1);  // write:3, the third write of the run
        EXPECT_EQ(dos_lasterror(), DOSERR_WRITEFAULT);
        dos_close(h);
        std::exit(5);
    }
    TempDir tmp;
    RunResult r = run_tool("/proc/self/exe", {"--gtest_filter=DosCrashPoints.TheEnvironment*"}, "", "",
                           {"DOS_FAULT=write:3,crash:exit", "DOS_CRASH_CHILD=" + tmp.path()});
    EXPECT_EQ(r.status, 5) << r.out;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tmp.read("G.DAT"), bytes("flushed"));
}

}  // namespace
