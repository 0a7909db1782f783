// End-to-end tests of phonemig: the built program run on temporary data
// directories holding a real DIRECTRY (records inserted through the engine),
// the NEWDIR dictionary and a lock file. Checked: the exact output, the exit
// status, NEWDIR's records and index, and the lock file's counts afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "dos/dos.h"
#include "engine/engine.h"
#include "engine/format.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "formats/lockfile.h"
#include "sample/records.h"
#include "sample/tables.h"
#include "tests/support/damage.h"
#include "tests/support/runner.h"
#include "tests/support/tablecheck.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TOOL_PHONEMIG;
const std::string kTestExe = ORV_TESTTOOL_PHONEMIG;  // reads DOS_FAULT
constexpr int kDirLen = 270;
constexpr int kNewLen = 280;

// One directory entry; the fields not named here get fixed texts.
struct Entry {
    std::string first, last, phone, ext, fax;
    uint8_t kind = 'B';
};

void put(Bytes& rec, int off, int width, const std::string& s) {
    for (int i = 0; i < width && i < static_cast<int>(s.size()); ++i) rec[off + i] = static_cast<uint8_t>(s[i]);
}

// The texts of the fields that are copied as they are. The salute field
// holds bytes behind its terminator, which a string copy leaves behind.
const std::string kSalute("Dr.\0junk", 8);

Bytes dirrecord(const Entry& e) {
    sample::Person p;
    p.first = e.first;
    p.last = e.last;
    p.salute = kSalute;
    p.company = "Acme Widgets";
    p.title = "Buyer";
    p.addr1 = "12 Harbour Road";
    p.addr2 = "Unit 4";
    p.city = "Springfield";
    p.state = "Illinois";
    p.zip = "62701";
    p.phone = e.phone;
    p.ext = e.ext;
    p.fax = e.fax;
    p.kind = e.kind;
    p.note1 = "met at the fair";
    p.note2 = "prefers mornings";
    return sample::directry_body(p);
}

// The NEWDIR record expected for an entry whose numbers come out as given.
Bytes newrecord(const Entry& e, const std::string& phone, const std::string& fax) {
    Bytes r(kNewLen, 0);
    put(r, 0, 11, e.first);
    put(r, 11, 26, e.last);
    put(r, 37, 11, "Dr.");
    put(r, 48, 26, "Acme Widgets");
    put(r, 74, 16, "Buyer");
    put(r, 90, 26, "12 Harbour Road");
    put(r, 116, 26, "Unit 4");
    put(r, 142, 21, "Springfield");
    put(r, 163, 16, "Illinois");
    put(r, 179, 11, "62701");
    put(r, 190, 16, phone);
    put(r, 206, 5, e.ext);
    put(r, 211, 16, fax);
    r[227] = e.kind;
    put(r, 228, 26, "met at the fair");
    put(r, 254, 26, "prefers mornings");
    return r;
}

// Host path of a table in a data directory (DOS names work on host paths).
std::string base(const std::string& dir, const std::string& table) { return dir + "/" + table; }

const LockDef kLocks = [] {
    LockDef l;
    l.use = 2;
    l.entries = {{"OCCUR", 1, 40}, {"DIRECTRY", 2, 7}, {"NEWDIR", 0, 3}, {"MAILTOCO", 1, 0}};
    return l;
}();

// A user's data directory at host path dir: DIRECTRY holding the entries,
// NEWDIR's dictionary and the lock file kLocks.
void make_data(const std::string& dir, const std::vector<Entry>& entries) {
    fs::create_directories(dir);
    create_table(dir, "DIRECTRY", sample::directry_dict());
    write_dict(dir + "/NEWDIR.D", sample::newdir_dict());
    write_lockfile(dir + "/ORVELLO.LOK", kLocks);
    std::vector<Bytes> recs;
    for (const Entry& e : entries) recs.push_back(dirrecord(e));
    std::string why;
    ASSERT_TRUE(sample::insert_all(base(dir, "DIRECTRY"), recs, nullptr, why)) << why;
}

void expect_locks_as_before(const std::string& dir) {
    LockDef now = read_lockfile(dir + "/ORVELLO.LOK").value();
    EXPECT_EQ(now.use, kLocks.use);
    ASSERT_EQ(now.entries.size(), kLocks.entries.size());
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
        SCOPED_TRACE(kLocks.entries[i].name);
        EXPECT_EQ(now.entries[i].name, kLocks.entries[i].name);
        EXPECT_EQ(now.entries[i].share, kLocks.entries[i].share);
        EXPECT_EQ(now.entries[i].seq, kLocks.entries[i].seq);
    }
}

// A table's records in the order of key k, and what the invariant checker
// finds wrong with its index.
struct Contents {
    std::vector<Bytes> records;
    std::string problems;  // the checker's report, "" when clean
};

Contents read_table(const std::string& table, int k, int bodylen) {
    Contents c;
    DTAB* t = dopen(table.c_str(), "r");
    EXPECT_NE(t, nullptr) << derror();
    if (!t) return c;
    c.problems = check_report(table);
    for (const Bytes& e : btentries(table, k)) {
        Bytes body(bodylen, 0);
        EXPECT_EQ(dread(body.data(), get32(e.data()), t), get32(e.data())) << derror();
        c.records.push_back(body);
    }
    EXPECT_EQ(dclose(t), 1);
    derror();
    return c;
}

std::string field(const Bytes& rec, int off, int width) {
    std::string s;
    for (int i = 0; i < width && rec[off + i] != 0; ++i) s += static_cast<char>(rec[off + i]);
    return s;
}

std::string updating(const std::string& arg) { return "Updating directory phone numbers for " + arg + "\n"; }

std::vector<std::string> lines(const std::string& out) {
    std::vector<std::string> v;
    std::size_t at = 0;
    for (std::size_t nl; (nl = out.find('\n', at)) != std::string::npos; at = nl + 1) v.push_back(out.substr(at, nl - at));
    return v;
}

// Every number length, the worked masks, names that sort below the empty
// key (a signed 0x82 and a control byte), fields that fill their width, an
// entry without numbers, the single byte as 0, 0xFF and 1.
struct Golden {
    Entry e;
    std::string phone, fax;  // the masked numbers as NEWDIR holds them
};

