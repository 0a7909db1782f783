// Packed dates and day numbers, checked day by day against the standard
// library's civil calendar, plus the text forms and today's date.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tablayer/tablayer.h"

namespace {

using namespace std::chrono;

constexpr sys_days DAY1{year{1800} / January / 1};

int32_t civil_dn(year_month_day ymd) {
    return static_cast<int32_t>((sys_days{ymd} - DAY1).count() + 1);
}

PDATE pd(int y, int m, int d) {
    PDATE p{};
    p.year = static_cast<uint8_t>(y);
    p.month = static_cast<uint8_t>(m);
    p.day = static_cast<uint8_t>(d);
    return p;
}

PDATE pd(year_month_day ymd) {
    return pd(int(ymd.year()) - 1900, int(unsigned(ymd.month())), int(unsigned(ymd.day())));
}

std::string fmt(int32_t dn) {
    char out[9];
    return datefmt(dn, out);
}

// Restores datestyle whatever a test sets it to.
struct StyleGuard {
    int16_t saved = datestyle;
    ~StyleGuard() { datestyle = saved; }
};

}  // namespace

// Every day from 1900 to 2099: both conversions, the day of the year, the
// difference to a fixed day and the text form.
TEST(Dates, EveryDayAgreesWithTheCivilCalendar) {
    const sys_days first{year{1900} / January / 1};
    const sys_days last{year{2099} / December / 31};
    const year_month_day anchor{year{1988} / June / 15};
    for (sys_days s = first; s <= last; s += days{1}) {
        year_month_day ymd{s};
        PDATE p = pd(ymd);
        int32_t dn = civil_dn(ymd);
        ASSERT_EQ(datetodn(p), dn) << int(ymd.year()) << "-" << unsigned(ymd.month());
        PDATE back = dntodate(dn);
        ASSERT_EQ(back.year, p.year) << dn;
        ASSERT_EQ(back.month, p.month) << dn;
        ASSERT_EQ(back.day, p.day) << dn;
        ASSERT_EQ(back.pad, ' ') << dn;
        sys_days jan1{ymd.year() / January / 1};
        ASSERT_EQ(dayofyear(p.month, p.year, p.day), (s - jan1).count() + 1) << dn;
        ASSERT_EQ(datediff(p, pd(anchor)), (s - sys_days{anchor}).count()) << dn;
        char want[16];
        std::snprintf(want, sizeof want, "%02u/%02u/%02d", unsigned(ymd.month()),
                      unsigned(ymd.day()), int(ymd.year()) % 100);
        if (want[0] == '0') want[0] = ' ';
        ASSERT_EQ(fmt(dn), want) << dn;
    }
}

TEST(Dates, KnownDays) {
    struct Case {
        int y, m, d;
        int32_t dn;
        const char* text;
    } cases[] = {
        {88, 6, 15, 68832, " 6/15/88"},
        {84, 2, 29, 67264, " 2/29/84"},
        {99, 12, 31, 73048, "12/31/99"},
        {100, 1, 1, 73049, " 1/01/00"},
        {124, 12, 1, 82150, "12/01/24"},
        {0, 1, 1, 36525, " 1/01/00"},
        {1, 1, 1, 36890, " 1/01/01"},
        {0, 3, 1, 36584, " 3/01/00"},  // 1900 has no 29 February
    };
    for (const Case& c : cases) {
        EXPECT_EQ(datetodn(pd(c.y, c.m, c.d)), c.dn) << c.text;
        EXPECT_EQ(fmt(c.dn), c.text);
    }
}

TEST(Dates, NoDate) {
    EXPECT_EQ(datetodn(pd(88, 0, 15)), 0);
    EXPECT_EQ(datetodn(pd(88, 6, 0)), 0);
    PDATE z = dntodate(0);
    EXPECT_EQ(z.year, 0);
    EXPECT_EQ(z.month, 0);
    EXPECT_EQ(z.day, 0);
    EXPECT_EQ(fmt(0), "        ");
    // Impossible dates are no dates rather than some other day.
    EXPECT_EQ(datetodn(pd(88, 13, 1)), 0);
    EXPECT_EQ(datetodn(pd(88, 2, 30)), 0);
    EXPECT_EQ(datetodn(pd(87, 2, 29)), 0);
    EXPECT_EQ(datetodn(pd(0, 2, 29)), 0);
    EXPECT_EQ(datetodn(pd(88, 4, 31)), 0);
    EXPECT_EQ(dayofyear(13, 88, 1), 0);
    // Day numbers before 1900 or past what a PDATE can hold are no date.
    for (int32_t dn : {-5, 1, 36524, 130028, 2000000000}) {
        EXPECT_EQ(dntodate(dn).month, 0) << dn;
        EXPECT_EQ(fmt(dn), "        ") << dn;
    }
    PDATE top = dntodate(130027);
    EXPECT_EQ(top.year, 255);
    EXPECT_EQ(top.month, 12);
    EXPECT_EQ(top.day, 31);
    EXPECT_EQ(datediff(pd(88, 6, 15), pd(88, 0, 1)), 0);
}

TEST(Dates, DatestyleKeepsTheLeadingZero) {
    StyleGuard guard;
    datestyle = 2;
    EXPECT_EQ(fmt(68832), "06/15/88");
    EXPECT_EQ(fmt(82150), "12/01/24");
    datestyle = 1;
    EXPECT_EQ(fmt(68832), " 6/15/88");
}

