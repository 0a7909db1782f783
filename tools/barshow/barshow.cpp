// barshow: DAYBAR.BAR as a picture.
//
// The file is read through formats/ (its reader checks the length; the
// marker and the window's dates are checked here, since the day of every
// record is counted from the first). The days shown are the window
// (daystart to dayend) unless --from and --days choose others among the
// file's 450 records.
//
// In the terminal: a line per day, the date, its weekday and its day code,
// then the day's 288 five-minute slots two to a column (a column shows the
// busier of its two slots), each drawn by its value: '.' free, '-' an entry
// of code 'o' or 'u', '=' of code 't', '#' of any other code. The hours
// stand above the columns, a line names each new month, a legend closes.
// That takes 161 columns; where fewer are there (a terminal's width, or
// --width), a compact form draws one column per half hour or per hour, the
// strongest value of the slots it covers. Output into a file or pipe keeps
// the full form unless --width asks otherwise. Colour (ANSI backgrounds)
// only when standard output is a terminal, so that the text in a file or
// pipe is plain.
//
// With --svg FILE the same days are drawn as an SVG picture instead
// (svg.cpp), written to FILE: opened without following a link and under its
// hold (dos_hold), then cut and written and flushed. FILE is the user's own
// name: a new file keeps it as typed.
#include "tools/barshow/barshow.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "formats/fileio.h"
#include "tablayer/tablayer.h"
#include "tools/toolmain.h"

namespace {

constexpr char USAGE[] = "Usage: barshow PATH [--from DATE] [--days N] [--width N] [--svg FILE]\n";
constexpr char HELP[] =
    "barshow draws the appointment bar graph DAYBAR.BAR of the data directory\n"
    "PATH: a line per day (date, weekday, day code) and the day's five-minute\n"
    "slots, two to a column, '.' free, '-' an entry of code o or u, '=' of\n"
    "code t, '#' of any other code.\n"
    "\n"
    "  --from DATE   the first day shown (YYYY-MM-DD, or mm/dd/yy: a two-digit\n"
    "                year 69-99 is 19yy, 00-68 20yy); the window's first day by\n"
    "                default\n"
    "  --days N      how many days (1 to 450); to the window's last day by\n"
    "                default\n"
    "  --width N     fit N columns: a column per half hour below 161, per hour\n"
    "                below 65; by default the terminal's width (the full form\n"
    "                into a file or pipe)\n"
    "  --svg FILE    draw the days as an SVG picture into FILE instead\n"
    "\n"
    "Exit status: 0 done; 2 usage, or days the file does not hold; 3 no\n"
    "usable DAYBAR.BAR; 4 DAYBAR.BAR is in use by another user; 5 the SVG\n"
    "file cannot be written; 7 standard output could not be written.\n"
    "See barshow(1).\n";

constexpr char GLYPH[4] = {'.', '-', '=', '#'};
constexpr const char* COLOUR[4] = {"", "\x1b[44m", "\x1b[43m", "\x1b[41m"};  // blue, yellow, red
constexpr char RESET[] = "\x1b[0m";

int usage(const std::string& why) { return tool_usage("barshow", why, USAGE, BARSHOW_USAGE); }

struct Options {
    std::string path, from, svg;
    int days = 0;   // 0: to the window's end
    int width = 0;  // 0: the terminal's
};

// A number of digits only, from 1 to most.
bool count(const char* s, int& n, int most = BAR_DAYS) {
    if (*s == '\0' || std::strlen(s) > 4) return false;
    for (const char* p = s; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    n = std::atoi(s);
    return n >= 1 && n <= most;
}

constexpr int MAXWIDTH = 9999;

std::string parse(int argc, char** argv, Options& o) {
    ToolArgs args(argc, argv);
    while (args.next()) {
        const std::string a = args.arg();
        const ToolArg kind = args.kind();
        if (kind == ToolArg::option && (a == "--from" || a == "--days" || a == "--svg" || a == "--width")) {
            const char* v = args.value();
            if (v == nullptr) return a + " needs a value";
            if (a == "--from") o.from = v;
            else if (a == "--svg") o.svg = v;
            else if (a == "--width" && !count(v, o.width, MAXWIDTH))
                return std::string("--width ") + v + ": a number of columns from 1 to " + std::to_string(MAXWIDTH);
            else if (a == "--days" && !count(v, o.days)) return std::string("--days ") + v + ": a number of days from 1 to 450";
            if (a == "--svg" && o.svg.empty()) return "--svg needs a file name";
        } else if (std::string bad = tool_patharg(kind, a, o.path); !bad.empty()) {
            return bad;
        }
    }
    return o.path.empty() ? "PATH is needed" : "";
}

// Reads and checks DAYBAR.BAR; an empty string or what is wrong.
std::string readbar(const std::string& file, DaybarDef& bar, bool& inuse) {
    std::vector<uint8_t> bytes;
    inuse = false;
    if (!fmt_readfile(file, bytes, BAR_FILELEN + 1)) {
        inuse = dos_lasterror() == DOSERR_LOCKED;
        if (inuse) return file + " is in use by another user: a range of it is locked";
        return "cannot read " + file + " (" + dos_errphrase(dos_lasterror()) + ")";
    }
    if (!parse_daybar(bytes, bar))
        return file + " is " + std::to_string(bytes.size()) + (bytes.size() > BAR_FILELEN ? " bytes or more" : " bytes") +
               " long, not " + std::to_string(BAR_FILELEN);
    if (bytes[0] != BAR_MARKER || bytes[1] != BAR_MARKER) return file + " does not begin with the marker FF FF";
    if (!bar_datevalid(bar.start) || !bar_datevalid(bar.end))
        return file + ": the window's " + (bar_datevalid(bar.start) ? "last" : "first") + " day is no date";
    const int32_t len = bar_daynumber(bar.end) - bar_daynumber(bar.start);
    if (len < 0 || len >= BAR_DAYS)
        return file + ": the window from " + bar_iso(bar.start) + " to " + bar_iso(bar.end) + " does not fit its " +
               std::to_string(BAR_DAYS) + " days";
    return "";
}

// The day number of a date as YYYY-MM-DD (the form barshow prints), else
// as the tools read mm/dd/yy (dateparse); 0 when it names no day.
int32_t isoday(const std::string& s) {
    const bool iso = s.size() == 10 && s[4] == '-' && s[7] == '-' &&
                     std::all_of(s.begin(), s.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); });
    if (!iso) return dateparse(s.c_str());
    const int y = std::atoi(s.substr(0, 4).c_str()), m = std::atoi(s.substr(5, 2).c_str()),
              d = std::atoi(s.substr(8, 2).c_str());
    if (y < 1900 || y > 2155 || m < 1 || m > 12 || d < 1) return 0;
    const PDATE p{uint8_t(y - 1900), uint8_t(m), uint8_t(d), ' '};
    const int32_t dn = datetodn(p);
    const PDATE back = dntodate(dn);
    return back.year == p.year && back.month == p.month && back.day == p.day ? dn : 0;  // 02-30 is no day
}