const std::vector<Golden> kGolden = {
    {{"Emma", "\x82lan", "5551234", "12", "2125551234", 0}, "555-1234", "(212)555-1234"},
    {{"Ctl", "\x01" "Control", "12345", "", "", 0xFF}, "  1-2345", ""},
    {{"FullWidthXY", "ABCDEFGHIJKLMNOPQRSTUVWXYZ", "555_123", "", "1", 'B'}, "555- 123", "   -   1"},
    {{"Ann", "Baker", "12345678", "9", "123456789", 'B'}, "(  1)234-5678", "( 12)345-6789"},
    {{"Bob", "Baker", "555-1234", "12345", "12125551234", 1}, "(  5)55--1234", "(212)555-1234"},
    {{"Carl", "Young", "", "", "", 'P'}, "", ""},
};

// The golden entries in key order (last name, signed bytes, then first name).
const std::string kGoldenOut =
    "MOVING:Emma:::\x82lan:::555-1234:::12:::(212)555-1234\n"
    "MOVING:Ctl:::\x01" "Control:::  1-2345::::::\n"
    "MOVING:FullWidthXY:::ABCDEFGHIJKLMNOPQRSTUVWXYZ:::555- 123::::::   -   1\n"
    "MOVING:Ann:::Baker:::(  1)234-5678:::9:::( 12)345-6789\n"
    "MOVING:Bob:::Baker:::(  5)55--1234:::12345:::(212)555-1234\n"
    "MOVING:Carl:::Young:::::::::\n";

std::vector<Entry> golden_entries() {
    std::vector<Entry> v;
    // Inserted out of key order, so that record numbers and key order differ.
    for (int i : {4, 2, 0, 5, 1, 3}) v.push_back(kGolden[i].e);
    return v;
}

class PhonemigTest : public ::testing::Test {
protected:
    TempDir tmp;
    std::string data = tmp.file("DATA");
};

TEST_F(PhonemigTest, MovesEveryEntryWithMaskedNumbers) {
    make_data(data, golden_entries());
    RunResult r = run_tool(kExe, {data}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, updating(data) + kGoldenOut);
    EXPECT_EQ(r.err, "");

    Contents c = read_table(base(data, "NEWDIR"), 0, kNewLen);
    EXPECT_EQ(c.problems, "");
    ASSERT_EQ(c.records.size(), kGolden.size());
    for (std::size_t i = 0; i < kGolden.size(); ++i) {
        SCOPED_TRACE(kGolden[i].e.first);
        EXPECT_EQ(c.records[i], newrecord(kGolden[i].e, kGolden[i].phone, kGolden[i].fax));
    }
    expect_locks_as_before(data);
    // DIRECTRY is only read.
    Contents d = read_table(base(data, "DIRECTRY"), 0, kDirLen);
    EXPECT_EQ(d.records.size(), kGolden.size());
}

TEST_F(PhonemigTest, SecondRunGivesTheSameNewdir) {
    make_data(data, golden_entries());
    // A NEWDIR left by an earlier, different run.
    tmp.write("DATA/NEWDIR", std::string(5000, 'x'));
    tmp.write("DATA/NEWDIR.I", std::string(3000, 'y'));
    ASSERT_EQ(run_tool(kExe, {data}, tmp.path()).status, 0);
    Bytes data1 = tmp.read("DATA/NEWDIR"), index1 = tmp.read("DATA/NEWDIR.I");
    RunResult r = run_tool(kExe, {data}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, updating(data) + kGoldenOut);
    EXPECT_EQ(tmp.read("DATA/NEWDIR"), data1);
    EXPECT_EQ(tmp.read("DATA/NEWDIR.I"), index1);
    EXPECT_EQ(data1.size(), (kGolden.size() + 1) * (kNewLen + 1));  // slot 0 holds the free chain
    expect_locks_as_before(data);
}

