// The checks of a data directory's two plain files: the lock file
// ORVELLO.LOK and the appointment bar graph DAYBAR.BAR (see check.h).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/checkint.h"

using namespace fmtcheck;

namespace {

const char* const LOCKNAME = LKFILE;
const char* const BARNAME = BAR_FILE;

// Reads dir/name whole (up to max bytes). False when the file is missing or
// cannot be read; unreadable says which, and inuse whether another user's
// lock refused the read.
bool readpresent(const std::string& dir, const char* name, int32_t max, std::vector<uint8_t>& bytes,
                 bool& present, bool& unreadable, bool& inuse, std::vector<Problem>& problems) {
    // Clearing the flags first makes a missing file plain to the caller: false is returned, the
    // flags stay false and no problem is added.
    present = unreadable = inuse = false;
    if (fmt_readfile(fmt_join(dir, name), bytes, max)) return present = true;
    const int err = dos_lasterror();
    if (err == DOSERR_NOFILE) return false;
    // Every error but DOSERR_NOFILE counts the file as present, so the caller gets both flags and
    // one problem with the reason.
    present = unreadable = true;
    inuse = err == DOSERR_LOCKED;
    Problem p = at_file(name);
    p.message = "cannot be read (" + dos_errphrase(err) + ")";
    problems.push_back(p);
    return false;
}

// Here len is the length of the file itself, not of what was parsed, so a header that promises
// more entries than the file holds shows up. The count, the use count and the length are judged
// separately: one bad value does not hide the others.
void lock_header(const LockDef& l, int64_t len, Findings& out) {
    // An absent N is taken as 0: it then raises no complaint here, and only the header's bytes are
    // needed.
    const int n = l.n.value_or(0);
    if (n < 0) out.error(at_file(LOCKNAME, 0), "N is " + std::to_string(n) + ", negative");
    if (l.use == LKLOCKEDOUT)
        out.warning(at_file(LOCKNAME, LKUSE), "use count -1: every process is locked out until it is set back to 0");
    else if (l.use < 0)
        out.error(at_file(LOCKNAME, LKUSE), "use count " + std::to_string(l.use) + ": negative, so the file is not used");
    else if (l.use == LKUSEMAX)
        out.warning(at_file(LOCKNAME, LKUSE), "use count 32767: no further process can use the file");
    // The max keeps a negative N from lowering the need below the header: with N = -2 the file
    // must still hold LKHDR bytes. The product is taken in 64 bits, so a large N cannot overflow
    // it.
    const int64_t need = LKHDR + int64_t{LKENTRY} * std::max(n, 0);
    if (len < need)
        out.error(at_file(LOCKNAME, len), std::to_string(n) + " entries need " + std::to_string(need) +
                                              " bytes, the file has " + std::to_string(len) + ", so it is not used");
}

void lock_entries(const LockImage& im, const LockDef& l, Findings& out) {
    const std::vector<uint8_t>& b = im.bytes;
    // Findings are placed by file offset: entry i starts at LKHDR + LKENTRY * i, and the share
    // count lies LKE_SHARE bytes into it.
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
        const LockEntry& e = l.entries[i];
        const int64_t at = LKHDR + int64_t{LKENTRY} * int64_t(i);
        const std::string who = "entry " + std::to_string(i) + " (" + e.name + "): ";
        // The busy lists may be shorter than the entries, hence the size test before the index; an
        // entry without a flag is checked as usual. This test comes first because the checks below
        // rely on the name or the counter.
        if (i < im.namebusy.size() && im.namebusy[i]) {
            out.warning(at_file(LOCKNAME, at), who + "another process held a lock over its name or counter: not checked");
            continue;
        }
        // The search covers exactly LKNAME bytes from at, so the entry's name must lie whole
        // within b. A result equal to the end of that range means no zero byte was met.
        if (std::find(b.begin() + at, b.begin() + at + LKNAME, 0) == b.begin() + at + LKNAME)
            out.error(at_file(LOCKNAME, at), who + "the name has no NUL within its 13 bytes");
        // Only an empty name with a named entry somewhere after it is reported. The names "A", "",
        // "B" give a warning for entry 1; "A", "", "" give none, since unused entries at the end
        // hide nothing.
        if (e.name.empty() && std::any_of(l.entries.begin() + std::ptrdiff_t(i), l.entries.end(),
                                          [](const LockEntry& x) { return !x.name.empty(); }))
            out.warning(at_file(LOCKNAME, at), who + "an empty name ends the lookup: the entries after it are never found");
        // Each earlier entry is compared, so a name held by entries 0, 1 and 2 gives one warning
        // for entry 1 and two for entry 2. Empty names are left out, or unused entries would all
        // count as repeats.
        for (std::size_t j = 0; j < i && !e.name.empty(); ++j)
            if (dos_samename(e.name.c_str(), l.entries[j].name.c_str()))
                out.warning(at_file(LOCKNAME, at), who + "the name of entry " + std::to_string(j) + " again: never found");
        // The order of the cases matters: a count that kept changing must not be judged by its
        // value, and a full one is reported as full rather than as above the use count. The last
        // case needs a use count of 0 or more, since any share count would exceed -1.
        if (i < im.sharebusy.size() && im.sharebusy[i])
            out.warning(at_file(LOCKNAME, at + LKE_SHARE), who + "its share count was being changed throughout: not checked");
        else if (e.share == LKSHAREMAX)
            out.warning(at_file(LOCKNAME, at + LKE_SHARE), who + "share count 255: no further process can open the table");
        else if (l.use >= 0 && e.share > l.use)
            out.warning(at_file(LOCKNAME, at + LKE_SHARE), who + "share count " + std::to_string(e.share) +
                                                        " above the use count " + std::to_string(l.use) +
                                                        ": left raised by a process that did not close the table");
    }
}

