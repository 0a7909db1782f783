// Packed dates (PDATE: years since 1900, month, day) and day numbers (1
// January 1800 = day 1, 0 = no date), their conversions, comparison and
// difference, today's date from DOS, and the mm/dd/yy text form.
//
// Every year divisible by 4 is a leap year except 1900, which is the only
// exception between 1900 and 2099, so the conversions are exact Gregorian
// dates from 1 January 1900 to 31 December 2099. Beyond 2099 (years up to
// 255 = 2155 fit a PDATE) the four-year rule simply continues.
#include "tablayer/tablayer.h"

int16_t datestyle = 0;

namespace {

constexpr int MONTHDAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
constexpr int32_t DNBEFORE1900 = 36524;  // day number of 31 December 1899
constexpr int YEARMAX = 255;        // the largest year a PDATE holds

bool leapyear(int year) { return (year & 3) == 0 && year != 0; }

int monthlen(int month, int year) {
    return MONTHDAYS[month - 1] + (month == 2 && leapyear(year) ? 1 : 0);
}

bool validdate(int year, int month, int day) {
    return year >= 0 && year <= YEARMAX && month >= 1 && month <= 12 && day >= 1 &&
           day <= monthlen(month, year);
}

PDATE mkdate(int year, int month, int day) {
    PDATE d{};
    d.year = static_cast<uint8_t>(year);
    d.month = static_cast<uint8_t>(month);
    d.day = static_cast<uint8_t>(day);
    return d;
}

// Days before 1 January of year (years since 1900) counted from 1 January
// 1900: whole four-year blocks of 1461 days, then the years of the block,
// less the one day 1900 lacks.
int32_t daysbefore(int year) {
    if (year == 0) return 0;
    return 1461 * (year / 4) + 365 * (year % 4) + (year % 4 != 0 ? 1 : 0) - 1;
}

bool isdigitc(char c) { return c >= '0' && c <= '9'; }

// One month or day field: one digit, or two when two follow. A field at the
// end of the text is 0; a field that starts with another character is -1.
int readfield(const char*& p) {
    if (*p == '\0') return 0;
    if (!isdigitc(*p)) return -1;
    int v = *p++ - '0';
    if (isdigitc(*p)) v = 10 * v + (*p++ - '0');
    return v;
}

// Years since 1900 of a two-digit year yy, as POSIX strptime's %y reads
// one: 69 to 99 are 1969 to 1999, 00 to 68 are 2000 to 2068.
constexpr int PIVOT = 69;
int centuryof(int yy) { return yy >= PIVOT ? yy : yy + 100; }

// The year field, in years since 1900: one or two digits are a two-digit
// year (centuryof), four digits a year from 1900 to 2099. Anything else is
// -1; the end of the text counts as the two-digit year 00.
int readyear(const char*& p) {
    if (*p == '\0') return centuryof(0);
    int v = 0, n = 0;
    while (isdigitc(p[n]) && n < 5) v = 10 * v + (p[n++] - '0');
    if (n == 1 || n == 2) return centuryof(v);
    if (n == 4 && v >= 1900 && v <= 2099) return v - 1900;
    return -1;
}

// Skips one separator: any character but a digit or the end of the text.
void skipsep(const char*& p) {
    if (*p != '\0' && !isdigitc(*p)) ++p;
}

}  // namespace

int dayofyear(int month, int year, int day) {
    if (month < 1 || month > 12) return 0;
    int n = day;
    for (int m = 1; m < month; ++m) n += MONTHDAYS[m - 1];
    if (month >= 3 && leapyear(year)) ++n;
    return n;
}

int32_t datetodn(PDATE d) {
    if (!validdate(d.year, d.month, d.day)) return 0;
    return DNBEFORE1900 + daysbefore(d.year) + dayofyear(d.month, d.year, d.day);
}

PDATE dntodate(int32_t dn) {
    PDATE none{};
    if (dn <= DNBEFORE1900 || dn > datetodn(mkdate(YEARMAX, 12, 31))) return none;
    int32_t n = dn - DNBEFORE1900;  // 1 = 1 January 1900
    int year, len;
    if (n < 1461) {
        year = 0;  // 1900 to 1903: four common years
        len = 365;
    } else {
        n += 1;  // count 1900 as a leap year so the blocks line up
        int32_t q = n / 1461;
        n -= 1461 * q;
        year = static_cast<int>(4 * q);
        len = 366;
    }
    int32_t before = 0;  // days of the block's years before year
    for (int32_t t = n - len; t > 0; t -= len) {
        ++year;
        before += len;
        len = 365;
    }
    int k = static_cast<int>(n - before);  // day of the year
    if (k == 0) {
        k = 365;  // 31 December of the common year ending the last block
        --year;
    }
    int month = 1;
    while (month < 12 && k > monthlen(month, year)) k -= monthlen(month++, year);
    PDATE d = mkdate(year, month, k);
    d.pad = ' ';
    return d;
}

int datecmp(PDATE a, PDATE b, int op) {
    int32_t x = datetodn(a), y = datetodn(b);
    switch (op) {
        case DATE_BEFORE: return x < y;
        case DATE_AFTER: return x > y;
        case DATE_SAME: return x == y;
        case DATE_DIFFERENT: return x != y;
        default: return 0;
    }
}

// Through the day numbers, which is what counting the whole years between the
// two dates amounts to; 0 when either is no date.
int32_t datediff(PDATE a, PDATE b) {
    int32_t x = datetodn(a), y = datetodn(b);
    if (x == 0 || y == 0) return 0;
    return x - y;
}

// No date at all (every byte 0) when DOS reports an error: the registers
// then hold no date, and a made-up one must not pass for today.
PDATE datetoday() {
    int year, month, day, weekday;
    if (dos_getdate(&year, &month, &day, &weekday) != 0) return PDATE{};
    return mkdate((year - 1900) & 0xFF, month, day);
}

// Month, day and year of one or two digits each, each optionally followed by
// one separator of any kind: 6/15/88, 06-15-88 and 061588 are all 15 June
// 1988; 6/15/26 and 6/15/2026 are 15 June 2026 (two-digit years: see
// centuryof). A field missing at the end counts as 0.
// Text that does not make a date (a month or day of 0, a month above 12, a
// day beyond its month, a non-digit where a field starts, a year of three
// or five digits) gives 0. The scan stops at the terminating NUL.
int32_t dateparse(const char* text) {
    if (!text || *text == '\0') return 0;
    const char* p = text;
    int month = readfield(p);
    skipsep(p);
    int day = readfield(p);
    skipsep(p);
    int year = readyear(p);
    if (month <= 0 || day <= 0 || year < 0) return 0;
    return datetodn(mkdate(year, month, day));
}

char* datefmt(int32_t dn, char (&out)[9]) {
    PDATE d = dntodate(dn);
    if (dn == 0 || d.month == 0) {
        for (int i = 0; i < 8; ++i) out[i] = ' ';
        out[8] = '\0';
        return out;
    }
    char mm[8], dd[8], yy[8];
    zpad(mm, d.month, 2, sizeof mm);
    zpad(dd, d.day, 2, sizeof dd);
    zpad(yy, static_cast<int16_t>(d.year % 100), 2, sizeof yy);
    out[0] = mm[0] == '0' && datestyle != 2 ? ' ' : mm[0];
    out[1] = mm[1];
    out[2] = '/';
    out[3] = dd[0];
    out[4] = dd[1];
    out[5] = '/';
    out[6] = yy[0];
    out[7] = yy[1];
    out[8] = '\0';
    return out;
}
