// DAYBAR.BAR writer and reader, and its dates (see daybar.h).
#include "formats/daybar.h"

#include <algorithm>

#include "formats/fileio.h"

namespace {

// Turns an appointment bar description into a file image of fixed length and back, and does the
// calendar arithmetic for its dates. daybar_bytes sets two marker bytes, the two dates and then
// the day records at a fixed stride; parse_daybar copies from the same offsets. Neither direction
// checks the dates, so bar_datevalid has to be asked separately before bar_daynumber, which needs
// a real date.
bool leapyear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int monthdays(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leapyear(year) ? 29 : days[month - 1];
}

void putdate(uint8_t* p, const BarDate& d) {
    p[0] = static_cast<uint8_t>(d.year);
    p[1] = static_cast<uint8_t>(d.month);
    p[2] = static_cast<uint8_t>(d.day);
}

BarDate getdate(const uint8_t* p) { return BarDate{p[0], p[1], p[2]}; }

}  // namespace

bool bar_datevalid(const BarDate& d) {
    // The month range is tested before monthdays is called, since month - 1 indexes its table of
    // twelve.
    return d.year >= 0 && d.year <= 255 && d.month >= 1 && d.month <= 12 && d.day >= 1 &&
           d.day <= monthdays(1900 + d.year, d.month);
}

// Adds whole years, then whole months, then the day less one. 1 March 1900 gives 31 + 28 + 0 = 59,
// as 1900 is no leap year.
int32_t bar_daynumber(const BarDate& d) {
    int32_t n = 0;
    for (int y = 1900; y < 1900 + d.year; ++y) n += leapyear(y) ? 366 : 365;
    for (int m = 1; m < d.month; ++m) n += monthdays(1900 + d.year, m);
    return n + d.day - 1;
}

BarDay bar_blankday() {
    BarDay day{};
    day[BAR_CODE] = ' ';
    return day;
}

std::vector<uint8_t> daybar_bytes(const DaybarDef& bar) {
    std::vector<uint8_t> b(BAR_FILELEN, 0);
    b[0] = b[1] = BAR_MARKER;
    putdate(&b[BAR_START], bar.start);
    putdate(&b[BAR_END], bar.end);
    for (int k = 0; k < BAR_DAYS; ++k) {
        const std::size_t at = BAR_HEADER + std::size_t{BAR_DAYLEN} * k;
        const BarDay day = std::size_t(k) < bar.days.size() ? bar.days[std::size_t(k)] : bar_blankday();
        std::copy(day.begin(), day.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    }
    return b;
}

bool write_daybar(const std::string& path, const DaybarDef& bar) {
    return fmt_writefile(path, daybar_bytes(bar));
}

bool parse_daybar(const std::vector<uint8_t>& b, DaybarDef& bar) {
    // With the exact length settled first, every fixed offset below lies inside b; on failure bar
    // keeps its old contents.
    if (b.size() != BAR_FILELEN) return false;
    bar.start = getdate(&b[BAR_START]);
    bar.end = getdate(&b[BAR_END]);
    bar.days.assign(BAR_DAYS, BarDay{});
    for (int k = 0; k < BAR_DAYS; ++k) {
        const auto from = b.begin() + BAR_HEADER + static_cast<std::ptrdiff_t>(BAR_DAYLEN) * k;
        std::copy(from, from + BAR_DAYLEN, bar.days[std::size_t(k)].begin());
    }
    return true;
}
