// The bar graph's days as an SVG picture, and the day arithmetic both
// drawings share.
//
// Layout: the hours 0 to 23 along the top over a light line each; one row
// per day, weekends on a grey ground; the day of the month at the row's
// left, then a small cell in the colour of the day code; the day's slots as
// rectangles, one per run of slots of one value, coloured by it; at the
// first day of each month a line across and the month's name at the left;
// a legend below. Each day is a group that names its record and date
// (data-day, data-date) and each rectangle its slots (data-from,
// data-slots) and value (class v1, v2, v3), so that the picture can be
// checked against the file.
#include <cstdio>

#include "tools/barshow/barshow.h"

namespace {

constexpr int LEFT = 112;    // month names, then the days of the month
constexpr int CODEW = 8;     // the day-code cell
constexpr int SLOTW = 2;     // one five-minute slot
constexpr int ROWH = 8;      // one day
constexpr int DAYFONT = 7;   // the day of the month
constexpr int TOP = 30;      // the hours
constexpr int LEGENDH = 60;
constexpr int GRIDX = LEFT + CODEW + 4;
constexpr int WIDTH = GRIDX + BAR_DAYSLOTS * SLOTW + 16;

const char* codecolour(uint8_t c) {
    switch (c) {
        case 't': return "#f5b041";
        case 'h': return "#58d68d";
        case 'o': return "#5dade2";
        case '*': return "#c0392b";
        case ' ': return nullptr;
        default: return "#000000";
    }
}

std::string attr(const char* fmt, int a, int b, int c, int d) {
    char buf[160];
    std::snprintf(buf, sizeof buf, fmt, a, b, c, d);
    return buf;
}

bool weekend(const BarDate& d) {
    const std::string w = bar_weekday(d);
    return w == "Sat" || w == "Sun";
}

}  // namespace

int bar_slot(const BarDay& day, int s) {
    const int minute = s * 5, h = minute / 60, m = minute % 60;
    const int q = m / 15, k = (m % 15) / 5;
    return (day[std::size_t(BAR_SLOT0 + BAR_HOURBYTES * h + k)] >> (BAR_SLOTBITS * q)) & BAR_SLOTMASK;
}

BarDate bar_dateof(const DaybarDef& bar, int k) {
    // Walks from the first day: at most 450 steps, on a calendar date.
    BarDate d = bar.start;
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    for (int i = 0; i < k; ++i) {
        const int y = 1900 + d.year;
        const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
        const int len = d.month == 2 && leap ? 29 : days[d.month - 1];
        if (++d.day > len) {
            d.day = 1;
            if (++d.month > 12) {
                d.month = 1;
                ++d.year;
            }
        }
    }
    return d;
}

std::string bar_iso(const BarDate& d) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 1900 + d.year, d.month, d.day);
    return buf;
}

const char* bar_weekday(const BarDate& d) {
    static const char* names[7] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    return names[bar_daynumber(d) % 7];  // 1 January 1900 was a Monday
}

const char* bar_monthname(int month) {
    static const char* names[12] = {"January", "February", "March", "April", "May", "June",
                                    "July", "August", "September", "October", "November", "December"};
    return month >= 1 && month <= 12 ? names[month - 1] : "?";
}

