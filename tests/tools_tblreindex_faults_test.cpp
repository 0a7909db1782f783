// Robustness of tblreindex as a whole run: the test build of the program
// (which reads DOS_FAULT) rebuilds a damaged index, with --chain and a
// memory budget small enough that key 0 is sorted in runs in T.R$$, again
// and again with the fault switch set to the next n:
//
// - a failed call (read, write, short write, open): the run ends as a run
//   without faults does, or with one failure message and its status; short
//   of status 0 the old index is byte for byte as it was; the records are
//   never touched; no work file stays; the lock file's counts are back.
// - the process killed before any host call, or the system going down there
//   (every file back to its last flush): the index is the old one or a new
//   one that checks sound, never a part of either; a run afterwards rebuilds
//   it and leaves no work file behind. A killed run leaves no index entry
//   that names a record not there.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "formats/check.h"
#include "formats/dict.h"
#include "formats/lockfile.h"
#include "tests/support/codetable.h"
#include "tests/support/damage.h"
#include "tests/support/entrycheck.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TESTTOOL_TBLREINDEX;
const std::string kNotReached = "DOS_FAULT: not reached\n";
constexpr int kMaxN = 20000;  // a guard against a sweep that never ends
using codetable::BODY;

// The master table's records: the code table's code, name one of 23
// one-letter names, num blank.
Bytes record(int i) {
    Bytes b(BODY, ' ');
    const std::string code = codetable::code(i);
    std::copy(code.begin(), code.end(), b.begin());
    b[80] = static_cast<uint8_t>('A' + i % 23);
    return b;
}

// The active records of T's data file, by slot.
std::map<std::size_t, Bytes> records(const Bytes& data) {
    std::map<std::size_t, Bytes> out;
    for (std::size_t at = BODY + 1; at + BODY + 1 <= data.size(); at += BODY + 1)
        if (data[at] == 'a') out[at] = Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at + BODY + 1));
    return out;
}

// The master directory: T of 300 records (every fifth deleted), a missing
// entry in key 1 and a loop in its free chain; a lock file listing T.
class ReindexFaults : public ::testing::Test {
protected:
    TempDir master;
    Bytes oldindex, olddata, oldlock;

    void SetUp() override {
        ASSERT_TRUE(create_table(master.path(), "T", codetable::def(5, 1)));
        ASSERT_NO_FATAL_FAILURE(codetable::fill(master.file("T"), 300, 5, 0, record));
        ASSERT_NE(damage::missing_entry(master.file("T"), 1), "");
        ASSERT_NE(damage::chain_loop(master.file("T"), BODY + 1, 1), "");
        ASSERT_TRUE(write_lockfile(master.file("ORVELLO.LOK"), LockDef{0, {{"T", 0, 3}}, {}}));
        oldindex = read_host_file(master.file("T.I"));
        olddata = read_host_file(master.file("T"));
        oldlock = read_host_file(master.file("ORVELLO.LOK"));
    }

    std::string fresh(const TempDir& tmp) const {
        const std::string dir = tmp.file("D");
        fs::remove_all(dir);
        fs::copy(master.path(), dir);
        return dir;
    }

    static RunResult run(const std::string& dir, const std::vector<std::string>& env) {
        return run_tool(kExe, {dir, "T", "--chain", "--memory", "16"}, dir, "", env);
    }

    // The index as left: the old one, or a new one that checks sound; the
    // records as they were; where asked, no work file left.
    void expect_whole(const std::string& dir, bool oldonly, bool noworkfiles, const std::string& why) const {
        const Bytes ix = read_host_file(dir + "/T.I");
        if (ix != oldindex) {
            EXPECT_FALSE(oldonly) << why << ": the index changed";
            EXPECT_EQ(problem_lines(check_table(dir, "T").problems), "") << why;
        }
        EXPECT_EQ(records(read_host_file(dir + "/T")), records(olddata)) << why;
        if (noworkfiles) {
            EXPECT_FALSE(fs::exists(dir + "/T.I$$")) << why;
            EXPECT_FALSE(fs::exists(dir + "/T.R$$")) << why;
        }
    }
};

TEST_F(ReindexFaults, EveryFailedCallLeavesTheOldIndexOrASoundNewOne) {
    TempDir tmp;
    for (const char* kind : {"read", "write", "shortwrite", "open"}) {
        int n = 1;
        for (; n < kMaxN; ++n) {
            const std::string dir = fresh(tmp);
            const std::string why = std::string(kind) + ":" + std::to_string(n);
            const RunResult r = run(dir, {"DOS_FAULT=" + why});
            const bool reached = r.err != kNotReached;
            // 4 ends the run before anything is written (a failed transfer
            // in the lock file refuses the registration, as the layer does
            // for every open), 3 at the latest when the records are read
            // for an index; 5, 6 and 8 say what is as it was.
            switch (r.status) {
            case 0: EXPECT_EQ(problem_lines(check_table(dir, "T").problems), "") << why << "\n" << r.out; break;
            case 3: break;  // the records and the index are looked at below
            case 4: EXPECT_EQ(read_host_file(dir + "/T"), olddata) << why; break;
            case 5:
            case 8: EXPECT_NE(r.err.find("; T.I is as it was\n"), std::string::npos) << why << "\n" << r.err; break;
            case 6:
                EXPECT_TRUE(r.err.find("T.I: cannot be replaced (DOS error ") != std::string::npos ||
                            r.err.find("in place, but the directory could not be written through") != std::string::npos)
                    << why << "\n" << r.err;
                break;
            default: ADD_FAILURE() << why << ": status " << r.status << "\n" << r.out << r.err;
            }
            // Only a replace whose directory was not written through leaves
            // a new index beside a failure.
            const bool inplace = r.status == 0 || r.err.find("in place, but") != std::string::npos;
            expect_whole(dir, !inplace, true, why);
            EXPECT_EQ(read_host_file(dir + "/ORVELLO.LOK"), oldlock) << why;
            if (!reached) break;
        }
        EXPECT_GT(n, 1) << kind;
    }
}

TEST_F(ReindexFaults, KilledOrCrashedAnywhereARunAfterwardsRebuilds) {
    TempDir tmp;
    for (const char* kind : {"kill", "crash"}) {
        int n = 1;
        for (; n < kMaxN; ++n) {
            const std::string dir = fresh(tmp);
            const std::string why = std::string(kind) + ":" + std::to_string(n);
            const RunResult r = run(dir, {"DOS_FAULT=" + why});
            const bool reached = r.err != kNotReached;
            if (reached) {
                EXPECT_EQ(r.status, 128 + 9) << why;
            }
            expect_whole(dir, false, false, why);
            if (std::string(kind) == "kill") {
                EXPECT_EQ(entries_without_record(dir + "/T"), "") << why;
            }
            const RunResult again = run(dir, {});
            EXPECT_EQ(again.status, 0) << why << "\n" << again.out;
            expect_whole(dir, false, true, why + ", run again");
            EXPECT_EQ(problem_lines(check_table(dir, "T").problems), "") << why;
            if (!reached) break;
        }
        EXPECT_GT(n, 10) << kind;
    }
}

}  // namespace
