// End-to-end tests of barshow: bar graphs made by the writer (and the
// sample's, rebuilt by slotmend), drawn in the terminal (exact text, colour
// only on a terminal) and as SVG, which is parsed as XML and whose drawn
// slots are checked against the file's, day by day; the days chosen by
// --from and --days; files it cannot use.
#include <gtest/gtest.h>

#include <expat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include "formats/daybar.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"
#include "tools/toolversion.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TOOL_BARSHOW;

// Slot s (five minutes from midnight) of a day record, from the layout:
// hour h, byte 2 + 3h + k holds the slots at minutes 15q + 5k, two bits each.
int slot(const BarDay& d, int s) {
    const int h = s / 12, m = (s % 12) * 5;
    return (d[std::size_t(2 + 3 * h + (m % 15) / 5)] >> (2 * (m / 15))) & 3;
}
void setslot(BarDay& d, int s, int v) {
    const int h = s / 12, m = (s % 12) * 5;
    uint8_t& b = d[std::size_t(2 + 3 * h + (m % 15) / 5)];
    b = uint8_t((b & ~(3 << (2 * (m / 15)))) | (v << (2 * (m / 15))));
}

// Four days, 27 February to 2 March 2026: a 't' from 9:00 to 9:30, an 'o'
// at 0:05, a '*' at 23:55, a blank Monday.
DaybarDef four() {
    DaybarDef b;
    b.start = {126, 2, 27};
    b.end = {126, 3, 2};
    b.days[0][0] = 't';
    for (int s = 108; s < 114; ++s) setslot(b.days[0], s, 2);
    b.days[1][0] = 'o';
    setslot(b.days[1], 1, 1);
    b.days[2][0] = '*';
    setslot(b.days[2], 287, 3);
    return b;
}

// 288 / per columns, each the strongest of the per slots it covers: 144 of
// two (the full form), 48 of six (half hours), 24 of twelve (hours).
std::string columns(const BarDay& d, int per = 2) {
    std::string out;
    for (int c = 0; c < 288 / per; ++c) {
        int v = 0;
        for (int s = c * per; s < (c + 1) * per; ++s) v = std::max(v, slot(d, s));
        out += ".-=#"[v];
    }
    return out;
}

// Runs barshow on a terminal of cols columns (0: one that does not tell its
// size): what it wrote there, byte for byte, and the exit status.
RunResult run_in_pty_raw(const std::vector<std::string>& args, unsigned short cols,
                         const std::vector<std::string>& env = {}) {
    struct winsize ws = {24, cols, 0, 0};
    std::vector<std::string> envs = merged_env(env);
    int fd = -1;
    const pid_t pid = forkpty(&fd, nullptr, nullptr, &ws);
    if (pid == 0) exec_tool(kExe, args, "", envs);
    RunResult r;
    char buf[4096];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) r.out.append(buf, std::size_t(n));
    int status = 0;
    waitpid(pid, &status, 0);
    close(fd);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// The same, the ANSI colours and the terminal's CR LF line ends taken out
// of what it wrote.
RunResult run_in_pty(const std::vector<std::string>& args, unsigned short cols,
                     const std::vector<std::string>& env = {}) {
    RunResult r = run_in_pty_raw(args, cols, env);
    std::string plain;
    for (std::size_t i = 0; i < r.out.size(); ++i) {
        if (r.out[i] == '\x1b') {
            while (i < r.out.size() && r.out[i] != 'm') ++i;
        } else if (r.out[i] != '\r') {
            plain += r.out[i];
        }
    }
    r.out = plain;
    return r;
}

struct Dir {
    TempDir dir;
    explicit Dir(const DaybarDef& b) { EXPECT_TRUE(write_daybar(dir.file("DAYBAR.BAR"), b)); }
    RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), dir.path());
        return run_tool(kExe, args, dir.path());
    }
};

const char kHours[] =
    "                 00    01    02    03    04    05    06    07    08    09    10    11    12    13    14    15"
    "    16    17    18    19    20    21    22    23\n";
