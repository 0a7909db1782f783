// Robustness of slotmend as a whole run: the built program is run on one
// data directory again and again, each time with the DOS layer's fault
// switch (DOS_FAULT=kind:n) set to the next n, from 1 until the run no
// longer reaches the n-th call of that kind.
//
// - Failed calls (read, write, short write, open): every run either ends
//   exactly like a run without faults (the fault fell on a call whose
//   failure is harmless, such as looking for the optional field list) or
//   prints one failure message and ends with that failure's status.
// - Each of those runs again with the system going down as the run ends
//   (crash:exit): every file back as it was at its last flush, renames into
//   a directory not flushed since undone. What a run reported must hold on
//   the disk: a complete run's new DAYBAR.BAR, a failed copy's whole work
//   copy.
// - Ends at any host call: the process killed there (kill: SIGKILL just
//   before the n-th host call of any kind; what it wrote stays), or the
//   system going down there (crash: unflushed writes lost as above).
//
// Always, DAYBAR.BAR in the data directory is either the old file byte for
// byte or the complete new one, never cut short or missing; and where a run
// leaves something behind (a work copy, a temporary DAYBAR.$$$), a run
// without faults afterwards puts everything right.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "tablayer/tablayer.h"
#include "tests/support/entrycheck.h"
#include "tests/support/occur.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

const std::string kExe = ORV_TESTTOOL_SLOTMEND;  // the build that reads DOS_FAULT
const std::string kToday = "DOS_TODAY=1988-06-15";
const std::string kNotReached = "DOS_FAULT: not reached\n";
constexpr int kMaxN = 5000;  // far beyond any run here: a guard against a sweep that never ends

constexpr int32_t HM(int h, int m) { return h * 3600 + m * 60; }
int32_t dn(int y, int m, int d) { return datetodn(PDATE{uint8_t(y), uint8_t(m), uint8_t(d), ' '}); }

// Every run writes through to the disk three times (what makes the copy
// safe against a power cut, which the crash runs here simulate by putting
// back what was not written through); on a busy disk the real write-through
// costs more than all the rest. Unless TMPDIR says where to work,
// the runs go to a memory file system where there is one.
const bool kScratch = [] {
    if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    return true;
}();

const std::vector<uint8_t> kOld(40000, 0xEE);  // longer than a new bar graph: a cut shows

// A data directory with entries to list and mark (one private, one not
// drawn, one after the window) and, with old, a DAYBAR.BAR from before.
void make_data(const TempDir& d, bool old) {
    make_occur(d.file("DATA"), {
        {dn(88, 5, 1), HM(9, 0), HM(9, 30), "Staff meeting", 't'},
        {dn(88, 6, 15), HM(10, 20), HM(11, 0), "Secret", '*', 1, 1},
        {dn(88, 6, 16), HM(14, 0), HM(15, 0), "Not drawn", 'o', 0},
        {dn(89, 6, 30), HM(23, 50), HM(24, 30), "Last day", 'h'},
        {dn(89, 7, 1), HM(8, 0), HM(9, 0), "After the window", '*'},
    });
    if (old) d.write("DATA/DAYBAR.BAR", kOld);
}

// The messages that may end the output of a failed run, by exit status.
const std::map<int, std::vector<std::string>> kMessages = {
    {10, {"DATA\\OCCUR ... error opening for DAYBAR rebuild\n"}},
    {11, {"DATA\\SAVE\\DAYBAR.BAR ... error creating daybar file.\n"}},
    {12, {"DATA\\DAYBAR.BAR ... unable to copy -- create error.\n",
          "DATA\\DAYBAR.BAR ... Copy read/write error.\n"}},
    {13, {"DATA\\SAVE\\DAYBAR.BAR ... copy error -- unable to delete.\n"}},
    {14, {"DATA\\OCCUR ... error reading for DAYBAR rebuild\n"}},
};

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

bool reported(const RunResult& r) {
    auto it = kMessages.find(r.status);
    if (it == kMessages.end()) return false;
    for (const std::string& m : it->second)
        if (ends_with(r.out, m)) return true;
    return false;
}

// A fresh copy of the prepared directory for every run.
class Sweep {
public:
    explicit Sweep(bool old) : old_(old) {
        make_data(master_, old);
        TempDir d;
        copy_in(d);
        clean_ = run(d, "");
        EXPECT_EQ(clean_.status, 0);
        EXPECT_EQ(clean_.err, "");
        newbar_ = d.read("DATA/DAYBAR.BAR");
        EXPECT_EQ(newbar_.size(), 33308u);
    }

    void copy_in(const TempDir& d) const {
        fs::copy(master_.file("DATA"), d.file("DATA"), fs::copy_options::recursive);
    }

    RunResult run(const TempDir& d, const std::string& fault) const {
        std::vector<std::string> env{kToday};
        if (!fault.empty()) env.push_back("DOS_FAULT=" + fault);
        return run_tool(kExe, {"DATA"}, d.path(), "", env);
    }

