// The DAYBAR.BAR module: marking entries into a day record (slot values,
// partial and zero-length slots, the day-code ranking, corrupt times that
// must never reach outside the record), and the file itself (header, blank
// records, reading and writing one day inside and outside the window).
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "dos/testing/dostest.h"
#include "tablayer/tablayer.h"
#include "tests/support/tempdir.h"
#include "tools/slotmend/daybar.h"

namespace {

// Times are seconds from midnight and are stored as given, so a case can hold negative or overlong
// ones. The code is an int, which lets cases pass values such as 0 and 200 as well as the usual
// letters.
struct Entry {
    int32_t start, end;
    int code;
};

// 9:02 gives 32520. Hours past 23 are accepted, so HM(24, 30) gives 88200, which lies beyond the
// last slot of the day.
constexpr int32_t HM(int h, int m) { return h * 3600 + m * 60; }

// Bytes expected to differ from a blank record (slot bytes 2..73); the day
// code is checked on its own.
using Bytes = std::map<int, uint8_t>;

// Keys are offsets from the start of the record, not slot numbers, so the first slot byte is 2.
Bytes same(std::vector<int> offsets, uint8_t v) {
    Bytes b;
    for (int o : offsets) b[o] = v;
    return b;
}

Bytes allslots(uint8_t v) {
    Bytes b;
    for (int o = 2; o < BAR_DAYLEN; ++o) b[o] = v;
    return b;
}

// The slots map names only the bytes that end up non-zero; the test takes an offset missing from
// it as 0, so an empty map demands that nothing was marked.
struct MarkCase {
    const char* what;
    uint8_t daycode;  // of the record before the first entry
    std::vector<Entry> entries;
    Bytes slots;
    uint8_t want;  // day code afterwards
};

// Each slot is five minutes and two bits wide, and each hour has three bytes starting at 2 + 3 *
// hour. The five-minute step within a quarter picks the byte, the quarter picks the bit pair.
// 10:20 is the second step of the second quarter: byte 2 + 30 + 1 = 33, bits 2-3, so value 2 gives
// 0x08. Six slots from 9:00 put two values into each of bytes 29 to 31, hence 0x0A. Slot value and
// day code rank separately: 'o' marks only 1 but outranks 't', which marks 2.
const MarkCase kMarks[] = {
    {"'t' 9:00-9:30 sets three bytes to 0x0A", ' ', {{32400, 34200, 't'}}, same({29, 30, 31}, 0x0A), 't'},
    {"a later 'o' keeps the slots at 2 and raises the code", ' ',
     {{32400, 34200, 't'}, {32400, 34200, 'o'}}, same({29, 30, 31}, 0x0A), 'o'},
    {"a '*' raises slots to 3 and the code to '*'", ' ',
     {{32400, 34200, 't'}, {32400, 34200, 'o'}, {32400, 34200, '*'}}, same({29, 30, 31}, 0x0F), '*'},
    {"'u' marks value 1 and leaves the code", ' ', {{32400, 34200, 'u'}}, same({29, 30, 31}, 0x05), ' '},
    {"start 0 with 'h' changes only the code", ' ', {{0, 34200, 'h'}}, {}, 'h'},
    {"end 0 marks no slots either", ' ', {{32400, 0, 'o'}}, {}, 'o'},
    {"23:50 to 24:30 marks 23:50 and 23:55 only", ' ', {{HM(23, 50), HM(24, 30), '*'}},
     same({72, 73}, 0xC0), '*'},
    {"9:02 to 9:07 marks the partly covered 9:00 and 9:05", ' ', {{HM(9, 2), HM(9, 7), 'o'}},
     same({29, 30}, 0x01), 'o'},
    {"a zero-length entry at 10:20 takes one slot: offset 33, bits 2-3", ' ', {{HM(10, 20), HM(10, 20), 't'}},
     Bytes{{33, 0x08}}, 't'},
    {"a zero-length entry inside a slot takes that slot", ' ', {{HM(10, 22), HM(10, 22), 'x'}},
     Bytes{{33, 0x0C}}, ' '},
    {"an entry ending on a slot boundary does not take the next slot", ' ', {{HM(9, 0), HM(9, 5), 't'}},
     Bytes{{29, 0x02}}, 't'},
    {"the code never moves down: 'h' then 't'", ' ', {{0, 0, 'h'}, {0, 0, 't'}}, {}, 'h'},
    {"the code never moves down: '*' then 'o'", ' ', {{0, 0, '*'}, {0, 0, 'o'}}, {}, '*'},
    {"'u' on a 't' day leaves 't'", 't', {{0, 0, 'u'}}, {}, 't'},
    {"any other code marks value 3 and leaves the code", ' ', {{HM(8, 0), HM(8, 5), 'm'}}, Bytes{{26, 0x03}}, ' '},
    {"code 0 counts as ' ' but marks value 3", ' ', {{HM(8, 0), HM(8, 5), 0}}, Bytes{{26, 0x03}}, ' '},
    {"code 200 counts as ' '", 'x', {{0, 0, 200}}, {}, ' '},
    {"a day code outside the list gives way to a listed code", 'x', {{0, 0, 't'}}, {}, 't'},
    {"a stored day code of 0 counts as ' ' and gives way to 'o'", 0, {{0, 0, 'o'}}, {}, 'o'},
    // Corrupt times from the table: nothing outside the slot bytes changes.
    {"a start before midnight marks from 0:00", ' ', {{-100, 600, '*'}}, same({2, 3}, 0x03), '*'},
    {"a start many days before midnight marks from 0:00", ' ', {{-864000, 300, '*'}}, Bytes{{2, 0x03}}, '*'},
    {"an entry wholly before midnight marks nothing", ' ', {{-900, -300, 't'}}, {}, 't'},
    {"a start at 24:00 or later marks nothing", ' ', {{86400, 90000, '*'}, {90000, 90000, 't'}}, {}, '*'},
    {"the largest times mark nothing and do not overflow", ' ', {{INT32_MAX, INT32_MAX, 'o'}}, {}, 'o'},
    {"an end far beyond midnight stops at 23:55", ' ', {{HM(0, 5), INT32_MAX, '*'}},
     [] { Bytes b = allslots(0xFF); b[2] = 0xFC; return b; }(), '*'},
    {"the smallest start marks from 0:00", ' ', {{INT32_MIN, 2, 'o'}}, Bytes{{2, 0x01}}, 'o'},
};

TEST(DaybarMark, Cases) {
    for (const MarkCase& c : kMarks) {
        SCOPED_TRACE(c.what);
        uint8_t rec[BAR_DAYLEN];
        rec[1] = 0x5A;  // byte 1 is never touched
        // barblank has to leave byte 1 alone, which is why 0x5A goes in before the call.
        barblank(rec);
        // This must follow barblank, which sets the day code to ' ' and would wipe the case's own
        // starting code.
        rec[0] = c.daycode;
        for (const Entry& e : c.entries) barmark(rec, e.start, e.end, e.code);
        EXPECT_EQ(rec[0], c.want);
        EXPECT_EQ(rec[1], 0x5A);
        // Every slot byte is compared, not just the expected ones, so a mark that lands in a wrong
        // byte fails the case too.
        for (int o = 2; o < BAR_DAYLEN; ++o) {
            auto it = c.slots.find(o);
            EXPECT_EQ(rec[o], it == c.slots.end() ? 0 : it->second) << "slot byte " << o;
        }
    }
}

// The year counts from 1900, so 88 is 1988. The last member is the pad byte, set to a space.
PDATE pd(int y, int m, int d) { return PDATE{uint8_t(y), uint8_t(m), uint8_t(d), ' '}; }

// A bar graph in a temporary file, covering 1 May 1988 to 30 June 1989.
struct BarFile {
    // Members are initialised in this order and depend on it: the path needs the directory, and
    // the file is created from the path. The destructor body closes the handle before the
    // directory member is destroyed.
    TempDir dir;
    std::string path = dir.file("DAYBAR.BAR");
    int fd = dos_creat(path.c_str());
    DAYBAR bar{};
    ~BarFile() {
        if (fd >= 0) dos_close(fd);
    }
    // Reads the file by name while the handle is still open, so tests see what has reached the
    // file rather than what the bar structure holds.
    std::vector<uint8_t> bytes() const { return dir.read("DAYBAR.BAR"); }
};

TEST(DaybarFile, CreateWritesHeaderAndBlankRecords) {
    BarFile f;
    ASSERT_GE(f.fd, 0);
    ASSERT_EQ(barcreate(&f.bar, f.fd, pd(88, 5, 1), pd(89, 6, 30)), 0);
    std::vector<uint8_t> b = f.bytes();
    // An 8-byte header and 450 records of 74 bytes make 8 + 33300 = 33308. The window of 426 days
    // uses only the first part of them.
    ASSERT_EQ(b.size(), 33308u);
    // The two window dates follow the first two bytes, each as year, month and day without the
    // pad: 0x58 0x05 0x01 is 88, 5, 1.
    EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8),
              (std::vector<uint8_t>{0xFF, 0xFF, 0x58, 0x05, 0x01, 0x59, 0x06, 0x1E}));
    std::vector<uint8_t> blank(BAR_DAYLEN, 0);
    blank[0] = ' ';
    // barblank keeps whatever byte 1 holds, so a zero here is something barcreate has to provide
    // itself.
    blank[1] = 0x00;
    for (int k = 0; k < BAR_DAYS; ++k)
        ASSERT_EQ(std::vector<uint8_t>(b.begin() + 8 + 74 * k, b.begin() + 8 + 74 * (k + 1)), blank) << k;
}

