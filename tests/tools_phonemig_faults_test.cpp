// Robustness of phonemig as a whole run: the built program is run on one
// data directory again and again, each time with the DOS layer's fault
// switch (DOS_FAULT=kind:n) set to the next n, from 1 until the run no
// longer reaches the n-th call of that kind.
//
// - Failed calls (read, write, short write, open): every run either ends
//   exactly like a run without faults (the fault fell on a call whose failure
//   is absorbed, such as looking for the optional field list, or reading the
//   lock file, without which the directory is used unlocked) or prints one
//   failure message and ends with that failure's status. Either way DIRECTRY
//   is untouched and the lock file's counts are what they were before the
//   run. A run that fails before NEWDIR is emptied (opening either table,
//   counting DIRECTRY's records) leaves NEWDIR byte for byte as it was; one
//   that fails later leaves NEWDIR's index agreeing with its records, which
//   are the entries whose lines were printed (but for the one whose insert
//   failed), or, when the emptying itself failed, a NEWDIR without records
//   whose index finds none.
// - Ends at any host call, the process killed there (kill: SIGKILL just
//   before the n-th host call of any kind; what it wrote stays) or the
//   system going down there (crash: every file back as it was at its last
//   flush): a run afterwards gives the complete NEWDIR, byte for byte the
//   files of an undisturbed run, and takes back the counts it raised itself.
//   A killed run leaves no index entry that names a record not there.
// - A complete run whose system goes down as it ends (crash:exit) leaves
//   the complete NEWDIR on the disk.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "formats/lockfile.h"
#include "sample/records.h"
#include "sample/tables.h"
#include "tests/support/entrycheck.h"
#include "tests/support/runner.h"
#include "tests/support/tablecheck.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TESTTOOL_PHONEMIG;  // the build that reads DOS_FAULT
const std::string kNotReached = "DOS_FAULT: not reached\n";
constexpr int kMaxN = 20000;  // far beyond any run here: a guard against a sweep that never ends
constexpr int kKilled = 128 + 9;
constexpr int kNewLen = 280;

// Entries enough for two-level trees in both tables (a split while NEWDIR
// is built), names that sort below the empty key (a signed 0x8E and a
// control byte) and above it, numbers of both masks and none.
std::vector<Bytes> directory() {
    const char* lasts[] = {"Baker", "\x8e" "rlich", "Young", "\x01" "ctl", "Adams", "Moss", "Hill",
                           "\x99" "rn", "Cole", "Diaz", "Ito", "Kent", "Lowe", "Nash", "Ortiz"};
    const char* phones[] = {"5551234", "12345678", "", "555-1234", "123456789", "2125559876"};
    std::vector<Bytes> v;
    int i = 0;
    for (const char* last : lasts) {
        sample::Person p;
        p.first = "P" + std::to_string(i);
        p.last = last;
        p.company = "Firm " + std::to_string(i % 4);
        p.phone = phones[i % 6];
        p.ext = "12";
        p.fax = phones[(i + 3) % 6];
        p.kind = static_cast<uint8_t>(i);
        v.push_back(sample::directry_body(p));
        ++i;
    }
    return v;
}

// Counts before the run. DIRECTRY's share count stands for registrations
// that earlier, killed runs left behind: a run that lowered it without
// having raised it would show. NEWDIR's is 0: the run registers NEWDIR for
// exclusive use, which a share count above 0 refuses, and must leave it 0.
const LockDef kLocks = [] {
    LockDef l;
    l.use = 2;
    l.entries = {{"OCCUR", 1, 40}, {"DIRECTRY", 2, 7}, {"NEWDIR", 0, 3}, {"MAILTOCO", 0, 0}};
    return l;
}();

// Every file of a directory, by host name.
using Files = std::map<std::string, Bytes>;

Files snapshot(const std::string& dir) {
    Files f;
    for (const auto& e : fs::directory_iterator(dir)) {
        std::FILE* in = std::fopen(e.path().c_str(), "rb");
        Bytes b;
        for (int c; in && (c = std::fgetc(in)) != EOF;) b.push_back(static_cast<uint8_t>(c));
        if (in) std::fclose(in);
        f[e.path().filename().string()] = b;
    }
    return f;
}

std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> v;
    std::size_t at = 0;
    for (std::size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(out.substr(at, nl - at));
    return v;
}