    // DAYBAR.BAR of d is the old file (or, without one, absent) or the new.
    bool whole(const TempDir& d, bool* is_new = nullptr) const {
        bool present = d.exists("DATA/DAYBAR.BAR");
        std::vector<uint8_t> b = present ? d.read("DATA/DAYBAR.BAR") : std::vector<uint8_t>{};
        if (is_new) *is_new = present && b == newbar_;
        if (present && b == newbar_) return true;
        return old_ ? present && b == kOld : !present;
    }

    bool old_file(const TempDir& d) const {
        return old_ ? d.exists("DATA/DAYBAR.BAR") && d.read("DATA/DAYBAR.BAR") == kOld
                    : !d.exists("DATA/DAYBAR.BAR");
    }

    // A run without faults afterwards ends as the first clean run did and
    // leaves neither the work directory nor a temporary file behind.
    void expect_recovers(const TempDir& d) const {
        RunResult r = run(d, "");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, clean_.out);
        EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), newbar_);
        EXPECT_FALSE(d.exists("DATA/SAVE"));
        EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
    }

    const RunResult& clean() const { return clean_; }
    const std::vector<uint8_t>& newbar() const { return newbar_; }

private:
    bool old_;
    TempDir master_;
    RunResult clean_;
    std::vector<uint8_t> newbar_;
};

// How the runs of one sweep ended.
struct Tally {
    int runs = 0;       // runs in which the fault fired
    int harmless = 0;   // ... and the run ended as a clean one
    std::map<int, int> statuses;
};

void print(const char* what, const Tally& t) {
    std::string s;
    for (const auto& [status, count] : t.statuses) s += " " + std::to_string(status) + ":" + std::to_string(count);
    std::printf("[ sweep    ] %-28s n=1..%d harmless=%d statuses%s\n", what, t.runs, t.harmless, s.c_str());
}

// A complete run is on the disk whole when the system goes down as it ends.
TEST(SlotmendCrashAtExit, ACompleteRunIsOnTheDiskWhole) {
    for (bool old : {true, false}) {
        SCOPED_TRACE(old ? "old file" : "no old file");
        Sweep sw(old);
        TempDir d;
        sw.copy_in(d);
        RunResult r = sw.run(d, "crash:exit");
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, sw.clean().out);
        EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sw.newbar());
        EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
    }
}

// SIGINT arriving before each host call in turn (DOS_FAULT=sigint:n), as a
// user's Ctrl-C would: up to the copy into place, the run stops at its next
// step, says so and ends with 130, DAYBAR.BAR as it was, its work file and
// SAVE\ removed; from the copy on it runs to its end. (Before the run has
// set up its handling, the signal ends the process as it ends any program:
// nothing has been written then.)
TEST(SlotmendSignals, AStopAtAnyHostCallLeavesTheOldBarGraphAndNoWorkFiles) {
    Sweep sw(true);
    int stopped = 0, completed = 0;
    for (int n = 1; n <= kMaxN; ++n) {
        SCOPED_TRACE(n);
        TempDir d;
        sw.copy_in(d);
        RunResult r = sw.run(d, "sigint:" + std::to_string(n));
        const bool reached = r.err != kNotReached;
        EXPECT_FALSE(d.exists("DATA/SAVE"));
        EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
        if (r.status == 0) {
            ++completed;
            EXPECT_EQ(r.out, sw.clean().out);
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sw.newbar());
        } else {
            ++stopped;
            EXPECT_EQ(r.status, 128 + SIGINT);
            EXPECT_TRUE(r.out.empty() || ends_with(r.out, "Interrupted, DAYBAR.BAR is left as it was\n")) << r.out;
            EXPECT_TRUE(sw.old_file(d));
        }
        if (!reached) break;
        ASSERT_LT(n, kMaxN);
    }
    std::printf("[ sweep    ] sigint: %d stopped, %d complete\n", stopped, completed);
    EXPECT_GT(stopped, 0);
    EXPECT_GT(completed, 1);
}

// A fault kind, and whether the system goes down as each run ends.
using FaultRun = std::tuple<const char*, bool>;

class SlotmendFaults : public ::testing::TestWithParam<FaultRun> {};

