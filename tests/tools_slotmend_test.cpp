// End-to-end tests of slotmend: the built program run on data directories
// holding an occurrence table OCCUR filled through the engine. Checked: the
// exact standard output, the exit status, DAYBAR.BAR byte for byte (built
// here from the entries by hand), the work directory SAVE\ created and
// removed, the windows, the path forms, and every failure with its status.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dos/le.h"
#include "engine/engine.h"
#include "tablayer/tablayer.h"
#include "tests/support/occur.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// Drives the tool as a separate process and compares what it leaves behind with expectations
// assembled here. A rebuild test fills a fresh TempDir with make_occur(), calls run() with a fixed
// "today", then matches the output against head(), startline() and adding() in the order the tool
// prints them. The resulting file is matched against a Bar, which starts blank and gets its marked
// bytes by hand, so layout errors cannot cancel out between tool and test. Failure tests plant
// kOld first, to tell an untouched file from a replaced one.
const std::string kExe = ORV_TOOL_SLOTMEND;
const std::string kTestExe = ORV_TESTTOOL_SLOTMEND;  // reads DOS_FAULT

// Seconds since midnight. Nothing caps the hour: HM(24, 30) gives 88200, past the 86400 of a day,
// which one entry uses to run over midnight.
constexpr int32_t HM(int h, int m) { return h * 3600 + m * 60; }

// The year is a single byte counted from 1900, so 2026 is passed as 126 and 2050 as 150. Passing
// 2026 itself would be cut to eight bits without an error.
PDATE pd(int y, int m, int d) { return PDATE{uint8_t(y), uint8_t(m), uint8_t(d), ' '}; }
int32_t dn(int y, int m, int d) { return datetodn(pd(y, m, d)); }

// The bar graph expected: header and blank records, then the bytes a test
// sets by hand.
struct Bar {
    // The size is 8 header bytes plus 450 day records of 74 bytes: 8 + 74 * 450 = 33308. A window
    // covers fewer days than that, for instance 426 from 5/01/88 to 6/30/89, and the records after
    // its end stay blank.
    std::vector<uint8_t> b = std::vector<uint8_t>(33308, 0);
    Bar(PDATE s, PDATE e) {
        const uint8_t hdr[8] = {0xFF, 0xFF, s.year, s.month, s.day, e.year, e.month, e.day};
        std::copy(hdr, hdr + 8, b.begin());
        // A blank record is not all zero: its first byte, the day code, is a space.
        for (int k = 0; k < 450; ++k) b[static_cast<std::size_t>(8 + 74 * k)] = ' ';
    }
    // Byte off of day k, counted from the window's first day. Offset 0 is the day code; the times
    // start at offset 2 with three bytes an hour. Five-minute slot s of hour h (0 to 11) sits in
    // byte 2 + 3 * h + s % 3, in the two bits from bit 2 * (s / 3). So 10:20, slot 4 of hour 10,
    // is byte 33, bits 2 and 3. The slot values seen here are 1 for 'u', 2 for 't' and 3 for '*'.
    // Neither index is checked against its range.
    uint8_t& at(int k, int off) { return b[static_cast<std::size_t>(8 + 74 * k + off)]; }
};

std::string head(const std::string& dpath) { return "Rebuilding Appointment Bar Graph\n  on " + dpath + "\n"; }
// The date is the text as printed, month padded with a blank to two places, as in " 5/01/88". The
// line comes only once a search has found an entry at or after the start, so runs that fail
// earlier or find none must not expect it.
std::string startline(const std::string& date) { return "\n  DAYBAR starting date is " + date + "\n\n"; }
// resize() both pads and cuts, so a 68-character description is expected as its first 30
// characters. The line ends in a carriage return without a newline, which is why the next message
// follows it directly in the expected output.
std::string adding(std::string name) {
    name.resize(30, ' ');
    return "ADDING: " + name + "\r";
}

// Checks standard error for its callers, which therefore look only at status and output. The date
// is always set, as the default window depends on it and the real clock would make results drift.
RunResult run(const TempDir& cwd, const std::vector<std::string>& args, const std::string& today,
              std::vector<std::string> env = {}, const std::string& exe = kExe) {
    env.push_back("DOS_TODAY=" + today);
    RunResult r = run_tool(exe, args, cwd.path(), "", env);
    // Standard error carries at most the pointer to the index tools after a
    // read error, or after a replace that failed what DAYBAR.BAR is now.
    if (r.status == 12 && r.err.rfind("slotmend: ", 0) == 0) return r;
    EXPECT_EQ(r.err, r.status == 14 && !args.empty() ? index_hint("slotmend", args[0], "OCCUR") : "");
    return r;
}

