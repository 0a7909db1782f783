// The rebuild of one data directory's appointment bar graph: open the
// occurrence table OCCUR, compute the window, take the work file in the
// work directory for this run (locked, see filecopy.cpp) and write a blank
// DAYBAR.BAR into it, walk index 0 (date, start time, sequence) from the
// window's first day and mark every drawn entry of the window (in a copy
// held in memory, written once when the walk is done), check the walk
// against the records themselves, then copy the new file over the data
// directory's DAYBAR.BAR.
//
// A request to stop (SIGINT, SIGTERM, SIGHUP: dos_stopsignal) is looked at
// between the steps and after every entry of the walk, up to the copy into
// place: the run then deletes its work file and ends with 128 + the signal's
// number (SM_SIGNAL), DAYBAR.BAR as it was. Once the copy has begun it runs
// to its end.
//
// Order on the disk, so that a crash or a failure at any point leaves the
// data directory's DAYBAR.BAR whole (the old one or the new one) and at
// least one whole new bar graph once it is built: the work copy is written
// in full and flushed; only then is it copied beside DAYBAR.BAR, flushed,
// checked against what was built, and put in its place in one step
// (filecopy.cpp); only then is the work copy deleted, and last the lock on
// it given up. A bar graph that could not be built in full (a write error
// on it, a read error in the table, or a walk that missed records) never
// replaces DAYBAR.BAR.
//
// A damaged index must not pass for a table with fewer entries: after the
// walk, one pass over the data file in record order (tblscan, trusting no
// index) finds every active record the walk should have met, and the two
// must agree in number and in a sum over their record numbers. An index
// that the engine finds damaged when the table is opened (error 1037) is a
// read error too, not an open failure. Another user changing OCCUR during
// the run can also make the two disagree; that, too, leaves DAYBAR.BAR as
// it was.
//
// Occurrence record, as read from the record buffer (offsets in the buffer):
//   0 draw flag (0: not drawn)   1 private flag   2 date, day number (32)
//   6 start, seconds (32)        10 sequence (16) 12 end, seconds (32)
//   16 description, up to 68 bytes (NUL-ended when shorter)   84 entry code
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dos/le.h"
#include "tools/slotmend/daybar.h"
#include "tools/slotmend/slotmend.h"
#include "tools/toolmain.h"
#include "tools/tally.h"

namespace {

// The engine copies a whole record body (or the field-list structure) into
// the record buffer without knowing its size; record lengths and structure
// sizes are 16-bit, so a buffer of 32 KiB holds any table's record.
constexpr int RBUFMAX = 32768;

enum : int {
    OC_DRAW = 0, OC_PRIVATE = 1, OC_DATE = 2, OC_START = 6, OC_SEQ = 10,
    OC_END = 12, OC_DESC = 16, OC_CODE = 84,
};
constexpr int DESCMAX = OC_CODE - OC_DESC;  // 68
constexpr int NAMEWIDTH = 30;               // width of the name on an ADDING line
constexpr char PRIVATE[] = "Private Entry"; // listed instead of a private entry's text


// Month lengths without leap days: the window always ends on 28 February.
constexpr uint8_t MONTHLEN[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

struct WINDOW {
    PDATE start, end;
    int32_t startdn, enddn;
};

// From startdn (or, with 0, from the first day of the month before today's)
// to the last day of the reference day's month one year later.
WINDOW window(int32_t startdn) {
    PDATE ref, start;
    if (startdn != 0) {
        ref = start = dntodate(startdn);
    } else {
        ref = start = datetoday();
        start.day = 1;
        if (ref.month <= 1) {
            start.month = 12;
            start.year = static_cast<uint8_t>(ref.year - 1);
        } else {
            start.month = static_cast<uint8_t>(ref.month - 1);
        }
    }
    int m = ref.month >= 1 && ref.month <= 12 ? ref.month : 12;
    PDATE end{static_cast<uint8_t>(ref.year + 1), static_cast<uint8_t>(m), MONTHLEN[m - 1], ' '};
    start.pad = ' ';
    return WINDOW{start, end, datetodn(start), datetodn(end)};
}

// "Private Entry" or the description, bounded by its field, cut or padded
// with spaces to 30 characters.
void listentry(const uint8_t* rec) {
    char name[DESCMAX + 1];
    if (rec[OC_PRIVATE]) {
        std::memcpy(name, PRIVATE, sizeof PRIVATE);
    } else {
        const void* nul = std::memchr(rec + OC_DESC, '\0', DESCMAX);
        std::size_t n = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - (rec + OC_DESC))
                            : DESCMAX;
        std::memcpy(name, rec + OC_DESC, n);
        name[n] = '\0';
    }
    padstr(name, NAMEWIDTH, ' ', sizeof name);
    std::printf("ADDING: %s\r", name);
}

// Whether the walk from the window's first day must meet rec: its key
// (date, start, sequence) is at or after the search key (first day, 0, 0),
// compared as index 0 compares them (signed 32-bit date and start, signed
// 16-bit sequence), and its date is not after the window's end.
bool inwalk(const uint8_t* rec, const WINDOW& w) {
    int32_t date = get32(rec + OC_DATE);
    if (date != w.startdn) return date > w.startdn && date <= w.enddn;
    int32_t start = get32(rec + OC_START);
    return start > 0 || (start == 0 && get16(rec + OC_SEQ) >= 0);
}

enum class Walk { done, empty, readerr, writeerr, inuse, stopped };

// A walk or pass that failed: another user's lock (1039), or a read error.
Walk failedwalk() { return tblstat == DERR_INUSE ? Walk::inuse : Walk::readerr; }

// The table is in use by another user (a range of it locked where locks are
// enforced): its open-failure message and status, and what that means.
int inuse(const char* datapath, const char* tname) {
    std::printf("%s%s ... error opening for DAYBAR rebuild\n", datapath, tname);
    tool_inuse("slotmend", tname, "DAYBAR.BAR was not changed");
    return SM_OPEN;
}

// One rebuild of one data directory's bar graph: the occurrence table's
// descriptor and its two record buffers, and the bar graph being built,
// held in memory: read back once after it was created, marked entry by
// entry, and written once when the walk is done. The file that results is
// the one marking each day record in place gives; only the host calls per
// entry are gone.
class Rebuild {
public:
    Rebuild(const char* datapath, const char* workpath, int32_t startdn)
        : datapath_(datapath), workpath_(workpath), startdn_(startdn) {}
    int run();

private:
    int openfailed();
    int build();
    bool barload(int fd);
    bool barstore(int fd);
    void markentry(const DAYBAR* bar, const WINDOW& w, const uint8_t* rec);
    Walk walk(const DAYBAR* bar, const WINDOW& w, TALLY& met);
    bool walkwhole(const WINDOW& w, const TALLY& met);
    int buildbar(int fd, const char* path);