const char kLegend[] =
    "\nlegend: . free  - entry of code o or u  = entry of code t  # entry of any other code\n"
    "        each column is 10 minutes (the busier of its two slots); day codes ' ' t h o *\n";

TEST(BarShow, TerminalLinesPerDay) {
    const DaybarDef b = four();
    Dir d(b);
    RunResult r = d.run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, std::string("DAYBAR.BAR: 2026-02-27 to 2026-03-02 (4 days); window 2026-02-27 to 2026-03-02\n") +
                         kHours + "February 2026\n" +
                         "2026-02-27 Fri t " + columns(b.days[0]) + "\n" +
                         "2026-02-28 Sat o " + columns(b.days[1]) + "\n" +
                         "March 2026\n" +
                         "2026-03-01 Sun * " + columns(b.days[2]) + "\n" +
                         "2026-03-02 Mon   " + columns(b.days[3]) + "\n" + kLegend);
    // The drawing itself: 9:00 to 9:30 in columns 54 to 56, 0:05 in column 0, 23:55 in the last.
    EXPECT_EQ(columns(b.days[0]).substr(53, 5), ".===.");
    EXPECT_EQ(columns(b.days[1])[0], '-');
    EXPECT_EQ(columns(b.days[2])[143], '#');
    EXPECT_EQ(r.out.find('\x1b'), std::string::npos);  // no colour into a pipe
}

TEST(BarShow, ColourOnlyOnATerminal) {
    Dir d(four());
    const RunResult r = run_in_pty_raw({d.dir.path()}, 200);  // the full form fits
    const std::string& out = r.out;
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(out.find("\x1b[43m===\x1b[0m"), std::string::npos) << out;  // the 't' entry, yellow
    EXPECT_NE(out.find("\x1b[44m-\x1b[0m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[41m#\x1b[0m"), std::string::npos);
}

// On a terminal the drawing fits its width: 161 columns for the full form,
// one column a half hour below that (an 80-column terminal), one an hour
// below 65; a terminal that does not tell its size is taken at COLUMNS,
// else 80. Into a pipe it stays the full form unless --width asks.
TEST(BarShow, TheTerminalViewFitsTheWidth) {
    const DaybarDef b = four();
    Dir d(b);
    const std::string head = "DAYBAR.BAR: 2026-02-27 to 2026-03-02 (4 days); window 2026-02-27 to 2026-03-02\n";
    auto days = [&](int per) {
        return "February 2026\n2026-02-27 Fri t " + columns(b.days[0], per) + "\n2026-02-28 Sat o " +
               columns(b.days[1], per) + "\nMarch 2026\n2026-03-01 Sun * " + columns(b.days[2], per) +
               "\n2026-03-02 Mon   " + columns(b.days[3], per) + "\n";
    };
    const std::string halfhours = head + "                 00  02  04  06  08  10  12  14  16  18  20  22\n" + days(6) +
                                  "\nlegend: . free   - entry of code o or u\n"
                                  "        = entry of code t   # entry of any other code\n"
                                  "        a column is half an hour, its strongest slot\n"
                                  "        day codes ' ' t h o *\n";
    const std::string hours = head + "                 00 03 06 09 12 15 18 21\n" + days(12) +
                              "\nlegend: . free   - entry of code o or u\n"
                              "        = entry of code t   # entry of any other code\n"
                              "        a column is an hour, its strongest slot\n"
                              "        day codes ' ' t h o *\n";
    const std::string full = head + kHours + days(2) + kLegend;
    // 9:00 to 9:30 is half-hour column 18 and hour column 9; 23:55 the last.
    EXPECT_EQ(columns(b.days[0], 6).substr(17, 3), ".=.");
    EXPECT_EQ(columns(b.days[2], 12)[23], '#');
    RunResult r = run_in_pty({d.dir.path()}, 80);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, halfhours);
    std::size_t at = 0;
    for (std::size_t end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
        EXPECT_LE(end - at, 80u) << r.out.substr(at, end - at);
    EXPECT_EQ(run_in_pty({d.dir.path()}, 64).out, hours);
    EXPECT_EQ(run_in_pty({d.dir.path()}, 161).out, full);
    EXPECT_EQ(run_in_pty({d.dir.path()}, 0, {"COLUMNS=50"}).out, hours);
    EXPECT_EQ(run_in_pty({d.dir.path()}, 0, {"COLUMNS="}).out, halfhours);
    EXPECT_EQ(run_in_pty({d.dir.path(), "--width", "200"}, 80).out, full);
    RunResult piped = run_tool(kExe, {d.dir.path()}, d.dir.path(), "", {"COLUMNS=50"});
    EXPECT_EQ(piped.out, full);
    EXPECT_EQ(d.run({"--width", "80"}).out, halfhours);
    EXPECT_EQ(d.run({"--width", "1"}).out, hours);
}

