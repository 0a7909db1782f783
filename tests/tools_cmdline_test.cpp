// What every program does the same with its command line and its output,
// run as the built programs: the names of the files a user asks for, the
// refusal of options a program does not have, and a reader that goes away.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/badstdout.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"
#include "tests/support/workdir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kToday = {"DOS_TODAY=2026-03-15"};

// The names in directory dir, sorted.
std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The sample (mksample, then slotmend for DAYBAR.BAR) in tmp/s: made once,
// copied for each case that changes it.
class Sample {
public:
    Sample() {
        EXPECT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {"s"}, dir.path(), "", kToday).status, 0);
        EXPECT_EQ(run_tool(ORV_TOOL_SLOTMEND, {"s"}, dir.path(), "", kToday).status, 0);
    }
    TempDir dir;
};

const Sample& sample() {
    static const Sample s;
    return s;
}

// ---- Names ------------------------------------------------------------------

// A file or directory the user names as an output is made with the name as
// typed (a drive letter still mapped); what a program makes of its own, in
// the product's directories, gets the upper-case names DOS gives.
TEST(Names, OutputsTheUserNamesKeepTheirNames) {
    struct Case {
        const char* what;
        std::string exe;
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* made;  // the host path expected, relative to the run's directory
        const char* notmade;
    };
    const std::string s = sample().dir.file("s");
    const Case cases[] = {
        {"mksample's directory", ORV_TOOL_MKSAMPLE, {"s"}, kToday, "s/OCCUR", "S"},
        {"every directory mksample makes on the way", ORV_TOOL_MKSAMPLE, {"new/Sub"}, kToday, "new/Sub/FLOPPY", "NEW"},
        {"the SQLite database", ORV_TOOL_TBLDUMP, {s, "--sqlite", "s.db"}, {}, "s.db", "S.DB"},
        {"the SQLite database on a drive", ORV_TOOL_TBLDUMP, {s, "--sqlite", "D:\\Out\\Mine.db"}, {"DOS_DRIVE_D=."},
         "Out/Mine.db", "Out/MINE.DB"},
        {"the SVG picture", ORV_TOOL_BARSHOW, {s, "--svg", "bar.svg"}, {}, "bar.svg", "BAR.SVG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        d.mkdir("Out");
        RunResult r = run_tool(c.exe, c.args, d.path(), "", c.env);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(d.exists(c.made)) << ::testing::PrintToString(names_in(d.path()));
        EXPECT_FALSE(d.exists(c.notmade));
    }
}

// Finding a name stays case-blind: an output that is there in another case
// is the one written (or refused), never a second file beside it.
TEST(Names, AnOutputOfAnotherCaseIsTheSameFile) {
    TempDir d;
    d.write("Bar.Svg", "old picture");
    RunResult r = run_tool(ORV_TOOL_BARSHOW, {sample().dir.file("s"), "--svg", "BAR.SVG"}, d.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(names_in(d.path()), std::vector<std::string>{"Bar.Svg"});
    EXPECT_EQ(d.read("Bar.Svg").at(0), '<');
    d.write("Old.Db", "rows");
    r = run_tool(ORV_TOOL_TBLDUMP, {sample().dir.file("s"), "--sqlite", "OLD.DB"}, d.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(names_in(d.path()), (std::vector<std::string>{"Bar.Svg", "Old.Db"}));
}

// ---- Options ------------------------------------------------------------------

struct Program {
    const char* name;
    std::string exe;
    int usage;  // the program's usage status
};

const Program kPrograms[] = {
    {"slotmend", ORV_TOOL_SLOTMEND, 9},  {"phonemig", ORV_TOOL_PHONEMIG, 9}, {"remsetup", ORV_TOOL_REMSETUP, 9},
    {"ovlsplit", ORV_TOOL_OVLSPLIT, 9},  {"tblreset", ORV_TOOL_TBLRESET, 9}, {"mksample", ORV_TOOL_MKSAMPLE, 9},
    {"tbldump", ORV_TOOL_TBLDUMP, 2},    {"tbllock", ORV_TOOL_TBLLOCK, 2},   {"barshow", ORV_TOOL_BARSHOW, 2},
    {"tblcheck", ORV_TOOL_TBLCHECK, 2},  {"tblreindex", ORV_TOOL_TBLREINDEX, 2}, {"tblsalvage", ORV_TOOL_TBLSALVAGE, 2},
    {"tblload", ORV_TOOL_TBLLOAD, 2},    {"tblcopy", ORV_TOOL_TBLCOPY, 2},
};

// An argument that begins with '-' and is none of the program's options is
// a usage error: the usage text, the usage status, no file touched, whether
// it comes first, after an operand or in place of a value-less option.
TEST(Options, AnUnknownOptionIsAUsageErrorAndTouchesNothing) {
    const std::vector<std::vector<std::string>> lines = {{"--bogus"}, {"DATA", "-x"}, {"-h", "DATA"}, {"--help", "x"}};
    for (const Program& p : kPrograms) {
        for (const std::vector<std::string>& args : lines) {
            SCOPED_TRACE(std::string(p.name) + " " + args[0]);
            TempDir d;
            populate_for_programs(d);
            const auto before = tree_snapshot(d.path());
            RunResult r = run_tool(p.exe, args, d.path(), "", kToday);
            EXPECT_EQ(r.status, p.usage) << r.out << r.err;
            const std::string& bad = args[0][0] == '-' ? args[0] : args[1];
            EXPECT_NE(r.err.find(std::string(p.name) + ": unknown option " + bad + "\n"), std::string::npos) << r.err;
            std::string text = r.out + r.err;
            for (char& ch : text) ch = char(std::tolower(static_cast<unsigned char>(ch)));
            EXPECT_NE(text.find("usage"), std::string::npos) << "the usage text";
            EXPECT_EQ(tree_snapshot(d.path()), before);
        }
    }
}

// -h alone is --help.
TEST(Options, DashHAloneIsHelp) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        TempDir d;
        RunResult h = run_tool(p.exe, {"-h"}, d.path());
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out, run_tool(p.exe, {"--help"}, d.path()).out);
        EXPECT_NE(h.out.find("Usage: "), std::string::npos);
    }
}