    // What the pass over the records (walkwhole) counts.
    struct Scan {
        const Rebuild* run;
        const WINDOW* window;
        TALLY found;
    };
    static int scanone(void* ctx, int32_t recno);

    const char* datapath_;
    const char* workpath_;
    int32_t startdn_;
    char tname_[sizeof "occur"] = "occur";
    std::vector<uint8_t> openbuf_ = std::vector<uint8_t>(RBUFMAX);  // rbuf while the table is opened and closed
    std::vector<uint8_t> walkbuf_ = std::vector<uint8_t>(RBUFMAX);  // rbuf while the table is walked
    std::vector<uint8_t> barimage_ = std::vector<uint8_t>(BAR_FILELEN);
    bool bardirty_ = false;  // a day record of barimage_ was marked
    TDESC td_{};
};

bool Rebuild::barload(int fd) {
    bardirty_ = false;
    return dos_pread(fd, barimage_.data(), BAR_FILELEN, 0) == BAR_FILELEN;
}

bool Rebuild::barstore(int fd) {
    return !bardirty_ || dos_pwrite(fd, barimage_.data(), BAR_FILELEN, 0) == BAR_FILELEN;
}

// Marks one drawn entry into its day's record in barimage_.
void Rebuild::markentry(const DAYBAR* bar, const WINDOW& w, const uint8_t* rec) {
    int32_t date = get32(rec + OC_DATE);
    int32_t start = get32(rec + OC_START);
    int32_t end = get32(rec + OC_END);
    int code = rec[OC_CODE];
    if ((start == 0 || date == 0) && code == ' ') return;
    if (date < w.startdn || date > w.enddn) return;
    const int k = barindex(bar, dntodate(date));
    if (k < 0) return;
    uint8_t day[BAR_DAYLEN];
    uint8_t* at = barimage_.data() + BAR_HEADER + BAR_DAYLEN * k;
    std::memcpy(day, at, BAR_DAYLEN);
    barmark(day, start, end, code);
    std::memcpy(at, day, BAR_DAYLEN);
    bardirty_ = true;
}

// Index 0 from the window's first day, up to the first entry dated after
// the window's end; met counts the entries of the window it met.
Walk Rebuild::walk(const DAYBAR* bar, const WINDOW& w, TALLY& met) {
    uint8_t* rec = walkbuf_.data();
    std::fill(walkbuf_.begin(), walkbuf_.end(), uint8_t{0});
    put32(rec + OC_DATE, static_cast<uint32_t>(w.startdn));
    put32(rec + OC_START, 0);
    put16(rec + OC_SEQ, 0);
    td_.rbuf = rec;
    td_.keyno = 0;
    if (tblcmd(TBLC_FIRST, &td_, 0) != 0) return tblstat == DERR_NOTFOUND ? Walk::empty : failedwalk();
    char text[9];
    std::printf("\n  DAYBAR starting date is %s\n\n", datefmt(w.startdn, text));
    while (tblstat == 0 && get32(rec + OC_DATE) <= w.enddn) {
        if (dos_stopsignal() != 0) return Walk::stopped;
        listentry(rec);
        if (inwalk(rec, w)) met.add(td_.recno);
        if (rec[OC_DRAW]) markentry(bar, w, rec);
        tblcmd(TBLC_NEXT, &td_, 0);
    }
    return tblstat == 0 || tblstat == DERR_NOTFOUND ? Walk::done : failedwalk();
}

int Rebuild::scanone(void* ctx, int32_t recno) {
    Scan* s = static_cast<Scan*>(ctx);
    if (inwalk(s->run->walkbuf_.data(), *s->window)) s->found.add(recno);
    return dos_stopsignal() != 0;  // a stop ends the pass: the run ends with it
}

// One pass over OCCUR's records: true when they hold exactly the entries
// of the window that the walk met.
bool Rebuild::walkwhole(const WINDOW& w, const TALLY& met) {
    Scan s{this, &w, {}};
    td_.rbuf = walkbuf_.data();
    return tblscan(&td_, scanone, &s) == 0 && s.found == met;
}

// Builds the new bar graph into the locked work file fd (path) from the open
// table: SM_OK, SM_CREATE, SM_READ or SM_OPEN (in use; messages printed). The
// file is flushed to the disk; barimage_ holds what was built.
int Rebuild::buildbar(int fd, const char* path) {
    WINDOW w = window(startdn_);
    DAYBAR bar;
    TALLY met;
    Walk result = barcreate(&bar, fd, w.start, w.end) == 0 && barload(fd) ? walk(&bar, w, met) : Walk::writeerr;
    // A walk cut short by a read error, or one that missed records, leaves a
    // bar graph that is thrown away.
    if ((result == Walk::done || result == Walk::empty) && !walkwhole(w, met)) result = failedwalk();
    if (dos_stopsignal() != 0) result = Walk::stopped;
    if (result == Walk::done && !barstore(fd)) result = Walk::writeerr;
    td_.rbuf = openbuf_.data();
    if (result == Walk::stopped) return SM_SIGNAL + dos_stopsignal();
    if (result == Walk::inuse) return inuse(td_.dpath, td_.tname);
    if (result == Walk::writeerr || (result != Walk::readerr && dos_flush(fd) != 0)) {
        std::printf("%s ... error creating daybar file.\n", path);
        return SM_CREATE;
    }
    if (result == Walk::readerr) {
        std::printf("%s%s ... error reading for DAYBAR rebuild\n", td_.dpath, td_.tname);
        return SM_READ;
    }
    return SM_OK;
}

// The table could not be opened: in use, damaged (an index found damaged is
// a table that cannot be read, not one that is missing) or missing.
int Rebuild::openfailed() {
    bool damaged = tblstat == DERR_INDEXDAMAGED;
    int status = SM_OPEN;
    if (tblstat == DERR_INUSE) inuse(datapath_, tname_);
    else if (damaged) std::printf("%s%s ... error reading for DAYBAR rebuild\n", datapath_, tname_);
    else std::printf("%s%s ... error opening for DAYBAR rebuild\n", datapath_, tname_);
    if (damaged) status = SM_READ;
    tblcmd(TBLC_CLOSE, &td_, 0);  // a failed index selection leaves the table open
    return status;
}

// From the open table: the work file taken, the bar graph built into it and
// copied into place.
int Rebuild::build() {
    char newbar[DOS_PATHMAX];
    dos_join(newbar, sizeof newbar, workpath_, BAR_FILE);  // fits: the caller made sure
    int status = SM_CREATE;
    int fd = dos_stopsignal() != 0 ? -1 : workopen(workpath_, newbar);
    if (dos_stopsignal() != 0) {
        status = SM_SIGNAL + dos_stopsignal();  // before the work file was taken, or as it was
        if (fd >= 0) workdelete(fd, newbar);
    } else if (fd < 0) {
        // Not ours (another run holds it, or SAVE\ is no real directory):
        // nothing was changed, and nothing is deleted.
        std::printf("%s ... error creating daybar file.\n", newbar);
    } else {
        status = buildbar(fd, newbar);
        if (status == SM_OK && dos_stopsignal() != 0) status = SM_SIGNAL + dos_stopsignal();
        if (status == SM_OK) {
            int rc = filecopy(BAR_FILE, workpath_, datapath_, fd, barimage_, true);
            if (rc == FC_COPYERR) status = SM_COPY;
            if (rc == FC_DELERR) status = SM_DELETE;
        } else {
            workdelete(fd, newbar);  // a bar graph that is not whole is of no use
        }
        dos_close(fd);  // gives up the work file: the next run may take it
    }
    return status;
}

int Rebuild::run() {
    strupper(tname_);
    std::printf("Rebuilding Appointment Bar Graph\n  on %s\n", datapath_);
    td_.tname = tname_;
    td_.mode = "u";
    td_.dpath = datapath_;
    td_.keyno = 0;
    td_.rbuf = openbuf_.data();
    if (tblcmd(TBLC_OPEN, &td_, 0) != 0) return openfailed();
    const int status = build();
    std::fill(openbuf_.begin(), openbuf_.end(), uint8_t{0});
    tblcmd(TBLC_CLOSE, &td_, 0);
    return status;
}

}  // namespace

int rebuild(const char* datapath, const char* workpath, int32_t startdn) {
    return Rebuild(datapath, workpath, startdn).run();
}