TEST_P(SlotmendFaults, EveryFailedCallIsReportedAndKeepsTheBarGraphWhole) {
    const std::string kind = std::get<0>(GetParam());
    const std::string crash = std::get<1>(GetParam()) ? ",crash:exit" : "";
    Sweep sw(true);
    Tally t;
    for (int n = 1; n <= kMaxN; ++n) {
        SCOPED_TRACE(n);
        TempDir d;
        sw.copy_in(d);
        RunResult r = sw.run(d, kind + ":" + std::to_string(n) + crash);
        if (r.err == kNotReached) {
            // Past the last call of the kind: a clean run.
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, sw.clean().out);
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sw.newbar());
            break;
        }
        ASSERT_LT(n, kMaxN);
        ++t.runs;
        if (r.status == 12 && r.err.rfind("slotmend: ", 0) == 0) {
            // A replace that failed: what DAYBAR.BAR is now, as the disk
            // has it (before a crash undoes what was not flushed).
            const bool fresh = r.err.find("is the new bar graph") != std::string::npos;
            EXPECT_TRUE(fresh || r.err.find("is as it was") != std::string::npos) << r.err;
            if (crash.empty()) {
                EXPECT_EQ(fresh, d.read("DATA/DAYBAR.BAR") == sw.newbar()) << r.err;
            }
        } else {
            EXPECT_EQ(r.err, r.status == 14 ? index_hint("slotmend", "DATA", "OCCUR") : "");
        }
        EXPECT_TRUE(sw.whole(d)) << "DAYBAR.BAR cut short or lost";
        // A crash undoes a replace whose directory could not be flushed (the
        // run reported a failed copy): the copy is back as DAYBAR.$$$, and
        // the run afterwards clears it away.
        EXPECT_TRUE(!d.exists("DATA/DAYBAR.$$$") || (!crash.empty() && r.status != 0));
        if (r.status == 0) {
            ++t.harmless;
            EXPECT_EQ(r.out, sw.clean().out);
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sw.newbar());
            EXPECT_FALSE(d.exists("DATA/SAVE"));
            continue;
        }
        ++t.statuses[r.status];
        EXPECT_TRUE(reported(r)) << "status " << r.status << ", output:\n" << r.out;
        // Before the copy, the old file stays; after it, the new one is in
        // place. A copy that failed keeps the whole work copy, and the next
        // run does not mind it.
        if (r.status == 10 || r.status == 11 || r.status == 14) {
            EXPECT_TRUE(sw.old_file(d));
        }
        if (r.status == 13) {
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sw.newbar());
        }
        if (r.status == 12 || r.status == 13) {
            EXPECT_EQ(d.read("DATA/SAVE/DAYBAR.BAR"), sw.newbar());
            sw.expect_recovers(d);
        } else {
            EXPECT_FALSE(d.exists("DATA/SAVE"));
        }
    }
    print((kind + crash).c_str(), t);
    EXPECT_GT(t.runs, 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SlotmendFaults,
                         ::testing::Combine(::testing::Values("read", "write", "shortwrite", "open"), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<FaultRun>& info) {
                             return std::string(std::get<0>(info.param)) + (std::get<1>(info.param) ? "_CrashAtExit" : "");
                         });

// The kill and crash points are dealt out to kShards tests (n = shard + 1,
// shard + 1 + kShards, ...) that ctest runs side by side. With an old file,
// a run without faults follows every one.
constexpr int kShards = 4;

// The end ("kill" or "crash"), an old DAYBAR.BAR or none, the shard.
using EndRun = std::tuple<const char*, bool, int>;

class SlotmendCrash : public ::testing::TestWithParam<EndRun> {};

TEST_P(SlotmendCrash, AnEndAtAnyHostCallLeavesAWholeBarGraph) {
    const auto [end, old, shard] = GetParam();
    Sweep sw(old);
    Tally t;
    int olds = 0, news = 0;
    for (int n = shard + 1; n <= kMaxN; n += kShards) {
        SCOPED_TRACE(n);
        TempDir d;
        sw.copy_in(d);
        RunResult r = sw.run(d, std::string(end) + ":" + std::to_string(n));
        if (r.err == kNotReached) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sw.newbar());
            break;
        }
        ASSERT_LT(n, kMaxN);
        ++t.runs;
        EXPECT_EQ(r.status, 128 + 9) << "killed by SIGKILL";
        bool is_new = false;
        EXPECT_TRUE(sw.whole(d, &is_new)) << "DAYBAR.BAR cut short or lost";
        if (std::string(end) == "kill") {
            EXPECT_EQ(entries_without_record(d.file("DATA/OCCUR")), "");
        }
        ++(is_new ? news : olds);
        if (old) sw.expect_recovers(d);
    }
    std::printf("[ sweep    ] %s, %s shard %d: %d points, %d before the new file was in place, %d after\n",
                old ? "old file" : "no old file", end, shard, t.runs, olds, news);
    EXPECT_GT(olds, 0);
    EXPECT_GT(news, 0);
}

INSTANTIATE_TEST_SUITE_P(Shards, SlotmendCrash,
                         ::testing::Combine(::testing::Values("kill", "crash"), ::testing::Bool(),
                                            ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<EndRun>& info) {
                             const char* end = std::get<0>(info.param);
                             return std::string(end[0] == 'k' ? "Kill" : "Crash") +
                                    (std::get<1>(info.param) ? "OldFile" : "NoOldFile") +
                                    std::to_string(std::get<2>(info.param));
                         });

}  // namespace
