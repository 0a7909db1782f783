// What every program does the same with its command line and its output,
// run as the built programs: the names of the files a user asks for, the
// refusal of options a program does not have, and a reader that goes away.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "tests/support/badstdout.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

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

}  // namespace