const std::vector<uint8_t> kOld(40000, 0xEE);  // a DAYBAR.BAR from before, longer than a new one

// ---- The whole rebuild -------------------------------------------------

TEST(SlotmendRebuild, MarksTheWindowsEntries) {
    TempDir d;
    const std::string full(68, 'D');  // fills its field: no terminator
    // The entries sit on both sides of each window edge (4/30 and 5/01/88, 6/30 and 7/01/89) and
    // cover the marking cases in between. An entry can be listed yet leave no mark, as "Not drawn"
    // does, and a private one is listed under a substitute name.
    make_occur(d.file("DATA"), {
        {dn(88, 4, 30), HM(9, 0), HM(10, 0), "Before the window", '*'},
        {dn(88, 5, 1), HM(9, 0), HM(9, 30), "Staff meeting", 't'},
        {dn(88, 5, 1), HM(9, 0), HM(9, 30), "Out of office", 'o', 1, 0, 1},
        {dn(88, 6, 15), HM(9, 2), HM(9, 7), "Call", 'u'},
        {dn(88, 6, 15), HM(10, 20), HM(10, 20), "Secret", '*', 1, 1},
        {dn(88, 6, 16), 0, 0, "Holiday", 'h'},
        {dn(88, 6, 17), HM(14, 0), HM(15, 0), "Not drawn", 't', 0},
        {dn(88, 6, 18), 0, HM(9, 0), "No start, no code", ' '},
        {dn(88, 6, 20), HM(8, 0), HM(8, 5), full, 't'},
        {dn(89, 6, 30), HM(23, 50), HM(24, 30), "Last day", '*'},
        {dn(89, 7, 1), HM(8, 0), HM(9, 0), "After the window", '*'},
    });
    d.write("DATA/DAYBAR.BAR", kOld);
    d.write("DATA/SAVE/DAYBAR.BAR", kOld);  // a leftover never lends the new file its tail

    RunResult r = run(d, {"DATA"}, "1988-06-15");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head("DATA\\") + startline(" 5/01/88") + adding("Staff meeting") +
                         adding("Out of office") + adding("Call") + adding("Private Entry") +
                         adding("Holiday") + adding("Not drawn") + adding("No start, no code") +
                         adding(full) + adding("Last day"));

    Bar want(pd(88, 5, 1), pd(89, 6, 30));
    // 9:00 to 9:30 is six slots, the end not included: slots 0 to 2 fill bits 0 and 1 of the three
    // bytes, slots 3 to 5 fill bits 2 and 3. With value 2 for 't' that makes 0x02 | 0x08 = 0x0A in
    // each.
    for (int off : {29, 30, 31}) want.at(0, off) = 0x0A;  // 9:00-9:25 at 't'
    // Two entries share this day and time. The day code ends up as 'o', while the slots keep the
    // value of the 't' entry.
    want.at(0, 0) = 'o';
    want.at(45, 29) = 0x01;  // 9:00 and 9:05 at 'u', partly covered
    want.at(45, 30) = 0x01;
    want.at(45, 33) = 0x0C;  // 10:20, zero length, private and marked
    want.at(45, 0) = '*';
    // Day 46 is 6/16/88. An entry with start and end 0 sets the day code and no slot. Days 47 and
    // 48 get no line here because their records must stay blank.
    want.at(46, 0) = 'h';
    want.at(50, 26) = 0x02;
    want.at(50, 0) = 't';
    // The entry runs to 24:30, but marking stops at midnight: only slots 10 and 11 of hour 23 are
    // set, in bits 6 and 7. Day 425 is 365 days to 5/01/89 plus 60 to 6/30/89.
    want.at(425, 72) = 0xC0;  // 23:50 and 23:55 of the last day
    want.at(425, 73) = 0xC0;
    want.at(425, 0) = '*';
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), want.b);
    EXPECT_FALSE(d.exists("DATA/SAVE"));
}

