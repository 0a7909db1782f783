// The application table layer, what the table tools link: table descriptors
// and the one-letter command interface (tblcmd.cpp), table opening
// (tblopen.cpp), work on a whole table (tblwhole.cpp), a table held without
// the engine (tblhold.cpp), the shared lock file
// ORVELLO.LOK (lkctx.cpp, lkreg.cpp, lkrec.cpp, lkdos.cpp), packed dates
// (dates.cpp) and small string utilities (util.cpp). Below it is the engine
// (engine/engine.h); it reaches the host only through dos/. Each program sets
// the layer's switches at its start (tblsetup); tablayer/internal.h is the
// layer's own.
//
// Constants are upper case with the layer's prefixes (LK, TBL, DATE); a
// family of related values carries the family before an underscore (LKE_,
// TBL_), a single value has none (LKHDR).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "engine/engine.h"

// The layer's two switches, which each program sets once at its start,
// before its first table command: lockon (use the shared lock file and DOS
// byte-range locks) and writeon (changes allowed; when off every table is
// opened "r", the commands d, u and w do nothing, and no lock-file work is
// done). A program that never calls tblsetup has both off: its tables are
// read-only and the lock file is never touched.
void tblsetup(bool lockon, bool writeon);

// ---- String and path utilities (util.cpp) --------------------------------

void slashfix(char* path);  // every '/' becomes '\'
void strupper(char* text);  // a..z become A..Z, other bytes stay

// Appends a separator to a path held in a buffer of cap bytes: "\" or, after
// a drive colon, ".\". 0 when appended; -1 for an empty path or one that
// already ends in '/' or '\' (unchanged); -2 when the addition would not fit
// in cap bytes (unchanged).
int addsep(char* path, std::size_t cap);

// Pads text with fill up to len characters, or cuts it to len, in a buffer of
// cap bytes (len is reduced to cap - 1 when it would not fit).
void padstr(char* text, int len, char fill, std::size_t cap);

// Decimal text into buf of size bytes; the result counts the digits written.
// Fewer than 2 bytes give an empty text (nothing is written for size < 1).
// utoa10 keeps the last size - 1 digits of a longer number; itoa10 puts '-'
// before a negative value and needs 3 bytes for one.
int utoa10(uint16_t value, char* buf, int size);
int itoa10(int16_t value, char* buf, int size);

// The decimal text of |value| with leading '0's up to width characters (a
// longer text is not cut), in a buffer of cap bytes; returns width.
int zpad(char* buf, int16_t value, int width, std::size_t cap);

// Splits a list of NUL-ended names (ended by an empty name) held in
// data[0..len) into names[], which has cap + 1 slots and is always ended by a
// null pointer; data[len] must be a NUL. Returns the number of names stored,
// at most cap.
int splitlist(const char** names, int cap, const char* data, std::size_t len);

// ---- Packed dates (dates.cpp) -------------------------------------------

// A calendar date: years since 1900, month 1..12, day 1..31; month or day 0
// means no date. Files hold the first three bytes only; pad is the in-memory
// byte after them, set to a space by dntodate.
struct PDATE {
    uint8_t year;
    uint8_t month;
    uint8_t day;
    uint8_t pad;
};

// Day numbers count days with 1 January 1800 as day 1 (1 January 1900 is
// 36525); 0 means no date. Exact for 1 January 1900 to 31 December 2099.
int32_t datetodn(PDATE d);   // 0 for no date or an impossible month/day
PDATE dntodate(int32_t dn);  // all zero for 0 or a number outside 1900..2155
int dayofyear(int month, int year, int day);  // 1..366; 0 for a month outside 1..12

// datecmp codes: -1 a before b, 1 a after b, 9 same day, -9 different days.
enum : int { DATE_BEFORE = -1, DATE_AFTER = 1, DATE_SAME = 9, DATE_DIFFERENT = -9 };
int datecmp(PDATE a, PDATE b, int op);  // 1 when the relation holds, else 0
int32_t datediff(PDATE a, PDATE b);     // days from b to a
PDATE datetoday();                      // today's date from DOS (2Ah); all zero when it has none
int32_t dateparse(const char* text);    // mm/dd/yy, yy 69-99 = 19yy, 00-68 = 20yy → day number

// "mm/dd/yy" of a day number into out; eight spaces for 0 or any number that
// is no date. Returns out.
char* datefmt(int32_t dn, char (&out)[9]);

// 2 keeps a leading zero of the month in datefmt; any other value turns it
// into a space. Set by a program before formatting; never by the layer.
extern int16_t datestyle;

// ---- Shared lock file ORVELLO.LOK (lkctx, lkreg, lkrec, lkdos.cpp) ------------

