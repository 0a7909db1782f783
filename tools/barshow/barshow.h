// barshow PATH [--from DATE] [--days N] [--svg FILE]: the appointment bar
// graph DAYBAR.BAR of a data directory as a picture, in the terminal or as
// an SVG file. The entry point and what its two drawings share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/daybar.h"

// Exit statuses.
enum : int {
    BARSHOW_OK = 0,
    BARSHOW_USAGE = 2,    // the command line is wrong, or asks for days the file does not hold
    BARSHOW_BADFILE = 3,  // no DAYBAR.BAR, or one that cannot be read or is no bar graph
    BARSHOW_INUSE = 4,    // another user's lock keeps DAYBAR.BAR from being read (SMB enforces locks)
    BARSHOW_OUTPUT = 5,   // the SVG file cannot be written
};

// Runs barshow on its command line; returns the exit status.
int barshow_run(int argc, char** argv);

// The days to draw: records first .. first + count - 1 of bar.
struct BarView {
    DaybarDef bar;
    int first = 0;
    int count = 0;
};

// Slot s (0..BAR_DAYSLOTS - 1) of a day record: BARSLOT_FREE, BARSLOT_OU
// (an entry of code 'o' or 'u'), BARSLOT_T (of code 't') or BARSLOT_OTHER.
int bar_slot(const BarDay& day, int s);
// The date of record k of the bar graph.
BarDate bar_dateof(const DaybarDef& bar, int k);
// "YYYY-MM-DD", and the weekday's three letters.
std::string bar_iso(const BarDate& d);
const char* bar_weekday(const BarDate& d);
const char* bar_monthname(int month);

// The view as an SVG picture: one row per day, the months marked at the
// left, the hours along the top, a legend below.
std::string bar_svg(const BarView& v);
