// End-to-end tests of remsetup: the built program run in a temporary site
// directory with an installation floppy of text files (FLOP\) and the three
// tables of ORVDATA\ORVMAIL\ written by the test through the engine. Checked:
// every byte of standard output, the exit status, the renamed template, the
// site files byte for byte and every entry of the tables afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "dos/le.h"
#include "engine/engine.h"
#include "formats/dict.h"
#include "tests/support/badstdout.h"
#include "tests/support/runner.h"
#include "tests/support/sitedicts.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TOOL_REMSETUP;
const std::string kTestExe = ORV_TESTTOOL_REMSETUP;  // reads DOS_FAULT

// ---- The floppy and the pages it gives --------------------------------------

const std::string kBanner1 = "SITE SET-UP";
const std::string kBanner2 = "Disk 1 of 1";

const std::vector<std::string> kPages = {"ORVRDMN.TXT", "ORVRDALF.TXT", "ORVSTWRK.TXT",
                                         "ORVUSER.TXT", "ORVUNAM.TXT",  "ORVHMDM.TXT",
                                         "ORVHNAM.TXT", "ORVCOMP.TXT",  "ORVHTEL.TXT"};

std::string banner(const std::string& b1 = kBanner1, const std::string& b2 = kBanner2) {
    return "\n\n" + b1 + " \n" + "         " + b2 + " \n\n";
}

// Every question file holds one line naming itself, ended by CR LF.
std::string page(const std::string& file) { return banner() + "Text of " + file + "\n"; }

std::string field(int n) { return ">" + std::string(static_cast<std::size_t>(n), '_') + "|\r>"; }

std::string ask(const std::string& file, int n, const std::string& mark = "") {
    return page(file) + mark + field(n);
}

const std::string kTooLong = "Entry too long!\n";
const std::string kBadName = "Not a valid name!\n";

// The dialogue up to and including the second work screen.
std::string domain_pages() {
    return ask("ORVRDMN.TXT", 8) + ask("ORVRDALF.TXT", 25) + page("ORVSTWRK.TXT");
}
std::string user_pages() {
    return ask("ORVUSER.TXT", 8) + ask("ORVUNAM.TXT", 25) + ask("ORVHMDM.TXT", 8);
}

const std::string kUsage =
    "Usage: remsetup [source floppy] [ORVELLO system portion drive] \n"
    "                with colons (:). \n";

// ---- Record images ------------------------------------------------------------

constexpr std::size_t kDomainRec = 336;
constexpr std::size_t kInfoRec = 380;
constexpr std::size_t kPathRec = 320;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Padded copy of n bytes: the text, then NUL bytes up to n.
void pad(Bytes& r, std::size_t off, const std::string& s, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) r[off + i] = i < s.size() ? static_cast<uint8_t>(s[i]) : 0;
}

// String copy: the text and its terminator; the bytes after it stay.
void str(Bytes& r, std::size_t off, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) r[off + i] = static_cast<uint8_t>(s[i]);
    r[off + s.size()] = 0;
}

// A record as the product leaves it: its entry number, every other byte '.'.
Bytes blank(int entry, std::size_t size) {
    Bytes r(size, '.');
    put16(r.data(), static_cast<uint16_t>(entry));
    return r;
}

// Domain table entries before the run: an address field (36) of their own, and
// entries 4 to 9 a 9-byte field at 26; entry 7's fills all 9 bytes.
Bytes domain_entry(int entry) {
    Bytes r = blank(entry, kDomainRec);
    pad(r, 36, "ADDR" + std::to_string(entry), 15);
    if (entry >= 4 && entry <= 9) pad(r, 26, "OWN" + std::to_string(entry), 9);
    if (entry == 7) std::copy_n("NINECHARS", 9, r.begin() + 26);
    return r;
}

Bytes info_entry(int entry) { return blank(entry, kInfoRec); }
Bytes path_entry(int entry) { return blank(entry, kPathRec); }

using Entries = std::map<int, Bytes>;

// ---- Dictionaries ---------------------------------------------------------------

// domain_dict, info_dict and path_dict: tests/support/sitedicts.h.
const char kDomainList[] = "entry\0f2\0id\0f15\0own\0f35\0addr\0f51\0name\0mail\0";

// ---- The site ---------------------------------------------------------------------