// The year is counted from 1900, so 95 prints as 1995. Even three ints of 11 characters each, two
// hyphens and the NUL take 36 bytes, which fit the buffer.
std::string datetext(const BarDate& d) {
    char s[48];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d", 1900 + d.year, d.month, d.day);
    return s;
}

// The search runs over exactly BAR_NDAYCODES bytes and does not stop at a NUL, as a string search
// would.
bool isdaycode(uint8_t c) { return std::memchr(BAR_DAYCODES, c, BAR_NDAYCODES) != nullptr; }

// Whether any 2-bit slot of the day holds value v.
bool hasslot(const BarDay& day, int v) {
    // A byte holds four slots, the lowest bits first: 0x24 gives the values 0, 1, 2 and 0 for q =
    // 0 to 3.
    for (int i = BAR_SLOT0; i < BAR_DAYLEN; ++i)
        for (int q = 0; q < 8 / BAR_SLOTBITS; ++q)
            if (((day[std::size_t(i)] >> (BAR_SLOTBITS * q)) & BAR_SLOTMASK) == v) return true;
    return false;
}

// The code of a blank day is a space, so a day of nothing but zero bytes is not blank.
bool blank(const BarDay& day) {
    return day[BAR_CODE] == ' ' &&
           std::all_of(day.begin() + BAR_SLOT0, day.end(), [](uint8_t b) { return b == 0; });
}

// Day codes and slots of the window's days, blank days after it.
void bar_days(const DaybarDef& bar, int32_t span, Findings& out) {
    // The window runs from day 0 to day span, both included: a window of one day has span 0, and
    // day 0 alone gets the code and slot checks.
    int32_t after = 0, firstafter = -1;
    for (int32_t k = 0; k < BAR_DAYS; ++k) {
        const BarDay& day = bar.days[std::size_t(k)];
        const int64_t at = BAR_HEADER + int64_t{BAR_DAYLEN} * k;
        const std::string who = "day " + std::to_string(k) + ": ";
        if (k > span) {
            // The counter is raised only for a day that is not blank, because && stops before it
            // otherwise. Its old value 0 marks the first such day, whose offset the summary
            // warning uses.
            if (!blank(day) && after++ == 0) firstafter = k;
            continue;
        }
        if (!isdaycode(day[BAR_CODE]))
            out.error(at_file(BARNAME, at), who + "day code 0x" + hexbytes(day.data(), 1) + " is none of ' ', 't', 'h', 'o', '*'");
        else if (day[BAR_CODE] == ' ' && hasslot(day, BARSLOT_T))
            out.warning(at_file(BARNAME, at), who + "a slot of an entry of code 't' on a day without a day code");
    }
    if (after > 0)
        out.warning(at_file(BARNAME, BAR_HEADER + int64_t{BAR_DAYLEN} * firstafter),
                    std::to_string(after) + " day(s) after the window are not blank, the first day " +
                        std::to_string(firstafter));
}

