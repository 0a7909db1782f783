// End-to-end tests of tblcheck: the built program on data directories made
// by the writers and the engine (and on the sample directory): its lines
// and JSON document, its exit status, the command it names for what a
// rebuild mends, that it changes no byte of what it checks, and that a table
// changed by another process while it is checked is never reported damaged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "engine/engine.h"
#include "formats/check.h"
#include "formats/daybar.h"
#include "formats/dict.h"
#include "formats/lockfile.h"
#include "tablayer/tablayer.h"
#include "tests/support/childhold.h"
#include "tests/support/codetable.h"
#include "tests/support/damage.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TOOL_TBLCHECK;
const std::string kToday = "DOS_TODAY=2026-12-20";

// ---- Fixtures ----------------------------------------------------------------

// Table T: the code table (tests/support/codetable.h), indexed with a free
// chain, seven names.
using codetable::BODY;
using codetable::RECLEN;

DictDef tdef() { return codetable::def(5, 1); }

Bytes body(int i) { return codetable::body(i, 7); }

// count records inserted through the engine, every dropevery-th deleted.
void fill(const std::string& base, int count, int dropevery) { codetable::fill(base, count, dropevery, 0, body); }

// A directory with T (60 records, 15 deleted) and a lock file listing it.
struct Dir {
    TempDir dir;
    Dir() {
        create_table(dir.path(), "T", tdef());
        fill(dir.file("T"), 60, 4);
        write_lockfile(dir.file("ORVELLO.LOK"), LockDef{0, {{"T", 0, 5}}, {}});
    }
    std::string base() const { return dir.file("T"); }
    RunResult run(std::vector<std::string> args = {}) const {
        args.insert(args.begin(), dir.path());
        return run_tool(kExe, args, dir.path());
    }
};

using Files = std::map<std::string, Bytes>;
Files snapshot(const std::string& dir) {
    Files f;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) f[fs::relative(e.path(), dir).string()] = read_host_file(e.path().string());
    return f;
}

std::string pct(double f) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f%%", 100 * f);
    return s;
}

// The summary line the tool prints for a sound table, from the checker's own
// figures.
std::string summary_line(const TableCheck& c) {
    std::string s = c.table + ": sound: " + std::to_string(c.summary.records) + " records, " +
                    std::to_string(c.summary.deleted) + " deleted";
    for (const KeySummary& k : c.summary.keys)
        if (k.btree)
            s += "; key " + std::to_string(k.key) + ": depth " + std::to_string(k.depth) + ", " +
                 std::to_string(k.pages) + " pages, fill " + pct(k.fill());
    return s + "\n";
}

// ---- Arguments -------------------------------------------------------------------

TEST(Tblcheck, HelpVersionAndUsage) {
    TempDir tmp;
    RunResult r = run_tool(kExe, {"--version"}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tblcheck (orvtools) 1.0.0\n");
    r = run_tool(kExe, {"--help"}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tblcheck PATH [TABLE...] [--json]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Exit status: 0 sound"), std::string::npos);
    const std::string usage = "Usage: tblcheck PATH [TABLE...] [--json]\n";
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, usage},
        {{"--json"}, usage},
        {{"--help", "x"}, "tblcheck: unknown option --help\n" + usage},
        {{".", "--fast"}, "tblcheck: unknown option --fast\n" + usage},
        {{".", "SUB/T"}, "tblcheck: SUB/T is no table name in PATH\n" + usage},
        {{".", "C:T"}, "tblcheck: C:T is no table name in PATH\n" + usage},
    };
    for (const Case& c : cases) {
        r = run_tool(kExe, c.args, tmp.path());
        EXPECT_EQ(r.status, 2) << c.out;
        EXPECT_EQ(r.err, c.out);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));  // nothing made of an argument
}

// ---- Sound directories ---------------------------------------------------------

TEST(Tblcheck, ASoundDirectoryLineByLine) {
    Dir d;
    d.dir.write("NEWDIR.D", dict_bytes(tdef()));  // a dictionary without a data file: no table yet
    DaybarDef bar;
    bar.start = {126, 11, 1};
    bar.end = {127, 12, 31};
    write_daybar(d.dir.file("DAYBAR.BAR"), bar);
    const Files before = snapshot(d.dir.path());
    const RunResult r = d.run();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, summary_line(check_table(d.dir.path(), "T")) +
                         "ORVELLO.LOK: sound: 1 tables, use count 0\n"
                         "DAYBAR.BAR: sound: 2026-11-01 to 2027-12-31\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(snapshot(d.dir.path()), before);
    // Named: a table in any case, the two files by name; in the order asked.
    const RunResult named = d.run({"daybar.bar", "t"});
    EXPECT_EQ(named.status, 0);
    EXPECT_EQ(named.out, summary_line(check_table(d.dir.path(), "T")) + "DAYBAR.BAR: sound: 2026-11-01 to 2027-12-31\n");
}