TEST(BarShow, DaysChosenByFromAndDays) {
    DaybarDef b = four();
    b.days[449][0] = 'h';  // the file's last record, beyond the window
    Dir d(b);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> days;  // the dates of the lines shown
    };
    const Case cases[] = {
        {{"--from", "03/01/26"}, 0, {"2026-03-01", "2026-03-02"}},
        {{"--from", "2026-03-01"}, 0, {"2026-03-01", "2026-03-02"}},  // as barshow prints dates
        {{"--from", "2026-02-28", "--days", "1"}, 0, {"2026-02-28"}},
        {{"--from", "2026-02-30"}, 2, {}},
        {{"--from", "2026-3-1"}, 2, {}},
        {{"--width", "0"}, 2, {}},
        {{"--width", "x"}, 2, {}},
        {{"--from", "2/28/2026", "--days", "1"}, 0, {"2026-02-28"}},
        {{"--days", "2"}, 0, {"2026-02-27", "2026-02-28"}},
        {{"--from", "05/22/27", "--days", "9"}, 0, {"2027-05-22"}},  // record 449: the last there is
        {{"--from", "02/26/26"}, 2, {}},                               // before the file's first day
        {{"--from", "05/23/27"}, 2, {}},                               // after its last
        {{"--from", "13/01/26"}, 2, {}},
        {{"--days", "0"}, 2, {}},
        {{"--days", "451"}, 2, {}},
        {{"--days", "x"}, 2, {}},
        {{"--svg"}, 2, {}},
        {{"--bogus"}, 2, {}},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& a : c.args) line += a + " ";
        SCOPED_TRACE(line);
        RunResult r = d.run(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        std::vector<std::string> shown;
        for (std::size_t at = 0; (at = r.out.find("\n20", at)) != std::string::npos; ++at)
            shown.push_back(r.out.substr(at + 1, 10));
        EXPECT_EQ(shown, c.days) << r.out;
        if (c.status == 2) {
            EXPECT_NE(r.err.find("Usage: barshow PATH"), std::string::npos) << r.err;
        }
    }
}