// "first last" of every entry whose MOVING line was printed.
std::vector<std::string> moved(const std::vector<std::string>& out) {
    std::vector<std::string> v;
    for (const std::string& l : out) {
        if (l.rfind("MOVING:", 0) != 0) continue;
        std::size_t a = l.find(":::");
        std::size_t b = l.find(":::", a + 3);
        v.push_back(l.substr(7, a - 7) + " " + l.substr(a + 3, b - a - 3));
    }
    return v;
}

// The lock file's counts that differ from those in want, as text.
std::string lock_changes(const std::string& dir, const LockDef& want) {
    LockDef now = read_lockfile(dir + "/ORVELLO.LOK").value();
    std::string d;
    if (now.use != want.use) d += " use " + std::to_string(now.use);
    for (std::size_t i = 0; i < now.entries.size() && i < want.entries.size(); ++i) {
        if (now.entries[i].share != want.entries[i].share)
            d += " " + now.entries[i].name + " share " + std::to_string(now.entries[i].share);
        if (now.entries[i].seq != want.entries[i].seq) d += " " + now.entries[i].name + " seq";
    }
    return d;
}

// What the invariant checker (records included) finds wrong with NEWDIR,
// and "first last" of its records in the order of key 0.
struct NewdirState {
    std::vector<std::string> problems;
    std::vector<std::string> names;
};

NewdirState newdir_state(const std::string& dir) {
    NewdirState s;
    DTAB* t = dopen((dir + "/NEWDIR").c_str(), "r");
    if (!t) {
        s.problems.push_back("cannot open NEWDIR: engine error " + std::to_string(derror()));
        return s;
    }
    if (std::string report = check_report(dir + "/NEWDIR"); !report.empty()) s.problems.push_back(report);
    for (const Bytes& e : btentries(dir + "/NEWDIR", 0)) {
        Bytes body(kNewLen, 0);
        if (dread(body.data(), get32(e.data()), t) != get32(e.data())) {
            s.problems.push_back("an entry names a record that cannot be read");
            derror();
            continue;
        }
        s.names.push_back(std::string(reinterpret_cast<const char*>(body.data()), strnlen(reinterpret_cast<const char*>(body.data()), 11)) +
                          " " + std::string(reinterpret_cast<const char*>(body.data() + 11), strnlen(reinterpret_cast<const char*>(body.data() + 11), 26)));
    }
    dclose(t);
    derror();
    return s;
}

// Entries of both NEWDIR keys as the engine walks them, or -1 when NEWDIR
// cannot be opened.
int newdir_entries(const std::string& dir) {
    DTAB* t = dopen((dir + "/NEWDIR").c_str(), "r");
    if (!t) {
        derror();
        return -1;
    }
    int n = 0;
    Bytes s(kNewLen, 0);
    for (int k = 0; k <= 1; ++k) {
        dseti(k, t);
        for (int32_t r = dfindi(s.data(), t); r > 0; r = dfindni(s.data(), t)) ++n;
        n += dfindli(s.data(), t) > 0 ? 1 : 0;
    }
    dclose(t);
    derror();
    return n;
}

// The messages that may end the output of a failed run, by exit status.
const std::map<int, std::string> kMessages = {
    {13, "Unable to open NEWDIR on DATA\\"},
    {14, "Unable to open DIRECTRY on DATA\\"},
    {15, "Unable to position in DIRECTRY"},
    {16, "Error writing NEWDIR"},
    {17, "Error reading DIRECTRY"},
};

// A data directory as every run finds it (made once, copied for each run):
// DIRECTRY, NEWDIR's dictionary, the lock file, and a NEWDIR of an earlier
// run holding other entries. The reference run on a copy gives the output
// and the files every complete run must give.
class PhonemigRuns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        tmpl = new TempDir;
        std::string dir = tmpl->file("DATA");
        fs::create_directories(dir);
        create_table(dir, "DIRECTRY", sample::directry_dict());
        create_table(dir, "NEWDIR", sample::newdir_dict());
        write_lockfile(dir + "/ORVELLO.LOK", kLocks);
        std::string why;
        ASSERT_TRUE(sample::insert_all(dir + "/DIRECTRY", directory(), nullptr, why)) << why;
        Bytes stale(kNewLen, 0);
        std::memcpy(stale.data(), "Stale", 5);
        std::memcpy(stale.data() + 11, "Entry", 5);
        ASSERT_TRUE(sample::insert_all(dir + "/NEWDIR", std::vector<Bytes>(3, stale), nullptr, why)) << why;
        before = new Files(snapshot(dir));

        TempDir ref;
        copy_template(ref);
        clean = new RunResult(run(ref, {}));
        after = new Files(snapshot(ref.file("DATA")));
    }

    static void TearDownTestSuite() {
        delete tmpl;
        delete before;
        delete clean;
        delete after;
    }

    static void copy_template(const TempDir& t) {
        fs::copy(tmpl->file("DATA"), t.file("DATA"), fs::copy_options::recursive);
    }

    static RunResult run(const TempDir& t, const std::vector<std::string>& env) {
        return run_tool(kExe, {"DATA"}, t.path(), "", env);
    }

    static TempDir* tmpl;
    static Files* before;
    static RunResult* clean;
    static Files* after;
};

