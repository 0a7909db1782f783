// --help and --version of every program, run as the built programs: either
// is recognised only as the sole argument, prints to standard output and
// ends with status 0, and touches no file; the version line carries the
// package's version. With any further argument the word is an option the
// program does not have; after "--" it is what the program's command line
// always made of it (a prefix, a path, a block count).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/runner.h"
#include "tests/support/tempdir.h"
#include "tests/support/workdir.h"
#include "tools/toolversion.h"

namespace {

namespace fs = std::filesystem;

struct Program {
    const char* name;
    std::string exe;
    const char* synopsis;  // the first line of --help
};

const Program kPrograms[] = {
    {"slotmend", ORV_TOOL_SLOTMEND, "Usage: slotmend data-path [start-date]"},
    {"phonemig", ORV_TOOL_PHONEMIG, "Usage: phonemig data-path"},
    {"remsetup", ORV_TOOL_REMSETUP, "Usage: remsetup floppy-drive system-drive"},
    {"ovlsplit", ORV_TOOL_OVLSPLIT, "Usage: ovlsplit [block-count [any]]"},
    {"tblreset", ORV_TOOL_TBLRESET, "Usage: tblreset [prefix [any]]"},
    {"mksample", ORV_TOOL_MKSAMPLE, "Usage: mksample directory"},
    {"tbldump", ORV_TOOL_TBLDUMP, "Usage: tbldump PATH TABLE [--key N] [--format text|csv|json] [--deleted]"},
    {"tbllock", ORV_TOOL_TBLLOCK, "Usage: tbllock PATH [--unlock] [--clear TABLE]..."},
    {"barshow", ORV_TOOL_BARSHOW, "Usage: barshow PATH [--from DATE] [--days N] [--width N] [--svg FILE]"},
    {"tblcheck", ORV_TOOL_TBLCHECK, "Usage: tblcheck PATH [TABLE...] [--json]"},
    {"tblreindex", ORV_TOOL_TBLREINDEX, "Usage: tblreindex PATH TABLE... [--chain] [--memory KIB]"},
    {"tblsalvage", ORV_TOOL_TBLSALVAGE, "Usage: tblsalvage PATH TABLE --to DIR [--dict FILE] [--date FIELD]..."},
    {"tblload", ORV_TOOL_TBLLOAD, "Usage: tblload PATH TABLE FILE [--format csv|json] [--append | --replace]"},
    {"tblcopy", ORV_TOOL_TBLCOPY, "Usage: tblcopy PATH DEST [--tables A,B...] [--wait SECONDS]"},
};

const Program& program(const std::string& name) {
    for (const Program& p : kPrograms)
        if (name == p.name) return p;
    throw std::invalid_argument(name);
}

std::string firstline(const std::string& out) { return out.substr(0, out.find('\n')); }

// Runs the program with option as its sole argument in a populated
// directory: status 0, nothing on standard error, no file touched.
RunResult run_option(const Program& p, const char* option) {
    TempDir d;
    populate_for_programs(d);
    const auto before = tree_snapshot(d.path());
    RunResult r = run_tool(p.exe, {option}, d.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(tree_snapshot(d.path()), before) << option << " touched a file";
    return r;
}

TEST(HelpVersion, HelpPrintsTheProgramsTextAndTouchesNothing) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        RunResult r = run_option(p, "--help");
        EXPECT_EQ(firstline(r.out), p.synopsis);
        EXPECT_NE(r.out.find("\nExit status: 0 "), std::string::npos) << r.out;
        const std::string see = std::string("See ") + p.name + "(1).\n";
        const bool ends = r.out.size() >= see.size() && r.out.compare(r.out.size() - see.size(), see.size(), see) == 0;
        EXPECT_TRUE(ends) << "help ends with a pointer to the manual";
        // It reads in an 80-column terminal without a line wrapping.
        std::size_t at = 0;
        while (at < r.out.size()) {
            const std::size_t end = r.out.find('\n', at);
            EXPECT_LE(end - at, 80u) << r.out.substr(at, end - at);
            at = end + 1;
        }
    }
}

TEST(HelpVersion, VersionIsOneLineWithThePackagesVersion) {
    for (const Program& p : kPrograms) {
        SCOPED_TRACE(p.name);
        RunResult r = run_option(p, "--version");
        EXPECT_EQ(r.out, std::string(p.name) + " (" + ORV_PACKAGE + ") " + ORV_VERSION + "\n");
    }
}

// Not the sole argument: the word is an option the program does not have,
// a usage error that touches nothing; after "--" it is an operand and means
// what it always meant on that command line. The run's first line and
// status, and for the file tools the files the word names.
TEST(HelpVersion, WithMoreArgumentsTheWordIsRefusedOrAfterDoubleDashKeepsItsMeaning) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        int status;
        const char* first;              // first line of standard output
        std::vector<std::string> made;  // files the run creates
    };
    const Case cases[] = {
        // A prefix: the meeting files and NEWTOCO named after it.
        {"tblreset", {"--help", "x"}, 0, "", {"--HELPMEETINGS", "--HELPATTENDEE", "--HELPMEETNOTE", "--HELPNEWTOCO"}},
        {"tblreset", {"--version", "x", "y"}, 0, "",
         {"--VERSIONMEETINGS", "--VERSIONATTENDEE", "--VERSIONMEETNOTE", "--VERSIONNEWTOCO"}},
        // A block count without digits: 0, so a split that puts every block
        // into VUVEZE.OV2, then the join.
        {"ovlsplit", {"--help", "x"}, 0, "", {}},
        // Paths that lead nowhere.
        {"slotmend", {"--help", "1/1/88"}, 10, "Rebuilding Appointment Bar Graph", {}},
        {"phonemig", {"--version", "x"}, 10, "Updating directory phone numbers for --version", {}},
        // A floppy without pages: the banner's defaults, then no page.
        {"remsetup", {"--help", "C:"}, 1, "", {}},
        // Two arguments are one too many.
        {"mksample", {"--help", "DIR"}, 9, "USAGE: mksample directory", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        TempDir d;
        populate_for_programs(d);
        const auto before = tree_snapshot(d.path());
        const std::vector<std::string> env = {"DOS_TODAY=1988-06-15"};
        RunResult refused = run_tool(program(c.program).exe, c.args, d.path(), "", env);
        EXPECT_EQ(refused.status, 9) << refused.out;
        EXPECT_EQ(refused.err, std::string(c.program) + ": unknown option " + c.args[0] + "\n");
        EXPECT_EQ(tree_snapshot(d.path()), before);
        auto want = before;
        for (const std::string& f : c.made) want[f] = "";
        if (std::string(c.program) == "ovlsplit") {
            want["VUVEZE.OV1"] = want["VUVEZE.OVL"];  // the pieces joined again
            want["VUVEZE.OV2"] = want["VUVEZE.OVL"];
        }
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "--");
        RunResult r = run_tool(program(c.program).exe, args, d.path(), "", env);
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(firstline(r.out), c.first);
        EXPECT_EQ(tree_snapshot(d.path()), want);
    }
}

}  // namespace