TEST(DaybarFile, CreateReportsAShortWrite) {
    BarFile f;
    // Armed only after the file exists, so the first write of barcreate is the one cut short. A
    // count below the one requested must come back as -1.
    dos_setfault(DosFault::shortwrite, 1);
    EXPECT_EQ(barcreate(&f.bar, f.fd, pd(88, 5, 1), pd(89, 6, 30)), -1);
    dos_setfault(DosFault::shortwrite, 0);
}

// Record numbers are days since the window's first day: 15 June 1988 is 31 days of May plus 14, so
// 45. Both edges are inside, and the days just beyond them, like the empty date, give -1.
TEST(DaybarFile, DaysMapToRecordsInsideTheWindowOnly) {
    BarFile f;
    ASSERT_EQ(barcreate(&f.bar, f.fd, pd(88, 5, 1), pd(89, 6, 30)), 0);
    struct Day {
        PDATE d;
        int k;
    } days[] = {{pd(88, 5, 1), 0},    {pd(88, 6, 15), 45}, {pd(89, 6, 30), 425},
                {pd(88, 4, 30), -1},  {pd(89, 7, 1), -1},  {pd(0, 0, 0), -1}};
    for (const Day& d : days) {
        SCOPED_TRACE(d.k);
        EXPECT_EQ(barindex(&f.bar, d.d), d.k);
        uint8_t rec[BAR_DAYLEN];
        // A filler that is neither blank nor data shows which bytes barread really sets.
        std::memset(rec, 0x77, sizeof rec);
        rec[1] = 0x42;
        if (d.k < 0) {
            // Outside: the buffer is made blank (byte 1 kept) and nothing moves.
            EXPECT_EQ(barread(&f.bar, d.d, rec), -1);
            EXPECT_EQ(rec[0], ' ');
            EXPECT_EQ(rec[1], 0x42);
            EXPECT_EQ(rec[40], 0);
            EXPECT_EQ(barwrite(&f.bar, d.d, rec), -1);
            continue;
        }
        barblank(rec);
        rec[0] = 'o';
        rec[30] = 0x0A;
        ASSERT_EQ(barwrite(&f.bar, d.d, rec), BAR_DAYLEN);
        uint8_t back[BAR_DAYLEN];
        // Different contents beforehand make sure that the match below comes from the read and not
        // from leftovers.
        std::memset(back, 0x77, sizeof back);
        ASSERT_EQ(barread(&f.bar, d.d, back), BAR_DAYLEN);
        EXPECT_EQ(std::memcmp(back, rec, BAR_DAYLEN), 0);
        std::vector<uint8_t> b = f.bytes();
        // Record 45 starts at 8 + 74 * 45 = 3338. Looking at the raw file catches an offset error
        // that barwrite and barread might share.
        EXPECT_EQ(b[8 + 74 * d.k], 'o');
        EXPECT_EQ(b[8 + 74 * d.k + 1], 0x42);
        EXPECT_EQ(b[8 + 74 * d.k + 30], 0x0A);
    }
    // Records are overwritten in place, and the refused writes outside the window must not have
    // lengthened the file.
    EXPECT_EQ(f.bytes().size(), 33308u);
}

}  // namespace
