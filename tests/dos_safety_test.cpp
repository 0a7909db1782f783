// Services that keep a shared data directory safe: opens that refuse a
// planted link, truncation through a handle, the same-file and
// real-directory tests, the DOS_TODAY override refused when it is no real
// day, and standard output: record text made harmless on a terminal, a
// failed write noticed at close.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "tests/support/tempdir.h"

namespace {

class DosSafety : public ::testing::Test {
protected:
    DosSafety() : cd_(tmp_.path()) {
        tmp_.write("VICTIM", "precious");
        tmp_.write("DATA", "data");
        EXPECT_EQ(symlink("VICTIM", tmp_.file("LINK").c_str()), 0);
        tmp_.mkdir("REAL");
        EXPECT_EQ(symlink("REAL", tmp_.file("DIRLINK").c_str()), 0);
    }
    ~DosSafety() override { dos_setlasterror(0); }
    TempDir tmp_;
    ChDir cd_;
};

TEST_F(DosSafety, NoFollowRefusesALinkAndLeavesItsTargetAlone) {
    for (unsigned flags : {DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC, DOS_O_RDWR | DOS_O_CREATE, unsigned{DOS_O_RDONLY}}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(dos_open("link", flags | DOS_O_NOFOLLOW), -1);
        EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    }
    auto v = tmp_.read("VICTIM");
    EXPECT_EQ(std::string(v.begin(), v.end()), "precious");
    // Without the flag, and for a plain file with it, opens work as before.
    int h = dos_open("link", DOS_O_RDONLY);
    ASSERT_GE(h, 0);
    dos_close(h);
    h = dos_open("data", DOS_O_RDWR | DOS_O_NOFOLLOW);
    ASSERT_GE(h, 0);
    dos_close(h);
}

TEST_F(DosSafety, TruncateSetsTheLengthThroughTheHandle) {
    int h = dos_open("data", DOS_O_RDWR);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_truncate(h, 2), 0);
    EXPECT_EQ(dos_filelength(h), 2);
    EXPECT_EQ(dos_truncate(h, 6), 0);
    EXPECT_EQ(dos_filelength(h), 6);
    EXPECT_EQ(dos_truncate(h, -1), -1);
    dos_close(h);
    h = dos_open("data", DOS_O_RDONLY);
    EXPECT_EQ(dos_truncate(h, 0), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    dos_close(h);
    EXPECT_EQ(tmp_.read("DATA").size(), 6u);
}

TEST_F(DosSafety, SameFileSeesThroughNoLink) {
    int data = dos_open("data", DOS_O_RDONLY);
    int victim = dos_open("link", DOS_O_RDONLY);  // through the link
    ASSERT_GE(data, 0);
    ASSERT_GE(victim, 0);
    EXPECT_TRUE(dos_samefile(data, "DATA"));
    EXPECT_TRUE(dos_samefile(data, "data"));
    EXPECT_TRUE(dos_samefile(victim, "victim"));
    EXPECT_FALSE(dos_samefile(victim, "link"));  // the name is a link, not the file
    EXPECT_FALSE(dos_samefile(data, "victim"));
    EXPECT_FALSE(dos_samefile(data, "missing"));
    // A name replaced after the open no longer leads to the open file.
    ASSERT_EQ(rename(tmp_.file("VICTIM").c_str(), tmp_.file("DATA").c_str()), 0);
    EXPECT_FALSE(dos_samefile(data, "data"));
    dos_close(data);
    dos_close(victim);
}

TEST_F(DosSafety, RealDirectoryIsNoLinkAndNoFile) {
    EXPECT_EQ(dos_realdir("real"), 0);
    EXPECT_EQ(dos_realdir("REAL\\"), 0);
    EXPECT_EQ(dos_realdir("dirlink"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(dos_realdir("data"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(dos_realdir("missing"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
}

// Sets DOS_TODAY for the test's scope and removes it again.
class TodayIs {
public:
    explicit TodayIs(const char* v) { setenv("DOS_TODAY", v, 1); }
    ~TodayIs() { unsetenv("DOS_TODAY"); }
};

TEST(DosToday, OverrideMustBeARealDay) {
    struct Case {
        const char* value;
        int y, m, d;  // 0 0 0: refused
    };
    const Case cases[] = {
        {"1988-06-15", 1988, 6, 15}, {"2024-02-29", 2024, 2, 29}, {"2099-12-31", 2099, 12, 31},
        {"1980-01-01", 1980, 1, 1},  {"garbage", 0, 0, 0},        {"2026-13-01", 0, 0, 0},
        {"2026-02-30", 0, 0, 0},     {"2026-04-31", 0, 0, 0},     {"2025-02-29", 0, 0, 0},
        {"2026-00-10", 0, 0, 0},     {"2026-06-00", 0, 0, 0},     {"1979-12-31", 0, 0, 0},
        {"2100-01-01", 0, 0, 0},     {"2026-6-15", 0, 0, 0},      {"2026-06-15x", 0, 0, 0},
        {"", 0, 0, 0},               {" 2026-06-15", 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TodayIs today(c.value);
        int y = -1, m = -1, d = -1, wd = -1;
        int rc = dos_getdate(&y, &m, &d, &wd);
        EXPECT_EQ(rc, c.y ? 0 : -1);
        EXPECT_EQ(dos_todaycheck(), rc);
        EXPECT_EQ(y, c.y);
        EXPECT_EQ(m, c.m);
        EXPECT_EQ(d, c.d);
        // 2Ah answers "invalid data" instead of a date it does not have.
        DOSREGS in{}, out{};
        dos_setax(in, 0x2A, 0);
        EXPECT_EQ(doscall(0x21, &in, &out), c.y ? 0 : 1);
        if (!c.y) {
            EXPECT_EQ(out.ax, DOSERR_BADDATA);
        }
    }
    TodayIs weekday("2026-12-25");  // a Friday
    int wd = -1;
    EXPECT_EQ(dos_getdate(nullptr, nullptr, nullptr, &wd), 0);
    EXPECT_EQ(wd, 5);
}

TEST(DosToday, UnsetMeansTheClock) {
    unsetenv("DOS_TODAY");
    int y = 0;
    EXPECT_EQ(dos_todaycheck(), 0);
    EXPECT_EQ(dos_getdate(&y, nullptr, nullptr, nullptr), 0);
    EXPECT_GE(y, 2024);
}

// Runs fn in a child whose standard output is fd and returns what the
// child wrote to the other end (read from rd) and its exit status.
template <class Fn>
std::string child_output(int wr, int rd, Fn fn, int* status) {
    pid_t pid = fork();
    if (pid == 0) {
        close(rd);
        dup2(wr, STDOUT_FILENO);
        _exit(fn());
    }
    close(wr);
    waitpid(pid, status, 0);
    std::string out;
    char buf[256];
    int fl = fcntl(rd, F_GETFL);
    fcntl(rd, F_SETFL, fl | O_NONBLOCK);
    ssize_t n;
    while ((n = read(rd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(rd);
    return out;
}

// A field as a table might hold it: ESC sequences, a bell, an accented
// letter of code page 437 (0x82 e acute), a tab.
const char kField[] = "A\x1b]0;owned\x07\x1b[2JB\x82\t";

int put_field() {
    std::printf("<");
    dos_putdata(kField, sizeof kField - 1);
    std::printf(">\n");
    return dos_closestdout() == 0 ? 0 : 3;
}

TEST(DosOutput, RecordTextGoesToAPipeAsStored) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int status = 0;
    std::string out = child_output(fds[1], fds[0], put_field, &status);
    EXPECT_EQ(out, std::string("<") + kField + ">\n");
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DosOutput, RecordTextOnATerminalCannotActAsCommands) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    int status = 0;
    std::string out = child_output(slave, master, put_field, &status);
    // Control bytes become '?', 0x82 becomes U+00E9 in UTF-8; the terminal
    // turns the program's own "\n" into "\r\n".
    EXPECT_EQ(out, "<A?]0;owned??[2JB\xc3\xa9?>\r\n");
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DosOutput, AWriteToAClosedPipeIsReportedAtClose) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[0]);  // the reader is gone before anything is written
    int status = 0;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], STDOUT_FILENO);
        dos_startstreams();
        std::printf("lost\n");
        _exit(dos_closestdout() == 0 ? 0 : 3);
    }
    close(fds[1]);
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

}  // namespace