class RemsetupTest : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        for (const auto& f : kPages) dir.write("FLOP/" + f, "Text of " + f + "\r\n");
        dir.write("FLOP/ORVHEAD.TXT", kBanner1 + "\r\n" + kBanner2 + "\r\n");
        dir.mkdir("ORVDATA/ORVMAIL");
        dir.mkdir("ORVDATA/MSPPGMS");
        dir.mkdir("ORVDATA/LIVE");
    }

    void TearDown() override { derror(); }

    RunResult run(const std::string& input, const std::vector<std::string>& args = {"FLOP", "C:"},
                  const std::vector<std::string>& env = {}) {
        return run_tool(kExe, args, dir.path(), input, env);
    }

    std::string text(const std::string& rel) const {
        Bytes b = dir.read(rel);
        return std::string(b.begin(), b.end());
    }

    static std::string dosname(const std::string& base) { return "ORVDATA\\ORVMAIL\\" + base; }

    // A table in ORVDATA\ORVMAIL\ holding the records (inserted through the
    // engine), of which the entries listed in gone are deleted afterwards.
    void make_table(const std::string& base, const DictDef& d, const std::vector<Bytes>& recs,
                    const std::vector<int>& gone = {}) {
        create_table(dir.file("ORVDATA/ORVMAIL"), base, d);
        // A hashed table's data file holds all of its slots from the start.
        if (d.org == 3)
            dir.write("ORVDATA/ORVMAIL/" + base,
                      Bytes(static_cast<std::size_t>(d.nslots * d.record_length()), 0));
        ChDir cd(dir.path());
        DTAB* t = dopen(dosname(base).c_str(), "u");
        ASSERT_NE(t, nullptr) << "error " << derror();
        for (Bytes r : recs) EXPECT_GT(dinsert(r.data(), t), 0) << "error " << derror();
        for (int e : gone) {
            Bytes key = recs.front();
            put16(key.data(), static_cast<uint16_t>(e));
            EXPECT_GT(dfindk(key.data(), t), 0) << "error " << derror();
            EXPECT_GE(ddelete(t), 0) << "error " << derror();
        }
        dclose(t);
        derror();
    }

    // The entries of a table, walked along key 0 (each also found by dfindk).
    Entries entries(const std::string& base, std::size_t size) {
        Entries out;
        ChDir cd(dir.path());
        DTAB* t = dopen(dosname(base).c_str(), "r");
        if (t == nullptr) {
            ADD_FAILURE() << base << " cannot be opened: " << derror();
            return out;
        }
        Bytes buf(size, 0);
        EXPECT_GE(dseti(0, t), 0);
        for (int32_t r = dfindi(buf.data(), t); r > 0; r = dfindni(buf.data(), t))
            out[get16(buf.data())] = buf;
        for (const auto& [entry, rec] : out) {
            Bytes probe(size, 0);
            put16(probe.data(), static_cast<uint16_t>(entry));
            EXPECT_GT(dfindk(probe.data(), t), 0) << base << " entry " << entry;
            EXPECT_EQ(probe, rec) << base << " entry " << entry;
        }
        dclose(t);
        derror();
        return out;
    }

    // Key 1 of a table holds exactly one entry per record, with the record's
    // current value of the field at off (len bytes): every value finds its
    // own record and the walk meets as many entries as there are records.
    void check_key1(const std::string& base, std::size_t size, std::size_t off, std::size_t len) {
        Entries all = entries(base, size);
        ChDir cd(dir.path());
        DTAB* t = dopen(dosname(base).c_str(), "r");
        ASSERT_NE(t, nullptr);
        ASSERT_GE(dseti(1, t), 0);
        Bytes buf(size, 0);
        std::size_t walked = 0;
        for (int32_t r = dfindi(buf.data(), t); r > 0; r = dfindni(buf.data(), t)) ++walked;
        EXPECT_EQ(walked, all.size()) << base << ": key 1 entries";
        for (const auto& [entry, rec] : all) {
            Bytes probe(size, 0);
            std::copy_n(rec.begin() + static_cast<long>(off), len, probe.begin() + static_cast<long>(off));
            ASSERT_GT(dfindi(probe.data(), t), 0) << base << " entry " << entry;
            EXPECT_EQ(get16(probe.data()), entry) << base << ": key 1 value of entry " << entry;
        }
        dclose(t);
        derror();
    }

    std::vector<Bytes> domain_records(const std::vector<int>& which) {
        std::vector<Bytes> out;
        for (int e : which) out.push_back(domain_entry(e));
        return out;
    }

    // The usual site: domain entries 1 to 11 but 8, entry 5 deleted; ORVNINFO
    // 1 to 3 (4 deleted); ORVNPATH 1 and 2 (3 deleted); OPTIONS.OPT of 400 bytes.
    void make_site(bool secondary) {
        make_table("REMDOMN", domain_dict(secondary), domain_records({1, 2, 3, 4, 5, 6, 7, 9, 10, 11}),
                   {5});
        make_table("ORVNINFO", info_dict(secondary),
                   {info_entry(1), info_entry(2), info_entry(3), info_entry(4)}, {4});
        make_table("ORVNPATH", path_dict(), {path_entry(1), path_entry(2), path_entry(3)}, {3});
        dir.write("ORVDATA/LIVE/OPTIONS.OPT", options());
    }

    static Bytes options() {
        Bytes b(400);
        for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7);
        return b;
    }

    static Bytes options_with(uint32_t port) {
        Bytes b = options();
        put32(b.data() + 370, port);
        return b;
    }

    void expect_site_files(const std::string& id) {
        Bytes box = bytes("ORVDATA\\ORVMAIL|\\ORVELLO\\ORVDATA\\ORVMAIL|" + id + "|REMOTE|");
        box.resize(128, 0);
        EXPECT_EQ(dir.read("MAIL.BOX"), box);
        Bytes hwg(30, 0);
        pad(hwg, 0, id, 10);
        pad(hwg, 10, "REMOTE", 20);
        EXPECT_EQ(dir.read("ORVDATA/ORVMAIL/REMOTE.HWG"), hwg);
        Bytes bat = bytes("REM DUMMY FILE \r\nREM SET DOMAIN=" + id + "\r\n");
        bat.resize(128, 0);
        EXPECT_EQ(dir.read("ORVDATA/MSPPGMS/MAILMENU.BAT"), bat);
    }
};

// Domain entries 4 to 10 after a run for domain ACME and user BOB.
void expect_mail_entries(Entries& want, const Entries& got) {
    for (int e : {4, 6, 7, 9, 10}) {
        Bytes r = domain_entry(e);
        pad(r, 6, "ACME", 9);
        std::string own = e == 7 ? "NINECHARS" : "OWN" + std::to_string(e);
        str(r, 98, (e == 10 ? std::string("BOB") : own) + "@REMOTE@ACME");
        want[e] = r;
    }
    want[11] = domain_entry(11);
    for (int e : {4, 6, 7, 9, 10, 11}) {
        ASSERT_TRUE(got.count(e)) << "entry " << e;
        EXPECT_EQ(got.at(e), want[e]) << "entry " << e;
    }
}

// ---- Full runs --------------------------------------------------------------------

TEST_F(RemsetupTest, SiteWithHostAndPortGetsEveryFileAndEntry) {
    make_site(true);
    dir.write("ORVDATA/ORVMAIL/REMDOMN.ORV", std::string(kDomainList, sizeof kDomainList));
    RunResult r = run("acme\nAcme Remote Office\nbob\nBob Smith\nhq1\nHead Office\n2\n555-0100\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, domain_pages() + user_pages() + ask("ORVHNAM.TXT", 25) + ask("ORVCOMP.TXT", 1) +
                         ask("ORVHTEL.TXT", 77) + page("ORVSTWRK.TXT"));
    EXPECT_EQ(r.err, "");

    for (const char* ext : {"", ".I", ".D", ".ORV"}) {
        EXPECT_FALSE(dir.exists(std::string("ORVDATA/ORVMAIL/REMDOMN") + ext)) << ext;
        EXPECT_TRUE(dir.exists(std::string("ORVDATA/ORVMAIL/ACME") + ext)) << ext;
    }
    expect_site_files("ACME");
    EXPECT_EQ(text("ORVDATA/MSPPGMS/ASYNCH.INI"), "PORT=2\r\n");
    EXPECT_EQ(dir.read("ORVDATA/LIVE/OPTIONS.OPT"), options_with(1));

    Entries got = entries("ACME", kDomainRec);
    EXPECT_EQ(got.size(), 9u);  // 5 deleted and 8 never there stay away
    Entries want;
    want[1] = domain_entry(1);
    pad(want[1], 6, "ACME", 9);
    pad(want[1], 52, "Acme Remote Office", 25);
    pad(want[1], 36, "ACME", 15);
    str(want[1], 98, "HQ1");
    want[2] = domain_entry(2);
    pad(want[2], 6, "HQ1", 9);
    pad(want[2], 36, "HQ1", 15);
    str(want[2], 52, "Head Office");
    want[3] = domain_entry(3);
    pad(want[3], 6, "ACME", 9);
    pad(want[3], 26, "BOB", 9);
    pad(want[3], 36, "BOB", 15);
    str(want[3], 52, "Bob Smith");
    str(want[3], 98, "BOB@REMOTE@HQ1");
    for (int e : {1, 2, 3}) EXPECT_EQ(got[e], want[e]) << "entry " << e;
    expect_mail_entries(want, got);
    check_key1("ACME", kDomainRec, 36, 15);

    Entries info = entries("ORVNINFO", kInfoRec);
    Bytes i1 = info_entry(1), i2 = info_entry(2);
    pad(i1, 2, "ACME", 9);
    put16(i1.data() + 170, 1);
    pad(i2, 2, "HQ1", 9);
    EXPECT_EQ(info, (Entries{{1, i1}, {2, i2}, {3, info_entry(3)}}));
    check_key1("ORVNINFO", kInfoRec, 2, 9);

    Bytes p2 = path_entry(2);
    p2[2] = 'T';
    pad(p2, 3, "555-0100", 77);
    EXPECT_EQ(entries("ORVNPATH", kPathRec), (Entries{{1, path_entry(1)}, {2, p2}}));
}