// After "--" an argument that begins with '-' is an operand: a path, a
// prefix, a count, used as the program uses any other.
TEST(Options, DoubleDashEndsTheOptions) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        const char* made;  // a file the run makes, "" for none
    };
    const Case cases[] = {
        {"slotmend", {"--", "-d"}, 10, ""},              // no OCCUR in the directory -d
        {"phonemig", {"--", "-d"}, 10, ""},              // no DIRECTRY there
        {"remsetup", {"--", "-f", "C:"}, 1, ""},         // no pages on the floppy -f
        {"ovlsplit", {"--", "-3"}, 0, "VUVEZE.OV2"},     // a negative count: all into the second piece
        {"tblreset", {"--", "-p"}, 0, "-PMAILTOCO"},     // the prefix -p
        {"mksample", {"--", "-s"}, 0, "-s/OCCUR"},
        {"tbldump", {"--", "-d", "T"}, 3, ""},
        {"tbllock", {"--", "-d"}, 3, ""},
        {"barshow", {"--", "-d"}, 3, ""},
        {"tblcheck", {"--", "-d"}, 2, ""},
        {"tblreindex", {"--", "-d", "T"}, 3, ""},
        {"tblsalvage", {"--to", "out", "--", "-d", "T"}, 2, ""},  // no table T in -d
        {"tblload", {"--", "-d", "T", "-f"}, 3, ""},                // no table T in -d
        {"tblcopy", {"--", "-d", "-copy"}, 3, ""},                  // no directory -d
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.program);
        const Program* p = nullptr;
        for (const Program& q : kPrograms)
            if (std::string(q.name) == c.program) p = &q;
        ASSERT_NE(p, nullptr);
        TempDir d;
        populate_for_programs(d);
        RunResult r = run_tool(p->exe, c.args, d.path(), "", kToday);
        EXPECT_EQ(r.status, c.status) << r.out << r.err;
        EXPECT_EQ(r.err.find("unknown option"), std::string::npos) << r.err;
        if (*c.made) {
            EXPECT_TRUE(d.exists(c.made)) << ::testing::PrintToString(names_in(d.path()));
        }
    }
}

// ---- Output that goes nowhere ----------------------------------------------------

// Runs exe with standard output on the file at path (opened for writing).
RunResult run_into(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& path) {
    RunResult r;
    const int out = open(path.c_str(), O_WRONLY);
    char name[] = "/tmp/orvcmd-XXXXXX";
    const int err = mkstemp(name);
    if (out < 0 || err < 0) return r;
    unlink(name);
    std::vector<std::string> env = merged_env({});
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(err, 2);
        exec_tool(exe, args, cwd, env);
    }
    close(out);
    int st = 0;
    waitpid(pid, &st, 0);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    lseek(err, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(err, buf, sizeof buf)) > 0) r.err.append(buf, std::size_t(n));
    close(err);
    return r;
}