TempDir* PhonemigRuns::tmpl = nullptr;
Files* PhonemigRuns::before = nullptr;
RunResult* PhonemigRuns::clean = nullptr;
Files* PhonemigRuns::after = nullptr;

TEST_F(PhonemigRuns, ReferenceRunIsComplete) {
    EXPECT_EQ(clean->status, 0);
    EXPECT_EQ(clean->err, "");
    std::vector<std::string> out = lines(clean->out);
    EXPECT_EQ(moved(out).size(), directory().size());
    TempDir t;
    copy_template(t);
    ASSERT_EQ(run(t, {}).status, 0);
    NewdirState s = newdir_state(t.file("DATA"));
    EXPECT_TRUE(s.problems.empty()) << ::testing::PrintToString(s.problems);
    EXPECT_EQ(s.names, moved(out));
    EXPECT_EQ(lock_changes(t.file("DATA"), kLocks), "");
}

class PhonemigFaultSweep : public PhonemigRuns, public ::testing::WithParamInterface<const char*> {};

TEST_P(PhonemigFaultSweep, EveryFailureIsReportedOrAbsorbed) {
    const std::string kind = GetParam();
    std::map<std::string, int> outcomes;
    int n = 1;
    for (; n <= kMaxN; ++n) {
        SCOPED_TRACE(kind + ":" + std::to_string(n));
        TempDir t;
        copy_template(t);
        std::string dir = t.file("DATA");
        RunResult r = run(t, {"DOS_FAULT=" + kind + ":" + std::to_string(n)});
        Files now = snapshot(dir);
        if (r.err == kNotReached) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, clean->out);
            EXPECT_EQ(now, *after);
            break;
        }
        EXPECT_EQ(r.err, r.status == 17 ? index_hint("phonemig", "DATA", "DIRECTRY") : "");
        for (const char* name : {"DIRECTRY", "DIRECTRY.I", "DIRECTRY.D", "NEWDIR.D"})
            EXPECT_EQ(now[name], before->at(name)) << name;
        EXPECT_EQ(lock_changes(dir, kLocks), "");

        std::vector<std::string> out = lines(r.out);
        std::string outcome;
        if (r.status == 0) {
            // Absorbed: nothing to tell from a run without fault.
            EXPECT_EQ(r.out, clean->out);
            EXPECT_EQ(now["NEWDIR"], after->at("NEWDIR"));
            EXPECT_EQ(now["NEWDIR.I"], after->at("NEWDIR.I"));
            outcome = "absorbed";
        } else {
            ASSERT_FALSE(out.empty());
            auto m = kMessages.find(r.status);
            ASSERT_NE(m, kMessages.end()) << r.status;
            EXPECT_EQ(out.back(), m->second);
            outcome = "status " + std::to_string(r.status);
            // A run that fails before NEWDIR is emptied (opening a table or
            // counting DIRECTRY's records) leaves it as it was.
            if (now["NEWDIR"] == before->at("NEWDIR") && now["NEWDIR.I"] == before->at("NEWDIR.I")) {
                EXPECT_TRUE(r.status == 13 || r.status == 14 || r.status == 17) << r.status;
                EXPECT_EQ(moved(out).size(), 0u);
                ++outcomes["status " + std::to_string(r.status) + ", NEWDIR as before"];
                continue;
            }
            // NEWDIR holds every entry whose line was printed, but for the
            // one whose insert failed; its index agrees with its records.
            std::vector<std::string> want = moved(out);
            if (r.status == 16) {
                ASSERT_FALSE(want.empty());
                want.pop_back();
            }
            if (now["NEWDIR"].empty() && now["NEWDIR.I"].size() < DNEWINDEX) {
                // The emptying failed after the data file was cut: no record,
                // an index cut short that the engine takes for an empty one.
                EXPECT_EQ(r.status, 13);
                EXPECT_TRUE(want.empty());
                EXPECT_EQ(newdir_entries(dir), 0) << "NEWDIR without records must find none";
                ++outcomes["status 13, NEWDIR emptied, its index cut short"];
                continue;
            }
            NewdirState s = newdir_state(dir);
            EXPECT_TRUE(s.problems.empty()) << ::testing::PrintToString(s.problems);
            EXPECT_EQ(s.names, want);
        }
        ++outcomes[outcome];
    }
    EXPECT_LE(n, kMaxN);
    EXPECT_GT(n, 1) << "the fault was never reached";
    std::string summary;
    for (const auto& [o, c] : outcomes) summary += " " + std::to_string(c) + " " + o + ",";
    std::printf("%s: %d calls faulted:%s\n", kind.c_str(), n - 1, summary.c_str());
}

