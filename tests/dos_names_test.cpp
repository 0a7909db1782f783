// DOS names as strings (case folding, case-blind comparison, device names,
// the bounded join), DOS text read character by character, and
// termination requests recorded instead of ending the process.
#include <csignal>
#include <cstring>
#include <string>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "tests/support/tempdir.h"

namespace {

TEST(DosNames, CaseIsAsciiOnly) {
    EXPECT_EQ(dos_upper('a'), 'A');
    EXPECT_EQ(dos_upper('z'), 'Z');
    EXPECT_EQ(dos_upper('A'), 'A');
    EXPECT_EQ(dos_upper('\x82'), '\x82');  // a code page letter has no case here
    EXPECT_TRUE(dos_samename("occur", "OCCUR"));
    EXPECT_TRUE(dos_samename("Daybar.Bar", "DAYBAR.BAR"));
    EXPECT_TRUE(dos_samename("", ""));
    EXPECT_FALSE(dos_samename("OCCUR", "OCCURS"));
    EXPECT_FALSE(dos_samename("OCC", "OCCUR"));
    EXPECT_FALSE(dos_samename("\x82", "\x90"));  // e acute and E acute differ on DOS too
}

TEST(DosNames, DeviceNamesWithAndWithoutExtension) {
    for (const char* d : {"CON", "con", "Prn", "AUX", "NUL", "nul.txt", "CLOCK$", "COM1", "com9", "LPT1",
                          "lpt9.dat"})
        EXPECT_TRUE(dos_isdevice(d)) << d;
    for (const char* d : {"", "CONS", "CO", "COM", "COM0", "COM10", "LPT", "NULL", "ACME", "CLOCK", ".CON",
                          "LONGERTHANANY"})
        EXPECT_FALSE(dos_isdevice(d)) << d;
}

TEST(DosNames, JoinIsBoundedAndNeverCuts) {
    char out[13];
    EXPECT_TRUE(dos_join(out, sizeof out, "DATA\\", "OCCUR", ".I"));
    EXPECT_STREQ(out, "DATA\\OCCUR.I");
    EXPECT_FALSE(dos_join(out, sizeof out, "DATA\\", "OCCUR", ".ORV"));  // 15 bytes with the terminator
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(dos_join(out, sizeof out, "", "ABCDEFGHIJKL"));  // exactly fits
    EXPECT_STREQ(out, "ABCDEFGHIJKL");
    std::strcpy(out, "DIR\\");
    EXPECT_TRUE(dos_join(out, sizeof out, out, "NAME"));  // the first part may be out itself
    EXPECT_STREQ(out, "DIR\\NAME");
    EXPECT_FALSE(dos_join(out, 0, "", ""));
}

// All characters of a text, as dos_textchar gives them.
std::string text_of(int h) {
    DOSTEXT t;
    dos_textinit(&t, h);
    std::string s;
    for (int c; (c = dos_textchar(&t)) >= 0;) s += static_cast<char>(c);
    return s;
}

TEST(DosText, CrLfReadsAsLfAndCtrlZEnds) {
    TempDir tmp;
    ChDir cd(tmp.path());
    struct Case {
        std::string bytes, text;
    };
    std::string big(1500, 'x');  // spans three blocks, with a CR LF across a block edge
    big[511] = '\r';
    big[512] = '\n';
    std::string bigtext = big.substr(0, 511) + "\n" + big.substr(513);
    const Case cases[] = {
        {"one\r\ntwo\r\n", "one\ntwo\n"}, {"a\rb\n", "a\rb\n"},  {"end\r", "end\r"},
        {"stop\x1arest", "stop"},         {"\x1a", ""},          {"", ""},
        {"lf\nonly", "lf\nonly"},         {"\r\r\n", "\r\n"},    {big, bigtext},
    };
    for (const Case& c : cases) {
        tmp.write("T.TXT", c.bytes);
        int h = dos_open("t.txt", DOS_O_RDONLY);
        ASSERT_GE(h, 0);
        EXPECT_EQ(text_of(h), c.text);
        dos_close(h);
    }
}

TEST(DosStop, RequestsAreRecordedNotFatal) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (dos_stopsignal() != 0) _exit(1);
        dos_catchstop();
        raise(SIGTERM);
        raise(SIGINT);  // a second request does not replace the first, nor end the process
        _exit(dos_stopsignal() == SIGTERM ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DosStop, IgnoredAtStartStaysIgnored) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        std::signal(SIGHUP, SIG_IGN);  // as under nohup
        dos_catchstop();
        raise(SIGHUP);
        _exit(dos_stopsignal() == 0 ? 0 : 2);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(DosTime, SecondsOfTheHostClock) { EXPECT_GT(dos_time(), int64_t{1'700'000'000}); }

}  // namespace