struct Reader {
    const char* what;
    std::string exe;
    std::vector<std::string> args;
};

std::vector<Reader> readers() {
    const std::string s = sample().dir.file("s");
    return {
        {"tbldump in data order", ORV_TOOL_TBLDUMP, {s, "OCCUR"}},
        {"tbldump by an index, as CSV", ORV_TOOL_TBLDUMP, {s, "OCCUR", "--key", "0", "--format", "csv"}},
        {"tbldump's slots", ORV_TOOL_TBLDUMP, {s, "OCCUR", "--slots"}},
        {"tbldump's pages", ORV_TOOL_TBLDUMP, {s, "DIRECTRY", "--pages"}},
        {"tbllock", ORV_TOOL_TBLLOCK, {s}},
        {"barshow", ORV_TOOL_BARSHOW, {s}},
        {"tblcheck", ORV_TOOL_TBLCHECK, {s}},
    };
}

// A pipe closed before the program starts (its output into `head`, which
// has finished): a program that only reads stops and ends as one ended by
// SIGPIPE, 141, without a word.
TEST(ClosedPipe, AReaderEndsWith141AndSaysNothing) {
    for (const Reader& c : readers()) {
        SCOPED_TRACE(c.what);
        TempDir d;
        RunResult r = run_tool_badstdout(c.exe, c.args, d.path(), BadStdout::reader_gone);
        EXPECT_EQ(r.status, 141);
        EXPECT_EQ(r.err, "");
    }
}

// ... and stops at once, not at the end of its work: a read failure armed
// half-way through the slots of OCCUR is never reached (one read a slot).
TEST(ClosedPipe, AReaderStopsAtOnce) {
    TempDir d;
    const std::string s = sample().dir.file("s");
    const auto slots = fs::file_size(s + "/OCCUR") / 94;
    ASSERT_GT(slots, 200u);
    const std::string fault = "DOS_FAULT=read:" + std::to_string(slots / 2);
    RunResult whole = run_tool(ORV_TESTTOOL_TBLDUMP, {s, "OCCUR", "--slots"}, d.path(), "", {fault});
    ASSERT_EQ(whole.status, 3) << "the fault falls inside a whole run";
    RunResult r = run_tool_badstdout(ORV_TESTTOOL_TBLDUMP, {s, "OCCUR", "--slots"}, d.path(), BadStdout::reader_gone,
                                     "", {fault});
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, "DOS_FAULT: not reached\n");
}

// A program that changes files finishes its change first, then ends the
// same way: tblreindex puts the new index in place.
TEST(ClosedPipe, AChangerFinishesItsChangeThenEndsWith141) {
    TempDir d;
    fs::copy(sample().dir.file("s"), d.file("s"), fs::copy_options::recursive);
    fs::remove(d.file("s/OCCUR.I"));
    RunResult r = run_tool_badstdout(ORV_TOOL_TBLREINDEX, {"s", "OCCUR"}, d.path(), BadStdout::reader_gone);
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(run_tool(ORV_TOOL_TBLCHECK, {"s", "OCCUR"}, d.path()).status, 0);
}

// Any other write error (here a full disk) is one: the message and status 7.
TEST(FullDisk, OutputThatCannotBeWrittenEndsWith7AndSaysSo) {
    for (const Reader& c : readers()) {
        SCOPED_TRACE(c.what);
        TempDir d;
        RunResult r = run_into(c.exe, c.args, d.path(), "/dev/full");
        EXPECT_EQ(r.status, 7);
        const std::string tool = fs::path(c.exe).filename().string();
        EXPECT_EQ(r.err, tool + ": standard output: write error\n");
    }
}

// ---- Progress on long work -------------------------------------------------------

// A run with standard error (and standard input) on a terminal, standard
// output on it too or into a pipe: what reached the terminal, what the pipe
// got, and the status.
struct PtyRun {
    int status = -1;
    std::string tty, out;
};