// The file's layout is tablayer/lkformat.h. The layer takes part in it
// around the commands; its lock contexts and operations (LCTX, lk*,
// doslock) are the layer's own, in tablayer/internal.h.
struct LCTX;

// ---- Table descriptor and commands (tblcmd, tblopen, tblwhole.cpp) -------------

// One table as a tool uses it. The tool owns it; the layer never allocates
// or frees one. Before the first 'o' the tool fills tname, rbuf, mode, dpath
// and keyno and clears the rest.
struct TDESC {
    DTAB* dt;           // engine handle while open (null after 'z' and 'c')
    const char* tname;  // table file name in its directory, e.g. "OCCUR"
    void* rbuf;         // record buffer the engine reads into and writes from
    const char* mode;   // "r", "u", "w" or "a"; 'r' makes the descriptor read-only
    int32_t recno;      // input of x, g, l, n, y; result of most commands
    int16_t keyno;      // index selected by 'o' and 's', used by 'g' and 'y'
    int16_t isopen;
    LCTX* lctx;         // lock context of dpath, set by 'o'
    const char* dpath;  // "" or a directory ending in a separator
};

// Status values besides 0 and the engine's error numbers.
enum : int16_t { TBL_NOTOPEN = -1, TBL_BADREC = 97, TBL_INUSE = 99 };

extern int16_t tblstat;  // status of the last tblcmd
extern int16_t tblseq;   // process-local sequence counter for TBLC_SEQ

// The commands of tblcmd, by their letters: the letter is what a caller
// passes (any of these names, or the letter itself), arg what it asks of
// the command, and the result the new tblstat (but for TBLC_SEQ). recno
// afterwards is the engine's result (the record number, -1 on failure)
// unless the command says otherwise. Any other letter (a, h, i, j, m, q,
// v and the rest) does nothing: the status follows the unchanged recno.
//
// "Find lock": after a command so marked finds a record, arg non-zero on a
// descriptor that is not read-only locks it in the lock file (lock mode 2
// tries up to 21 times, any other mode once); a refusal gives 99, with the
// record read into rbuf all the same. TBLC_DELETE, TBLC_UPDATE and
// TBLC_INSERT change nothing on a read-only descriptor or with writeon off;
// they run under the table's write lock, and the first two then let the
// record's lock go (99 when that is refused, the change made).
enum : int {
    TBLC_PREV = 'b',      // dfindpi: the previous record of the current index, into rbuf; find lock
    TBLC_CLOSE = 'c',     // dclose, then the registration and the record locks let go
    TBLC_DELETE = 'd',    // ddelete: the current record deleted
    TBLC_LAST = 'e',      // dfindli: the last record of the current index; find lock
    TBLC_FIND = 'f',      // dfindk: the record whose key 0 equals the key in rbuf; find lock
    TBLC_POSITION = 'g',  // dsetpos: record recno made current, positioned in index keyno; find lock
    TBLC_FREEALL = 'k',   // every record lock this process holds on the table let go; recno kept
    TBLC_LOCK = 'l',      // record recno locked (lock mode arg, 0 taken as 1); 99 when refused
    TBLC_UNLOCK = 'n',    // record recno's lock let go; 99 when refused
    TBLC_OPEN = 'o',      // open (tblopen.cpp): registration (exclusive when arg is non-zero),
                          // field list, dopen, dseti(keyno); nothing on an open descriptor
    TBLC_FIRST = 'p',     // dfindi: the first record at or after the key in rbuf; find lock
    TBLC_NEXT = 'r',      // dfindni: the next record of the current index; find lock
    TBLC_SELECT = 's',    // dseti: index keyno selected
    TBLC_SEQ = 't',       // the table's next sequence number (the result, not tblstat), taken
                          // under its write lock; recno and tblstat untouched
    TBLC_UPDATE = 'u',    // dupdate: the current record rewritten from rbuf (key 0 stays)
    TBLC_INSERT = 'w',    // dinsert: rbuf added as a new record; recno its number
    TBLC_READ = 'x',      // dread: record recno read into rbuf (97, recno -1, for a negative
                          // recno); find lock
    TBLC_REOPEN = 'y',    // reopen after TBLC_SUSPEND, positioned on recno
    TBLC_SUSPEND = 'z',   // dclose only: the descriptor stays open and registered (recno 1)
};

int16_t tblcmd(int letter, TDESC* td, int16_t arg);
// One pass over the open table's data file in record order, trusting no
// index: every active record is read into rbuf and fn called with its
// number (see dscan). Returns 0 when the pass reached the end of the file,
// -1 when the descriptor is not open, the engine's error number when a read
// failed (tblstat holds these three), or fn's own non-zero result when fn
// ended the pass (tblstat 0).
int16_t tblscan(TDESC* td, int (*fn)(void* ctx, int32_t recno), void* ctx);