TEST(Tblcheck, TheSampleDirectoryIsSound) {
    TempDir tmp;
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", {kToday}).status, 0);
    const Files before = snapshot(tmp.file("DATA"));
    const RunResult r = run_tool(kExe, {"DATA"}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.out;
    // Every table the sample holds, in name order, then the lock file.
    std::string want;
    for (const char* t : {"ATTENDEE", "DIRECTRY", "MAILENCL", "MAILNOTE", "MAILTOCO", "MEETINGS", "MEETNOTE",
                          "NEWTOCO", "OCCUR", "ORVNGRUP"})
        want += summary_line(check_table(tmp.file("DATA"), t));
    EXPECT_EQ(r.out, want + "ORVELLO.LOK: sound: 3 tables, use count 0\n");
    EXPECT_EQ(snapshot(tmp.file("DATA")), before);
}

TEST(Tblcheck, DirectoriesWithoutTablesAndMissingFiles) {
    TempDir tmp;
    tmp.mkdir("EMPTY");
    // A directory that cannot be read is a failure of the run, on standard
    // error; what the check finds in a directory is its report.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    } cases[] = {
        {{"EMPTY"}, 0, "EMPTY: no tables\n", ""},
        {{"NONE"}, 2, "", "tblcheck: NONE: cannot be read (DOS error 3: path not found)\n"},
        {{"EMPTY", "T"}, 2, "T.D: missing\nT: unreadable\n", ""},
        {{"EMPTY", "ORVELLO.LOK"}, 2, "ORVELLO.LOK: missing\nORVELLO.LOK: unreadable\n", ""},
    };
    for (const Case& c : cases) {
        const RunResult r = run_tool(kExe, c.args, tmp.path());
        EXPECT_EQ(r.status, c.status) << c.out;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
}

// ---- Damage -----------------------------------------------------------------------

struct Damage {
    const char* what;
    std::function<std::string(const Dir&)> harm;
    int status;
    const char* needle;  // one of the lines
    std::string mend;    // the mend line's command after the path, "" for none
};

std::vector<Damage> damages() {
    return {
        {"a leaf out of order", [](const Dir& d) { return damage::leaf_out_of_order(d.base(), 0); }, 1,
         "T.I: key 0: page ", "T"},
        {"a cycle", [](const Dir& d) { return damage::cycle(d.base(), 0); }, 1, "reached twice", "T"},
        {"a missing entry", [](const Dir& d) { return damage::missing_entry(d.base(), 1); }, 1, ": has no entry", "T"},
        {"a cut index", [](const Dir& d) { return damage::cut_index(d.base()); }, 1,
         "not a whole number of 512-byte pages", "T"},
        {"an entry with other key bytes", [](const Dir& d) { return damage::wrong_key(d.base(), 1); }, 1,
         "does not hold the record's key bytes", "T"},
        {"no tree at all", [](const Dir& d) { return damage::zero_header(d.base()); }, 1, "no key has a tree", "T"},
        {"a page in no tree and not on the free list", [](const Dir& d) { return damage::lost_page(d.base()); }, 1,
         "T.I: 1 page(s) in no tree and not on the free list:", "T"},
        {"a free page with stray bytes past its link",
         [](const Dir& d) { return damage::free_page_with_bytes(d.base()); }, 0,
         ": warning: free list: bytes 6 to 511 are not all zero", ""},
        {"a free-chain loop", [](const Dir& d) { return damage::chain_loop(d.base(), RECLEN, 1); }, 1,
         "the chain has a cycle", "T --chain"},
        {"a status byte of no meaning",
         [](const Dir& d) {
             damage::patch(d.base(), 3 * RECLEN, {'x'});
             return "record 3";
         },
         1, "status byte 0x78", "T"},
        {"a stale share count",
         [](const Dir& d) {
             write_lockfile(d.dir.file("ORVELLO.LOK"), LockDef{0, {{"T", 2, 5}}, {}});
             return "share count 2";
         },
         0, "share count 2 above the use count 0", ""},
    };
}

TEST(Tblcheck, DamageIsNamedAndTheMendingCommandGiven) {
    for (const Damage& c : damages()) {
        SCOPED_TRACE(c.what);
        Dir d;
        ASSERT_NE(c.harm(d), "");
        const Files before = snapshot(d.dir.path());
        const RunResult r = d.run();
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_NE(r.out.find(c.needle), std::string::npos) << r.out;
        const std::string mendline = "T: to mend: tblreindex " + d.dir.path() + " " + c.mend + "\n";
        if (c.mend.empty()) EXPECT_EQ(r.out.find("to mend"), std::string::npos) << r.out;
        else EXPECT_NE(r.out.find(mendline), std::string::npos) << r.out;
        EXPECT_EQ(snapshot(d.dir.path()), before) << "the check changed a file";
        // The table's summary line follows its problem lines and counts them.
        const TableCheck now = check_table(d.dir.path(), "T");
        const std::string verdict = c.status == 0 ? "T: sound" : "T: " + std::to_string(now.errors()) + " error";
        EXPECT_NE(r.out.find(problem_lines(now.problems) + verdict), std::string::npos) << r.out;
    }
}

// The lock file's stale counts come with the tbllock commands that clear
// them; paths with blanks or backslashes are quoted for the shell.
TEST(Tblcheck, StaleLockCountsAndQuotedPaths) {
    TempDir tmp;
    tmp.mkdir("MY DATA");
    write_lockfile(tmp.file("MY DATA/ORVELLO.LOK"), LockDef{-1, {{"OCCUR", 0, 0}, {"DIRECTRY", 255, 0}}, {}});
    const RunResult r = run_tool(kExe, {"MY DATA"}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out,
              "ORVELLO.LOK: offset 2: warning: use count -1: every process is locked out until it is set back to 0\n"
              "ORVELLO.LOK: offset 35: warning: entry 1 (DIRECTRY): share count 255: no further process can open "
              "the table\n"
              "ORVELLO.LOK: sound, 2 warnings: 2 tables, use count -1\n"
              "ORVELLO.LOK: once nobody uses the directory: tbllock 'MY DATA' --unlock\n"
              "ORVELLO.LOK: once nobody uses the directory: tbllock 'MY DATA' --clear DIRECTRY\n");
    Dir d;
    damage::cut_index(d.base());
    fs::rename(d.dir.path(), d.dir.path() + "-it's");
    const std::string odd = d.dir.path() + "-it's";
    const RunResult q = run_tool(kExe, {odd}, tmp.path());
    EXPECT_NE(q.out.find("T: to mend: tblreindex '" + d.dir.path() + "-it'\\''s' T\n"), std::string::npos) << q.out;
    fs::rename(odd, d.dir.path());
}

// ---- JSON ----------------------------------------------------------------------------

TEST(Tblcheck, JsonForScripts) {
    Dir d;
    damage::missing_entry(d.base(), 1);
    write_lockfile(d.dir.file("ORVELLO.LOK"), LockDef{0, {{"T", 0, 5}, {"\xe9t\xff", 0, 0}}, {}});
    const RunResult r = d.run({"--json"});
    EXPECT_EQ(r.status, 1);
    const json j = json::parse(r.out);  // names that are no UTF-8 are replaced: it parses
    EXPECT_EQ(j["path"], d.dir.path());
    EXPECT_EQ(j["status"], 1);
    ASSERT_EQ(j["tables"].size(), 1u);
    const json& t = j["tables"][0];
    EXPECT_EQ(t["table"], "T");
    EXPECT_EQ(t["verdict"], "damaged");
    EXPECT_EQ(t["recheck"], "locked");
    EXPECT_EQ(t["mend"], "tblreindex " + d.dir.path() + " T");
    EXPECT_EQ(t["summary"]["records"], 45);
    EXPECT_EQ(t["summary"]["deleted"], 15);
    EXPECT_EQ(t["summary"]["freechain"], 15);
    EXPECT_EQ(t["summary"]["keys"].size(), 2u);
    EXPECT_EQ(t["summary"]["keys"][0]["maxent"], 4);
    const TableCheck c = check_table(d.dir.path(), "T");
    ASSERT_EQ(t["problems"].size(), c.problems.size());
    for (std::size_t i = 0; i < c.problems.size(); ++i) {
        const json& p = t["problems"][i];
        EXPECT_EQ(p["file"], c.problems[i].file);
        EXPECT_EQ(p["message"], c.problems[i].message);
        EXPECT_EQ(p["key"], c.problems[i].key);
        EXPECT_EQ(p["record"].is_null(), c.problems[i].record < 0);
        EXPECT_TRUE(p["page"].is_null());
    }
    EXPECT_EQ(j["lockfile"]["verdict"], "sound");
    EXPECT_EQ(j["lockfile"]["entries"][1]["name"], "\xef\xbf\xbdt\xef\xbf\xbd");
    EXPECT_TRUE(j["daybar"].is_null());
    EXPECT_TRUE(j["failure"].is_null());
}

// ---- Other users -----------------------------------------------------------------

// Another process changes T through the table layer (inserts, updates,
// deletes, each under T's write lock) for as long as the test runs tblcheck
// again and again: no run may report damage. A check that meets a change
// under way finds problems, looks again under the write lock and finds none.
TEST(Tblcheck, ChangesOfAnotherUserAreNeverReportedAsDamage) {
    Dir d;
    fill(d.base(), 400, 0);  // a table whose check takes a while
    int stop[2];
    ASSERT_EQ(pipe(stop), 0);
    const pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(stop[1]);
        tblsetup(true, true);
        TDESC td{};
        uint8_t buf[BODY]{};
        const std::string dp = d.dir.path() + "/";
        td.tname = "T";
        td.dpath = dp.c_str();
        td.mode = "u";
        td.rbuf = buf;
        if (tblcmd('o', &td, 0) != 0) _exit(10);
        for (int i = 1000;; ++i) {
            pollfd pfd{stop[0], POLLIN, 0};
            if (poll(&pfd, 1, 0) > 0) break;
            Bytes b = body(i);
            std::copy(b.begin(), b.end(), buf);
            if (tblcmd('w', &td, 0) != 0) _exit(11);
            if (i % 3 == 0) {
                const int32_t r = td.recno;
                if (tblcmd('d', &td, 0) != 0) _exit(12);
                td.recno = r;
            }
        }
        tblcmd('c', &td, 0);
        _exit(0);
    }
    close(stop[0]);
    int rechecked = 0, runs = 0;
    std::string bad;
    for (; runs < 300 && rechecked < 5 && bad.empty(); ++runs) {
        const RunResult r = run_tool(kExe, {d.dir.path(), "T", "--json"}, d.dir.path());
        const json j = json::parse(r.out, nullptr, false);
        if (r.status != 0 || j.is_discarded()) bad = r.out;
        else if (j["tables"][0]["recheck"] == "locked") ++rechecked;
    }
    close(stop[1]);
    int st = 0;
    ASSERT_EQ(waitpid(writer, &st, 0), writer);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << st;
    EXPECT_EQ(bad, "");
    EXPECT_GT(rechecked, 0) << "in " << runs << " runs no check met a change under way";
    EXPECT_EQ(check_table(d.dir.path(), "T").sound(), true);
    EXPECT_EQ(read_lockfile(d.dir.file("ORVELLO.LOK"))->entries[0].share, 0);
    EXPECT_EQ(read_lockfile(d.dir.file("ORVELLO.LOK"))->use, 0);
}