// Reads b at fixed offsets without testing its size, so it may be called only once parse_daybar
// has accepted the length. A wrong marker is reported but does not stop the date checks.
void bar_header(const std::vector<uint8_t>& b, const DaybarDef& bar, Findings& out) {
    if (b[0] != BAR_MARKER || b[1] != BAR_MARKER)
        out.error(at_file(BARNAME, 0), "marker " + hexbytes(b.data(), 2) + ", not ffff");
    const bool startok = bar_datevalid(bar.start), endok = bar_datevalid(bar.end);
    if (!startok) out.error(at_file(BARNAME, BAR_START), "first day " + hexbytes(&b[BAR_START], 3) + " is no date");
    if (!endok) out.error(at_file(BARNAME, BAR_END), "last day " + hexbytes(&b[BAR_END], 3) + " is no date");
    // Without two valid dates there is no span, and so no telling which days belong to the window:
    // the day records are then left unchecked.
    if (!startok || !endok) return;
    // The difference is one less than the number of days, as both ends belong to the window. Span
    // 449 fills the 450 records; span 450 means 451 days and is refused before bar_days could take
    // it for a limit.
    const int32_t span = bar_daynumber(bar.end) - bar_daynumber(bar.start);
    if (span < 0)
        out.error(at_file(BARNAME, BAR_START), "first day " + datetext(bar.start) + " after the last day " + datetext(bar.end));
    else if (span >= BAR_DAYS)
        out.error(at_file(BARNAME, BAR_START), "the window " + datetext(bar.start) + " to " + datetext(bar.end) + " has " +
                                           std::to_string(span + 1) + " days, more than the 450 records");
    else
        bar_days(bar, span, out);
}

}  // namespace

// Opens the file itself instead of using readpresent, because read_lockimage works on an open
// handle. A missing file returns the untouched result, without a problem.
LockCheck check_lockfile(const std::string& dir) {
    LockCheck res;
    FmtFile f;
    if (const int err = f.open(fmt_join(dir, LOCKNAME))) {
        if (err == DOSERR_NOFILE) return res;
        res.present = res.unreadable = true;
        Problem p = at_file(LOCKNAME);
        p.message = "cannot be read (DOS error " + std::to_string(err) + ")";
        res.problems.push_back(p);
        return res;
    }
    res.present = true;
    const LockImage im = read_lockimage(f.handle());
    Findings out;
    // A busy file adds no problem: the caller learns of it from the unreadable and inuse flags
    // alone.
    if (im.result == LockImage::Result::busy) {
        res.unreadable = res.inuse = true;
        return res;
    }
    if (im.result == LockImage::Result::unreadable) {
        res.unreadable = true;
        out.error(at_file(LOCKNAME), "cannot be read (DOS error " + std::to_string(im.err) + ")");
        res.problems = out.take();
        return res;
    }
    const std::optional<LockDef> l = parse_lockfile(im.bytes);
    if (!l) {
        out.error(at_file(LOCKNAME, 0), "shorter than its 4-byte header (" + std::to_string(im.length) + " bytes)");
    } else {
        // Copied before the checks, so the caller has the parsed content even when problems are
        // listed beside it.
        res.lock = *l;
        lock_header(*l, im.length, out);
        lock_entries(im, *l, out);
    }
    res.problems = out.take();
    return res;
}

DaybarCheck check_daybar(const std::string& dir) {
    DaybarCheck res;
    std::vector<uint8_t> b;
    // Asking for one byte more than the right length exposes a file that is too long: b then
    // exceeds BAR_FILELEN, and the message says "or more" because the rest was not read.
    if (!readpresent(dir, BARNAME, BAR_FILELEN + 1, b, res.present, res.unreadable, res.inuse, res.problems))
        return res;
    Findings out;
    if (!parse_daybar(b, res.bar))
        out.error(at_file(BARNAME), "length " + std::to_string(b.size()) + (b.size() > BAR_FILELEN ? " or more" : "") +
                                        ", not " + std::to_string(BAR_FILELEN));
    else
        bar_header(b, res.bar, out);
    res.problems = out.take();
    return res;
}
