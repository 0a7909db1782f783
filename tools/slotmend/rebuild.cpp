// The rebuild of one data directory's appointment bar graph: open the
// occurrence table OCCUR, compute the window, write a blank DAYBAR.BAR into
// the work directory, walk index 0 (date, start time, sequence) from the
// window's first day and mark every drawn entry of the window (in a copy
// held in memory, written once when the walk is done), then copy the new
// file over the data directory's DAYBAR.BAR.
//
// Order on the disk, so that a crash or a failure at any point leaves the
// data directory's DAYBAR.BAR whole (the old one or the new one) and at
// least one whole new bar graph once it is built: the work copy is written
// in full and flushed; only then is it copied beside DAYBAR.BAR, flushed,
// and put in its place in one step (filecopy.cpp); only then is the work
// copy deleted. A bar graph that could not be built in full (a write error
// on it, or a read error in the table) never replaces DAYBAR.BAR.
//
// Occurrence record, as read from the record buffer (offsets in the buffer):
//   0 draw flag (0: not drawn)   1 private flag   2 date, day number (32)
//   6 start, seconds (32)        10 sequence (16) 12 end, seconds (32)
//   16 description, up to 68 bytes (NUL-ended when shorter)   84 entry code
#include <cstdio>
#include <cstring>

#include "tools/slotmend/daybar.h"
#include "tools/slotmend/slotmend.h"

namespace {

// The engine copies a whole record body (or the field-list structure) into
// the record buffer without knowing its size; record lengths and structure
// sizes are 16-bit, so a buffer of 32 KiB holds any table's record.
constexpr int RBUFMAX = 32768;
uint8_t openbuf[RBUFMAX];  // rbuf while the table is opened and closed
uint8_t walkbuf[RBUFMAX];  // rbuf while the table is walked

enum : int {
    OC_DRAW = 0, OC_PRIVATE = 1, OC_DATE = 2, OC_START = 6, OC_SEQ = 10,
    OC_END = 12, OC_DESC = 16, OC_CODE = 84,
};
constexpr int DESCMAX = OC_CODE - OC_DESC;  // 68
constexpr int NAMEWIDTH = 30;               // width of the name on an ADDING line
constexpr char PRIVATE[] = "Private Entry"; // listed instead of a private entry's text

constexpr int ENDOFINDEX = 1009;  // engine error: no (next) entry in the index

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

// The bar graph being built, held in memory: read back once after it was
// created, marked entry by entry, and written once when the walk is done.
// The file that results is the one marking each day record in place gives;
// only the host calls per entry are gone.
uint8_t barimage[BARSIZE];
bool bardirty = false;  // a day record of barimage was marked

bool barload(int fd) {
    bardirty = false;
    return dos_pread(fd, barimage, BARSIZE, 0) == BARSIZE;
}

bool barstore(int fd) { return !bardirty || dos_pwrite(fd, barimage, BARSIZE, 0) == BARSIZE; }

// Marks one drawn entry into its day's record in barimage.
void markentry(const DAYBAR* bar, const WINDOW& w, const uint8_t* rec) {
    int32_t date = get32(rec + OC_DATE);
    int32_t start = get32(rec + OC_START);
    int32_t end = get32(rec + OC_END);
    int code = rec[OC_CODE];
    if ((start == 0 || date == 0) && code == ' ') return;
    if (date < w.startdn || date > w.enddn) return;
    const int k = barindex(bar, dntodate(date));
    if (k < 0) return;
    uint8_t day[BARREC];
    uint8_t* at = barimage + BARHDR + BARREC * k;
    std::memcpy(day, at, BARREC);
    barmark(day, start, end, code);
    std::memcpy(at, day, BARREC);
    bardirty = true;
}

enum class Walk { done, empty, readerr, writeerr };

// Index 0 from the window's first day, up to the first entry dated after
// the window's end.
Walk walk(TDESC* td, const DAYBAR* bar, const WINDOW& w) {
    std::memset(walkbuf, 0, sizeof walkbuf);
    put32(walkbuf + OC_DATE, static_cast<uint32_t>(w.startdn));
    put32(walkbuf + OC_START, 0);
    put16(walkbuf + OC_SEQ, 0);
    td->rbuf = walkbuf;
    td->keyno = 0;
    if (tblcmd('p', td, 0) != 0) return tblstat == ENDOFINDEX ? Walk::empty : Walk::readerr;
    char text[9];
    std::printf("\n  DAYBAR starting date is %s\n\n", datefmt(w.startdn, text));
    while (tblstat == 0 && get32(walkbuf + OC_DATE) <= w.enddn) {
        listentry(walkbuf);
        if (walkbuf[OC_DRAW]) markentry(bar, w, walkbuf);
        tblcmd('r', td, 0);
    }
    return tblstat == 0 || tblstat == ENDOFINDEX ? Walk::done : Walk::readerr;
}

// Builds the new bar graph at path from the open table: SM_OK, SM_CREATE or
// SM_READ (messages printed). The file is flushed to the disk before it is
// closed.
int buildbar(TDESC* td, const char* path, int32_t startdn) {
    WINDOW w = window(startdn);
    int fd = dos_open(path, DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC);
    if (fd < 0) {
        std::printf("%s ... error creating daybar file.\n", path);
        return SM_CREATE;
    }
    DAYBAR bar;
    Walk result = barcreate(&bar, fd, w.start, w.end) == 0 && barload(fd) ? walk(td, &bar, w) : Walk::writeerr;
    // A walk cut short by a read error leaves a bar graph that is thrown away.
    if (result == Walk::done && !barstore(fd)) result = Walk::writeerr;
    td->rbuf = openbuf;
    bool written = result != Walk::writeerr && dos_flush(fd) == 0;
    written = dos_close(fd) == 0 && written;
    if (!written) {
        std::printf("%s ... error creating daybar file.\n", path);
        return SM_CREATE;
    }
    if (result == Walk::readerr) {
        std::printf("%s%s ... error reading for DAYBAR rebuild\n", td->dpath, td->tname);
        return SM_READ;
    }
    return SM_OK;
}

}  // namespace

int rebuild(const char* datapath, const char* workpath, int32_t startdn) {
    static char tname[] = "occur";
    strupper(tname);
    std::printf("Rebuilding Appointment Bar Graph\n  on %s\n", datapath);
    std::memset(openbuf, 0, sizeof openbuf);
    TDESC td{};
    td.tname = tname;
    td.mode = "u";
    td.dpath = datapath;
    td.keyno = 0;
    td.rbuf = openbuf;
    if (tblcmd('o', &td, 0) != 0) {
        std::printf("%s%s ... error opening for DAYBAR rebuild\n", datapath, tname);
        tblcmd('c', &td, 0);  // a failed index selection leaves the table open
        return SM_OPEN;
    }
    char newbar[DOS_PATHMAX];
    joinpath(newbar, workpath, BARNAME);  // fits: the caller made sure
    int status = buildbar(&td, newbar, startdn);
    if (status == SM_OK) {
        int rc = filecopy(BARNAME, workpath, datapath, true);
        if (rc == FC_COPYERR) status = SM_COPY;
        if (rc == FC_DELERR) status = SM_DELETE;
    } else {
        dos_unlink(newbar);  // a bar graph that is not whole is of no use
    }
    std::memset(openbuf, 0, sizeof openbuf);
    tblcmd('c', &td, 0);
    return status;
}
