// The sample data directory end to end, as scripts/demo.sh uses it: mksample
// writes it (the same bytes every time for the same day), its indexes are
// sound, and slotmend and phonemig run on it with status 0, giving a whole
// DAYBAR.BAR and a NEWDIR of as many entries as DIRECTRY.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "formats/index.h"
#include "tests/support/badstdout.h"
#include "tests/support/runner.h"
#include "tests/support/tablecheck.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kToday = {"DOS_TODAY=2027-03-10"};

// Entries of key 0, after checking the table's files (indexes against
// records included) and that the engine opens it.
std::size_t entries(const std::string& base) {
    EXPECT_EQ(check_report(base), "") << base;
    DTAB* t = dopen(base.c_str(), "r");
    EXPECT_NE(t, nullptr) << base << ": " << derror();
    if (t == nullptr) return 0;
    EXPECT_EQ(dclose(t), 1);
    EXPECT_EQ(derror(), 0);
    return btentries(base, 0).size();
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

TEST(Sample, ToolsRunOnTheSampleDirectory) {
    TempDir tmp;
    const std::string data = tmp.file("DATA");
    RunResult made = run_tool(ORV_TOOL_MKSAMPLE, {data}, tmp.path(), "", kToday);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    const std::vector<std::string> files = {"DIRECTRY", "DIRECTRY.D", "DIRECTRY.I", "NEWDIR.D",
                                            "OCCUR",    "OCCUR.D",    "OCCUR.I",    "ORVELLO.LOK"};
    ASSERT_EQ(names(data), files);

    // A second run writes the same bytes.
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("AGAIN")}, tmp.path(), "", kToday).status, 0);
    for (const std::string& f : files) EXPECT_EQ(tmp.read("DATA/" + f), tmp.read("AGAIN/" + f)) << f;

    std::size_t occurs = entries(data + "/OCCUR");
    std::size_t people = entries(data + "/DIRECTRY");
    EXPECT_GT(occurs, 300u);
    EXPECT_GT(people, 200u);

    RunResult bar = run_tool(ORV_TOOL_SLOTMEND, {data}, tmp.path(), "", kToday);
    EXPECT_EQ(bar.status, 0) << bar.out;
    std::vector<uint8_t> daybar = tmp.read("DATA/DAYBAR.BAR");
    ASSERT_EQ(daybar.size(), 33308u);
    std::set<char> codes;  // day codes of the window's days, 1 February 2027 to 31 March 2028
    for (int k = 0; k <= 424; ++k) codes.insert(static_cast<char>(daybar[8 + 74 * k]));
    EXPECT_EQ(codes, (std::set<char>{' ', 't', 'h', 'o', '*'}));

    std::vector<uint8_t> lock = tmp.read("DATA/ORVELLO.LOK");
    RunResult mig = run_tool(ORV_TOOL_PHONEMIG, {data}, tmp.path());
    EXPECT_EQ(mig.status, 0) << mig.out;
    EXPECT_EQ(static_cast<std::size_t>(std::count(mig.out.begin(), mig.out.end(), '\n')), people + 1);
    EXPECT_EQ(entries(data + "/NEWDIR"), people);
    EXPECT_EQ(tmp.read("DATA/ORVELLO.LOK"), lock);  // registrations withdrawn
}

// A DOS_TODAY that names no real day is refused before anything is written.
TEST(Sample, ADosTodayThatIsNoDayIsRefused) {
    for (const std::string v : {"garbage", "2026-13-01", "2026-02-30", ""}) {
        SCOPED_TRACE(v);
        TempDir tmp;
        RunResult r = run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", {"DOS_TODAY=" + v});
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.out, "DOS_TODAY is not a valid date (YYYY-MM-DD): " + v + "\n");
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(tmp.exists("DATA"));
    }
}

// A directory that cannot be made (a file stands in its way) is reported,
// with status 1, and nothing is written.
TEST(Sample, ADirectoryThatCannotBeMadeIsReported) {
    TempDir tmp;
    tmp.write("FILE", std::string("not a directory"));
    RunResult r = run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("FILE/DATA")}, tmp.path(), "", kToday);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("mksample: cannot write " + tmp.file("FILE/DATA") + " (DOS error ", 0), 0u) << r.err;
    EXPECT_TRUE(fs::is_regular_file(tmp.file("FILE")));
}

// A reader of the summary that goes away does not stop the writing; the
// lost output is reported at the end.
TEST(Sample, AReaderThatGoesAwayIsReportedAfterTheWork) {
    TempDir tmp;
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("WANT")}, tmp.path(), "", kToday).status, 0);
    RunResult r = run_tool_badstdout(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), BadStdout::reader_gone, "", kToday);
    EXPECT_EQ(r.status, 7);
    EXPECT_EQ(r.err, "mksample: standard output: write error\n");
    ASSERT_EQ(names(tmp.file("DATA")), names(tmp.file("WANT")));
    for (const std::string& f : names(tmp.file("WANT"))) EXPECT_EQ(tmp.read("DATA/" + f), tmp.read("WANT/" + f)) << f;
}

}  // namespace