// A table another process holds for itself, or whose files another user's
// lock keeps from being read (SMB enforces locks: the test build's
// DOS_ENFORCE), is in use, not damaged: one line saying so, status 3, no
// problem lines and no "to mend", nothing written; once the holder lets go
// the damage shows as ever.
TEST(Tblcheck, ATableInUseIsNotCheckedNotDamaged) {
    struct Case {
        const char* what;
        bool lockfile;  // ORVELLO.LOK lists T
        bool damaged;
        bool exclusive;  // tblhold(1) as tblreindex holds it; else a range of the data file locked
    };
    const Case cases[] = {
        {"held exclusively, registered", true, true, true},
        {"held exclusively, no lock file", false, true, true},
        {"held exclusively, sound", false, false, true},
        {"a range locked, enforced", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Dir d;
        if (!c.lockfile) fs::remove(d.dir.file("ORVELLO.LOK"));
        if (c.damaged) damage::missing_entry(d.base(), 1);
        const std::string dp = d.dir.path() + "/";
        RunResult r;
        {
            ChildHold holder([&] {
                if (!c.exclusive) {
                    const int h = dos_open(d.base().c_str(), DOS_O_RDWR);
                    return h >= 0 && dos_lock(h, 0, 4 * RECLEN, true) == 0;
                }
                tblsetup(true, true);
                static TDESC td{};
                td.tname = "T";
                td.dpath = dp.c_str();
                return tblhold(&td, 1) == 0;
            });
            ASSERT_TRUE(holder.held());
            const Files before = snapshot(d.dir.path());
            r = run_tool(ORV_TESTTOOL_TBLCHECK, {d.dir.path(), "T"}, d.dir.path(), "", {"DOS_ENFORCE=1"});
            EXPECT_EQ(snapshot(d.dir.path()), before);
        }
        EXPECT_EQ(r.status, 3) << r.out;
        EXPECT_EQ(r.out, "T: in use by another process: not checked\n");
        EXPECT_EQ(r.err, "");
        const RunResult after = d.run({"T"});
        EXPECT_EQ(after.status, c.damaged ? 1 : 0) << after.out;
        EXPECT_EQ(after.out.find("to mend: tblreindex") != std::string::npos, c.damaged) << after.out;
    }
}

}  // namespace