TEST_F(RemsetupTest, SiteWithoutHostDeletesEntryTwoEverywhere) {
    make_site(false);
    RunResult r = run("acme\n\nbob\n\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, domain_pages() + user_pages() + page("ORVSTWRK.TXT"));
    expect_site_files("ACME");
    EXPECT_FALSE(dir.exists("ORVDATA/MSPPGMS/ASYNCH.INI"));
    EXPECT_EQ(dir.read("ORVDATA/LIVE/OPTIONS.OPT"), options());

    Entries got = entries("ACME", kDomainRec);
    EXPECT_EQ(got.count(2), 0u);
    Entries want;
    want[1] = domain_entry(1);
    pad(want[1], 6, "ACME", 9);
    pad(want[1], 52, "REMOTE ORVELLO DOMAIN", 25);
    pad(want[1], 36, "ACME", 15);
    str(want[1], 98, "");
    want[3] = domain_entry(3);
    pad(want[3], 6, "ACME", 9);
    pad(want[3], 26, "BOB", 9);
    pad(want[3], 36, "BOB", 15);
    str(want[3], 52, "USE UTILITY IDENT.");
    str(want[3], 98, "");
    EXPECT_EQ(got[1], want[1]);
    EXPECT_EQ(got[3], want[3]);
    expect_mail_entries(want, got);

    Bytes i1 = info_entry(1);
    pad(i1, 2, "ACME", 9);
    put16(i1.data() + 170, 1);
    EXPECT_EQ(entries("ORVNINFO", kInfoRec), (Entries{{1, i1}, {3, info_entry(3)}}));
    EXPECT_EQ(entries("ORVNPATH", kPathRec), (Entries{{1, path_entry(1)}}));
}

// Port answers 3 and x are taken by the field and refused by the question, so
// the page returns without a message; 12 is too long for the field.
TEST_F(RemsetupTest, HostWithoutPortAsksNoTelephoneAndLeavesPortFilesAlone) {
    make_site(true);
    const std::string name25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    RunResult r = run("acme\n" + name25 + "\nbob\nBob\nh2\n\n3\nx\n12\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, domain_pages() + user_pages() + ask("ORVHNAM.TXT", 25) + ask("ORVCOMP.TXT", 1) +
                         ask("ORVCOMP.TXT", 1) + ask("ORVCOMP.TXT", 1) +
                         ask("ORVCOMP.TXT", 1, kTooLong) + page("ORVSTWRK.TXT"));
    EXPECT_FALSE(dir.exists("ORVDATA/MSPPGMS/ASYNCH.INI"));
    EXPECT_EQ(dir.read("ORVDATA/LIVE/OPTIONS.OPT"), options());

    Entries got = entries("ACME", kDomainRec);
    Bytes e1 = domain_entry(1);
    pad(e1, 6, "ACME", 9);
    pad(e1, 52, name25, 25);  // all 25 bytes, no terminator: byte 77 keeps its '.'
    pad(e1, 36, "ACME", 15);
    str(e1, 98, "H2");
    EXPECT_EQ(got[1], e1);
    EXPECT_EQ(got[1][77], '.');
    Bytes e2 = domain_entry(2);
    pad(e2, 6, "H2", 9);
    pad(e2, 36, "H2", 15);
    str(e2, 52, "");
    EXPECT_EQ(got[2], e2);
    EXPECT_EQ(got[3].size(), kDomainRec);
    std::string addr(reinterpret_cast<const char*>(got[3].data() + 98));
    EXPECT_EQ(addr, "BOB@REMOTE@H2");
    check_key1("ACME", kDomainRec, 36, 15);
    EXPECT_EQ(entries("ORVNPATH", kPathRec), (Entries{{1, path_entry(1)}}));
}

TEST_F(RemsetupTest, PortOneWritesZeroAndTheFullTelephoneField) {
    make_site(false);
    const std::string tel77(77, '9');
    RunResult r = run("acme\n\nbob\n\nhq\n\n1\n" + tel77 + "\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(text("ORVDATA/MSPPGMS/ASYNCH.INI"), "PORT=1\r\n");
    EXPECT_EQ(dir.read("ORVDATA/LIVE/OPTIONS.OPT"), options_with(0));
    Bytes p2 = path_entry(2);
    p2[2] = 'T';
    pad(p2, 3, tel77, 77);
    EXPECT_EQ(entries("ORVNPATH", kPathRec)[2], p2);
}

// ASYNCH.INI that cannot be written and OPTIONS.OPT that is not there are
// passed over without a word.
TEST_F(RemsetupTest, PortFilesThatCannotBeWrittenAreSkippedSilently) {
    make_site(false);
    fs::remove(dir.file("ORVDATA/LIVE/OPTIONS.OPT"));
    dir.write("ORVDATA/MSPPGMS/ASYNCH.INI", "PORT=9\r\n");
    fs::permissions(dir.file("ORVDATA/MSPPGMS/ASYNCH.INI"), fs::perms::owner_read);
    RunResult r = run("acme\n\nbob\n\nhq\n\n2\n5\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, domain_pages() + user_pages() + ask("ORVHNAM.TXT", 25) + ask("ORVCOMP.TXT", 1) +
                         ask("ORVHTEL.TXT", 77) + page("ORVSTWRK.TXT"));
    EXPECT_EQ(text("ORVDATA/MSPPGMS/ASYNCH.INI"), "PORT=9\r\n");
    EXPECT_FALSE(dir.exists("ORVDATA/LIVE/OPTIONS.OPT"));
}

TEST_F(RemsetupTest, SecondRunWithSameDomainUpdatesTheTablesAgain) {
    make_site(true);
    const std::string input = "acme\n\nbob\n\nhq1\nHQ\n2\n555\n";
    ASSERT_EQ(run(input).status, 0);
    Entries first = entries("ACME", kDomainRec);
    RunResult again = run(input);
    EXPECT_EQ(again.status, 0);  // the renames fail without a word
    EXPECT_EQ(again.out, domain_pages() + user_pages() + ask("ORVHNAM.TXT", 25) +
                             ask("ORVCOMP.TXT", 1) + ask("ORVHTEL.TXT", 77) + page("ORVSTWRK.TXT"));
    EXPECT_EQ(entries("ACME", kDomainRec), first);
    check_key1("ACME", kDomainRec, 36, 15);

    // Another domain id: new site files, then no table of that name.
    RunResult other = run("zeta\n\nbob\n\n\n");
    EXPECT_EQ(other.status, 12);
    EXPECT_EQ(other.out, domain_pages() + user_pages() + page("ORVSTWRK.TXT"));
    EXPECT_FALSE(dir.exists("ORVDATA/ORVMAIL/ZETA"));
    Bytes box = bytes("ORVDATA\\ORVMAIL|\\ORVELLO\\ORVDATA\\ORVMAIL|ZETA|REMOTE|");
    box.resize(128, 0);
    EXPECT_EQ(dir.read("MAIL.BOX"), box);
    EXPECT_EQ(entries("ACME", kDomainRec), first);
}

// ---- Tables that cannot be opened or changed ---------------------------------

// Organisations of the three tables (1 sequential, 3 hashed, 5 indexed; 0:
// no table at all) and whether the domain records outgrow the tool's buffer.
struct OpenCase {
    const char* what;
    int status;
    int domain_org, info_org, path_org;
    bool domain_too_long;
};

class RemsetupOpenTest : public RemsetupTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(RemsetupOpenTest, ExitsWithTheTablesStatus) {
    const OpenCase& c = GetParam();
    DictDef dom = domain_dict(false, c.domain_org, c.domain_too_long ? 302 : 238);
    std::vector<Bytes> recs = domain_records({1, 3});
    if (c.domain_too_long)
        for (Bytes& b : recs) b.resize(400, '.');
    make_table("REMDOMN", dom, recs);
    if (c.info_org != 0) make_table("ORVNINFO", info_dict(false, c.info_org), {info_entry(1)});
    make_table("ORVNPATH", path_dict(c.path_org), {path_entry(2)});

    RunResult r = run("acme\n\nbob\n\n\n");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, domain_pages() + user_pages() + page("ORVSTWRK.TXT"));
    expect_site_files("ACME");
    // The domain table is changed exactly when it could be opened.
    ChDir cd(dir.path());
    DTAB* t = dopen("ORVDATA\\ORVMAIL\\ACME", "r");
    ASSERT_NE(t, nullptr);
    Bytes buf(c.domain_too_long ? 400 : kDomainRec, 0);
    put16(buf.data(), 1);
    EXPECT_GT(dfindk(buf.data(), t), 0);
    bool changed = std::string(reinterpret_cast<const char*>(buf.data() + 6)) == "ACME";
    EXPECT_EQ(changed, c.status != 12);
    dclose(t);
    derror();
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RemsetupOpenTest,
    ::testing::Values(OpenCase{"DomainNotIndexed", 12, 1, 5, 5, false},
                      OpenCase{"DomainHashed", 12, 3, 5, 5, false},
                      OpenCase{"DomainRecordLongerThanBuffer", 12, 5, 5, 5, true},
                      OpenCase{"NinfoMissing", 13, 5, 0, 5, false},
                      OpenCase{"NinfoNotIndexed", 13, 5, 1, 5, false},
                      OpenCase{"NinfoHashed", 13, 5, 3, 5, false},
                      OpenCase{"NpathNotIndexed", 14, 5, 5, 1, false},
                      OpenCase{"NpathHashed", 14, 5, 5, 3, false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RemsetupTest, MissingNpathEndsWith14AfterTheOtherTables) {
    make_table("REMDOMN", domain_dict(false), domain_records({1}));
    make_table("ORVNINFO", info_dict(false), {info_entry(1)});
    RunResult r = run("acme\n\nbob\n\n\n");
    EXPECT_EQ(r.status, 14) << r.err;
    Bytes i1 = info_entry(1);
    pad(i1, 2, "ACME", 9);
    put16(i1.data() + 170, 1);
    EXPECT_EQ(entries("ORVNINFO", kInfoRec), (Entries{{1, i1}}));
}

// A domain table whose key 1 index lacks the entries of its records (the
// dictionary gained the key after the records were written): changing key 1
// or deleting a record fails in the engine, and the run says so.
struct ChangeCase {
    const char* what;
    std::vector<int> present;
    std::string input;
    std::string message;
};

class RemsetupChangeTest : public RemsetupTest, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(RemsetupChangeTest, EngineRefusalIsReported) {
    const ChangeCase& c = GetParam();
    make_table("REMDOMN", domain_dict(false), domain_records(c.present));
    write_dict(dir.file("ORVDATA/ORVMAIL/REMDOMN.D"), domain_dict(true));
    make_table("ORVNINFO", info_dict(false), {info_entry(1)});
    make_table("ORVNPATH", path_dict(), {path_entry(2)});
    RunResult r = run(c.input);
    EXPECT_EQ(r.status, 15) << r.err;
    ASSERT_GE(r.out.size(), c.message.size());
    EXPECT_EQ(r.out.substr(r.out.size() - c.message.size()), c.message);
    EXPECT_EQ(r.out.substr(0, r.out.size() - c.message.size()).substr(0, domain_pages().size()),
              domain_pages());
    // The later tables are not touched.
    EXPECT_EQ(entries("ORVNINFO", kInfoRec), (Entries{{1, info_entry(1)}}));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, RemsetupChangeTest,
    ::testing::Values(ChangeCase{"Update", {1, 2, 3}, "acme\n\nbob\n\nhq\n\n\n",
                                 "Unable to update entry 1 of table ACME (error 1028)\n"},
                      ChangeCase{"Delete", {2, 3}, "acme\n\nbob\n\n\n",
                                 "Unable to delete entry 2 of table ACME (error 1028)\n"}),
    [](const auto& info) { return std::string(info.param.what); });

// A domain table whose index names a root page beyond the end of the file:
// finding entry 1 fails in the engine (damaged index), which is no missing
// entry, so the run reports it and stops before the other tables.
TEST_F(RemsetupTest, EntryThatCannotBeReadIsReported) {
    make_site(false);
    Bytes index = dir.read("ORVDATA/ORVMAIL/REMDOMN.I");
    put32(index.data(), 999);  // header slot 0: the root of key 0
    dir.write("ORVDATA/ORVMAIL/REMDOMN.I", index);
    RunResult r = run("acme\n\nbob\n\n\n");
    EXPECT_EQ(r.status, 15) << r.err;
    EXPECT_EQ(r.out, domain_pages() + user_pages() + page("ORVSTWRK.TXT") +
                         "Unable to read entry 1 of table ACME (error 1037)\n");
    EXPECT_EQ(entries("ORVNINFO", kInfoRec), (Entries{{1, info_entry(1)}, {2, info_entry(2)},
                                                      {3, info_entry(3)}}));
    EXPECT_EQ(dir.read("ORVDATA/LIVE/OPTIONS.OPT"), options());
}

// The port question comes back until the answer is empty, 1 or 2: answers the
// field takes but the question does not bring the page back plainly, answers
// too long for the field with the too-long message.
struct PortCase {
    const char* what;
    std::vector<std::string> answers;  // the last one is taken
    std::vector<std::string> marks;    // message above each port field
    std::string port;
};

class RemsetupPortTest : public RemsetupTest, public ::testing::WithParamInterface<PortCase> {};

TEST_P(RemsetupPortTest, PortQuestionRepeatsUntilEmptyOneOrTwo) {
    const PortCase& c = GetParam();
    make_site(false);
    std::string input = "acme\n\nbob\n\nhq\n\n";
    for (const auto& a : c.answers) input += a + "\n";
    if (!c.port.empty()) input += "555\n";
    RunResult r = run(input);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string want = domain_pages() + user_pages() + ask("ORVHNAM.TXT", 25);
    for (const auto& m : c.marks) want += ask("ORVCOMP.TXT", 1, m);
    if (!c.port.empty()) want += ask("ORVHTEL.TXT", 77);
    EXPECT_EQ(r.out, want + page("ORVSTWRK.TXT"));

    Bytes p2 = path_entry(2);
    p2[2] = 'T';
    pad(p2, 3, "555", 77);
    if (c.port.empty()) {
        EXPECT_FALSE(dir.exists("ORVDATA/MSPPGMS/ASYNCH.INI"));
        EXPECT_EQ(dir.read("ORVDATA/LIVE/OPTIONS.OPT"), options());
        EXPECT_EQ(entries("ORVNPATH", kPathRec), (Entries{{1, path_entry(1)}}));
    } else {
        EXPECT_EQ(text("ORVDATA/MSPPGMS/ASYNCH.INI"), "PORT=" + c.port + "\r\n");
        EXPECT_EQ(dir.read("ORVDATA/LIVE/OPTIONS.OPT"), options_with(c.port == "1" ? 0 : 1));
        EXPECT_EQ(entries("ORVNPATH", kPathRec), (Entries{{1, path_entry(1)}, {2, p2}}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, RemsetupPortTest,
    ::testing::Values(PortCase{"OneAtOnce", {"1"}, {""}, "1"},
                      PortCase{"TwoAtOnce", {"2"}, {""}, "2"},
                      PortCase{"EmptyAtOnce", {""}, {""}, ""},
                      PortCase{"ThreeThenOne", {"3", "1"}, {"", ""}, "1"},
                      PortCase{"ZeroBlankThenTwo", {"0", " ", "2"}, {"", "", ""}, "2"},
                      PortCase{"TooLongThenEmpty", {"12", "1 ", ""}, {"", kTooLong, kTooLong}, ""},
                      // the too-long mark belongs to one asking of the field only
                      PortCase{"TooLongThenThreeThenOne", {"12", "3", "1"}, {"", kTooLong, ""}, "1"},
                      PortCase{"LetterThenTwo", {"x", "2"}, {"", ""}, "2"}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- The dialogue -------------------------------------------------------------------

struct BannerCase {
    const char* what;
    const char* file;  // null: no banner file
    std::size_t size;
    std::string line1, line2;
};

class RemsetupBannerTest : public RemsetupTest, public ::testing::WithParamInterface<BannerCase> {};

TEST_P(RemsetupBannerTest, BannerLines) {
    const BannerCase& c = GetParam();
    fs::remove(dir.file("FLOP/ORVHEAD.TXT"));
    if (c.file) dir.write("FLOP/ORVHEAD.TXT", std::string(c.file, c.size));
    RunResult r = run("");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, banner(c.line1, c.line2) + "Text of ORVRDMN.TXT\n" + field(8));
}

const std::string k60(60, 'B');
const std::string k60file = k60 + "\r\nsecond\r\n";

INSTANTIATE_TEST_SUITE_P(
    Dialogue, RemsetupBannerTest,
    ::testing::Values(
        BannerCase{"TwoLines", "One\r\nTwo\r\nThree\r\n", 18, "One", "Two"},
        BannerCase{"OneLine", "Only\r\n", 6, "Only", "Version 2.2"},
        BannerCase{"Empty", "", 0, "ORVELLO Group Productivity", "Version 2.2"},
        BannerCase{"Missing", nullptr, 0, "ORVELLO Group Productivity", "Version 2.2"},
        BannerCase{"LongLineCut", k60file.c_str(), k60file.size(), std::string(44, 'B'), "second"},
        BannerCase{"EmptyFirstLine", "\r\nX", 3, "", "X"},
        BannerCase{"LoneCarriageReturn", "A\rB\nC\n", 6, "A", "C"}),
    [](const auto& info) { return std::string(info.param.what); });

struct PieceCase {
    const char* what;
    std::string file;
    std::vector<std::string> lines;
};

class RemsetupPieceTest : public RemsetupTest, public ::testing::WithParamInterface<PieceCase> {};

TEST_P(RemsetupPieceTest, TextFileLines) {
    const PieceCase& c = GetParam();
    dir.write("FLOP/ORVRDMN.TXT", c.file);
    RunResult r = run("");
    std::string want = banner();
    for (const auto& l : c.lines) want += l + "\n";
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, want + field(8));
}

INSTANTIATE_TEST_SUITE_P(
    Dialogue, RemsetupPieceTest,
    ::testing::Values(
        PieceCase{"Line200", std::string(200, 'x') + "\r\n", {std::string(119, 'x'), std::string(81, 'x')}},
        PieceCase{"Line119", std::string(119, 'y') + "\r\n", {std::string(119, 'y'), ""}},
        PieceCase{"Line118WithCrLf", std::string(118, 'z') + "\r\nnext\n", {std::string(118, 'z'), "next"}},
        PieceCase{"NoFinalLineFeed", "a\r\nb", {"a", "b"}},
        PieceCase{"LoneCarriageReturnCuts", "a\rb\r\nc\n", {"a", "c"}},
        PieceCase{"CtrlZEndsTheText", std::string("a\n\x1A" "b\n"), {"a"}},
        PieceCase{"EmptyFile", "", {}},
        PieceCase{"EmptyLines", "\n\r\n\n", {"", "", ""}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RemsetupTest, MissingQuestionFileShowsOnlyTheBanner) {
    fs::remove(dir.file("FLOP/ORVRDMN.TXT"));
    RunResult r = run("acme\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, banner());
}

TEST_F(RemsetupTest, MissingWorkScreenEndsBeforeAnythingIsWritten) {
    fs::remove(dir.file("FLOP/ORVSTWRK.TXT"));
    dir.write("ORVDATA/ORVMAIL/REMDOMN", "template");
    RunResult r = run("acme\n\n");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, ask("ORVRDMN.TXT", 8) + ask("ORVRDALF.TXT", 25) + banner());
    EXPECT_TRUE(dir.exists("ORVDATA/ORVMAIL/REMDOMN"));
    EXPECT_FALSE(dir.exists("MAIL.BOX"));
}

// Lines of 127, 128 and 500 characters and one of 9 are all refused for the
// 8-character field; the buffer of 128 bytes is never overrun (the sanitizer
// build runs this too). An answer of exactly 8 characters is taken.
TEST_F(RemsetupTest, LongAnswersAreRefusedAsTooLong) {
    std::string input = std::string(127, 'a') + "\n" + std::string(128, 'b') + "\n" +
                        std::string(500, 'c') + "\n" + "abcdefghi\n" + "abcdefgh\r\n";
    RunResult r = run(input);
    EXPECT_EQ(r.status, 2) << r.err;
    std::string want = ask("ORVRDMN.TXT", 8);
    for (int i = 0; i < 4; ++i) want += ask("ORVRDMN.TXT", 8, kTooLong);
    EXPECT_EQ(r.out, want + ask("ORVRDALF.TXT", 25));
}

TEST_F(RemsetupTest, ExactLengthAnswerIsUsedUpperCased) {
    RunResult r = run("abcdefgh\r\n\r\n");  // CR LF lines, as DOS gives them
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, domain_pages() + ask("ORVUSER.TXT", 8));
    expect_site_files("ABCDEFGH");
}

TEST_F(RemsetupTest, DomainIdThatIsNoPlainNameIsAskedAgain) {
    const std::vector<std::string> bad = {
        "../x", "a:b", "a.b", "a*",  "a?",  "a b", " ",   "a\\b", "a/b", "con",    "Nul", "lpt1",
        "a|b",  "a+b", "a,b", "a;b", "a=b", "a<b", "a>b", "a[b",  "a]b", "a\"b",  "\x01" "b",
        "a\tb", "\x7f"};
    for (const auto& name : bad) {
        RunResult r = run(name + "\n");
        EXPECT_EQ(r.status, 2) << name;
        EXPECT_EQ(r.out, ask("ORVRDMN.TXT", 8) + ask("ORVRDMN.TXT", 8, kBadName)) << name;
    }
    // Refusals for length and for the name each show their own message.
    RunResult r = run("abcdefghij\na.b\nx-1_$~#!\n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, ask("ORVRDMN.TXT", 8) + ask("ORVRDMN.TXT", 8, kTooLong) +
                         ask("ORVRDMN.TXT", 8, kBadName) + ask("ORVRDALF.TXT", 25));
    EXPECT_FALSE(dir.exists("MAIL.BOX"));
}

TEST_F(RemsetupTest, EmptyDomainEndsWith9AndWritesNothing) {
    dir.write("ORVDATA/ORVMAIL/REMDOMN", "template");
    RunResult r = run("\n");
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(r.out, ask("ORVRDMN.TXT", 8));
    EXPECT_TRUE(dir.exists("ORVDATA/ORVMAIL/REMDOMN"));
    EXPECT_FALSE(dir.exists("MAIL.BOX"));
}

TEST_F(RemsetupTest, EmptyUserEndsWith8AfterTheSiteFiles) {
    for (const char* ext : {"", ".I", ".D", ".ORV"})
        dir.write(std::string("ORVDATA/ORVMAIL/REMDOMN") + ext, std::string("template") + ext);
    RunResult r = run("acme\n\n\n");
    EXPECT_EQ(r.status, 8) << r.err;
    EXPECT_EQ(r.out, domain_pages() + ask("ORVUSER.TXT", 8));
    for (const char* ext : {"", ".I", ".D", ".ORV"})
        EXPECT_EQ(text(std::string("ORVDATA/ORVMAIL/ACME") + ext), std::string("template") + ext);
    expect_site_files("ACME");
}

TEST_F(RemsetupTest, EndOfInputEndsWith2) {
    RunResult r = run("acme\n");
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, ask("ORVRDMN.TXT", 8) + ask("ORVRDALF.TXT", 25));
}

// Standard input is read as DOS text: Ctrl-Z ends it as its end does, and a
// last line without a line feed is still an answer.
TEST_F(RemsetupTest, CtrlZOnInputEndsItAndAnUnendedLastLineCounts) {
    RunResult z = run(std::string("acme\n\x1A" "Acme\n"));
    EXPECT_EQ(z.status, 2) << z.err;
    EXPECT_EQ(z.out, ask("ORVRDMN.TXT", 8) + ask("ORVRDALF.TXT", 25));
    EXPECT_FALSE(dir.exists("MAIL.BOX"));

    RunResult part = run("acme\n\nbob");
    EXPECT_EQ(part.status, 2) << part.err;
    EXPECT_EQ(part.out, domain_pages() + ask("ORVUSER.TXT", 8) + ask("ORVUNAM.TXT", 25));
}

TEST_F(RemsetupTest, SiteFileThatCannotBeCreatedEndsWith9) {
    fs::remove(dir.file("ORVDATA/MSPPGMS"));
    RunResult r = run("acme\n\nbob\n");
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(r.out, domain_pages());
    EXPECT_TRUE(dir.exists("MAIL.BOX"));
    EXPECT_TRUE(dir.exists("ORVDATA/ORVMAIL/REMOTE.HWG"));
}

// A full disk: MAIL.BOX gets only half of its bytes, and the run stops there.
TEST_F(RemsetupTest, SiteFileWrittenOnlyInPartEndsWith9) {
    RunResult r = run_tool(kTestExe, {"FLOP", "C:"}, dir.path(), "acme\n\nbob\n", {"DOS_FAULT=shortwrite:1"});
    EXPECT_EQ(r.status, 9) << r.err;
    EXPECT_EQ(r.out, domain_pages());
    EXPECT_EQ(dir.read("MAIL.BOX").size(), 64u);
    EXPECT_FALSE(dir.exists("ORVDATA/ORVMAIL/REMOTE.HWG"));
}

// ---- Arguments ------------------------------------------------------------------------

TEST_F(RemsetupTest, UsageWithoutTwoArgumentsOrWithTooLongFloppy) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"FLOP"}, {std::string(68, 'F'), "C:"}};
    for (const auto& args : cases) {
        RunResult r = run("acme\n", args);
        EXPECT_EQ(r.status, 9) << r.err;
        EXPECT_EQ(r.out, kUsage);
    }
}

TEST_F(RemsetupTest, FloppyArgumentOf67CharactersIsUsed) {
    const std::string name(67, 'F');
    for (const auto& f : kPages) dir.write(name + "/" + f, "Text of " + f + "\r\n");
    RunResult r = run("", {name, "C:"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, banner("ORVELLO Group Productivity", "Version 2.2") + "Text of ORVRDMN.TXT\n" +
                         field(8));
}

TEST_F(RemsetupTest, FloppyDriveLetterIsMappedThroughItsVariable) {
    RunResult r = run("", {"A:", "C:"}, {"DOS_DRIVE_A=" + dir.file("FLOP")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, ask("ORVRDMN.TXT", 8));
}

// ---- Planted links ------------------------------------------------------------------

// The site's directories are shared, so any of its file names may have been
// planted as a link to a file elsewhere (OTHER/victim here). A file the run
// creates, empties or rewrites is never reached through such a link: the
// open is refused as an open that fails (status 9 for the three site files;
// ASYNCH.INI and OPTIONS.OPT are skipped), and the victim keeps every byte.
struct PlantCase {
    const char* what;
    std::string link;  // relative to the site
    bool dangling;     // leads to a name not there, which must not be created
    int status;
};

class RemsetupPlantTest : public RemsetupTest, public ::testing::WithParamInterface<PlantCase> {};

TEST_P(RemsetupPlantTest, LinkIsNotWrittenThrough) {
    const PlantCase& c = GetParam();
    make_site(false);
    const Bytes victim = options();  // 400 bytes, like OPTIONS.OPT
    dir.write("OTHER/victim", victim);
    fs::remove(dir.file(c.link));
    fs::create_symlink(dir.file(c.dangling ? "OTHER/created" : "OTHER/victim"), dir.file(c.link));

    RunResult r = run("acme\n\nbob\n\nhq\n\n2\n555\n");
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(dir.read("OTHER/victim"), victim);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("OTHER/created"))));
    EXPECT_TRUE(fs::is_symlink(dir.file(c.link)));
    EXPECT_TRUE(dir.exists("ORVDATA/ORVMAIL/ACME.D"));  // the renames came first
    if (c.status == 9) {
        EXPECT_EQ(r.out, domain_pages());
        return;
    }
    // The port files are passed over one by one; the rest of the run is whole.
    EXPECT_EQ(r.out, domain_pages() + user_pages() + ask("ORVHNAM.TXT", 25) + ask("ORVCOMP.TXT", 1) +
                         ask("ORVHTEL.TXT", 77) + page("ORVSTWRK.TXT"));
    expect_site_files("ACME");
    if (c.link != "ORVDATA/MSPPGMS/ASYNCH.INI") {
        EXPECT_EQ(text("ORVDATA/MSPPGMS/ASYNCH.INI"), "PORT=2\r\n");
    }
    if (c.link != "ORVDATA/LIVE/OPTIONS.OPT") {
        EXPECT_EQ(dir.read("ORVDATA/LIVE/OPTIONS.OPT"), options_with(1));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Links, RemsetupPlantTest,
    ::testing::Values(PlantCase{"MailBox", "MAIL.BOX", false, 9},
                      PlantCase{"MailBoxToNothing", "MAIL.BOX", true, 9},
                      PlantCase{"RemoteHwg", "ORVDATA/ORVMAIL/REMOTE.HWG", false, 9},
                      PlantCase{"MailMenu", "ORVDATA/MSPPGMS/MAILMENU.BAT", false, 9},
                      PlantCase{"MailMenuToNothing", "ORVDATA/MSPPGMS/MAILMENU.BAT", true, 9},
                      PlantCase{"AsynchIni", "ORVDATA/MSPPGMS/ASYNCH.INI", false, 0},
                      PlantCase{"AsynchIniToNothing", "ORVDATA/MSPPGMS/ASYNCH.INI", true, 0},
                      PlantCase{"OptionsOpt", "ORVDATA/LIVE/OPTIONS.OPT", false, 0}),
    [](const auto& info) { return std::string(info.param.what); });

// ---- Domain ids that name files already there ---------------------------------------

// The dialogue of a run whose first domain id is refused as a name and
// whose second (ACME) is taken, with no host.
std::string refused_then_acme() {
    return ask("ORVRDMN.TXT", 8) + ask("ORVRDMN.TXT", 8, kBadName) + ask("ORVRDALF.TXT", 25) +
           page("ORVSTWRK.TXT") + user_pages() + page("ORVSTWRK.TXT");
}

// The template, renamed to ACME, and ORVNINFO and ORVNPATH as a run for
// ACME without a host leaves them.
void expect_acme_run(const TempDir& dir, const Entries& got_info, const Entries& got_path) {
    for (const char* ext : {"", ".I", ".D"}) {
        EXPECT_FALSE(dir.exists(std::string("ORVDATA/ORVMAIL/REMDOMN") + ext)) << ext;
        EXPECT_TRUE(dir.exists(std::string("ORVDATA/ORVMAIL/ACME") + ext)) << ext;
    }
    Bytes i1 = info_entry(1);
    pad(i1, 2, "ACME", 9);
    put16(i1.data() + 170, 1);
    EXPECT_EQ(got_info, (Entries{{1, i1}, {3, info_entry(3)}}));
    EXPECT_EQ(got_path, (Entries{{1, path_entry(1)}}));
}

// A file under the id in ORVDATA\ORVMAIL\ (the id alone or with .I, .D or
// .ORV, found whatever its case) is another table's: the template's renames
// would give it the template's field list, and the run would write the
// domain's entries into it. Such an id is refused like an invalid name.
struct TakenCase {
    const char* what;
    std::string answer;
    std::vector<std::string> files;  // made in ORVDATA/ORVMAIL/ besides the site's tables
    std::string link;                // a link made there, to OTHER/victim ("": none)
};

class RemsetupTakenTest : public RemsetupTest, public ::testing::WithParamInterface<TakenCase> {};

TEST_P(RemsetupTakenTest, IdUnderWhichAFileExistsIsAskedAgain) {
    const TakenCase& c = GetParam();
    make_site(false);
    dir.write("ORVDATA/ORVMAIL/REMDOMN.ORV", std::string(kDomainList, sizeof kDomainList));
    for (const auto& f : c.files) dir.write("ORVDATA/ORVMAIL/" + f, "another table's " + f);
    dir.write("OTHER/victim", "a file elsewhere");
    if (!c.link.empty()) fs::create_symlink(dir.file("OTHER/victim"), dir.file("ORVDATA/ORVMAIL/" + c.link));
    const Bytes info_d = dir.read("ORVDATA/ORVMAIL/ORVNINFO.D");

    RunResult r = run(c.answer + "\nacme\n\nbob\n\n\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, refused_then_acme());
    for (const auto& f : c.files) EXPECT_EQ(text("ORVDATA/ORVMAIL/" + f), "another table's " + f);
    EXPECT_EQ(text("OTHER/victim"), "a file elsewhere");
    EXPECT_TRUE(dir.exists("ORVDATA/ORVMAIL/ACME.ORV"));  // the field list went to the new name
    EXPECT_FALSE(dir.exists("ORVDATA/ORVMAIL/ORVNINFO.ORV"));
    EXPECT_FALSE(dir.exists("ORVDATA/ORVMAIL/ORVNPATH.ORV"));
    EXPECT_EQ(dir.read("ORVDATA/ORVMAIL/ORVNINFO.D"), info_d);
    expect_acme_run(dir, entries("ORVNINFO", kInfoRec), entries("ORVNPATH", kPathRec));
}

INSTANTIATE_TEST_SUITE_P(
    Ids, RemsetupTakenTest,
    ::testing::Values(TakenCase{"NodeInfoTable", "orvninfo", {}, ""},
                      TakenCase{"NodePathTable", "ORVNPATH", {}, ""},
                      TakenCase{"TheTemplateItself", "remdomn", {}, ""},
                      TakenCase{"AnotherDomainTable", "hq", {"HQ", "HQ.I", "HQ.D"}, ""},
                      TakenCase{"OnlyAnIndexInOtherCase", "Hq", {"hq.i"}, ""},
                      TakenCase{"OnlyAFieldList", "hq", {"HQ.ORV"}, ""},
                      TakenCase{"LinkUnderTheId", "hq", {}, "HQ.ORV"},
                      TakenCase{"LinkUnderTheIdToNothing", "hq", {}, "HQ.D"}),
    [](const auto& info) { return std::string(info.param.what); });

// The one case in which files under the id are accepted: a repeat run with
// the same id. The earlier run renamed the template to the id (none of the
// template's names is left) and then wrote site files naming the id; any
// one of MAIL.BOX, REMOTE.HWG and MAILMENU.BAT that still begins with what
// a run for the id writes is enough. Without that record, or with a
// template back beside the id's files, the id's files are not the
// template's, and the id is refused.
struct RepeatCase {
    const char* what;
    std::vector<std::string> keep;  // site files left from the first run
    bool template_back;             // a template put back after the first run
    bool accepted;
};

class RemsetupRepeatTest : public RemsetupTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RemsetupRepeatTest, SameIdAgain) {
    const RepeatCase& c = GetParam();
    make_site(false);
    const std::string input = "acme\n\nbob\n\n\n";
    ASSERT_EQ(run(input).status, 0);
    for (const char* f : {"MAIL.BOX", "ORVDATA/ORVMAIL/REMOTE.HWG", "ORVDATA/MSPPGMS/MAILMENU.BAT"})
        if (std::find(c.keep.begin(), c.keep.end(), f) == c.keep.end()) fs::remove(dir.file(f));
    if (c.template_back) dir.write("ORVDATA/ORVMAIL/REMDOMN.I", "a new template's index");
    const Entries first = entries("ACME", kDomainRec);

    RunResult again = run(c.accepted ? input : "acme\n");
    if (c.accepted) {
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, domain_pages() + user_pages() + page("ORVSTWRK.TXT"));
        expect_site_files("ACME");
    } else {
        EXPECT_EQ(again.status, 2) << again.err;  // asked again, and the input ends
        EXPECT_EQ(again.out, ask("ORVRDMN.TXT", 8) + ask("ORVRDMN.TXT", 8, kBadName));
    }
    EXPECT_EQ(entries("ACME", kDomainRec), first);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, RemsetupRepeatTest,
    ::testing::Values(
        RepeatCase{"AllSiteFiles", {"MAIL.BOX", "ORVDATA/ORVMAIL/REMOTE.HWG", "ORVDATA/MSPPGMS/MAILMENU.BAT"},
                   false, true},
        RepeatCase{"OnlyMailBox", {"MAIL.BOX"}, false, true},
        RepeatCase{"OnlyRemoteHwg", {"ORVDATA/ORVMAIL/REMOTE.HWG"}, false, true},
        RepeatCase{"OnlyMailMenu", {"ORVDATA/MSPPGMS/MAILMENU.BAT"}, false, true},
        RepeatCase{"NoSiteFile", {}, false, false},
        RepeatCase{"TemplateBack", {"MAIL.BOX", "ORVDATA/ORVMAIL/REMOTE.HWG", "ORVDATA/MSPPGMS/MAILMENU.BAT"},
                   true, false}),
    [](const auto& info) { return std::string(info.param.what); });

// On a site set up for ACME (the template gone), another table's name is
// still refused, and so is an id whose files the site files do not name.
TEST_F(RemsetupTest, AfterASetUpOtherTablesStayRefused) {
    make_site(false);
    ASSERT_EQ(run("acme\n\nbob\n\n\n").status, 0);
    dir.write("ORVDATA/ORVMAIL/HQ.D", "another domain's dictionary");
    for (const std::string id : {"orvninfo", "orvnpath", "hq"}) {
        RunResult r = run(id + "\n");
        EXPECT_EQ(r.status, 2) << id;
        EXPECT_EQ(r.out, ask("ORVRDMN.TXT", 8) + ask("ORVRDMN.TXT", 8, kBadName)) << id;
    }
    expect_site_files("ACME");
}

// ---- Standard output that cannot be written ------------------------------------------

// Every file of the site, byte for byte, by its path in the site.
std::map<std::string, Bytes> snapshot(const TempDir& dir) {
    std::map<std::string, Bytes> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), dir.path()).string();
        out[rel] = dir.read(rel);
    }
    return out;
}

