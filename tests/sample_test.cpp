// The sample data end to end, as scripts/demo.sh uses it: mksample writes it
// (the same bytes every time for the same day), its tables are sound, and
// each tool runs on it with status 0: slotmend and phonemig on the user's
// data directory (a whole DAYBAR.BAR, a NEWDIR of as many entries as
// DIRECTRY), tblreset on its mail and meeting tables, remsetup on the remote
// site with the floppy's pages, ovlsplit on the site's overlay file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dos/le.h"
#include "engine/engine.h"
#include "formats/index.h"
#include "sample/records.h"
#include "sample/tables.h"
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

// Every file under dir, by its path from dir, in order.
std::vector<std::string> tree(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) v.push_back(fs::relative(e.path(), dir).string());
    std::sort(v.begin(), v.end());
    return v;
}

const std::vector<std::string> kMailTables = {"MAILTOCO", "MAILNOTE", "MAILENCL", "ORVNGRUP"};
const std::vector<std::string> kMeetingTables = {"MEETINGS", "ATTENDEE", "MEETNOTE", "NEWTOCO"};
const std::vector<std::string> kSiteTables = {"REMDOMN", "ORVNINFO", "ORVNPATH"};

// A sample written by mksample into tmp/DATA.
std::string make_sample(const TempDir& tmp) {
    RunResult made = run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", kToday);
    EXPECT_EQ(made.status, 0) << made.out << made.err;
    return tmp.file("DATA");
}

TEST(Sample, ToolsRunOnTheSampleDirectory) {
    TempDir tmp;
    const std::string data = tmp.file("DATA");
    RunResult made = run_tool(ORV_TOOL_MKSAMPLE, {data}, tmp.path(), "", kToday);
    ASSERT_EQ(made.status, 0) << made.out << made.err;
    std::vector<std::string> files = {"DIRECTRY", "DIRECTRY.D", "DIRECTRY.I", "FLOPPY", "NEWDIR.D",
                                      "OCCUR",    "OCCUR.D",    "OCCUR.I",    "ORVELLO.LOK", "SITE"};
    for (const auto* set : {&kMailTables, &kMeetingTables})
        for (const std::string& t : *set)
            for (const char* ext : {"", ".D", ".I"}) files.push_back(t + ext);
    std::sort(files.begin(), files.end());
    ASSERT_EQ(names(data), files);

    // A second run writes the same bytes, everywhere.
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("AGAIN")}, tmp.path(), "", kToday).status, 0);
    ASSERT_EQ(tree(data), tree(tmp.file("AGAIN")));
    for (const std::string& f : tree(data)) EXPECT_EQ(tmp.read("DATA/" + f), tmp.read("AGAIN/" + f)) << f;

    // Every table holds records, and its files are sound.
    for (const auto* set : {&kMailTables, &kMeetingTables})
        for (const std::string& t : *set) EXPECT_GT(entries(data + "/" + t), 0u) << t;
    for (const std::string& t : kSiteTables) EXPECT_GT(entries(data + "/SITE/ORVDATA/ORVMAIL/" + t), 0u) << t;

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

// A data directory a few hundred levels down gets the same sample, byte for
// byte, as one at the top.
TEST(Sample, ADeepDirectoryGetsTheSameSample) {
    TempDir tmp;
    std::string deep, host;
    for (int i = 0; i < 200; ++i) {
        deep += (i ? "\\lvl" : "lvl") + std::to_string(i);
        host += (i ? "/lvl" : "lvl") + std::to_string(i);  // mksample's directory: named as typed
    }
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {deep}, tmp.path(), "", kToday).status, 0);
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {"TOP"}, tmp.path(), "", kToday).status, 0);
    ASSERT_EQ(tree(tmp.file(host)), tree(tmp.file("TOP")));
    for (const std::string& f : tree(tmp.file("TOP"))) EXPECT_EQ(tmp.read(host + "/" + f), tmp.read("TOP/" + f)) << f;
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