TEST(SlotmendRebuild, RecordsLongerThanWhatIsReadAreFine) {
    TempDir d;
    // The last argument makes the table's records far longer than usual; the result must not
    // depend on it.
    make_occur(d.file("DATA"), {{dn(90, 3, 1), HM(9, 0), HM(9, 30), "Staff meeting", 't'}}, 4000);
    RunResult r = run(d, {"DATA", "03/01/90"}, "2024-01-01");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head("DATA\\") + startline(" 3/01/90") + adding("Staff meeting"));
    Bar want(pd(90, 3, 1), pd(91, 3, 31));
    for (int off : {29, 30, 31}) want.at(0, off) = 0x0A;
    want.at(0, 0) = 't';
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), want.b);
}

TEST(SlotmendRebuild, CorruptTimesStayInsideTheirDay) {
    TempDir d;
    make_occur(d.file("DATA"), {
        {dn(90, 3, 2), -100, 600, "Before midnight", '*'},
        {dn(90, 3, 3), 90000, 95000, "After midnight", 't'},
    });
    RunResult r = run(d, {"DATA", "3/1/90"}, "2024-01-01");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head("DATA\\") + startline(" 3/01/90") + adding("Before midnight") +
                         adding("After midnight"));
    Bar want(pd(90, 3, 1), pd(91, 3, 31));
    want.at(1, 2) = 0x03;  // 0:00 and 0:05; the day code byte only gets its code
    want.at(1, 3) = 0x03;
    want.at(1, 0) = '*';
    want.at(2, 0) = 't';
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), want.b);
}

// ---- Windows -------------------------------------------------------------

struct WindowCase {
    const char* what;
    std::vector<std::string> extra;  // arguments after the data path
    std::string today;
    PDATE start, end;
    std::string shown;  // the starting date line
};

// Without a date the window starts on the first of the month before today; with one it starts on
// that very day. It ends with the same month a year after today or after the given date, February
// counting 28 days. For 1989-01-20 that is 12/01/88 to 1/31/90.
const WindowCase kWindows[] = {
    {"15 June 1988: from 1 May", {}, "1988-06-15", pd(88, 5, 1), pd(89, 6, 30), " 5/01/88"},
    {"January: from December of the year before", {}, "1989-01-20", pd(88, 12, 1), pd(90, 1, 31), "12/01/88"},
    {"February: ends on the 28th, though 1992 is a leap year", {}, "1991-02-10", pd(91, 1, 1),
     pd(92, 2, 28), " 1/01/91"},
    {"29 February", {}, "1988-02-29", pd(88, 1, 1), pd(89, 2, 28), " 1/01/88"},
    {"the date 6/15/88", {"6/15/88"}, "1990-03-03", pd(88, 6, 15), pd(89, 6, 30), " 6/15/88"},
    {"the date 061588", {"061588"}, "1990-03-03", pd(88, 6, 15), pd(89, 6, 30), " 6/15/88"},
    {"the date 02/10/91", {"02/10/91"}, "1988-06-15", pd(91, 2, 10), pd(92, 2, 28), " 2/10/91"},
    {"three arguments: the date is ignored", {"6/15/88", "more"}, "1989-01-20", pd(88, 12, 1),
     pd(90, 1, 31), "12/01/88"},
    {"a date that yields 0 counts as not given", {"13/45/88"}, "1989-01-20", pd(88, 12, 1), pd(90, 1, 31),
     "12/01/88"},
    {"a two-digit year below 69 is of this century: 12/01/26", {"12/01/26"}, "1988-06-15", pd(126, 12, 1),
     pd(127, 12, 31), "12/01/26"},
    {"69 is 1969", {"1/15/69"}, "1988-06-15", pd(69, 1, 15), pd(70, 1, 31), " 1/15/69"},
    {"a four-digit year stays as it is", {"12/01/1926"}, "1988-06-15", pd(26, 12, 1), pd(27, 12, 31), "12/01/26"},
    {"today in this century", {}, "2026-12-20", pd(126, 11, 1), pd(127, 12, 31), "11/01/26"},
};

TEST(SlotmendWindow, Cases) {
    for (const WindowCase& c : kWindows) {
        SCOPED_TRACE(c.what);
        TempDir d;
        // One entry after every window: the first search succeeds, nothing is listed.
        make_occur(d.file("DATA"), {{dn(150, 1, 1), HM(9, 0), HM(10, 0), "Far away", '*'}});
        std::vector<std::string> args{"DATA"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        RunResult r = run(d, args, c.today);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, head("DATA\\") + startline(c.shown));
        EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), Bar(c.start, c.end).b);
    }
}