TEST(Dates, Compare) {
    PDATE a = pd(88, 6, 15), b = pd(88, 5, 1);
    PDATE a2 = a;
    a2.pad = 'x';
    struct Case {
        PDATE x, y;
        int op, result;
    } cases[] = {
        {b, a, DATE_BEFORE, 1}, {a, b, DATE_BEFORE, 0}, {a, b, DATE_AFTER, 1},
        {b, a, DATE_AFTER, 0},  {a, a2, DATE_SAME, 1},  {a, b, DATE_SAME, 0},
        {a, b, DATE_DIFFERENT, 1}, {a, a2, DATE_DIFFERENT, 0}, {a, b, 5, 0},
        {a, a, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(datecmp(c.x, c.y, c.op), c.result) << c.op;
    EXPECT_EQ(datediff(a, b), 45);
    EXPECT_EQ(datediff(b, a), -45);
}

TEST(Dates, Parse) {
    struct Case {
        const char* text;
        int32_t dn;
    } cases[] = {
        {"6/15/88", 68832},
        {"06/15/88", 68832},
        {"06-15-88", 68832},
        {"061588", 68832},
        {"6/15/1988", 68832},
        {"12-1-88", datetodn(pd(88, 12, 1))},
        {"6/15/2026", datetodn(pd(126, 6, 15))},
        // Two-digit years: 69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068.
        {"12/01/26", datetodn(pd(126, 12, 1))},
        {"6/15/05", datetodn(pd(105, 6, 15))},
        {"1/1/69", datetodn(pd(69, 1, 1))},
        {"12/31/68", datetodn(pd(168, 12, 31))},
        {"1/1/99", datetodn(pd(99, 1, 1))},
        {"1/1/00", 73049},
        {"1/1/0", 73049},
        {"2/29/00", datetodn(pd(100, 2, 29))},  // 2000 is a leap year, 1900 was not
        {"6/15/1905", datetodn(pd(5, 6, 15))},  // four digits stay as they are
        {"6/15/1968", datetodn(pd(68, 6, 15))},
        {"6/15/2099", datetodn(pd(199, 6, 15))},
        {"6/15", datetodn(pd(100, 6, 15))},  // a missing year counts as 00
        {"6/15/88 trailing", 68832},
        {"", 0},
        {"6", 0},
        {"6/", 0},
        {"0/15/88", 0},
        {"6/0/88", 0},
        {"13/1/88", 0},
        {"2/30/88", 0},
        {"6/32/88", 0},
        {"x/15/88", 0},
        {"6/x5/88", 0},
        {"6//15/88", 0},
        {"6/15/x", 0},
        {"6/15/198", 0},    // three digits: neither form of year
        {"6/15/19880", 0},
        {"6/15/1899", 0},
        {"6/15/2100", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(dateparse(c.text), c.dn) << '"' << c.text << '"';
    EXPECT_EQ(dateparse(nullptr), 0);
    // The scan stops at the NUL: bytes after it are never looked at.
    const char buf[] = {'6', '/', '1', '\0', '5', '/', '8', '8'};
    EXPECT_EQ(dateparse(buf), datetodn(pd(100, 6, 1)));
}

// Every day from 1969 to 2068 reads back from its mm/dd/yy text as the same
// day: the two-digit years cover exactly that century.
TEST(Dates, TwoDigitYearsReadBackFrom1969To2068) {
    StyleGuard guard;
    datestyle = 2;
    for (int32_t dn = datetodn(pd(69, 1, 1)); dn <= datetodn(pd(168, 12, 31)); ++dn) {
        ASSERT_EQ(dateparse(fmt(dn).c_str()), dn) << fmt(dn);
    }
}

TEST(Dates, TodayFromDos) {
    std::time_t before = std::time(nullptr);
    PDATE t = datetoday();
    std::time_t after = std::time(nullptr);
    auto same = [&](std::time_t when) {
        std::tm tm{};
        localtime_r(&when, &tm);
        return t.year == (tm.tm_year & 0xFF) && t.month == tm.tm_mon + 1 && t.day == tm.tm_mday;
    };
    EXPECT_TRUE(same(before) || same(after));
}

// A DOS_TODAY that names no real day makes 2Ah report an error; today is
// then no date at all, never a made-up one.
TEST(Dates, TodayIsNoDateWhenDosHasNone) {
    const char* saved = std::getenv("DOS_TODAY");
    const std::string keep = saved ? saved : "";
    for (const char* v : {"garbage", "2026-13-01", "2026-02-30", ""}) {
        SCOPED_TRACE(v);
        setenv("DOS_TODAY", v, 1);
        PDATE t = datetoday();
        EXPECT_EQ(t.year, 0);
        EXPECT_EQ(t.month, 0);
        EXPECT_EQ(t.day, 0);
        EXPECT_EQ(t.pad, 0);
    }
    setenv("DOS_TODAY", "2026-12-01", 1);
    PDATE t = datetoday();
    EXPECT_EQ(t.year, 126);
    EXPECT_EQ(t.month, 12);
    EXPECT_EQ(t.day, 1);
    if (saved) setenv("DOS_TODAY", keep.c_str(), 1);
    else unsetenv("DOS_TODAY");
}
