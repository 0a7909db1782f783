// The sample calendar: about fifteen months of one office worker's entries
// around today, made to exercise everything slotmend reads. Weekdays carry
// a recurring staff meeting and a few meetings drawn from a list; holidays
// and vacation weeks replace them; now and then a day gets an entry of
// another kind:
//   - every entry code (' ', 't', 'h', 'o', '*', 'u' and one outside the
//     ranking, 'm'), so that slot values 1 to 3 and every day code appear;
//   - private entries (listed as "Private Entry") and undrawn ones (draw 0);
//   - zero-length entries (start = end) on and off a slot boundary, and short
//     calls that cover only parts of their first and last slots;
//   - notes without times (start 0), which mark no slots;
//   - an entry that runs to midnight, and a description that fills all 68
//     bytes of its field.
#include <cstddef>
#include <vector>

#include "sample/mksample.h"
#include "tablayer/tablayer.h"

namespace sample {
namespace {

constexpr int32_t HM(int h, int m) { return h * 3600 + m * 60; }

// A meeting of the list: its usual start and length.
struct Meeting {
    const char* desc;
    int h, m;
    int minutes;
    int code;
};

const std::vector<Meeting> kMeetings = {
    {"Project review", 10, 30, 75, '*'},
    {"Budget planning", 14, 0, 90, '*'},
    {"Customer visit", 11, 0, 120, 'o'},
    {"Team lunch", 12, 0, 60, 'u'},
    {"Design workshop", 13, 30, 150, 't'},
    {"Interview: sales assistant", 15, 0, 45, '*'},
    {"Phone conference with the Chicago office", 8, 30, 45, 't'},
    {"Training: new order system", 9, 0, 240, 'm'},
    {"Lunch with a supplier", 12, 30, 90, ' '},
    {"One-to-one with Maria", 16, 0, 30, 't'},
    {"Quarterly business review with the regional sales teams and all partners", 13, 0, 120, '*'},
    {"Site visit: Springfield plant", 8, 0, 180, 'o'},
};

const std::vector<const char*> kCalls = {"Call Peter", "Call the bank", "Call back Mr. Ito", "Order toner"};
const std::vector<const char*> kNotes = {"Birthday: Anna", "Payroll day", "Office closed early",
                                         "Submit expenses"};
const std::vector<const char*> kPrivate = {"Doctor's appointment", "Parents' evening", "Car service",
                                           "Physiotherapy"};

// Public holidays, by month and day: an 'h' entry without times and no
// other entry that day.
struct Holiday {
    int month, day;
    const char* desc;
};
const Holiday kHolidays[] = {
    {1, 1, "New Year's Day"}, {5, 1, "Labour Day"}, {12, 25, "Christmas Day"}, {12, 26, "Boxing Day"},
};

// Days since the start of the range on which a vacation begins, and its length.
struct Vacation {
    int from, days;
};
const Vacation kVacations[] = {{130, 12}, {330, 5}};

const char* holiday(PDATE d) {
    for (const Holiday& h : kHolidays)
        if (h.month == d.month && h.day == d.day) return h.desc;
    return nullptr;
}

bool onvacation(int32_t offset) {
    for (const Vacation& v : kVacations)
        if (offset >= v.from && offset < v.from + v.days) return true;
    return false;
}

Occurrence entry(int32_t dn, int32_t start, int32_t end, const std::string& desc, int code) {
    Occurrence o{};
    o.date = dn;
    o.start = start;
    o.end = end;
    o.desc = desc;
    o.code = code;
    return o;
}

// Meeting i of the list, now and then a quarter or half hour later than usual.
Occurrence meeting(int32_t dn, std::size_t i, Rng& rng) {
    const Meeting& m = kMeetings[i];
    int32_t start = HM(m.h, m.m) + 900 * rng.below(3);
    return entry(dn, start, start + 60 * m.minutes, m.desc, m.code);
}

// Up to three different meetings of the list.
void meetings(std::vector<Occurrence>& out, int32_t dn, Rng& rng) {
    std::vector<std::size_t> left(kMeetings.size());
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = i;
    rng.shuffle(left);
    for (int n = rng.below(4); n > 0; --n) out.push_back(meeting(dn, left[static_cast<std::size_t>(n)], rng));
}

// The entries of a working day.
void workday(std::vector<Occurrence>& out, int32_t dn, int weekday, Rng& rng) {
    if (weekday == 1) out.push_back(entry(dn, HM(9, 0), HM(9, 30), "Staff meeting", 't'));
    meetings(out, dn, rng);
    if (rng.chance(8)) {  // a short call: only parts of two slots, e.g. 9:02 to 9:07
        int32_t start = HM(9 + rng.below(8), 5 * rng.below(12) + 1 + rng.below(4));
        out.push_back(entry(dn, start, start + 60 * (2 + rng.below(5)), rng.pick(kCalls), 'u'));
    }
    if (rng.chance(5)) {  // a reminder of no length, on or off a slot boundary
        int32_t at = HM(10 + rng.below(7), rng.chance(50) ? 20 : 23);
        out.push_back(entry(dn, at, at, "Reminder: send the minutes", '*'));
    }
    if (rng.chance(6)) {
        Occurrence o = entry(dn, HM(15, 30), HM(16, 30), rng.pick(kPrivate), '*');
        o.priv = 1;
        out.push_back(o);
    }
    if (rng.chance(5)) {
        Occurrence o = entry(dn, HM(14, 0), HM(17, 0), "Tentative: offsite planning", 't');
        o.draw = 0;
        out.push_back(o);
    }
    if (weekday == 5 && rng.chance(25))
        out.push_back(entry(dn, HM(22, 0), HM(24, 0), "Release window (on call)", '*'));
}

// The entries of any day, before the day's own kind is looked at.
void anyday(std::vector<Occurrence>& out, int32_t dn, int weekday, Rng& rng) {
    if (rng.chance(4)) out.push_back(entry(dn, 0, 0, rng.pick(kNotes), ' '));
    if ((weekday == 0 || weekday == 6) && rng.chance(12)) {
        Occurrence o = entry(dn, HM(10, 0), HM(11, 30), "Tennis", 'u');
        o.priv = 1;
        out.push_back(o);
    }
}

void day(std::vector<Occurrence>& out, int32_t dn, int32_t offset, int weekday, Rng& rng) {
    anyday(out, dn, weekday, rng);
    if (const char* h = holiday(dntodate(dn))) {
        out.push_back(entry(dn, 0, 0, h, 'h'));
        return;
    }
    if (weekday == 0 || weekday == 6) return;
    if (onvacation(offset)) {
        out.push_back(entry(dn, HM(8, 0), HM(18, 0), "Vacation (out of office)", 'o'));
        return;
    }
    workday(out, dn, weekday, rng);
}

// 0 Sunday .. 6 Saturday: day 1, 1 January 1800, was a Wednesday.
int weekdayof(int32_t dn) { return static_cast<int>((dn + 2) % 7); }

// Day 1 of the month `months` months away from d's.
int32_t monthstart(PDATE d, int months) {
    int index = d.year * 12 + (d.month - 1) + months;
    return datetodn(PDATE{static_cast<uint8_t>(index / 12), static_cast<uint8_t>(index % 12 + 1), 1, ' '});
}

}  // namespace

std::vector<Occurrence> plan_calendar(int32_t today, Rng& rng, int32_t& first, int32_t& last) {
    PDATE t = dntodate(today);
    first = monthstart(t, -2);
    last = monthstart(t, 14) - 1;
    std::vector<Occurrence> out;
    for (int32_t dn = first; dn <= last; ++dn) day(out, dn, dn - first, weekdayof(dn), rng);
    return out;
}

}  // namespace sample