// A reader of the summary that goes away does not stop the writing; the run
// then ends as one ended by SIGPIPE (141), without a word.
TEST(Sample, AReaderThatGoesAwayDoesNotStopTheWork) {
    TempDir tmp;
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("WANT")}, tmp.path(), "", kToday).status, 0);
    RunResult r = run_tool_badstdout(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), BadStdout::reader_gone, "", kToday);
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, "");
    ASSERT_EQ(tree(tmp.file("DATA")), tree(tmp.file("WANT")));
    for (const std::string& f : tree(tmp.file("WANT"))) EXPECT_EQ(tmp.read("DATA/" + f), tmp.read("WANT/" + f)) << f;
}

// ---- The rest of the sample: the remote site, its overlay, the mail tables ----

using Bytes = std::vector<uint8_t>;

// The text of a field of a record body (up to its first NUL or its width).
std::string field_text(const Bytes& body, const DictDef& d, const std::string& name) {
    const DictField& f = sample::field_of(d, name);
    std::string s(body.begin() + f.offset, body.begin() + f.offset + f.length);
    return s.substr(0, s.find('\0'));
}

// The record of an indexed table whose key 0 is a 16-bit entry number.
Bytes entry_of(const std::string& base, const DictDef& d, int entry) {
    Bytes body(static_cast<std::size_t>(d.record_length() - d.hdrlen), 0);
    put16(body.data(), static_cast<uint16_t>(entry));
    DTAB* t = dopen(base.c_str(), "r");
    EXPECT_NE(t, nullptr) << base;
    if (t == nullptr) return {};
    bool found = dfindk(body.data(), t) > 0;
    dclose(t);
    derror();
    return found ? body : Bytes{};
}

