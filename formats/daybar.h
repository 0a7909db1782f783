// The appointment bar graph DAYBAR.BAR: its description, bytes, writer and
// reader, and the calendar arithmetic of its dates.
//
//   DaybarDef bar;                       // 450 blank days
//   bar.start = {88, 5, 1};              // 1 May 1988
//   bar.end = {89, 6, 30};
//   bar.days[3][0] = 't';                // 4 May: day code
//   write_daybar(fmt_join(dir, BAR_FILE), bar);
//
// The layout (the marker, the window's two dates, 450 day records of 74
// bytes) is formats/barformat.h, which this header brings in.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "formats/barformat.h"

// A date as the file stores it.
struct BarDate {
    int year = 0;  // since 1900, 0..255
    int month = 1;
    int day = 1;
    bool operator==(const BarDate&) const = default;
};

// Whether d is a day of the calendar (month 1..12, day within the month).
bool bar_datevalid(const BarDate& d);
// Days since 1 January 1900 (day 0) of a valid date.
int32_t bar_daynumber(const BarDate& d);

using BarDay = std::array<uint8_t, BAR_DAYLEN>;
// A blank day: day code ' ', byte 1 and every slot byte zero.
BarDay bar_blankday();

struct DaybarDef {
    BarDate start, end;
    std::vector<BarDay> days = std::vector<BarDay>(BAR_DAYS, bar_blankday());  // record k: start + k days
};

// Always BAR_FILELEN bytes: days beyond the 450th are left out, missing ones
// are blank.
std::vector<uint8_t> daybar_bytes(const DaybarDef& bar);
// Writes daybar_bytes(bar) as the file path; false with the DOS error code
// in dos_lasterror().
bool write_daybar(const std::string& path, const DaybarDef& bar);
// The bytes read back; false when they are not BAR_FILELEN long (the
// marker and the dates are taken as stored, whatever they hold).
bool parse_daybar(const std::vector<uint8_t>& bytes, DaybarDef& bar);