// `slotmend DATA 12/01/26` rebuilds December 2026 on: its entries are
// listed and marked (it once meant 1926, and replaced the bar graph with a
// blank one).
TEST(SlotmendWindow, ATwoDigitYearOfThisCenturyCoversItsEntries) {
    TempDir d;
    make_occur(d.file("DATA"), {
        {dn(126, 11, 30), HM(9, 0), HM(10, 0), "Before the window", '*'},
        {dn(126, 12, 1), HM(9, 0), HM(9, 30), "Staff meeting", 't'},
        {dn(127, 12, 31), 0, 0, "New Year's Eve", 'h'},
        {dn(128, 1, 1), HM(9, 0), HM(10, 0), "After the window", '*'},
    });
    d.write("DATA/DAYBAR.BAR", kOld);
    RunResult r = run(d, {"DATA", "12/01/26"}, "2026-06-15");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, head("DATA\\") + startline("12/01/26") + adding("Staff meeting") + adding("New Year's Eve"));
    Bar want(pd(126, 12, 1), pd(127, 12, 31));
    for (int off : {29, 30, 31}) want.at(0, off) = 0x0A;
    want.at(0, 0) = 't';
    // 12/01/26 to 12/31/27 is 365 + 30 days, so the last day of the window is record 395.
    want.at(395, 0) = 'h';
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), want.b);
}

TEST(SlotmendWindow, NoEntryAtOrAfterTheStartGivesABlankFile) {
    for (bool empty : {true, false}) {
        SCOPED_TRACE(empty ? "empty table" : "entries before the window only");
        TempDir d;
        std::vector<Occ> occs;
        if (!empty) occs.push_back({dn(88, 4, 30), HM(9, 0), HM(10, 0), "Before", '*'});
        make_occur(d.file("DATA"), occs);
        d.write("DATA/DAYBAR.BAR", kOld);
        RunResult r = run(d, {"DATA"}, "1988-06-15");
        EXPECT_EQ(r.status, 0);
        // Nothing follows the heading, not even the starting date, yet the old file is still
        // replaced by a blank one with the window in its header.
        EXPECT_EQ(r.out, head("DATA\\"));
        EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), Bar(pd(88, 5, 1), pd(89, 6, 30)).b);
        EXPECT_FALSE(d.exists("DATA/SAVE"));
    }
}

// ---- Paths -------------------------------------------------------------

struct PathCase {
    const char* what;
    std::string hostdir;  // where the data lies, under the temporary directory
    std::string arg;
    std::string shown;    // the data path as printed
    std::string drive_c;  // DOS_DRIVE_C, relative to the temporary directory ("" = unset)
};

// The printed path keeps the case as typed, turns slashes into backslashes and gains a closing
// separator. A bare "C:" means the drive's current directory, so the drive is mapped to DATA
// itself there, and to its parent for "C:/DATA".
const PathCase kPaths[] = {
    {"a POSIX relative path", "build/x/DATA", "build/x/DATA", "build\\x\\DATA\\", ""},
    {"a DOS path", "DATA/U1", "DATA\\U1", "DATA\\U1\\", ""},
    {"a DOS path with its separator", "DATA/U1", "DATA\\U1\\", "DATA\\U1\\", ""},
    {"names are case-blind", "DATA/U1", "data/u1", "data\\u1\\", ""},
    {"a drive and colon gets .\\", "DATA", "C:", "C:.\\", "DATA"},
    {"C:/DATA becomes C:\\DATA\\", "DATA", "C:/DATA", "C:\\DATA\\", "."},
};

TEST(SlotmendPaths, Cases) {
    for (const PathCase& c : kPaths) {
        SCOPED_TRACE(c.what);
        TempDir d;
        make_occur(d.file(c.hostdir), {{dn(88, 5, 2), HM(9, 0), HM(9, 30), "Staff meeting", 't'}});
        std::vector<std::string> env;
        if (!c.drive_c.empty()) env.push_back("DOS_DRIVE_C=" + d.file(c.drive_c));
        RunResult r = run(d, {c.arg}, "1988-06-15", env);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, head(c.shown) + startline(" 5/01/88") + adding("Staff meeting"));
        Bar want(pd(88, 5, 1), pd(89, 6, 30));
        for (int off : {29, 30, 31}) want.at(1, off) = 0x0A;
        want.at(1, 0) = 't';
        EXPECT_EQ(d.read(c.hostdir + "/DAYBAR.BAR"), want.b);
        EXPECT_FALSE(d.exists(c.hostdir + "/SAVE"));
    }
}