// Whole-table work (tblwhole.cpp), for a tool that must hold a table for a
// stretch of several commands. Each returns the new tblstat: 0, -1 when the
// descriptor is not open, 99 when a lock is held by another process (or
// cannot be had at all), or the engine's error number.
//
// tblempty: the open table emptied through the engine (dempty: data file cut
// to length zero, index reset to a fresh one), under the table's write lock.
// The caller must have the table for itself: an exclusive registration
// ('o' with a non-zero argument) or tblexcl. 1038 (nothing changed) when a
// file's name is a symbolic link or no longer leads to the open file.
int16_t tblempty(TDESC* td);
// tblwlock holds the table's write lock in the lock file until tblwunlock,
// waiting (with growing pauses) while another process holds it: other
// processes' changes of the table wait meanwhile, their reads do not. A
// table without a lock-file registration has nothing to hold (status 0).
int16_t tblwlock(TDESC* td);
int16_t tblwunlock(TDESC* td);
// tblwtry makes one attempt at the same write lock, without waiting: 0 held
// (or nothing to hold), 99 another process holds it. For a tool that takes
// the write locks of several tables together and must never wait for one
// while it holds the others.
int16_t tblwtry(TDESC* td);
// tblexcl takes an exclusive host lock on the open table's data file, once
// (99 when another process holds one), for directories where the lock file
// gives no exclusive registration; held until the table's last handle in
// this process is closed. The lock is the file's hold (dos_hold), which lies
// past every offset a transfer names: readers of the table are never
// refused by it, also where the file system enforces locks. A file system
// without byte-range locks gives 0.
int16_t tblexcl(TDESC* td);
// tblflush writes the open table's index and then its data file through to
// the disk (dos_flush), so that its changes outlast a crash of the system;
// 1018 when either cannot be written through.
int16_t tblflush(TDESC* td);
// The size of the structure the engine copies between the open table and
// rbuf: without a field list the record body, with one the end of the
// mapped field that ends last. -1 when the descriptor is not open or the
// field list maps a field to a negative offset or length. Each tool decides
// what its buffer must be against it.
int32_t tblstructsize(const TDESC* td);
// Whether the records the engine hands over for the open table fit a buffer
// of size bytes: without a field list the record body must be exactly that
// size; with one, every mapped field must lie inside the buffer.
bool tblfits(const TDESC* td, int size);

const char* tblmsg(int status);

// ---- A table held without the engine (tblhold.cpp) ----------------------------

// For a tool that reads or writes a table's files itself, trusting no index
// (a check of the files, an index rebuilt from the records): tblhold takes
// the table of the descriptor (tname in dpath, which the tool fills as for
// 'o') the way 'o' registers it, without opening it through the engine, so
// that a table whose index the engine refuses can be held all the same.
//   exclusive 0: a shared registration where the directory's lock file lists
//     the table; tblwlock and tblwunlock then take the held descriptor as an
//     open one, so that the files can be read while no change is under way.
//     Refused (99) while another process holds the data file exclusively
//     (the host lock below), also where the lock file does not list it.
//   exclusive 1: an exclusive registration, and in every directory an
//     exclusive host lock on the data file (its hold, dos_hold, which no
//     reader of the data meets), opened read-write without following a link
//     as its last component; tblholdfd gives that handle, through which the
//     tool reads and writes the very file it holds.
// The descriptor stays closed (isopen 0): the commands refuse it. Returns
// tblstat: 0 held; 99 another process has the table (registered, holding
// its exclusive byte or a host lock on the data file); 1002 the data file
// cannot be opened read-write (missing, read-only, a link: dos_lasterror()
// tells which); -1 the descriptor is open or held already (or no memory is
// left to note the hold). Nothing is held after a refusal.
int16_t tblhold(TDESC* td, int16_t exclusive);
// tblhold(td, 0), tried again with the pauses of a lock wait for about a
// second while it is refused (99): another process that registers the table
// holds its exclusive byte for a moment. A request to stop the program ends
// the tries. For a tool that looks at a table another user may be changing.
int16_t tblholdwait(TDESC* td);
int tblholdfd(const TDESC* td);  // the data file's handle of an exclusive hold, else -1
// Whether another process holds the descriptor's table for itself through
// its data file (the host lock of an exclusive tblhold or of tblexcl), asked
// of the host without registering or taking anything; false when the data
// file cannot be opened. (An exclusive registration in the lock file alone
// shows when tblhold is refused.)
bool tblinuse(const TDESC* td);
bool tblheld(const TDESC* td);
// Lets a hold go: the host lock with its handle, then the registration. 0,
// or -1 when the descriptor is not held.
int16_t tblrelease(TDESC* td);