// The days to show, from the options; an empty string or what is wrong.
std::string choose(const Options& o, BarView& v) {
    const int last = bar_daynumber(v.bar.end) - bar_daynumber(v.bar.start);
    v.first = 0;
    if (!o.from.empty()) {
        const int32_t dn = isoday(o.from);
        const PDATE d = dntodate(dn);
        if (dn == 0 || d.month == 0) return "--from " + o.from + ": not a date (YYYY-MM-DD or mm/dd/yy)";
        v.first = bar_daynumber(BarDate{d.year, d.month, d.day}) - bar_daynumber(v.bar.start);
        if (v.first < 0 || v.first >= BAR_DAYS)
            return "--from " + o.from + ": the bar graph holds " + bar_iso(v.bar.start) + " to " +
                   bar_iso(bar_dateof(v.bar, BAR_DAYS - 1));
    }
    v.count = o.days > 0 ? o.days : std::max(1, last - v.first + 1);
    v.count = std::min(v.count, BAR_DAYS - v.first);
    return "";
}

// How the terminal view lays out a day: slots per column (2: the full form
// of 144 columns; 6: one column a half hour; 12: one an hour).
struct Form {
    int slots;
    const char* legend;
};
constexpr int LINEHEAD = 17;  // "2026-03-15 Sun * "
constexpr Form FULL = {2,
                       "\nlegend: . free  - entry of code o or u  = entry of code t  # entry of any other code\n"
                       "        each column is 10 minutes (the busier of its two slots); day codes ' ' t h o *\n"};
constexpr Form HALFHOUR = {6,
                           "\nlegend: . free   - entry of code o or u\n"
                           "        = entry of code t   # entry of any other code\n"
                           "        a column is half an hour, its strongest slot\n"
                           "        day codes ' ' t h o *\n"};
constexpr Form HOUR = {12,
                       "\nlegend: . free   - entry of code o or u\n"
                       "        = entry of code t   # entry of any other code\n"
                       "        a column is an hour, its strongest slot\n"
                       "        day codes ' ' t h o *\n"};

// The form for width columns (0: no width to fit, the full form).
const Form& form_for(int width) {
    if (width == 0 || width >= LINEHEAD + BAR_DAYSLOTS / FULL.slots) return FULL;
    return width >= LINEHEAD + BAR_DAYSLOTS / HALFHOUR.slots ? HALFHOUR : HOUR;
}