PtyRun run_on_pty(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                  bool stdout_to_pipe) {
    PtyRun r;
    int p[2] = {-1, -1};
    if (stdout_to_pipe && pipe(p) != 0) return r;
    struct winsize ws = {24, 80, 0, 0};
    std::vector<std::string> env = merged_env({});
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid == 0) {
        if (stdout_to_pipe) {
            dup2(p[1], 1);
            close(p[0]);
            close(p[1]);
        }
        exec_tool(exe, args, cwd, env);
    }
    if (stdout_to_pipe) close(p[1]);
    char buf[4096];
    for (bool tty = true, out = stdout_to_pipe; tty || out;) {
        pollfd fds[2] = {{master, POLLIN, 0}, {out ? p[0] : -1, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) break;
        if (fds[0].revents) {
            const ssize_t n = read(master, buf, sizeof buf);
            if (n > 0) r.tty.append(buf, std::size_t(n));
            else tty = false;  // EIO once the child has gone
        }
        if (out && fds[1].revents) {
            const ssize_t n = read(p[0], buf, sizeof buf);
            if (n > 0) r.out.append(buf, std::size_t(n));
            else out = false;
        }
    }
    int st = 0;
    waitpid(pid, &st, 0);
    close(master);
    if (stdout_to_pipe) close(p[0]);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// Every progress line ("\r" ... "records" ESC [K) is followed by another one
// or by the erase ("\r" ESC [K) before anything else reaches the terminal,
// the last one too; what is left without them is returned (the terminal's
// CR LF line ends as LF).
std::string without_progress(const std::string& tty, const std::string& tool, int& lines) {
    const std::string erase = "\r\x1b[K", tail = " records\x1b[K";
    std::string rest;
    lines = 0;
    for (std::size_t i = 0; i < tty.size();) {
        if (tty.compare(i, 1 + tool.size() + 2, "\r" + tool + ": ") == 0) {
            const std::size_t end = tty.find(tail, i);
            EXPECT_NE(end, std::string::npos) << tty.substr(i);
            if (end == std::string::npos) break;
            ++lines;
            i = end + tail.size();
            EXPECT_EQ(tty[i], '\r') << "a progress line left on the screen: " << tty.substr(i, 40);
        } else if (tty.compare(i, erase.size(), erase) == 0) {
            i += erase.size();
        } else if (tty.compare(i, 2, "\r\n") == 0) {
            rest += '\n';
            i += 2;
        } else {
            rest += tty[i++];
        }
    }
    return rest;
}

// On a terminal, a progress line of records done of the total, erased at the
// end and before each report line; into a file or pipe nothing of it.
TEST(Progress, ALineOnTheTerminalErasedAtTheEndNothingWhenRedirected) {
    const std::string s = sample().dir.file("s");
    TempDir d;
    int lines = 0;
    // The export, into a database: only the line reaches the terminal.
    PtyRun x = run_on_pty(ORV_TOOL_TBLDUMP, {s, "--sqlite", "s.db"}, d.path(), false);
    EXPECT_EQ(x.status, 0);
    EXPECT_EQ(without_progress(x.tty, "tbldump", lines), "");
    EXPECT_GE(lines, 1);
    EXPECT_NE(x.tty.find("\rtbldump: ATTENDEE: 1 of "), std::string::npos) << x.tty;  // at once, then ten a second at most
    // A dump into a pipe: the records there exactly as without a terminal.
    PtyRun csv = run_on_pty(ORV_TOOL_TBLDUMP, {s, "OCCUR", "--format", "csv"}, d.path(), true);
    EXPECT_EQ(csv.status, 0);
    EXPECT_EQ(csv.out, run_tool(ORV_TOOL_TBLDUMP, {s, "OCCUR", "--format", "csv"}, d.path()).out);
    EXPECT_EQ(without_progress(csv.tty, "tbldump", lines), "");
    EXPECT_GE(lines, 1);
    // The check and the rebuild print their reports on the same terminal.
    const RunResult plain = run_tool(ORV_TOOL_TBLCHECK, {s}, d.path());
    PtyRun check = run_on_pty(ORV_TOOL_TBLCHECK, {s}, d.path(), false);
    EXPECT_EQ(check.status, plain.status);
    EXPECT_EQ(without_progress(check.tty, "tblcheck", lines), plain.out);
    EXPECT_GE(lines, 1);
    EXPECT_EQ(plain.err, "");
    fs::copy(s, d.file("c"), fs::copy_options::recursive);
    PtyRun rebuild = run_on_pty(ORV_TOOL_TBLREINDEX, {"c", "OCCUR"}, d.path(), false);
    EXPECT_EQ(rebuild.status, 0);
    const std::string report = without_progress(rebuild.tty, "tblreindex", lines);
    EXPECT_EQ(report.rfind("OCCUR: key 0: ", 0), 0u) << report;
    EXPECT_GE(lines, 1);
    const RunResult again = run_tool(ORV_TOOL_TBLREINDEX, {"c", "OCCUR"}, d.path());
    EXPECT_EQ(again.err, "");
    EXPECT_EQ(again.out, report);
}

}  // namespace
