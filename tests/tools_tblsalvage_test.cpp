// End-to-end tests of tblsalvage: the built program salvages tables whose
// files carry every kind of damage the fixtures make (and random bytes
// changed, from fixed seeds) into new tables that tblcheck passes, that hold
// every record that was whole at the number it had, and nothing that was
// not in the damaged file; the field rules on a small table of every rule;
// the report's two ways into the table; a dictionary taken from another copy;
// the original left as it was; the refusals and failures that leave nothing
// of a new table behind.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <bit>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "dos/le.h"
#include "engine/engine.h"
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
using Bytes = std::vector<uint8_t>;
using codetable::BODY;
using codetable::RECLEN;

const std::string kExe = ORV_TOOL_TBLSALVAGE;
const std::string kTestExe = ORV_TESTTOOL_TBLSALVAGE;
const std::string kCheck = ORV_TOOL_TBLCHECK;

// Every file of a directory (a link shows as "->"), for "left as it was".
using Files = std::map<std::string, Bytes>;
Files snapshot(const std::string& dir) {
    Files f;
    for (const auto& e : fs::directory_iterator(dir))
        f[e.path().filename().string()] = e.is_symlink() ? Bytes{'-', '>'} : read_host_file(e.path().string());
    return f;
}

// The slots of a data file, by record number (record n in slot n - 1 + first).
std::map<int32_t, Bytes> slots(const std::string& path, int reclen, int first) {
    const Bytes b = read_host_file(path);
    std::map<int32_t, Bytes> out;
    for (std::size_t at = std::size_t(first) * std::size_t(reclen); at < b.size(); at += std::size_t(reclen)) {
        const std::size_t end = std::min(b.size(), at + std::size_t(reclen));
        out[int32_t(at / std::size_t(reclen)) + 1 - first] = Bytes(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(end));
    }
    return out;
}

// A data directory with the code table T (61 records, every fourth deleted
// again) listed in its lock file.
struct Dir {
    TempDir dir;
    DictDef def;
    explicit Dir(int org = 5, int tflags = 1, std::size_t keys = 2)
        : def(codetable::def(org, tflags, org == 3 ? 97 : 0, 1, 2)) {
        def.keys.resize(keys);
        EXPECT_TRUE(create_table(dir.path(), "T", def));
        if (org == 3) dir.write("T", Bytes(std::size_t(97 + tflags) * RECLEN, 0));
        codetable::fill(dir.file("T"), 61, 4, 0, [](int i) { return codetable::body(i, 7); });
        EXPECT_TRUE(write_lockfile(dir.file("ORVELLO.LOK"), LockDef{0, {{"T", 0, 5}}, {}}));
    }
    int first() const { return def.tflags & 1; }
    std::string base() const { return dir.file("T"); }
    std::string out() const { return dir.file("safe"); }
    RunResult salvage(const std::vector<std::string>& more = {}, const std::string& exe = kExe) const {
        std::vector<std::string> args{dir.path(), "T", "--to", out()};
        args.insert(args.end(), more.begin(), more.end());
        return run_tool(exe, args, dir.path());
    }
};

// What every salvage must give: a new table that tblcheck passes, holding
// each record of the damaged file that is byte for byte what it was before
// the damage at its number, and no active record that is not, byte for
// byte, the damaged file's slot of its number.
void expect_salvaged(const Dir& d, const std::map<int32_t, Bytes>& before) {
    const RunResult c = run_tool(kCheck, {d.out(), "T"}, d.dir.path());
    EXPECT_EQ(c.status, 0) << c.out;
    const std::map<int32_t, Bytes> damaged = slots(d.base(), RECLEN, d.first());
    const std::map<int32_t, Bytes> now = slots(d.out() + "/T", RECLEN, d.first());
    for (const auto& [r, b] : before) {
        if (b[0] != 'a' || !damaged.count(r) || damaged.at(r) != b) continue;
        EXPECT_TRUE(now.count(r) && now.at(r) == b) << "record " << r << " was whole and is not in the new table";
    }
    for (const auto& [r, b] : now) {
        if (b[0] != 'a') continue;
        EXPECT_TRUE(damaged.count(r) && damaged.at(r) == b) << "record " << r << " is not the damaged file's";
    }
}