TEST(SlotmendPaths, APathTooLongIsRefused) {
    TempDir d;
    RunResult r = run(d, {std::string(DOS_PATHMAX, 'A')}, "1988-06-15");
    EXPECT_EQ(r.status, 9);
    EXPECT_NE(r.out.find("too long"), std::string::npos) << r.out;
    // The refusal must come before the heading, that is, before any work on the directory begins.
    EXPECT_EQ(r.out.find("Rebuilding"), std::string::npos);
}

TEST(SlotmendPaths, NoArgumentPrintsTheUsage) {
    TempDir d;
    RunResult r = run(d, {}, "1988-06-15");
    EXPECT_EQ(r.status, 9);
    EXPECT_EQ(r.out,
              "USAGE: slotmend [path to Orvello Data] {DAYBAR start date}\n"
              "    You must specify a correct path to your Orvello Data \n"
              "    The DAYBAR start date is optional and will be computed\n"
              "        as the first day of the month prior to the current\n"
              "        computer date.\n");
}

// ---- Failures --------------------------------------------------------------

const std::vector<Occ> kOne = {{dn(88, 5, 1), HM(9, 0), HM(9, 30), "Staff meeting", 't'}};

Bar one_marked() {
    Bar want(pd(88, 5, 1), pd(89, 6, 30));
    for (int off : {29, 30, 31}) want.at(0, off) = 0x0A;
    want.at(0, 0) = 't';
    return want;
}

TEST(SlotmendFailures, TableThatCannotBeOpened) {
    for (bool dir_exists : {true, false}) {
        SCOPED_TRACE(dir_exists ? "no OCCUR" : "no data directory");
        TempDir d;
        if (dir_exists) d.write("DATA/DAYBAR.BAR", kOld);
        RunResult r = run(d, {"DATA"}, "1988-06-15");
        EXPECT_EQ(r.status, 10);
        // The heading is printed before the table is opened, so it is expected even when the
        // directory does not exist.
        EXPECT_EQ(r.out, head("DATA\\") + "DATA\\OCCUR ... error opening for DAYBAR rebuild\n");
        if (dir_exists) {
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
        }
        EXPECT_FALSE(d.exists("DATA/SAVE"));
    }
}

TEST(SlotmendFailures, NewFileThatCannotBeCreated) {
    TempDir d;
    make_occur(d.file("DATA"), kOne);
    d.write("DATA/DAYBAR.BAR", kOld);
    // A plain file named SAVE blocks the directory of that name, so the new file has nowhere to
    // go. The run stops before the starting date line.
    d.write("DATA/SAVE", "a file where the work directory should be");
    RunResult r = run(d, {"DATA"}, "1988-06-15");
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.out, head("DATA\\") + "DATA\\SAVE\\DAYBAR.BAR ... error creating daybar file.\n");
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
}

// Writes of a run on kOne: 1 the new file, 2 the one day record marked, 3 on
// the copy's 1024-byte blocks (the table is only read).
struct WriteFault {
    const char* fault;
    int status;
    std::string tail;     // output after the head
    bool keeps_work;      // SAVE\DAYBAR.BAR is kept, whole
};

TEST(SlotmendFailures, WriteErrors) {
    const std::string created = startline(" 5/01/88") + adding("Staff meeting");
    // The status tells the phases apart: 11 while the work file is built, 12 while it is copied
    // into place. The 33308 bytes take 33 copy blocks, writes 3 to 35, so write 12 fails in the
    // tenth block, with part of the copy already written.
    const WriteFault kFaults[] = {
        {"shortwrite:1", 11, "DATA\\SAVE\\DAYBAR.BAR ... error creating daybar file.\n", false},
        {"write:2", 11, created + "DATA\\SAVE\\DAYBAR.BAR ... error creating daybar file.\n", false},
        {"shortwrite:12", 12, created + "DATA\\DAYBAR.BAR ... Copy read/write error.\n", true},
        {"write:3", 12, created + "DATA\\DAYBAR.BAR ... Copy read/write error.\n", true},
    };
    for (const WriteFault& f : kFaults) {
        SCOPED_TRACE(f.fault);
        TempDir d;
        make_occur(d.file("DATA"), kOne);
        d.write("DATA/DAYBAR.BAR", kOld);
        RunResult r = run(d, {"DATA"}, "1988-06-15", {std::string("DOS_FAULT=") + f.fault}, kTestExe);
        EXPECT_EQ(r.status, f.status);
        EXPECT_EQ(r.out, head("DATA\\") + f.tail);
        // A failed copy leaves the old file whole, not cut short.
        EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
        EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
        if (f.keeps_work) {
            EXPECT_EQ(d.read("DATA/SAVE/DAYBAR.BAR"), one_marked().b);
        } else {
            EXPECT_FALSE(d.exists("DATA/SAVE"));
        }
    }
}