// The walk must begin at the true first entry of index 0, wherever the
// empty key falls among the names.
TEST_F(PhonemigTest, WalkStartsAtTheFirstEntryWhereverTheEmptyKeyFalls) {
    struct Case {
        const char* what;
        std::vector<std::string> lasts;  // in key order
    };
    const Case cases[] = {
        {"all names sort below the empty key", {"\x80" "celik", "\x82" "lan", "\x99" "sterberg", "\x01" "ctl", "\x1f" "us"}},
        {"some below, some above", {"\x8f" "kerlund", "\x02" "x", "Adams", "zed"}},
        {"none below", {"Adams", "Brown", "Clark"}},
        {"one entry below", {"\xa5" "u\xa4" "ez"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::string dir = t.file("DATA");
        std::vector<Entry> entries;
        for (auto it = c.lasts.rbegin(); it != c.lasts.rend(); ++it) entries.push_back({"F", *it, "5551234", "", ""});
        make_data(dir, entries);
        RunResult r = run_tool(kExe, {dir}, t.path());
        EXPECT_EQ(r.status, 0);
        std::string want = updating(dir);
        for (const std::string& l : c.lasts) want += "MOVING:F:::" + l + ":::555-1234::::::\n";
        EXPECT_EQ(r.out, want);
        expect_locks_as_before(dir);
    }
}

// Enough entries for trees of several levels, names drawn from a mix that
// puts many below the empty key: NEWDIR holds every entry, in DIRECTRY's
// own index order, and both of its indexes are sound.
TEST_F(PhonemigTest, LargeDirectoryMovesEveryEntryInIndexOrder) {
    const std::vector<std::string> heads = {"\x82", "\x8e", "\x01", "\x7f", "", " ", "A", "m", "\xa5", "Z"};
    std::vector<Entry> entries;
    uint32_t x = 12345;
    for (int i = 0; i < 700; ++i) {
        x = x * 1103515245u + 12345u;
        std::string last = heads[(x >> 16) % heads.size()] + "n" + std::to_string((x >> 8) % 500);
        std::string phone = std::to_string(10000000000ull + x).substr(0, (x >> 4) % 12);
        entries.push_back({"P" + std::to_string(i % 37), last, phone, "", phone, static_cast<uint8_t>(i)});
    }
    make_data(data, entries);
    RunResult r = run_tool(kExe, {data}, tmp.path());
    EXPECT_EQ(r.status, 0);

    Contents d = read_table(base(data, "DIRECTRY"), 0, kDirLen);
    Contents n = read_table(base(data, "NEWDIR"), 0, kNewLen);
    EXPECT_EQ(n.problems, "");
    std::vector<std::string> out = lines(r.out);
    ASSERT_EQ(out.size(), entries.size() + 1);
    ASSERT_EQ(d.records.size(), entries.size());
    ASSERT_EQ(n.records.size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string names = "MOVING:" + field(d.records[i], 0, 11) + ":::" + field(d.records[i], 11, 26) + ":::";
        ASSERT_EQ(out[i + 1].substr(0, names.size()), names) << i;
        EXPECT_EQ(field(n.records[i], 11, 26), field(d.records[i], 11, 26)) << i;
        EXPECT_EQ(n.records[i][227], d.records[i][217]) << i;
    }
    // The company index of NEWDIR holds every record too.
    EXPECT_EQ(read_table(base(data, "NEWDIR"), 1, kNewLen).records.size(), entries.size());
    expect_locks_as_before(data);
}

// How a data directory is spoiled before the run.
enum class Spoil {
    none,
    no_directry,           // DIRECTRY's data file missing
    readonly_directry,     // ... read-only
    no_newdict,            // NEWDIR.D missing
    readonly_newdict,      // ... read-only
    corrupt_newdict,       // NEWDIR.D is no dictionary
    wrong_newlayout,       // NEWDIR.D describes DIRECTRY's 270-byte record
    no_dirdict,            // DIRECTRY.D missing
    wrong_dirlayout,       // DIRECTRY.D describes NEWDIR's 280-byte record
    empty_directry,        // DIRECTRY without entries
    dead_record_middle,    // a record the index names is no longer active
    dead_record_below,     // ... one that sorts below the empty key
};

struct StatusCase {
    const char* what;
    Spoil spoil;
    int status;
    std::string tail;  // output after the "Updating" line; %P is the prefix
};

void spoil(const TempDir& t, const std::string& dir, Spoil s) {
    auto readonly = [](const std::string& p) {
        fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    };
    auto kill_record = [&](const std::string& last) {
        // The slot of the entry with that last name gets status 'd'; its index
        // entry stays.
        Bytes f = t.read("DATA/DIRECTRY");
        for (std::size_t s = 1; (s + 1) * (kDirLen + 1) <= f.size(); ++s)
            if (field(Bytes(f.begin() + s * (kDirLen + 1) + 1, f.begin() + (s + 1) * (kDirLen + 1)), 11, 26) == last)
                f[s * (kDirLen + 1)] = 'd';
        t.write("DATA/DIRECTRY", f);
    };
    switch (s) {
        case Spoil::none: break;
        case Spoil::no_directry: fs::remove(dir + "/DIRECTRY"); break;
        case Spoil::readonly_directry: readonly(dir + "/DIRECTRY"); break;
        case Spoil::no_newdict: fs::remove(dir + "/NEWDIR.D"); break;
        case Spoil::readonly_newdict: readonly(dir + "/NEWDIR.D"); break;
        case Spoil::corrupt_newdict: t.write("DATA/NEWDIR.D", "not a dictionary"); break;
        case Spoil::wrong_newlayout: write_dict(dir + "/NEWDIR.D", sample::directry_dict()); break;
        case Spoil::no_dirdict: fs::remove(dir + "/DIRECTRY.D"); break;
        case Spoil::wrong_dirlayout: write_dict(dir + "/DIRECTRY.D", sample::newdir_dict()); break;
        case Spoil::empty_directry:
            create_table(dir, "DIRECTRY", sample::directry_dict());
            break;
        case Spoil::dead_record_middle: kill_record("Baker"); break;
        case Spoil::dead_record_below: kill_record("\x82lan"); break;
    }
}

std::string expand(std::string s, const std::string& prefix) {
    for (std::size_t at; (at = s.find("%P")) != std::string::npos;) s.replace(at, 2, prefix);
    return s;
}

TEST_F(PhonemigTest, FailuresEndWithTheirStatusAndMessage) {
    const StatusCase cases[] = {
        {"data file missing", Spoil::no_directry, 10, "Unable to access %Pdirectry, Aborting\n"},
        {"data file read-only", Spoil::readonly_directry, 10, "Unable to access %Pdirectry, Aborting\n"},
        {"NEWDIR.D missing", Spoil::no_newdict, 11, "Unable to access %Pnewdir.d, Aborting\n"},
        {"NEWDIR.D read-only", Spoil::readonly_newdict, 11, "Unable to access %Pnewdir.d, Aborting\n"},
        {"NEWDIR.D corrupt", Spoil::corrupt_newdict, 13, "Unable to open NEWDIR on %P\n"},
        {"NEWDIR.D of another layout", Spoil::wrong_newlayout, 13, "Unable to open NEWDIR on %P\n"},
        {"DIRECTRY.D missing", Spoil::no_dirdict, 14, "Unable to open DIRECTRY on %P\n"},
        {"DIRECTRY.D of another layout", Spoil::wrong_dirlayout, 14, "Unable to open DIRECTRY on %P\n"},
        {"DIRECTRY empty", Spoil::empty_directry, 15, "Unable to position in DIRECTRY\n"},
        {"a dead record in the walk", Spoil::dead_record_middle, 17,
         "MOVING:Emma:::\x82lan:::555-1234:::12:::(212)555-1234\n"
         "MOVING:Ctl:::\x01" "Control:::  1-2345::::::\n"
         "MOVING:FullWidthXY:::ABCDEFGHIJKLMNOPQRSTUVWXYZ:::555- 123::::::   -   1\n"
         "Error reading DIRECTRY\n"},
        {"a dead record below the empty key", Spoil::dead_record_below, 17, "Error reading DIRECTRY\n"},
    };
    for (const StatusCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::string dir = t.file("DATA");
        make_data(dir, golden_entries());
        spoil(t, dir, c.spoil);
        Bytes locks = t.read("DATA/ORVELLO.LOK");
        RunResult r = run_tool(kExe, {dir}, t.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, updating(dir) + expand(c.tail, dir + "\\"));
        EXPECT_EQ(r.err, r.status == 17 ? index_hint("phonemig", dir, "DIRECTRY") : "");
        EXPECT_EQ(t.read("DATA/ORVELLO.LOK"), locks);
        // NEWDIR's data file is made (empty) once the checks of the first
        // steps have passed, and holds records only when lines were printed.
        if (c.status >= 13) {
            ASSERT_TRUE(t.exists("DATA/NEWDIR"));
            EXPECT_EQ(fs::file_size(t.file("DATA/NEWDIR")) > 0, c.tail.find("MOVING:") != std::string::npos);
        } else {
            EXPECT_FALSE(t.exists("DATA/NEWDIR"));
        }
    }
}

TEST_F(PhonemigTest, FailedInsertEndsWithStatus16) {
    std::vector<Entry> entries = golden_entries();
    for (int i = 0; i < 60; ++i) entries.push_back({"Lee", "Name" + std::to_string(100 + i), "5551234", "", ""});
    make_data(data, entries);
    // The 100th write of the run fails. Opening the tables takes fewer than
    // ten; each insert takes at least three, so this one falls among them.
    RunResult r = run_tool(kTestExe, {data}, tmp.path(), "", {"DOS_FAULT=write:100"});
    EXPECT_EQ(r.status, 16);
    std::vector<std::string> out = lines(r.out);
    ASSERT_GE(out.size(), 4u);
    EXPECT_EQ(out.back(), "Error writing NEWDIR");
    EXPECT_EQ(out[out.size() - 2].substr(0, 7), "MOVING:");
    expect_locks_as_before(data);
    // NEWDIR holds the entries inserted before the failure, all but the one
    // whose line was printed last. (A page the failed insert took may be
    // left unused; that is no fault of the tree.)
    const std::string newdir = base(data, "NEWDIR");
    EXPECT_EQ(check_report(newdir, {.lost = false}), "");
    EXPECT_EQ(btentries(newdir, 0).size(), out.size() - 3);
    EXPECT_EQ(btentries(newdir, 1).size(), out.size() - 3);
}

TEST_F(PhonemigTest, NoArgumentPrintsUsageAndTouchesNothing) {
    make_data(data, golden_entries());
    RunResult r = run_tool(kExe, {}, data);
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out, "USAGE:\n  phonemig23 [path to user's data]\n");
    EXPECT_FALSE(tmp.exists("DATA/NEWDIR"));
    EXPECT_TRUE(tmp.exists("DATA/DIRECTRY.I"));
}

TEST_F(PhonemigTest, PathArgumentsInDosAndHostForm) {
    make_data(data, golden_entries());
    std::string dos = "C:" + data;
    for (char& ch : dos)
        if (ch == '/') ch = '\\';
    struct Case {
        std::string arg, cwd;
    };
    const Case cases[] = {
        {"C:", data},            // the current directory of drive C
        {"", data},              // an empty path: the current directory
        {"DATA", tmp.path()},    // relative
        {"data", tmp.path()},    // case-blind
        {data + "/", "/"},       // ends in a separator: none added
        {dos, "/"},              // C:\...\DATA
        {dos + "\\", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arg);
        RunResult r = run_tool(kExe, {c.arg, "ignored"}, c.cwd);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, updating(c.arg) + kGoldenOut);
        expect_locks_as_before(data);
    }
    // The prefix is shown as typed.
    spoil(tmp, data, Spoil::corrupt_newdict);
    for (const std::string& arg : {data + "/", dos + "\\", std::string("C:")}) {
        RunResult r = run_tool(kExe, {arg}, data);
        EXPECT_EQ(r.status, 13);
        EXPECT_EQ(r.out, updating(arg) + "Unable to open NEWDIR on " + arg + "\n");
    }
}

