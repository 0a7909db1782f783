// Robustness of ovlsplit as a whole run: the split, the split followed by
// the join, and the join alone, each ended at every host call in turn
// (DOS_FAULT=kind:n for n = 1, 2, ... until the run no longer reaches the
// n-th call), by a kill of the process (kill: what it wrote stays) or by the
// system going down (crash: every file back as it was at its last flush).
//
// Always VUVEZE.OVL is untouched, and each piece holds what it held before
// the run or the start of what a whole run makes of it, byte for byte. A
// split cut short is done again by running it again. A run that ended with
// status 0 has its pieces on the disk whole, even when the system goes down
// as it ends (crash:exit).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Files = std::map<std::string, Bytes>;

const std::string kExe = ORV_TESTTOOL_OVLSPLIT;  // the build that reads DOS_FAULT
const std::string kNotReached = "DOS_FAULT: not reached\n";
constexpr int kMaxN = 1000;  // far beyond any run here: a guard against a sweep that never ends
constexpr int kKilled = 128 + 9;

const char* const kNames[] = {"VUVEZE.OVL", "VUVEZE.OV1", "VUVEZE.OV2"};

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 1024 + seed) & 0xFF);
    return b;
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The overlay file and pieces left by an earlier run, which the split
// replaces and the join appends to.
const Files kBefore = {
    {"VUVEZE.OVL", pattern(5000, 1)},
    {"VUVEZE.OV1", pattern(700, 2)},
    {"VUVEZE.OV2", pattern(300, 3)},
};

// What a whole run of args makes of kBefore.
Files finished(const std::vector<std::string>& args) {
    Files f = kBefore;
    const Bytes& ovl = kBefore.at("VUVEZE.OVL");
    if (!args.empty()) {
        f["VUVEZE.OV1"] = Bytes(ovl.begin(), ovl.begin() + 3072);
        f["VUVEZE.OV2"] = Bytes(ovl.begin() + 3072, ovl.end());
    }
    if (args.size() != 1) f["VUVEZE.OV1"] = concat(f["VUVEZE.OV1"], f["VUVEZE.OV2"]);
    return f;
}

bool starts(const Bytes& whole, const Bytes& part) {
    return part.size() <= whole.size() && std::equal(part.begin(), part.end(), whole.begin());
}

Files files_of(const TempDir& d) {
    Files f;
    for (const char* n : kNames)
        if (d.exists(n)) f[n] = d.read(n);
    return f;
}

// The names of the files in which a and b differ, or "" when none do.
std::string differing(const Files& a, const Files& b) {
    std::string d;
    for (const char* n : kNames)
        if (a.count(n) != b.count(n) || (a.count(n) && a.at(n) != b.at(n))) d += std::string(" ") + n;
    return d;
}

void make(const TempDir& d) {
    for (const auto& [name, bytes] : kBefore) d.write(name, bytes);
}

RunResult run(const TempDir& d, const std::vector<std::string>& args, const std::string& fault) {
    return run_tool(kExe, args, d.path(), "", fault.empty() ? std::vector<std::string>{} : std::vector<std::string>{"DOS_FAULT=" + fault});
}

// The command line ("3": split, "3 x": split and join, none: join) and the
// end ("kill" or "crash").
using EndRun = std::tuple<std::vector<std::string>, const char*>;

class OvlsplitEnds : public ::testing::TestWithParam<EndRun> {};

TEST_P(OvlsplitEnds, AnEndAtAnyHostCallLeavesEachPieceAsItWasOrBegun) {
    const auto& [args, end] = GetParam();
    const Files whole = finished(args);
    int ends = 0, kept = 0;
    int n = 1;
    for (; n <= kMaxN; ++n) {
        const std::string fault = std::string(end) + ":" + std::to_string(n);
        SCOPED_TRACE(fault);
        TempDir d;
        make(d);
        RunResult r = run(d, args, fault);
        if (r.err == kNotReached) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(differing(files_of(d), whole), "");
            break;
        }
        ++ends;
        ASSERT_EQ(r.status, kKilled);
        const Files now = files_of(d);
        EXPECT_TRUE(now.at("VUVEZE.OVL") == kBefore.at("VUVEZE.OVL")) << "VUVEZE.OVL was changed";
        bool all_kept = true;
        for (const char* name : {"VUVEZE.OV1", "VUVEZE.OV2"}) {
            ASSERT_TRUE(now.count(name)) << name;
            const bool as_before = now.at(name) == kBefore.at(name);
            all_kept = all_kept && as_before;
            EXPECT_TRUE(as_before || starts(whole.at(name), now.at(name))) << name << " holds bytes of neither";
        }
        kept += all_kept ? 1 : 0;
        // A split is made again from the overlay file, whatever the pieces hold.
        if (args.size() == 1) {
            RunResult again = run(d, args, "");
            EXPECT_EQ(again.status, 0);
            EXPECT_EQ(differing(files_of(d), whole), "");
        }
    }
    EXPECT_LE(n, kMaxN);
    EXPECT_GT(ends, 0);
    std::printf("[ sweep    ] ovlsplit %s, %s: %d points, %d with both pieces as before\n",
                args.empty() ? "(join)" : (args[0] + (args.size() > 1 ? " " + args[1] : "")).c_str(), end, ends, kept);
}

INSTANTIATE_TEST_SUITE_P(Runs, OvlsplitEnds,
                         ::testing::Combine(::testing::Values(std::vector<std::string>{"3"},
                                                              std::vector<std::string>{"3", "x"},
                                                              std::vector<std::string>{}),
                                            ::testing::Values("kill", "crash")),
                         [](const ::testing::TestParamInfo<EndRun>& info) {
                             const auto& args = std::get<0>(info.param);
                             std::string run = args.empty() ? "Join" : args.size() == 1 ? "Split" : "SplitAndJoin";
                             return run + (std::get<1>(info.param)[0] == 'k' ? "Kill" : "Crash");
                         });

// What a run that ended 0 made is on the disk whole when the system goes
// down right after it.
TEST(OvlsplitCrashAtExit, ACompleteRunIsOnTheDiskWhole) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"3"}, std::vector<std::string>{"3", "x"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(args.size());
        TempDir d;
        make(d);
        RunResult r = run(d, args, "crash:exit");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(differing(files_of(d), finished(args)), "");
    }
}

}  // namespace