// remsetup in the sample site, with the sample floppy as drive A and the
// answers of scripts/demo.sh: every page of the floppy comes in order, each
// question once, and the site comes out set up: the template renamed, the
// site files written, the port recorded and the entries of the three tables
// filled in where remsetup writes them, which the sample's layouts must meet.
TEST(Sample, RemsetupSetsUpTheSampleSite) {
    TempDir tmp;
    const std::string data = make_sample(tmp);
    const std::string site = data + "/SITE";
    Bytes options = tmp.read("DATA/SITE/ORVDATA/LIVE/OPTIONS.OPT");
    RunResult r = run_tool(ORV_TOOL_REMSETUP, {"A:", "C:"}, site,
                           "acme\nAcme Remote Office\npat\nPat Miller\nhq\nHead Office\n2\n9,5550100\n",
                           {"DOS_DRIVE_A=" + data + "/FLOPPY"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.err, "");

    // The pages: banner and text from the floppy, one entry field per question.
    const std::string banner = "\n\nORVELLO Group Productivity - Remote Site \n"
                               "         Installation Disk 1 of 1, Version 2.2 \n\n";
    std::vector<std::string> pages;
    for (std::size_t at = r.out.find(banner); at != std::string::npos;) {
        std::size_t next = r.out.find(banner, at + banner.size());
        pages.push_back(r.out.substr(at + banner.size(), next == std::string::npos ? next : next - at - banner.size()));
        at = next;
    }
    const std::vector<std::pair<std::string, int>> asked = {
        {"MAIL DOMAIN", 8}, {"DOMAIN NAME", 25}, {"PLEASE WAIT", 0},     {"SET-UP: USER\r", 8}, {"USER NAME", 25},
        {"SET-UP: HOST\r", 8}, {"HOST NAME", 25}, {"MODEM PORT", 1}, {"HOST TELEPHONE", 77}, {"PLEASE WAIT", 0}};
    ASSERT_EQ(pages.size(), asked.size()) << r.out;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        const auto& [title, n] = asked[i];
        std::string head = title.back() == '\r' ? "REMOTE SITE " + title.substr(0, title.size() - 1) + "\n" : title;
        EXPECT_NE(pages[i].find(head), std::string::npos) << i << ": " << pages[i];
        std::string field = n == 0 ? "" : ">" + std::string(static_cast<std::size_t>(n), '_') + "|\r>";
        EXPECT_EQ(pages[i].substr(pages[i].size() - field.size()), field) << i;
        EXPECT_EQ(pages[i].find("!"), std::string::npos) << i << ": refused, " << pages[i];
    }

    const std::string mail = site + "/ORVDATA/ORVMAIL/";
    for (const char* ext : {"", ".D", ".I", ".ORV"}) {
        EXPECT_FALSE(fs::exists(mail + "REMDOMN" + ext)) << ext;
        EXPECT_TRUE(fs::exists(mail + "ACME" + ext)) << ext;
    }
    Bytes box = tmp.read("DATA/SITE/MAIL.BOX");
    const std::string boxtext = "ORVDATA\\ORVMAIL|\\ORVELLO\\ORVDATA\\ORVMAIL|ACME|REMOTE|";
    EXPECT_EQ(std::string(box.begin(), box.begin() + static_cast<long>(boxtext.size())), boxtext);
    EXPECT_EQ(tmp.read("DATA/SITE/ORVDATA/MSPPGMS/ASYNCH.INI"), (Bytes{'P', 'O', 'R', 'T', '=', '2', '\r', '\n'}));
    put32(&options[370], 1);  // port 2
    EXPECT_EQ(tmp.read("DATA/SITE/ORVDATA/LIVE/OPTIONS.OPT"), options);

    for (const std::string t : {"ACME", "ORVNINFO", "ORVNPATH"}) EXPECT_EQ(check_report(mail + t), "") << t;
    const DictDef dom = sample::remdomn_dict();
    struct Want {
        int entry;
        const char *node, *mbox, *addr, *name, *route;
    };
    for (const Want& w : {Want{1, "ACME", "", "ACME", "Acme Remote Office", "HQ"},
                          Want{2, "HQ", "", "HQ", "Head Office", ""},
                          Want{3, "ACME", "PAT", "PAT", "Pat Miller", "PAT@REMOTE@HQ"},
                          Want{4, "ACME", "ADMIN", "ADMIN", "Administrator", "ADMIN@REMOTE@ACME"},
                          Want{9, "ACME", "LIBRARY", "LIBRARY", "Document library", "LIBRARY@REMOTE@ACME"},
                          Want{10, "ACME", "USER", "USERMAIL", "Mail address of the user", "PAT@REMOTE@ACME"},
                          Want{11, "REMDOMN", "PRINTER", "PRINTER", "Print service", ""}}) {
        SCOPED_TRACE(w.entry);
        Bytes e = entry_of(mail + "ACME", dom, w.entry);
        ASSERT_FALSE(e.empty());
        EXPECT_EQ(field_text(e, dom, "node"), w.node);
        EXPECT_EQ(field_text(e, dom, "mbox"), w.mbox);
        EXPECT_EQ(field_text(e, dom, "addr"), w.addr);
        EXPECT_EQ(field_text(e, dom, "name"), w.name);
        EXPECT_EQ(field_text(e, dom, "route"), w.route);
    }
    const DictDef info = sample::orvninfo_dict();
    Bytes i1 = entry_of(mail + "ORVNINFO", info, 1), i2 = entry_of(mail + "ORVNINFO", info, 2);
    ASSERT_FALSE(i1.empty());
    ASSERT_FALSE(i2.empty());
    EXPECT_EQ(field_text(i1, info, "node"), "ACME");
    EXPECT_EQ(get16(&i1[static_cast<std::size_t>(sample::field_of(info, "active").offset)]), 1);
    EXPECT_EQ(field_text(i2, info, "node"), "HQ");
    const DictDef path = sample::orvnpath_dict();
    Bytes p2 = entry_of(mail + "ORVNPATH", path, 2);
    ASSERT_FALSE(p2.empty());
    EXPECT_EQ(field_text(p2, path, "kind"), "T");
    EXPECT_EQ(field_text(p2, path, "phone"), "9,5550100");
}