TEST_F(PhonemigTest, OverlongPathIsRefused) {
    std::string arg(5000, 'a');
    RunResult r = run_tool(kExe, {arg}, tmp.path());
    EXPECT_EQ(r.status, 18);
    EXPECT_EQ(r.out, updating(arg) + "Data path too long, Aborting\n");
}

// The longest name under the prefix is DIRECTRY's field list file,
// "DIRECTRY.ORV" (12 characters): a prefix that leaves no room for it is
// refused, rather than opened with its field list silently left unread.
TEST_F(PhonemigTest, PathLimitLeavesRoomForTheLongestName) {
    const std::size_t room = DOS_PATHMAX - 1 - 12;  // longest prefix, separator included
    std::string fits(room - 1, 'a');                // a separator is appended
    RunResult r = run_tool(kExe, {fits}, tmp.path());
    EXPECT_EQ(r.status, 10);  // accepted, and then not found
    EXPECT_EQ(r.out, updating(fits) + "Unable to access " + fits + "\\directry, Aborting\n");
    std::string over(room, 'a');
    r = run_tool(kExe, {over}, tmp.path());
    EXPECT_EQ(r.status, 18);
    EXPECT_EQ(r.out, updating(over) + "Data path too long, Aborting\n");
}

// When NEWDIR's data file cannot be opened to make sure it is there, the
// run stops before opening any table and leaves NEWDIR as it was. (The first
// open of the run is that one.)
TEST_F(PhonemigTest, NewdirThatCannotBeEmptiedIsLeftAsItWas) {
    make_data(data, golden_entries());
    ASSERT_EQ(run_tool(kExe, {data}, tmp.path()).status, 0);
    Bytes data1 = tmp.read("DATA/NEWDIR"), index1 = tmp.read("DATA/NEWDIR.I");
    RunResult r = run_tool(kTestExe, {data}, tmp.path(), "", {"DOS_FAULT=open:1"});
    EXPECT_EQ(r.status, 13);
    EXPECT_EQ(r.out, updating(data) + "Unable to open NEWDIR on " + data + "\\\n");
    EXPECT_EQ(tmp.read("DATA/NEWDIR"), data1);
    EXPECT_EQ(tmp.read("DATA/NEWDIR.I"), index1);
    expect_locks_as_before(data);
}

TEST_F(PhonemigTest, WorksWithoutLockFile) {
    make_data(data, golden_entries());
    fs::remove(data + "/ORVELLO.LOK");
    RunResult r = run_tool(kExe, {data}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, updating(data) + kGoldenOut);
    EXPECT_FALSE(tmp.exists("DATA/ORVELLO.LOK"));
}