TEST(SlotmendFailures, TargetThatCannotBeWritten) {
    TempDir d;
    make_occur(d.file("DATA"), kOne);
    d.write("DATA/DAYBAR.BAR", kOld);
    // Only the target is made read-only; the directory stays writable. The tool must refuse even
    // though swapping in another file would need no write access to the old one.
    fs::permissions(d.file("DATA/DAYBAR.BAR"), fs::perms::owner_read | fs::perms::group_read);
    RunResult r = run(d, {"DATA"}, "1988-06-15");
    EXPECT_EQ(r.status, 12);
    EXPECT_EQ(r.out, head("DATA\\") + startline(" 5/01/88") + adding("Staff meeting") +
                         "DATA\\DAYBAR.BAR ... unable to copy -- create error.\n");
    EXPECT_EQ(r.err, "slotmend: DATA\\DAYBAR.BAR is as it was\n");
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
    EXPECT_EQ(d.read("DATA/SAVE/DAYBAR.BAR"), one_marked().b);
}

// The new file takes the old one's place in one step; the other users of a
// shared directory keep the access to it that they had.
TEST(SlotmendRebuild, TheNewFileKeepsTheOldOnesPermissions) {
    TempDir d;
    make_occur(d.file("DATA"), kOne);
    d.write("DATA/DAYBAR.BAR", kOld);
    // Group write is the telling bit: a common umask such as 022 strips it from a newly created
    // file, so it survives only if the old mode is carried over.
    const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::group_write;
    fs::permissions(d.file("DATA/DAYBAR.BAR"), shared);
    RunResult r = run(d, {"DATA"}, "1988-06-15");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), one_marked().b);
    EXPECT_EQ(fs::status(d.file("DATA/DAYBAR.BAR")).permissions(), shared);
    EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
}

TEST(SlotmendFailures, TableThatCannotBeReadToItsEnd) {
    TempDir d;
    std::vector<int32_t> recs = make_occur(d.file("DATA"), {
        {dn(88, 5, 1), HM(9, 0), HM(9, 30), "Staff meeting", 't'},
        {dn(88, 5, 2), HM(9, 0), HM(9, 30), "Lost", 't'},
        {dn(88, 5, 3), HM(9, 0), HM(9, 30), "Never reached", 't'},
    });
    ASSERT_EQ(recs.size(), 3u);
    // The index still lists the second record, whose slot is marked deleted.
    std::vector<uint8_t> data = d.read("DATA/OCCUR");
    // Guards the patch below: the file must reach the end of that 95-byte record, or the write
    // would land outside the buffer.
    ASSERT_GE(data.size(), static_cast<std::size_t>(95 * (recs[1] + 1)));
    // The first byte of a record is its status. Changing it behind the engine's back leaves the
    // index entry in place, so the search still leads to the record and reading it fails. The
    // first entry has been listed by then, the third is never reached, and the unfinished work
    // file is dropped.
    data[static_cast<std::size_t>(95 * recs[1])] = 'd';
    d.write("DATA/OCCUR", data);
    d.write("DATA/DAYBAR.BAR", kOld);
    RunResult r = run(d, {"DATA"}, "1988-06-15");
    EXPECT_EQ(r.status, 14);
    EXPECT_EQ(r.out, head("DATA\\") + startline(" 5/01/88") + adding("Staff meeting") +
                         "DATA\\OCCUR ... error reading for DAYBAR rebuild\n");
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
    EXPECT_FALSE(d.exists("DATA/SAVE"));
}

}  // namespace