// ovlsplit in the sample site: a split at 350 blocks (a 360K diskette) puts
// exactly those blocks into VUVEZE.OV1 and the rest into VUVEZE.OV2, and a
// split with its join gives the overlay back whole.
TEST(Sample, OvlsplitSplitsAndJoinsTheSampleOverlay) {
    struct Case {
        std::vector<std::string> args;
        bool joined;
    };
    for (const Case& c : {Case{{"350"}, false}, Case{{"350", "x"}, true}}) {
        SCOPED_TRACE(c.args.size());
        TempDir tmp;
        const std::string site = make_sample(tmp) + "/SITE";
        const Bytes ovl = tmp.read("DATA/SITE/VUVEZE.OVL");
        ASSERT_GT(ovl.size(), 350u * 1024u);
        RunResult r = run_tool(ORV_TOOL_OVLSPLIT, c.args, site);
        EXPECT_EQ(r.status, 0) << r.out;
        const auto cut = ovl.begin() + 350 * 1024;
        EXPECT_EQ(tmp.read("DATA/SITE/VUVEZE.OV2"), Bytes(cut, ovl.end()));
        EXPECT_EQ(tmp.read("DATA/SITE/VUVEZE.OV1"), c.joined ? ovl : Bytes(ovl.begin(), cut));
        EXPECT_EQ(tmp.read("DATA/SITE/VUVEZE.OVL"), ovl);
    }
}

// tblreset on the sample's data directory empties the tables of its set,
// and only those: their data files cut, their indexes new ones (two zero
// pages); the other tables and every dictionary keep their bytes.
TEST(Sample, TblresetEmptiesTheSampleMailAndMeetingTables) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> emptied;
    };
    const std::vector<Case> cases = {
        {{"DATA\\"}, {"MAILTOCO", "MAILNOTE", "MAILENCL", "ORVNGRUP", "MEETINGS", "ATTENDEE", "MEETNOTE"}},
        {{"DATA/", "meetings"}, {"MEETINGS", "ATTENDEE", "MEETNOTE", "NEWTOCO"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.size());
        TempDir tmp;
        const std::string data = make_sample(tmp);
        std::vector<std::pair<std::string, Bytes>> before;
        for (const std::string& f : tree(data)) before.emplace_back(f, tmp.read("DATA/" + f));
        RunResult r = run_tool(ORV_TOOL_TBLRESET, c.args, tmp.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(tree(data).size(), before.size());
        for (const auto& [f, bytes] : before) {
            const bool index = f.size() > 2 && f.ends_with(".I");
            const std::string table = index ? f.substr(0, f.size() - 2) : f;
            bool emptied = std::find(c.emptied.begin(), c.emptied.end(), table) != c.emptied.end();
            if (emptied && !index) {
                EXPECT_GT(bytes.size(), 0u) << f << " held no records to begin with";
            }
            const Bytes want = !emptied ? bytes : index ? Bytes(DNEWINDEX, 0) : Bytes{};
            EXPECT_EQ(tmp.read("DATA/" + f), want) << f;
        }
    }
}

// The sample after the demo's runs (slotmend, phonemig, then tblreset on the
// data directory) is sound by tblcheck, every emptied table included, and an
// emptied table takes a new record soundly: record 1, with one entry per key.
TEST(Sample, TheSampleAfterTheDemoIsSoundAndTakesNewRecords) {
    TempDir tmp;
    const std::string data = make_sample(tmp);
    ASSERT_EQ(run_tool(ORV_TOOL_SLOTMEND, {data}, tmp.path(), "", kToday).status, 0);
    ASSERT_EQ(run_tool(ORV_TOOL_PHONEMIG, {data}, tmp.path()).status, 0);
    ASSERT_EQ(run_tool(ORV_TOOL_TBLRESET, {"DATA/"}, tmp.path()).status, 0);
    RunResult check = run_tool(ORV_TOOL_TBLCHECK, {data}, tmp.path(), "", kToday);
    EXPECT_EQ(check.status, 0) << check.out << check.err;

    const std::string meetnote = data + "/MEETNOTE";
    DTAB* t = dopen(meetnote.c_str(), "u");
    ASSERT_NE(t, nullptr) << derror();
    Bytes body(static_cast<std::size_t>(t->reclen - t->hdrlen), 'N');
    EXPECT_EQ(dinsert(body.data(), t), 1) << derror();
    EXPECT_EQ(dclose(t), 1);
    EXPECT_EQ(derror(), 0);
    EXPECT_EQ(check_report(meetnote), "");
    EXPECT_EQ(btentries(meetnote, 0).size(), 1u);
}

}  // namespace