// Starts phonemig with its output going into a pipe of one page that this
// test does not read, so that the program soon waits for its reader; sends
// sig once the pipe is full, then reads everything.
// With ignored the program starts with sig ignored, as under nohup.
RunResult run_and_signal(const std::string& arg, int sig, bool ignored = false) {
    RunResult r = run_signalled(kExe, {arg}, "", sig, ignored);
    EXPECT_EQ(r.err, "");
    return r;
}

// A termination signal stops the run at its next step; the tables are
// closed, so the registrations are withdrawn, and NEWDIR holds the entries
// whose lines were printed. A signal ignored when the program started stays
// ignored.
TEST_F(PhonemigTest, SignalWithdrawsRegistrationsAndLeavesSoundNewdir) {
    std::vector<Entry> entries;
    for (int i = 0; i < 600; ++i) entries.push_back({"Pat", "Name" + std::to_string(1000 + i), "2125551234", "1", "5551234"});
    struct Case {
        const char* what;
        int sig;
        bool ignored;
    };
    const Case cases[] = {
        {"SIGINT", SIGINT, false},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGHUP ignored from the start", SIGHUP, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::string dir = t.file("DATA");
        make_data(dir, entries);
        RunResult r = run_and_signal(dir, c.sig, c.ignored);
        std::vector<std::string> out = lines(r.out);
        ASSERT_GE(out.size(), 3u);
        expect_locks_as_before(dir);
        Contents n = read_table(base(dir, "NEWDIR"), 0, kNewLen);
        EXPECT_EQ(n.problems, "");
        if (c.ignored) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(out.size(), entries.size() + 1);
            EXPECT_EQ(n.records.size(), entries.size());
            continue;
        }
        EXPECT_EQ(r.status, 128 + c.sig);
        EXPECT_EQ(out.back(), "Interrupted, NEWDIR is incomplete");
        std::size_t moved = out.size() - 2;
        EXPECT_LT(moved, entries.size());
        EXPECT_EQ(n.records.size(), moved);  // every line printed was inserted
    }
}

// Byte-range locks on a data directory's ORVELLO.LOK held by this process,
// as another user's process would hold them.
class LockHolder {
public:
    explicit LockHolder(const std::string& path) : fd_(open(path.c_str(), O_RDWR)) {}
    ~LockHolder() {
        if (fd_ >= 0) close(fd_);
    }
    bool set(off_t at, bool lock) {
        struct flock fl {};
        fl.l_type = static_cast<short>(lock ? F_WRLCK : F_UNLCK);
        fl.l_whence = SEEK_SET;
        fl.l_start = at;
        fl.l_len = 1;
        return fcntl(fd_, F_OFD_SETLK, &fl) == 0;
    }
    // Whether another process holds the byte at.
    bool held(off_t at) {
        if (!set(at, true)) return true;
        set(at, false);
        return false;
    }

private:
    int fd_;
};

// A second signal while the run withdraws its registrations must not end it
// before they are withdrawn. The withdrawal is held up by another process
// holding NEWDIR's share-count byte, and the second signal arrives then.
TEST_F(PhonemigTest, SecondSignalDoesNotCutTheWithdrawalShort) {
    make_data(data, golden_entries());
    const off_t entry = 4 + 18 * 2;  // NEWDIR is entry 2 of kLocks
    LockHolder other(data + "/ORVELLO.LOK");
    ASSERT_TRUE(other.set(entry + 15, true));  // the write lock: emptying NEWDIR waits

    int p[2];
    ASSERT_EQ(pipe(p), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        execl(kExe.c_str(), kExe.c_str(), data.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(p[1]);
    auto share = [&](int i) { return read_lockfile(data + "/ORVELLO.LOK").value().entries[static_cast<std::size_t>(i)].share; };
    auto await = [&](int i, int value) {
        for (int waited = 0; share(i) != value && waited < 20000; ++waited)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return share(i) == value;
    };
    // Both tables registered (NEWDIR exclusively: its exclusive byte is
    // held), and the run waits for NEWDIR's write lock.
    EXPECT_TRUE(await(1, kLocks.entries[1].share + 1));
    for (int waited = 0; !other.held(entry + 14) && waited < 20000; ++waited)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(other.held(entry + 14));
    EXPECT_EQ(share(2), kLocks.entries[2].share);
    ASSERT_TRUE(other.set(entry + 13, true));  // NEWDIR's share-count byte
    kill(pid, SIGINT);
    ASSERT_TRUE(other.set(entry + 15, false));
    // DIRECTRY is withdrawn; NEWDIR's withdrawal waits for its share byte.
    EXPECT_TRUE(await(1, kLocks.entries[1].share));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    kill(pid, SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_TRUE(other.set(entry + 13, false));

    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    close(p[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    ASSERT_TRUE(WIFEXITED(st)) << "ended by signal " << WTERMSIG(st);
    EXPECT_EQ(WEXITSTATUS(st), 128 + SIGINT);
    EXPECT_EQ(lines(out).back(), "Interrupted, NEWDIR is incomplete");
    expect_locks_as_before(data);
}

}  // namespace

// ---- Other users, damaged files, hostile names and streams ----------------

namespace {

// NEWDIR's files and the lock file, as bytes ("missing" for a file that is
// not there), to tell that a refused run changed nothing.
struct Held {
    Bytes newdir, index, locks;
    bool operator==(const Held&) const = default;
};

Bytes bytes_or_missing(const std::string& path) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(path, ec))) return Bytes{'m', 'i', 's', 's', 'i', 'n', 'g'};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    Bytes b;
    for (int c; f && (c = std::fgetc(f)) != EOF;) b.push_back(static_cast<uint8_t>(c));
    if (f) std::fclose(f);
    return b;
}

Held held_files(const std::string& dir) {
    return {bytes_or_missing(dir + "/NEWDIR"), bytes_or_missing(dir + "/NEWDIR.I"), bytes_or_missing(dir + "/ORVELLO.LOK")};
}

std::vector<Entry> many_entries(int n) {
    std::vector<Entry> v;
    for (int i = 0; i < n; ++i) v.push_back({"Pat", "Name" + std::to_string(1000 + i), "2125551234", "1", "5551234"});
    return v;
}

// A run whose output goes into a pipe of one page that is not read until
// finish(): once the pipe is full the run waits in the middle of its walk,
// holding what it holds.
class StalledRun {
public:
    explicit StalledRun(const std::string& arg) {
        int p[2];
        if (pipe(p) != 0) return;
        cap_ = fcntl(p[0], F_SETPIPE_SZ, 4096);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(p[1], 1);
            close(p[0]);
            close(p[1]);
            execl(kExe.c_str(), kExe.c_str(), arg.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(p[1]);
        rd_ = p[0];
    }
    // Waits until the pipe is full: true when the run stalled.
    bool stalled() {
        int pending = 0;
        for (int waited = 0; cap_ > 0 && pending < cap_ && waited < 60000; ++waited) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ioctl(rd_, FIONREAD, &pending);
        }
        return cap_ > 0 && pending >= cap_;
    }
    RunResult finish() {
        RunResult r;
        char buf[4096];
        for (ssize_t n; (n = read(rd_, buf, sizeof buf)) != 0;) {
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) break;
            r.out.append(buf, static_cast<std::size_t>(n));
        }
        close(rd_);
        int st = 0;
        while (waitpid(pid_, &st, 0) < 0 && errno == EINTR) {}
        pid_ = -1;
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        return r;
    }
    ~StalledRun() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            close(rd_);
            waitpid(pid_, nullptr, 0);
        }
    }
    StalledRun(const StalledRun&) = delete;
    StalledRun& operator=(const StalledRun&) = delete;