// ---- Arguments --------------------------------------------------------------------

TEST(Tblsalvage, HelpVersionAndUsage) {
    TempDir tmp;
    RunResult r = run_tool(kExe, {"--version"}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tblsalvage (orvtools) 1.0.0\n");
    for (const char* help : {"--help", "-h"}) {
        r = run_tool(kExe, {help}, tmp.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("Usage: tblsalvage PATH TABLE --to DIR [--dict FILE] [--date FIELD]...\n", 0), 0u);
        EXPECT_NE(r.out.find("See tblsalvage(1)."), std::string::npos);
    }
    const std::string usage = "Usage: tblsalvage PATH TABLE --to DIR [--dict FILE] [--date FIELD]...\n";
    struct Case {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{}, "PATH and TABLE are needed"},
        {{".", "T"}, "--to DIR is needed: the new table is written there"},
        {{".", "T", "U", "--to", "x"}, "too many arguments"},
        {{".", "T", "--to"}, "--to needs a value"},
        {{".", "T", "--to", ""}, "--to needs a value"},
        {{".", "T", "--to", "x", "--bogus"}, "unknown option --bogus"},
        {{"-h", "T", "--to", "x"}, "unknown option -h"},
        {{".", "SUB/T", "--to", "x"}, "SUB/T is no table name in PATH"},
    };
    for (const Case& c : cases) {
        r = run_tool(kExe, c.args, tmp.path());
        EXPECT_EQ(r.status, 2) << c.why;
        EXPECT_EQ(r.err, "tblsalvage: " + c.why + "\n" + usage);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// ---- Damage of every kind ----------------------------------------------------------

struct Damage {
    const char* what;
    std::function<std::string(const Dir&)> harm;
    int status;
    std::string line;  // a line the report must hold ("" for none in particular)
};

std::vector<Damage> damages() {
    const auto b = [](const Dir& d) { return d.base(); };
    return {
        {"a leaf out of order", [=](const Dir& d) { return damage::leaf_out_of_order(b(d), 0); }, 0, ""},
        {"a cycle in the tree", [=](const Dir& d) { return damage::cycle(b(d), 0); }, 0, ""},
        {"a missing entry", [=](const Dir& d) { return damage::missing_entry(b(d), 1); }, 0, ""},
        {"a cut index", [=](const Dir& d) { return damage::cut_index(b(d)); }, 0, ""},
        {"an entry with other key bytes", [=](const Dir& d) { return damage::wrong_key(b(d), 0); }, 0, ""},
        {"no tree at all", [=](const Dir& d) { return damage::zero_header(b(d)); }, 0,
         "T: record 1: found only slot by slot: no entry of the old index leads to it"},
        {"no index file", [=](const Dir& d) { return fs::remove(b(d) + ".I") ? "removed" : ""; }, 0,
         "T.I: cannot be read (DOS error 2: file not found): the records were taken slot by slot alone"},
        {"a free chain that loops", [=](const Dir& d) { return damage::chain_loop(b(d), RECLEN, 1); }, 0, ""},
        {"a free chain that leaves the file", [=](const Dir& d) { return damage::chain_outside(b(d), RECLEN, 1); }, 0,
         ""},
        {"a chain head that names an active record", [=](const Dir& d) { return damage::head_to_active(b(d), 1, 3); },
         0, ""},
        {"a file cut inside its last slot", [=](const Dir& d) { return damage::cut_slot(b(d), RECLEN); }, 1,
         "T: record 61 (byte 6405): dropped: cut short by the end of the file: 53 of 105 bytes"},
        {"a garbled status byte", [=](const Dir& d) { return damage::garble_status(b(d), RECLEN, 5); }, 1,
         "T: record 5 (byte 525): dropped: status byte 0x41 is none of 'a', 'd' and 0"},
        {"text after the NUL that ends a string",
         [=](const Dir& d) {
             damage::patch(b(d), 7 * RECLEN + 1 + 10, {0, 'Z'});
             return "record 7: code ends at byte 10, Z after it";
         },
         1, "T: record 7 (byte 747): dropped: field code: byte 0x5A after the NUL that ends the text"},
    };
}

TEST(Tblsalvage, EveryDamageKindIsSalvaged) {
    for (const Damage& dm : damages()) {
        SCOPED_TRACE(dm.what);
        Dir d;
        const std::map<int32_t, Bytes> before = slots(d.base(), RECLEN, 1);
        ASSERT_NE(dm.harm(d), "");
        const Files orig = snapshot(d.dir.path());
        const RunResult r = d.salvage();
        EXPECT_EQ(r.status, dm.status) << r.out << r.err;
        EXPECT_EQ(r.err, "");
        if (!dm.line.empty()) {
            EXPECT_NE(r.out.find(dm.line + "\n"), std::string::npos) << r.out;
        }
        EXPECT_NE(r.out.find("T: salvaged into " + d.out() + " and checked: "), std::string::npos) << r.out;
        expect_salvaged(d, before);
        Files after = snapshot(d.dir.path());
        after.erase("safe");
        EXPECT_EQ(after, orig) << "the damaged table was changed";
    }
}

// A garbled status byte and an entry gone from the index are what the two
// ways in tell apart: the old index still leads to the one record, whose slot
// does not count as one, and no longer to the other. (One key, so that no
// other key's entries lead to the second record.)
TEST(Tblsalvage, TheReportComparesTheOldIndexWithTheSlots) {
    Dir d(5, 1, 1);
    ASSERT_NE(damage::garble_status(d.base(), RECLEN, 6), "");
    ASSERT_NE(damage::missing_entry(d.base(), 0), "");
    const RunResult r = d.salvage();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("T: 61 slots: 45 records kept, 1 dropped, 15 deleted, 0 never written\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("T.I: 45 entries lead to 45 whole records; 44 of them kept slot by slot as well\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("T: record 6: found only through the old index (key 0): its slot is dropped\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("found only slot by slot: no entry of the old index leads to it\n"), std::string::npos);
    EXPECT_NE(r.out.find("T: salvaged into " + d.out() + " and checked: 45 records\n"), std::string::npos);
}

// Random bytes changed in the data file and the index, from fixed seeds, in
// an indexed table with a free chain, a sequential one without and a hashed
// one: the new table always passes the check and keeps every whole record.
TEST(Tblsalvage, RandomByteDamage) {
    struct Org {
        int org, tflags;
    };
    for (const Org o : {Org{5, 1}, Org{1, 0}, Org{3, 0}}) {
        for (uint32_t seed = 1; seed <= 8; ++seed) {
            SCOPED_TRACE("org " + std::to_string(o.org) + " seed " + std::to_string(seed));
            Dir d(o.org, o.tflags);
            const std::map<int32_t, Bytes> before = slots(d.base(), RECLEN, d.first());
            std::mt19937 rng(seed);
            for (const std::string& file : {d.base(), d.base() + ".I"}) {
                const auto size = fs::file_size(file);
                for (uint32_t n = 1 + rng() % 12; n > 0; --n)
                    damage::patch(file, int64_t(rng() % size), {uint8_t(rng())});
            }
            const RunResult r = d.salvage();
            EXPECT_TRUE(r.status == 0 || r.status == 1) << r.out << r.err;
            EXPECT_EQ(r.status == 1, r.out.find(": dropped: ") != std::string::npos) << r.out;
            expect_salvaged(d, before);
        }
    }
}

// ---- The field rules ---------------------------------------------------------------

// One record for each rule that refuses it, beside records that pass them
// all: blank and NUL padding, control characters in a name, every number,
// no date and real dates.
TEST(Tblsalvage, FieldsThatDoNotFitTheirTypes) {
    TempDir dir;
    DictDef def;
    def.org = 5;
    def.tflags = 1;
    def.hdrlen = 2;
    const int name = def.add_field("name", 1, 8);
    def.add_field("f", 3, 4);
    def.add_field("d", 5, 8);
    def.add_field("day", 4, 4);
    def.add_field("pday", 7, 3);
    def.keys = {{name}};
    ASSERT_TRUE(create_table(dir.path(), "F", def));
    struct Rec {
        std::string name;
        float f;
        double d;
        int32_t day;
        Bytes pday;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const std::vector<Rec> recs = {
        {"plain   ", 1.5f, -2.0, 0, {0, 0, 0}},
        {std::string("nul\0\0\0\0\0", 8), 0, 0, 82150, {126, 3, 15}},
        {"\x02" "Baxter", 0, 1e300, 36525, {0, 0, 0}},
        {std::string("ab\0cd\0\0\0", 8), 0, 0, 0, {0, 0, 0}},
        {"nan", nan, 0, 0, {0, 0, 0}},
        {"inf", 0, inf, 0, {0, 0, 0}},
        {"day", 0, 0, 99999999, {0, 0, 0}},
        {"pday", 0, 0, 0, {126, 2, 30}},
    };
    DTAB* t = dopen(dir.file("F").c_str(), "u");
    ASSERT_NE(t, nullptr);
    for (const Rec& r : recs) {
        Bytes b(27, 0);
        std::copy(r.name.begin(), r.name.end(), b.begin());
        put32(&b[8], std::bit_cast<uint32_t>(r.f));
        const uint64_t dv = std::bit_cast<uint64_t>(r.d);
        put32(&b[12], uint32_t(dv));
        put32(&b[16], uint32_t(dv >> 32));
        put32(&b[20], uint32_t(r.day));
        std::copy(r.pday.begin(), r.pday.end(), b.begin() + 24);
        ASSERT_GT(dinsert(b.data(), t), 0);
    }
    ASSERT_EQ(dclose(t), 1);
    damage::patch(dir.file("F"), 1 * 29 + 1, {7});  // record 1: a header byte
    const RunResult r = run_tool(kExe, {dir.path(), "F", "--to", "out", "--date", "DAY", "--date", "pday"}, dir.path());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out,
              "F: record 1 (byte 30): dropped: header byte 1 is 0x07, not 0\n"
              "F: record 4 (byte 121): dropped: field name: byte 0x63 after the NUL that ends the text\n"
              "F: record 5 (byte 155): dropped: field f: 0x0000C07F is not a finite number\n"
              "F: record 6 (byte 188): dropped: field d: 0x000000000000F07F is not a finite number\n"
              "F: record 7 (byte 225): dropped: field day: 0xFFE0F505 is no date\n"
              "F: record 8 (byte 258): dropped: field pday: 0x7E021E is no date\n"
              "F: 8 slots: 2 records kept, 6 dropped, 0 deleted, 0 never written\n"
              "F.I: 8 entries lead to 3 whole records; 2 of them kept slot by slot as well\n"
              "F: record 1: found only through the old index (key 0): its slot is dropped\n"
              "F: key 0: 2 entries in 1 pages, depth 1\n"
              "F: salvaged into out and checked: 2 records\n");
    EXPECT_EQ(run_tool(kCheck, {dir.file("out"), "F"}, dir.path()).status, 0);
    const RunResult bad = run_tool(kExe, {dir.path(), "F", "--to", "out2", "--date", "name"}, dir.path());
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
              "tblsalvage: --date name: a date is a 3-byte packed date or a 4-byte day number; name has 8 bytes");
    EXPECT_FALSE(fs::exists(dir.file("out2")));
}

// ---- The dictionary ------------------------------------------------------------------

TEST(Tblsalvage, ADamagedDictionaryIsTakenFromAnotherCopy) {
    Dir d;
    const Bytes good = read_host_file(d.base() + ".D");
    d.dir.write("backup/T.D", good);
    damage::patch(d.base() + ".D", 0, {3});  // version word 3
    RunResult r = d.salvage();
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "tblsalvage: T.D: at byte 0: version word: 3, not 2; give the dictionary of another copy "
                     "with --dict FILE\n");
    EXPECT_FALSE(fs::exists(d.out()));
    r = d.salvage({"--dict", d.dir.file("backup/T.D")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_host_file(d.out() + "/T.D"), good);
    EXPECT_EQ(run_tool(kCheck, {d.out(), "T"}, d.dir.path()).status, 0);
}

// ---- Refusals and failures -----------------------------------------------------------

TEST(Tblsalvage, RefusalsLeaveNothingBehind) {
    Dir d;
    // The table held by another process for itself: nothing is read. (The
    // child ends without letting go, as a crashed run: its counts stay.)
    {
        ChildHold other([&] {
            tblsetup(true, true);
            static TDESC td{};
            static const std::string dp = d.dir.path() + "/";
            td.tname = "T";
            td.dpath = dp.c_str();
            td.mode = "u";
            return tblhold(&td, 1) == 0;
        });
        ASSERT_TRUE(other.held());
        const RunResult r = d.salvage();
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err, "tblsalvage: T: in use by another process that holds it for itself: nothing was read\n");
        EXPECT_FALSE(fs::exists(d.out()));
    }
    const Files orig = snapshot(d.dir.path());
    // DIR holds the table already, or is a link, or its parent is missing;
    // DIR is the data directory itself.
    d.dir.write("safe/T.I", "an old index");
    RunResult r = d.salvage();
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tblsalvage: " + d.out() + " already holds T.I: salvage into a directory without the table\n");
    EXPECT_EQ(read_host_file(d.out() + "/T.I"), Bytes({'a', 'n', ' ', 'o', 'l', 'd', ' ', 'i', 'n', 'd', 'e', 'x'}));
    fs::remove_all(d.out());
    d.dir.mkdir("elsewhere");
    fs::create_symlink(d.dir.file("elsewhere"), d.out());
    r = d.salvage();
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tblsalvage: " + d.out() + ": cannot be made or used as a directory (DOS error 5: access "
                     "denied); nothing of the new table is left in " + d.out() + "\n");
    EXPECT_TRUE(fs::is_empty(d.dir.file("elsewhere")));
    fs::remove(d.out());
    r = run_tool(kExe, {d.dir.path(), "T", "--to", d.dir.path()}, d.dir.path());
    EXPECT_EQ(r.status, 4);
    r = run_tool(kExe, {d.dir.path(), "T", "--to", "no/such"}, d.dir.path());
    EXPECT_EQ(r.status, 4);
    fs::remove_all(d.dir.file("elsewhere"));
    EXPECT_EQ(snapshot(d.dir.path()), orig);
    // A DIR named in any case is made as typed; the table's files in it are
    // the product's, in upper case.
    r = run_tool(kExe, {d.dir.path(), "t", "--to", "Salvaged.Copy"}, d.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    std::set<std::string> made;
    for (const auto& e : fs::directory_iterator(d.dir.file("Salvaged.Copy"))) made.insert(e.path().filename().string());
    EXPECT_EQ(made, (std::set<std::string>{"T", "T.D", "T.I"}));
}

// Every write the run makes fails in turn (the test build of the program,
// DOS_FAULT): a run that cannot write its new table ends 4 with its
// message and leaves nothing in DIR (and no DIR it made). A write of the lock
// file that fails makes the table layer take the directory as one without
// locking, or refuse the registration (3); either way the lock file's counts
// are back, the damaged table is as it was, and what DIR holds is a sound
// salvage or nothing.
TEST(Tblsalvage, AFailedWriteLeavesNothingOfTheNewTable) {
    Dir d;
    ASSERT_NE(damage::garble_status(d.base(), RECLEN, 9), "");
    const Files orig = snapshot(d.dir.path());
    int failed = 0;
    bool reached = true;
    for (int n = 1; reached && n < 200; ++n) {
        for (const char* kind : {"write", "shortwrite"}) {
            SCOPED_TRACE(std::string(kind) + ":" + std::to_string(n));
            fs::remove_all(d.out());
            const RunResult r = run_tool(kTestExe, {d.dir.path(), "T", "--to", d.out()}, d.dir.path(), "",
                                         {"DOS_FAULT=" + std::string(kind) + ":" + std::to_string(n)});
            reached = r.err.find("DOS_FAULT: not reached") == std::string::npos;
            Files now = snapshot(d.dir.path());
            now.erase("safe");
            EXPECT_EQ(now, orig);
            if (r.status == 1) {
                EXPECT_EQ(run_tool(kCheck, {d.out(), "T"}, d.dir.path()).status, 0);
                continue;
            }
            ++failed;
            EXPECT_TRUE(r.status == 3 || r.status == 4) << r.out << r.err;
            if (r.status == 4) {
                EXPECT_NE(r.err.find("nothing of the new table is left in " + d.out()), std::string::npos) << r.err;
            }
            EXPECT_FALSE(fs::exists(d.out()));
        }
    }
    EXPECT_FALSE(reached);
    EXPECT_GT(failed, 0);
}

}  // namespace
