// scripts/demo.sh, the README's first command, run on the programs of this
// build (ORV_DEMO_BIN: no build of its own) and a scratch sample
// (ORV_DEMO_DATA), on a fixed day: it runs to its end and shows every
// program at work.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

struct Demo {
    TempDir dir;
    RunResult run;
    Demo() {
        const std::string bin = fs::path(ORV_TOOL_MKSAMPLE).parent_path().string();
        run = run_tool("/bin/bash", {ORV_SOURCE_DIR "/scripts/demo.sh"}, dir.path(), "",
                       {"ORV_DEMO_BIN=" + bin, "ORV_DEMO_DATA=" + dir.file("SAMPLE"), "DOS_TODAY=2026-03-15"});
    }
};

const Demo& demo() {
    static const Demo d;
    return d;
}

// The part of the output under the heading of program's run.
std::string section(const std::string& program) {
    const std::string& out = demo().run.out;
    const std::size_t at = out.find("\n== " + program + " ");
    if (at == std::string::npos) return "";
    const std::size_t end = out.find("\n== ", at + 1);
    return out.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

TEST(DemoTest, ShowsEveryProgramOnTheSample) {
    const RunResult& r = demo().run;
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    for (const char* p : {"mksample", "slotmend", "phonemig", "remsetup", "ovlsplit", "tblreset", "tblcheck",
                          "tbldump", "tbllock", "barshow"})
        EXPECT_NE(section(p), "") << p << " is not shown";
    EXPECT_NE(section("slotmend").find("DAYBAR.BAR is 33308 bytes"), std::string::npos);
    EXPECT_NE(section("phonemig").find("entries moved into NEWDIR"), std::string::npos);
    EXPECT_NE(section("remsetup").find("status 0"), std::string::npos);
    EXPECT_NE(section("ovlsplit").find("the joined VUVEZE.OV1 equals VUVEZE.OVL"), std::string::npos);
    EXPECT_NE(section("tblreset").find("status 0"), std::string::npos);
    // A few CSV rows of the calendar in date order, dates and times readable.
    const std::string csv = section("tbldump");
    EXPECT_NE(csv.find("\nrecord,draw,private,date,start,seq,end,desc,code,filler\n"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",2026-01-01,00:00:00,"), std::string::npos) << csv;
    // A week of the bar graph from the day the sample was made, in 80 columns.
    const std::string bar = section("barshow");
    EXPECT_NE(bar.find("\n2026-03-15 Sun "), std::string::npos) << bar;
    EXPECT_NE(bar.find("\n2026-03-21 Sat "), std::string::npos) << bar;
    for (std::size_t at = bar.find("\n2026-03-"); at != std::string::npos; at = bar.find("\n2026-03-", at + 1))
        EXPECT_LE(bar.find('\n', at + 1) - at - 1, 80u);
    EXPECT_NE(section("tbllock").find("ORVELLO.LOK: 3 tables, use count 0"), std::string::npos);
}

// tblcheck after tblreset: every table the reset emptied is sound (its
// index emptied with its data file), so the check ends 0.
TEST(DemoTest, TblcheckPassesAfterTblreset) {
    ASSERT_EQ(demo().run.status, 0) << demo().run.err;
    const std::string check = section("tblcheck");
    EXPECT_NE(check.find("status 0 (0: everything sound)"), std::string::npos) << check;
}

}  // namespace