TEST(BarShow, FilesItCannotUse) {
    auto bytes = [](const DaybarDef& b, const std::function<void(Bytes&)>& harm) {
        Bytes out = daybar_bytes(b);
        harm(out);
        return out;
    };
    DaybarDef toolong = four();
    toolong.end = {127, 6, 1};  // 460 days
    struct Case {
        const char* what;
        Bytes file;  // empty: none
        const char* needle;
    };
    const Case cases[] = {
        {"no file", {}, "cannot read"},
        {"cut short", bytes(four(), [](Bytes& b) { b.resize(33000); }), "33000 bytes long, not 33308"},
        {"too long", bytes(four(), [](Bytes& b) { b.push_back(0); }), "bytes or more long"},
        {"no marker", bytes(four(), [](Bytes& b) { b[0] = 0; }), "marker FF FF"},
        {"no first day", bytes(four(), [](Bytes& b) { b[3] = 13; }), "first day is no date"},
        {"no last day", bytes(four(), [](Bytes& b) { b[7] = 30; b[6] = 2; }), "last day is no date"},
        {"a window longer than the file", daybar_bytes(toolong), "does not fit its 450 days"},
        {"a window that ends before it starts", bytes(four(), [](Bytes& b) { b[5] = 100; }), "does not fit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        if (!c.file.empty()) d.write("DAYBAR.BAR", c.file);
        RunResult r = run_tool(kExe, {d.path()}, d.path());
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    }
}

// ---- SVG ---------------------------------------------------------------------

// What the picture draws, read back with expat: the days by record, each
// with its date and the value of each of its 288 slots.
struct Drawn {
    bool svgroot = false;
    std::map<int, std::string> date;
    std::map<int, std::string> mday;  // the day of the month written in each day's row
    bool inmday = false;
    std::map<int, std::vector<int>> slots;
    int day = -1;
    int depth = 0;
    bool xshift_set = false;
    long xshift = 0;
    bool consistent = true;  // every rectangle's x and width agree with its slots
};

void XMLCALL start(void* ud, const XML_Char* name, const XML_Char** atts) {
    Drawn& d = *static_cast<Drawn*>(ud);
    std::map<std::string, std::string> a;
    for (int i = 0; atts[i]; i += 2) a[atts[i]] = atts[i + 1];
    const std::string n = name;
    if (d.depth++ == 0) d.svgroot = n == "svg" && a["xmlns"] == "http://www.w3.org/2000/svg";
    if (n == "g" && a.count("data-day")) {
        d.day = std::stoi(a["data-day"]);
        d.date[d.day] = a["data-date"];
        d.slots[d.day] = std::vector<int>(288, 0);
    }
    d.inmday = n == "text" && d.day >= 0 && a["class"] == "mday";
    if (n == "rect" && d.day >= 0 && a.count("data-from")) {
        const std::string cls = a["class"];
        const int v = cls.size() == 2 && cls[0] == 'v' ? cls[1] - '0' : -1;
        const int from = std::stoi(a["data-from"]), count = std::stoi(a["data-slots"]);
        for (int s = from; s < from + count && s < 288; ++s) d.slots[d.day][std::size_t(s)] = v;
        const long shift = std::stol(a["x"]) - 2L * from;
        if (!d.xshift_set) d.xshift = shift;
        d.xshift_set = true;
        d.consistent = d.consistent && shift == d.xshift && std::stol(a["width"]) == 2L * count;
    }
}

void XMLCALL chardata(void* ud, const XML_Char* s, int len) {
    Drawn& d = *static_cast<Drawn*>(ud);
    if (d.inmday) d.mday[d.day].append(s, std::size_t(len));
}

void XMLCALL end(void* ud, const XML_Char* name) {
    Drawn& d = *static_cast<Drawn*>(ud);
    --d.depth;
    d.inmday = false;
    if (std::string(name) == "g") d.day = -1;
}

bool parse_svg(const Bytes& text, Drawn& out) {
    XML_Parser p = XML_ParserCreate("UTF-8");
    XML_SetUserData(p, &out);
    XML_SetElementHandler(p, start, end);
    XML_SetCharacterDataHandler(p, chardata);
    const bool ok = XML_Parse(p, reinterpret_cast<const char*>(text.data()), int(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// The picture against the file: every day of first .. first + count - 1
// drawn with its date and every slot's value, and no other day.
void expect_drawn(const Drawn& d, const DaybarDef& b, int first, int count) {
    EXPECT_TRUE(d.svgroot);
    EXPECT_TRUE(d.consistent);
    ASSERT_EQ(int(d.slots.size()), count);
    const int32_t start = bar_daynumber(b.start);
    for (int k = first; k < first + count; ++k) {
        SCOPED_TRACE(k);
        ASSERT_TRUE(d.slots.count(k));
        const std::string date = d.date.at(k);
        BarDate bd{std::stoi(date.substr(0, 4)) - 1900, std::stoi(date.substr(5, 2)), std::stoi(date.substr(8, 2))};
        EXPECT_EQ(bar_daynumber(bd) - start, k) << date;
        EXPECT_EQ(d.mday.count(k) ? d.mday.at(k) : "", std::to_string(bd.day)) << "the day of the month in its row";
        for (int s = 0; s < 288; ++s) ASSERT_EQ(d.slots.at(k)[std::size_t(s)], slot(b.days[std::size_t(k)], s)) << s;
    }
}

TEST(BarShow, SvgDrawsTheSlotsOfTheFile) {
    const DaybarDef b = four();
    Dir d(b);
    RunResult r = d.run({"--svg", d.dir.file("BAR.SVG")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    Drawn drawn;
    ASSERT_TRUE(parse_svg(d.dir.read("BAR.SVG"), drawn));
    expect_drawn(drawn, b, 0, 4);
    EXPECT_EQ(drawn.date.at(0), "2026-02-27");
    // --from and --days choose the rows.
    ASSERT_EQ(d.run({"--svg", d.dir.file("BAR.SVG"), "--from", "02/28/26", "--days", "2"}).status, 0);
    Drawn two;
    ASSERT_TRUE(parse_svg(d.dir.read("BAR.SVG"), two));
    expect_drawn(two, b, 1, 2);
}

TEST(BarShow, SvgOfTheSampleWindow) {
    TempDir tmp;
    const std::vector<std::string> today = {"DOS_TODAY=2026-03-15"};
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", today).status, 0);
    ASSERT_EQ(run_tool(ORV_TOOL_SLOTMEND, {"DATA"}, tmp.path(), "", today).status, 0);
    DaybarDef b;
    ASSERT_TRUE(parse_daybar(tmp.read("DATA/DAYBAR.BAR"), b));
    RunResult r = run_tool(kExe, {"DATA", "--svg", "DATA.SVG"}, tmp.path());
    EXPECT_EQ(r.status, 0) << r.err;
    Drawn drawn;
    ASSERT_TRUE(parse_svg(tmp.read("DATA.SVG"), drawn));
    const int window = bar_daynumber(b.end) - bar_daynumber(b.start) + 1;
    expect_drawn(drawn, b, 0, window);
    int busy = 0;
    for (const auto& [k, s] : drawn.slots)
        for (int v : s) busy += v != 0;
    EXPECT_GT(busy, 1000);  // the sample's calendar is drawn, not a blank picture
}

TEST(BarShow, SvgIsNotWrittenThroughALink) {
    Dir d(four());
    d.dir.write("VICTIM", "keep");
    fs::create_symlink(d.dir.file("VICTIM"), d.dir.file("BAR.SVG"));
    RunResult r = d.run({"--svg", d.dir.file("BAR.SVG")});
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("cannot create"), std::string::npos) << r.err;
    EXPECT_EQ(d.dir.read("VICTIM"), Bytes({'k', 'e', 'e', 'p'}));
    // A plain file there is replaced whole.
    fs::remove(d.dir.file("BAR.SVG"));
    d.dir.write("BAR.SVG", std::string(200000, 'x'));
    EXPECT_EQ(d.run({"--svg", d.dir.file("BAR.SVG")}).status, 0);
    Drawn drawn;
    EXPECT_TRUE(parse_svg(d.dir.read("BAR.SVG"), drawn));
}

TEST(BarShow, HelpAndVersion) {
    RunResult h = run_tool(kExe, {"--help"}, ".");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("Usage: barshow PATH", 0), 0u);
    RunResult v = run_tool(kExe, {"--version"}, ".");
    EXPECT_EQ(v.out, std::string("barshow (") + ORV_PACKAGE + ") " + ORV_VERSION + "\n");
    RunResult none = run_tool(kExe, {}, ".");
    EXPECT_EQ(none.status, 2);
}

}  // namespace