// The output going to a pipe whose reader has gone (`remsetup ... | head`),
// or standard output closed: the run does all of its work as it would with
// a screen, and then ends with 141 (as a program ended by SIGPIPE, without a
// word) or 7 (with one line on standard error) instead of 0.
TEST_F(RemsetupTest, OutputThatCannotBeWrittenEndsWith7Or141AfterTheWholeRun) {
    make_site(true);
    const std::string input = "acme\nAcme\nbob\nBob\nhq1\nHQ\n2\n555-0100\n";
    const auto before = snapshot(dir);
    ASSERT_EQ(run(input).status, 0);
    const auto finished = snapshot(dir);
    ASSERT_NE(finished, before);
    for (BadStdout how : {BadStdout::reader_gone, BadStdout::closed}) {
        SCOPED_TRACE(how == BadStdout::closed ? "closed" : "reader gone");
        fs::remove_all(dir.file("ORVDATA"));
        fs::remove(dir.file("MAIL.BOX"));
        for (const auto& [rel, bytes] : before) dir.write(rel, bytes);
        dir.mkdir("ORVDATA/MSPPGMS");
        RunResult r = run_tool_badstdout(kExe, {"FLOP", "C:"}, dir.path(), how, input);
        const bool gone = how == BadStdout::reader_gone;
        EXPECT_EQ(r.status, gone ? 141 : 7);
        EXPECT_EQ(r.err, gone ? "" : "remsetup: standard output: write error\n");
        EXPECT_TRUE(snapshot(dir) == finished) << "the site differs from a run with a screen";
    }
}

}  // namespace