private:
    pid_t pid_ = -1;
    int rd_ = -1;
    int cap_ = 0;
};

// Runs phonemig with standard output on wr; reads what arrives on rd (none
// when rd is -1) until the other end is closed.
RunResult run_with_stdout(const std::string& arg, int wr, int rd) {
    RunResult r;
    int errp[2];
    if (pipe(errp) != 0) return r;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(wr, 1);
        dup2(errp[1], 2);
        if (rd >= 0) close(rd);
        close(errp[0]);
        close(errp[1]);
        execl(kExe.c_str(), kExe.c_str(), arg.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    close(wr);
    close(errp[1]);
    char buf[4096];
    for (ssize_t n; rd >= 0 && (n = read(rd, buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;  // EIO: a terminal whose other side is closed
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    for (ssize_t n; (n = read(errp[0], buf, sizeof buf)) > 0;) r.err.append(buf, static_cast<std::size_t>(n));
    close(errp[0]);
    if (rd >= 0) close(rd);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

// What a complete run leaves: NEWDIR sound with every entry of DIRECTRY.
void expect_complete(const std::string& dir, std::size_t entries) {
    Contents n = read_table(base(dir, "NEWDIR"), 0, kNewLen);
    EXPECT_EQ(n.problems, "");
    EXPECT_EQ(n.records.size(), entries);
}

// The first leaf of key 0 in DIRECTRY's index: its page number and the
// key's geometry, to spoil it in place.
struct Leaf {
    int32_t page = -1;
    int entlen = 0, maxent = 0, count = 0;
    int32_t offset(int i) const { return page * DPAGE + 6 + 4 * maxent + entlen * i; }
};

Leaf first_leaf(const std::string& dir) {
    Leaf l;
    IndexReader ix;
    KeyShape key0;
    if (!ix.open(base(dir, "DIRECTRY")) || !ix.shape(0, key0)) return l;
    l.entlen = key0.entlen;
    l.maxent = key0.maxent;
    BtPage pg;
    for (int32_t p = ix.root(0); p > 0 && ix.page(0, p, pg);) {
        if (pg.child.empty() || pg.child[0] == 0) {
            l.page = p;
            l.count = pg.count;
            break;
        }
        p = pg.child[0];
    }
    return l;
}

}  // namespace

// Two runs at once: the second finds NEWDIR held by the first (through the
// lock file's exclusive registration, or the host lock on NEWDIR's data file
// where the lock file does not list NEWDIR or is missing) and stops with 13
// before it changed anything; the first completes.
TEST_F(PhonemigTest, SecondRunAtOnceIsRefusedAndChangesNothing) {
    struct Case {
        const char* what;
        int locks;  // 0 none, 1 kLocks, 2 a lock file without NEWDIR
    };
    const Case cases[] = {{"NEWDIR listed in the lock file", 1}, {"no lock file", 0}, {"NEWDIR not listed", 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::string dir = t.file("DATA");
        auto entries = many_entries(400);
        make_data(dir, entries);
        if (c.locks == 0) fs::remove(dir + "/ORVELLO.LOK");
        if (c.locks == 2) write_lockfile(dir + "/ORVELLO.LOK", LockDef{0, {{"DIRECTRY"}, {"OCCUR"}}, {}});
        StalledRun first(dir);
        ASSERT_TRUE(first.stalled());
        // The pipe is full, but the run goes on until its own output buffer
        // is full too: the files are compared once they have settled.
        Held during = held_files(dir);
        for (int tries = 0; tries < 500; ++tries) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            Held now = held_files(dir);
            if (now == during) break;
            during = now;
        }
        RunResult second = run_tool(kExe, {dir}, t.path());
        EXPECT_EQ(second.status, 13);
        EXPECT_EQ(second.out, updating(dir) + "Unable to open NEWDIR on " + dir + "\\\n");
        Held after = held_files(dir);
        EXPECT_TRUE(after.newdir == during.newdir) << "NEWDIR changed";
        EXPECT_TRUE(after.index == during.index) << "NEWDIR.I changed";
        EXPECT_TRUE(after.locks == during.locks) << "ORVELLO.LOK changed";
        RunResult r = first.finish();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(lines(r.out).size(), entries.size() + 1);
        expect_complete(dir, entries.size());
        if (c.locks == 1) expect_locks_as_before(dir);
    }
}

// Another user's hold on NEWDIR (its exclusive byte locked, or NEWDIR open
// shared: its share count above 0) makes the run stop with 13 before
// anything changed: NEWDIR, its index and the lock file byte for byte.
TEST_F(PhonemigTest, NewdirHeldByAnotherUserIsLeftAsItWas) {
    make_data(data, golden_entries());
    ASSERT_EQ(run_tool(kExe, {data}, tmp.path()).status, 0);
    const off_t entry = 4 + 18 * 2;  // NEWDIR is entry 2 of kLocks
    {
        LockHolder other(data + "/ORVELLO.LOK");
        ASSERT_TRUE(other.set(entry + 14, true));
        Held before = held_files(data);
        RunResult r = run_tool(kExe, {data}, tmp.path());
        EXPECT_EQ(r.status, 13);
        EXPECT_EQ(r.out, updating(data) + "Unable to open NEWDIR on " + data + "\\\n");
        EXPECT_TRUE(held_files(data) == before);
    }
    LockDef shared = kLocks;
    shared.entries[2].share = 1;
    write_lockfile(data + "/ORVELLO.LOK", shared);
    Held before = held_files(data);
    RunResult r = run_tool(kExe, {data}, tmp.path());
    EXPECT_EQ(r.status, 13);
    EXPECT_TRUE(held_files(data) == before);
}

// A NEWDIR whose index knows none of its records (missing, cut short, or
// without trees, beside records: what a run killed in its first insert
// leaves, the record being written before its entries) is rebuilt like any
// other: the run cuts it under its own hold and gives the complete NEWDIR.
// Held by another user, the same NEWDIR is left as it was (13).
TEST_F(PhonemigTest, NewdirWhoseIndexKnowsNoneOfItsRecordsIsRebuilt) {
    make_data(data, golden_entries());
    ASSERT_EQ(run_tool(kExe, {data}, tmp.path()).status, 0);
    const Bytes newdir = tmp.read("DATA/NEWDIR"), newindex = tmp.read("DATA/NEWDIR.I");
    struct Case {
        const char* what;
        void (*spoil)(const TempDir&);
    };
    const Case cases[] = {
        {"NEWDIR.I missing", [](const TempDir& t) { fs::remove(t.file("DATA/NEWDIR.I")); }},
        {"NEWDIR.I cut to 300 bytes", [](const TempDir& t) { fs::resize_file(t.file("DATA/NEWDIR.I"), 300); }},
        {"NEWDIR.I without trees", [](const TempDir& t) { t.write("DATA/NEWDIR.I", Bytes(DNEWINDEX, 0)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tmp.write("DATA/NEWDIR", newdir);
        tmp.write("DATA/NEWDIR.I", newindex);
        c.spoil(tmp);
        {
            LockHolder other(data + "/ORVELLO.LOK");
            ASSERT_TRUE(other.set(4 + 18 * 2 + 14, true));  // NEWDIR's exclusive byte
            Held before = held_files(data);
            RunResult r = run_tool(kExe, {data}, tmp.path());
            EXPECT_EQ(r.status, 13);
            EXPECT_TRUE(held_files(data) == before);
        }
        RunResult r = run_tool(kExe, {data}, tmp.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, updating(data) + kGoldenOut);
        EXPECT_EQ(tmp.read("DATA/NEWDIR"), newdir);
        EXPECT_EQ(tmp.read("DATA/NEWDIR.I"), newindex);
        expect_locks_as_before(data);
    }
}

// A damaged DIRECTRY is a read error (17), whatever the damage: an index
// emptied, missing or without entries, one 16-bit count lowered so that
// entries drop out of the walk, a leaf out of order, the data file cut to
// half. Damage found before NEWDIR is emptied leaves NEWDIR as an earlier
// run made it; damage found by the walk leaves NEWDIR with what was moved,
// fewer entries than DIRECTRY holds, and the status says so.
TEST_F(PhonemigTest, DamagedDirectoryIsAReadError) {
    struct Case {
        const char* what;
        void (*spoil)(const TempDir&, const std::string&);
        bool before_emptying;  // found before NEWDIR is touched
    };
    const Case cases[] = {
        {"DIRECTRY.I emptied", [](const TempDir& t, const std::string&) { t.write("DATA/DIRECTRY.I", Bytes{}); }, true},
        {"DIRECTRY.I missing", [](const TempDir&, const std::string& d) { fs::remove(d + "/DIRECTRY.I"); }, true},
        {"DIRECTRY.I without trees",
         [](const TempDir& t, const std::string&) {
             Bytes i = t.read("DATA/DIRECTRY.I");
             std::fill(i.begin(), i.begin() + 4, 0);
             t.write("DATA/DIRECTRY.I", i);
         },
         true},
        {"a leaf's count lowered by one",
         [](const TempDir& t, const std::string& d) {
             Leaf l = first_leaf(d);
             Bytes i = t.read("DATA/DIRECTRY.I");
             put16(i.data() + l.page * DPAGE, static_cast<uint16_t>(l.count - 1));
             t.write("DATA/DIRECTRY.I", i);
         },
         false},
        {"a leaf out of order",
         [](const TempDir& t, const std::string& d) {
             Leaf l = first_leaf(d);
             Bytes i = t.read("DATA/DIRECTRY.I");
             std::swap_ranges(i.begin() + l.offset(1), i.begin() + l.offset(1) + l.entlen, i.begin() + l.offset(2));
             t.write("DATA/DIRECTRY.I", i);
         },
         false},
        {"one byte: an entry's record number names a neighbouring record",
         [](const TempDir&, const std::string& d) { ASSERT_NE(damage::wrong_record(d + "/DIRECTRY", 0), ""); },
         false},
        {"DIRECTRY cut to half, in the middle of a record",
         [](const TempDir& t, const std::string&) {
             Bytes f = t.read("DATA/DIRECTRY");
             f.resize(f.size() / 2);
             ASSERT_NE(f.size() % (kDirLen + 1), 0u);
             t.write("DATA/DIRECTRY", f);
         },
         true},
        {"DIRECTRY cut to half its records",
         [](const TempDir& t, const std::string&) {
             Bytes f = t.read("DATA/DIRECTRY");
             f.resize(f.size() / (kDirLen + 1) / 2 * (kDirLen + 1));
             t.write("DATA/DIRECTRY", f);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir t;
        std::string dir = t.file("DATA");
        auto entries = many_entries(120);
        make_data(dir, entries);
        ASSERT_EQ(run_tool(kExe, {dir}, t.path()).status, 0);  // an earlier NEWDIR
        Held earlier = held_files(dir);
        c.spoil(t, dir);
        RunResult r = run_tool(kExe, {dir}, t.path());
        EXPECT_EQ(r.status, 17);
        std::vector<std::string> out = lines(r.out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "Error reading DIRECTRY");
        EXPECT_EQ(r.err, index_hint("phonemig", dir, "DIRECTRY"));
        expect_locks_as_before(dir);
        Contents n = read_table(base(dir, "NEWDIR"), 0, kNewLen);
        EXPECT_EQ(n.problems, "");
        if (c.before_emptying) {
            EXPECT_EQ(out.size(), 2u);
            EXPECT_TRUE(held_files(dir) == earlier);
        } else {
            EXPECT_EQ(n.records.size(), out.size() - 2);  // the entries moved
            EXPECT_LT(n.records.size(), entries.size());
        }
        // No entry was moved twice.
        std::vector<std::string> moved(out.begin() + 1, out.end() - 1);
        std::sort(moved.begin(), moved.end());
        EXPECT_EQ(std::adjacent_find(moved.begin(), moved.end()), moved.end());
    }
}

// An index whose only page holds no entry, beside records: the walk finds
// no first entry, but DIRECTRY is not empty, so it is a read error, not
// "no entry" (15).
TEST_F(PhonemigTest, NoFirstEntryBesideRecordsIsAReadError) {
    make_data(data, golden_entries());
    Leaf l = first_leaf(data);
    ASSERT_EQ(l.count, static_cast<int>(kGolden.size()));  // the root is the only page
    Bytes i = tmp.read("DATA/DIRECTRY.I");
    put16(i.data() + l.page * DPAGE, 0);
    tmp.write("DATA/DIRECTRY.I", i);
    RunResult r = run_tool(kExe, {data}, tmp.path());
    EXPECT_EQ(r.status, 17);
    EXPECT_EQ(r.out, updating(data) + "Error reading DIRECTRY\n");
    expect_locks_as_before(data);
}

// A table file that cannot be opened for writing stops the run before
// NEWDIR is emptied: NEWDIR stays as an earlier run left it.
TEST_F(PhonemigTest, ReadOnlyIndexStopsTheRunBeforeNewdirIsTouched) {
    struct Case {
        const char* file;
        int status;
        const char* table;
    };
    const Case cases[] = {{"NEWDIR.I", 13, "NEWDIR"}, {"DIRECTRY.I", 14, "DIRECTRY"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TempDir t;
        std::string dir = t.file("DATA");
        make_data(dir, golden_entries());
        ASSERT_EQ(run_tool(kExe, {dir}, t.path()).status, 0);
        Held earlier = held_files(dir);
        fs::permissions(dir + "/" + c.file, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
        RunResult r = run_tool(kExe, {dir}, t.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, updating(dir) + "Unable to open " + c.table + " on " + dir + "\\\n");
        EXPECT_TRUE(held_files(dir) == earlier);
    }
}

// NEWDIR or NEWDIR.I planted as a symbolic link to another file: the run is
// refused (13) and the file the link points at is left alone.
TEST_F(PhonemigTest, NewdirPlantedAsALinkIsRefused) {
    struct Case {
        const char* name;
        bool dangling;
    };
    const Case cases[] = {{"NEWDIR", false}, {"NEWDIR", true}, {"NEWDIR.I", false}, {"NEWDIR.I", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.dangling ? " to a missing file" : " to a file"));
        TempDir t;
        std::string dir = t.file("DATA");
        make_data(dir, golden_entries());
        t.write("VICTIM", std::string(3000, 'v'));
        const Bytes victim = t.read("VICTIM");
        std::error_code ec;
        fs::remove(dir + "/" + c.name, ec);
        fs::create_symlink(t.file(c.dangling ? "NOWHERE" : "VICTIM"), dir + "/" + c.name);
        RunResult r = run_tool(kExe, {dir}, t.path());
        EXPECT_EQ(r.status, 13);
        EXPECT_EQ(r.out, updating(dir) + "Unable to open NEWDIR on " + dir + "\\\n");
        EXPECT_EQ(t.read("VICTIM"), victim);
        EXPECT_FALSE(t.exists("NOWHERE"));
        expect_locks_as_before(dir);
    }
}

// Names holding terminal commands (ESC sequences, a bell) and text in code
// page 437: on a terminal the control bytes show as '?' and 0x82 as e acute
// in UTF-8; through a pipe every byte is as stored.
TEST_F(PhonemigTest, RecordTextIsMadeSafeOnATerminalOnly) {
    std::vector<Entry> entries = golden_entries();
    entries.push_back({"\x1b[2J", "\x1b]0;owned\x07", "5551234", "", ""});
    make_data(data, entries);
    // The new entry sorts after the one whose name starts with 0x01.
    auto with = [](const std::string& golden, const std::string& line) {
        std::string s = golden;
        std::size_t second = s.find('\n', s.find('\n') + 1) + 1;
        return s.insert(second, line);
    };
    RunResult piped = run_tool(kExe, {data}, tmp.path());
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out, updating(data) + with(kGoldenOut, "MOVING:\x1b[2J:::\x1b]0;owned\x07:::555-1234::::::\n"));

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    struct termios raw {};
    ASSERT_EQ(tcgetattr(slave, &raw), 0);
    cfmakeraw(&raw);  // no "\r\n" for "\n": the bytes as the program writes them
    ASSERT_EQ(tcsetattr(slave, TCSANOW, &raw), 0);
    RunResult tty = run_with_stdout(data, slave, master);
    EXPECT_EQ(tty.status, 0);
    std::string want = updating(data) + with(kGoldenOut, "MOVING:?[2J:::?]0;owned?:::555-1234::::::\n");
    for (std::size_t at; (at = want.find('\x82')) != std::string::npos;) want.replace(at, 1, "\xc3\xa9");
    for (std::size_t at; (at = want.find('\x01')) != std::string::npos;) want.replace(at, 1, "?");
    EXPECT_EQ(tty.out, want);
}

// Standard output whose reader is gone: the run completes (SIGPIPE does not
// end it), and the failed writes turn its 0 into 7, with one line on
// standard error.
// The reader went away: the migration is finished all the same, and the run
// ends as one ended by SIGPIPE (141), without a word.
TEST_F(PhonemigTest, OutputToAClosedPipeEndsWithStatus141AfterACompleteRun) {
    make_data(data, golden_entries());
    int p[2];
    ASSERT_EQ(pipe(p), 0);
    close(p[0]);
    RunResult r = run_with_stdout(data, p[1], -1);
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, "");
    expect_complete(data, kGolden.size());
    expect_locks_as_before(data);
}