INSTANTIATE_TEST_SUITE_P(Kinds, PhonemigFaultSweep, ::testing::Values("read", "write", "shortwrite", "open"),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });

TEST_F(PhonemigRuns, ACompleteRunIsOnTheDiskWholeWhenTheSystemGoesDownAsItEnds) {
    TempDir t;
    copy_template(t);
    RunResult r = run(t, {"DOS_FAULT=crash:exit"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, clean->out);
    Files now = snapshot(t.file("DATA"));
    for (const char* name : {"NEWDIR", "NEWDIR.I", "DIRECTRY", "DIRECTRY.I", "DIRECTRY.D", "NEWDIR.D"})
        EXPECT_EQ(now[name], after->at(name)) << name;
}

// Kill and crash points are shared out among a few tests, so that they run
// side by side: shard s takes n = s + 1, s + 1 + kShards, ...
constexpr int kShards = 4;

// The end ("kill" or "crash") and the shard.
class PhonemigKillSweep : public PhonemigRuns, public ::testing::WithParamInterface<std::tuple<const char*, int>> {};

TEST_P(PhonemigKillSweep, RunAfterACrashGivesTheCompleteNewdir) {
    const std::string end = std::get<0>(GetParam());
    const int shard = std::get<1>(GetParam());
    int kills = 0;
    int n = shard + 1;
    for (; n <= kMaxN; n += kShards) {
        const std::string fault = end + ":" + std::to_string(n);
        SCOPED_TRACE(fault);
        TempDir t;
        copy_template(t);
        std::string dir = t.file("DATA");
        RunResult r = run(t, {"DOS_FAULT=" + fault});
        if (r.err == kNotReached) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, clean->out);
            break;
        }
        ++kills;
        ASSERT_EQ(r.status, kKilled);
        LockDef left = read_lockfile(dir + "/ORVELLO.LOK").value();
        if (end == "kill") {
            // No table is left with an entry to nowhere, wherever the run
            // was killed: an insert writes its record before its entries.
            // The one exception is the emptying cut short between its two
            // steps (NEWDIR's data file cut, its index still the old one),
            // which the next run completes.
            Files killed = snapshot(dir);
            EXPECT_EQ(entries_without_record(dir + "/DIRECTRY"), "");
            if (!(killed["NEWDIR"].empty() && killed["NEWDIR.I"] == before->at("NEWDIR.I"))) {
                EXPECT_EQ(entries_without_record(dir + "/NEWDIR"), "");
            }
        }

        RunResult again = run(t, {});
        EXPECT_EQ(again.status, 0);
        EXPECT_EQ(again.out, clean->out);
        Files now = snapshot(dir);
        for (const char* name : {"NEWDIR", "NEWDIR.I", "DIRECTRY", "DIRECTRY.I", "DIRECTRY.D", "NEWDIR.D"})
            EXPECT_EQ(now[name], after->at(name)) << name;
        // The run after the crash takes back what it raised; what the killed
        // run left raised stays so.
        EXPECT_EQ(lock_changes(dir, left), "");
    }
    EXPECT_LE(n, kMaxN);
    EXPECT_GT(kills, 0);
    std::printf("%s shard %d: %d ends, each followed by a complete run\n", end.c_str(), shard, kills);
}

INSTANTIATE_TEST_SUITE_P(Shards, PhonemigKillSweep,
                         ::testing::Combine(::testing::Values("kill", "crash"), ::testing::Range(0, kShards)),
                         [](const ::testing::TestParamInfo<std::tuple<const char*, int>>& info) {
                             return std::string(std::get<0>(info.param)) + std::to_string(std::get<1>(info.param));
                         });

}  // namespace