std::string bar_svg(const BarView& v) {
    const int height = TOP + v.count * ROWH + LEGENDH;
    std::string s = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    s += attr("<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
              "font-family=\"sans-serif\" font-size=\"11\">\n", WIDTH, height, WIDTH, height);
    s += "<style>.v1{fill:#5dade2}.v2{fill:#f5b041}.v3{fill:#c0392b}.hour{stroke:#d0d0d0;stroke-width:0.5}"
         ".month{stroke:#606060;stroke-width:0.7}</style>\n";
    s += attr("<rect x=\"0\" y=\"0\" width=\"%d\" height=\"%d\" fill=\"#ffffff\"/>\n", WIDTH, height, 0, 0);
    const BarDate a = bar_dateof(v.bar, v.first), b = bar_dateof(v.bar, v.first + v.count - 1);
    s += "<title>DAYBAR.BAR " + bar_iso(a) + " to " + bar_iso(b) + "</title>\n";
    // Weekends first, under everything else.
    for (int i = 0; i < v.count; ++i)
        if (weekend(bar_dateof(v.bar, v.first + i)))
            s += attr("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"#eeeeee\"/>\n", GRIDX, TOP + i * ROWH,
                      BAR_DAYSLOTS * SLOTW, ROWH);
    s += "<g id=\"hours\">\n";
    for (int h = 0; h <= 24; ++h) {
        const int x = GRIDX + h * 12 * SLOTW;
        s += attr("<line class=\"hour\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", x, TOP - 4, x, TOP + v.count * ROWH);
        if (h < 24) s += attr("<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">%d</text>\n", x + 6 * SLOTW, TOP - 8, h, 0);
    }
    s += "</g>\n<g id=\"days\">\n";
    int month = -1;
    for (int i = 0; i < v.count; ++i) {
        const int k = v.first + i;
        const BarDate d = bar_dateof(v.bar, k);
        const BarDay& day = v.bar.days[std::size_t(k)];
        const int y = TOP + i * ROWH;
        if (d.month != month) {
            month = d.month;
            s += attr("<line class=\"month\" x1=\"%d\" y1=\"%d\" x2=\"%d\" y2=\"%d\"/>\n", 4, y, GRIDX + BAR_DAYSLOTS * SLOTW, y);
            s += attr("<text x=\"%d\" y=\"%d\">", 4, y + 11, 0, 0) + bar_monthname(d.month) + " " +
                 std::to_string(1900 + d.year) + "</text>\n";
        }
        s += attr("<g data-day=\"%d\" data-date=\"", k, 0, 0, 0) + bar_iso(d) + "\">\n";
        s += attr("<text class=\"mday\" x=\"%d\" y=\"%d\" text-anchor=\"end\" font-size=\"%d\">%d</text>\n", LEFT - 3,
                  y + ROWH - 1, DAYFONT, d.day);
        if (const char* c = codecolour(day[BAR_CODE]))
            s += attr("<rect class=\"code\" x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"", LEFT, y, CODEW, ROWH - 1) +
                 c + "\"/>\n";
        for (int from = 0; from < BAR_DAYSLOTS;) {
            const int val = bar_slot(day, from);
            int to = from + 1;
            while (to < BAR_DAYSLOTS && bar_slot(day, to) == val) ++to;
            if (val != 0) {
                s += attr("<rect class=\"v%d\" x=\"%d\" y=\"%d\" width=\"%d\"", val, GRIDX + from * SLOTW, y, (to - from) * SLOTW);
                s += attr(" height=\"%d\" data-from=\"%d\" data-slots=\"%d\"/>\n", ROWH - 1, from, to - from, 0);
            }
            from = to;
        }
        s += "</g>\n";
    }
    s += "</g>\n<g id=\"legend\">\n";
    const int ly = TOP + v.count * ROWH + 20;
    struct Key {
        const char* fill;
        const char* text;
    };
    const Key keys[] = {{"#5dade2", "entry of code o or u"}, {"#f5b041", "entry of code t"},
                        {"#c0392b", "entry of any other code"}};
    int x = GRIDX;
    for (const Key& key : keys) {
        s += attr("<rect x=\"%d\" y=\"%d\" width=\"%d\" height=\"%d\" fill=\"", x, ly - 9, 12, 10) + key.fill + "\"/>\n";
        s += attr("<text x=\"%d\" y=\"%d\">", x + 16, ly, 0, 0) + key.text + "</text>\n";
        x += 170;
    }
    s += attr("<text x=\"%d\" y=\"%d\">", GRIDX, ly + 20, 0, 0) +
         "day and day code at the left: t orange, h green, o blue, * red; weekends grey; 5 minutes 2 px</text>\n";
    s += "</g>\n</svg>\n";
    return s;
}