// Column c of a day: the strongest value of the slots it covers.
int column(const BarDay& day, int c, int slots) {
    int v = 0;
    for (int s = c * slots; s < (c + 1) * slots; ++s) v = std::max(v, bar_slot(day, s));
    return v;
}

// The hours above the columns: a label every hour, or every second or third
// hour where an hour is narrower than a label and a space.
std::string hourline(const Form& f) {
    const int perhour = 12 / f.slots;
    const int every = perhour >= 3 ? 1 : perhour == 2 ? 2 : 3;
    std::string hours(LINEHEAD, ' ');
    for (int h = 0; h < 24; h += every) {
        hours += char('0' + h / 10);
        hours += char('0' + h % 10);
        hours.append(std::size_t(every * perhour - 2), ' ');
    }
    while (hours.back() == ' ') hours.pop_back();
    return hours + "\n";
}

void terminal(const BarView& v, const Form& f) {
    const bool tty = dos_isterminal();
    const BarDate a = bar_dateof(v.bar, v.first), b = bar_dateof(v.bar, v.first + v.count - 1);
    std::string out = "DAYBAR.BAR: " + bar_iso(a) + " to " + bar_iso(b) + " (" + std::to_string(v.count) +
                      (v.count == 1 ? " day" : " days") + "); window " + bar_iso(v.bar.start) + " to " +
                      bar_iso(v.bar.end) + "\n";
    out += hourline(f);
    int month = -1;
    for (int k = v.first; k < v.first + v.count; ++k) {
        const BarDate d = bar_dateof(v.bar, k);
        if (d.month != month) {
            month = d.month;
            out += std::string(bar_monthname(d.month)) + " " + std::to_string(1900 + d.year) + "\n";
        }
        const BarDay& day = v.bar.days[std::size_t(k)];
        const char code = day[BAR_CODE] >= 0x20 && day[BAR_CODE] < 0x7F ? char(day[BAR_CODE]) : '?';
        out += bar_iso(d) + " " + bar_weekday(d) + " " + code + " ";
        int shade = 0;
        for (int c = 0; c < BAR_DAYSLOTS / f.slots; ++c) {
            const int val = column(day, c, f.slots);
            if (tty && val != shade) {
                out += shade ? RESET : "";
                out += COLOUR[val];
                shade = val;
            }
            out += GLYPH[val];
        }
        if (tty && shade) out += RESET;
        out += "\n";
    }
    out += f.legend;
    std::fwrite(out.data(), 1, out.size(), stdout);
}

// Writes text as FILE, taken for this run under its hold (dos_hold: past
// every offset a transfer names, so that a reader of the file is never
// refused by it, where locks are enforced either).
std::string writesvg(const std::string& file, const std::string& text) {
    const int h = dos_open(file.c_str(), DOS_O_RDWR | DOS_O_CREATE | DOS_O_NOFOLLOW | DOS_O_ASGIVEN);
    if (h < 0) return "cannot create " + file + " (" + dos_errphrase(dos_lasterror()) + ")";
    std::string why;
    const int lk = dos_hold(h, true);
    if (lk != 0 && lk != DOSERR_INVFUNC) why = file + " is in use by another program";
    else if (dos_truncate(h, 0) != 0) why = "cannot cut " + file;
    else if (dos_pwrite(h, text.data(), uint32_t(text.size()), 0) != int32_t(text.size()) || dos_flush(h) != 0)
        why = "cannot write " + file + " (" + dos_errphrase(dos_lasterror()) + ")";
    dos_close(h);
    return why;
}

}  // namespace

int barshow_run(int argc, char** argv) {
    if (tool_helpversion(argc, argv, "barshow", (std::string(USAGE) + "\n" + HELP).c_str())) return BARSHOW_OK;
    Options o;
    std::string why = parse(argc, argv, o);
    if (!why.empty()) return usage(why);
    BarView v;
    tool_lockreach("barshow", o.path.c_str(), false);
    bool inuse = false;
    why = readbar(fmt_join(o.path, BAR_FILE), v.bar, inuse);
    if (!why.empty()) {
        std::fprintf(stderr, "barshow: %s\n", why.c_str());
        return inuse ? BARSHOW_INUSE : BARSHOW_BADFILE;
    }
    why = choose(o, v);
    if (!why.empty()) return usage(why);
    if (o.svg.empty()) {
        terminal(v, form_for(o.width > 0 ? o.width : dos_termwidth()));
        return BARSHOW_OK;
    }
    why = writesvg(o.svg, bar_svg(v));
    if (!why.empty()) {
        std::fprintf(stderr, "barshow: %s\n", why.c_str());
        return BARSHOW_OUTPUT;
    }
    return BARSHOW_OK;
}
