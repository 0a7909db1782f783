// phonemig data-path: builds the table NEWDIR from the user's telephone
// directory DIRECTRY, with both numbers of every entry laid out in a display
// mask, and prints a line for every entry moved.
//
// Other users may work on the directory meanwhile, and its files may be
// damaged, so the run holds what it changes and checks what it reads:
//   1. NEWDIR's data file is made when missing (never cut here, never
//      through a link), and NEWDIR is opened for exclusive use: registered
//      exclusively in ORVELLO.LOK where the table is listed, and in any case
//      with an exclusive host lock on its data file. A second run, or any
//      user of NEWDIR, makes the run stop before anything was changed.
//   2. DIRECTRY is opened shared, and its write lock is held for the rest of
//      the run: writers wait, readers do not, so that another user's change
//      cannot pass for damage. One sequential pass over its data file counts
//      its active records.
//   3. Only then is NEWDIR emptied, through the open table (data file cut,
//      index reset by the engine), and DIRECTRY walked in the order of its
//      index 0, every entry inserted into NEWDIR. A walk that meets fewer or
//      more entries than the pass counted records has met a damaged index,
//      and the run fails.
// From the moment NEWDIR is opened, every exit closes both tables first, so
// that their registrations in ORVELLO.LOK are withdrawn again.
//
// Exit statuses: 0 complete; 7 standard output could not be written (else
// complete); 9 no argument; 10 DIRECTRY's data file missing or read-only; 11
// NEWDIR's dictionary missing or read-only; 13 NEWDIR cannot be made, held
// for this run alone, opened or emptied; 14 DIRECTRY cannot be opened; 15
// DIRECTRY has no entry and no record; 16 an insert into NEWDIR failed; 17
// DIRECTRY cannot be read, or its index disagrees with its records; 18 the
// path argument is too long; 128 + the signal number after SIGINT, SIGTERM
// or SIGHUP.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/phonemig/phonemig.h"
#include "tools/toolexit.h"

volatile std::sig_atomic_t pmstop = 0;

namespace {

enum : int {
    EX_OK = 0,
    EX_STDOUT = TOOL_STDOUT_FAILED,
    EX_USAGE = 9,
    EX_NODIRECTRY = 10,
    EX_NONEWDICT = 11,
    EX_OPENNEWDIR = 13,
    EX_OPENDIRECTRY = 14,
    EX_NOFIRST = 15,
    EX_WRITE = 16,
    EX_READ = 17,
    EX_LONGPATH = 18,
    EX_SIGNAL = 128,  // plus the signal number
};

// The longest name built under the prefix: DIRECTRY's field list file,
// "DIRECTRY.ORV", which the table layer looks for when it opens the table
// (the lock file's "ORVELLO.LOK" and the engine's "DIRECTRY.d" are shorter).
// A prefix that leaves no room for it would make the layer skip the list.
constexpr std::size_t LONGESTNAME = sizeof "DIRECTRY.ORV" - 1;
static_assert(LONGESTNAME >= sizeof LKFILE - 1, "the lock file's name must fit too");

char prefix[DOS_PATHMAX];  // the data directory, with its separator
char work[DOS_PATHMAX];    // prefix + a file name

uint8_t dirbuf[DIRRECLEN];
uint8_t newbuf[NEWRECLEN];
TDESC newdir;
TDESC directry;
bool dirheld = false;  // DIRECTRY's write lock is held

// Records the first termination signal; the run stops at its next step and
// closes its tables. Further signals are recorded the same way and do not
// end the process either, so that a second Ctrl-C cannot cut the withdrawal
// of the registrations short (SIGKILL and SIGQUIT still end it at once).
extern "C" void onsignal(int sig) {
    std::signal(sig, onsignal);  // where handlers are reset on delivery
    if (pmstop == 0) pmstop = sig;
}

// Catches sig, unless it was ignored when the program started (as for a
// run under nohup, or in the background of a shell without job control).
void catchsignal(int sig) {
    if (std::signal(sig, onsignal) == SIG_IGN) std::signal(sig, SIG_IGN);
}

void catchsignals() {
    catchsignal(SIGINT);
    catchsignal(SIGTERM);
#ifdef SIGHUP
    catchsignal(SIGHUP);  // the terminal went away
#endif
    // A reader of the output that goes away must not cut the run short with
    // the tables still registered; the migration completes regardless, and
    // the failed writes are reported at the end.
    dos_startstreams();
}

// The argument, with a '\' appended unless it is empty or ends in ':', '/'
// or '\'. False when a name built under it would not fit a path buffer.
bool buildprefix(const char* arg) {
    std::size_t n = std::strlen(arg);
    bool sep = n > 0 && std::strchr(":/\\", arg[n - 1]) == nullptr;
    if (n + (sep ? 1 : 0) + LONGESTNAME + 1 > sizeof prefix) return false;
    std::memcpy(prefix, arg, n);
    if (sep) prefix[n++] = '\\';
    prefix[n] = '\0';
    return true;
}

// prefix + name into work; buildprefix has made sure that it fits.
const char* under(const char* name) {
    std::size_t a = std::strlen(prefix);
    std::size_t b = std::strlen(name);  // a literal no longer than LONGESTNAME
    std::memcpy(work, prefix, a);
    std::memcpy(work + a, name, b);
    work[a + b] = '\0';
    return work;
}

// The named file exists and may be written (a read-only file fails).
bool writable(const char* name) { return dos_access(under(name), 2) == 0; }

// NEWDIR's data file must exist before the table can be opened. It is made
// when missing and left as it is otherwise: nothing is cut before the run
// holds NEWDIR. A name planted as a symbolic link is refused.
bool makenewdir() {
    int fd = dos_open(under("newdir"), DOS_O_WRONLY | DOS_O_CREATE | DOS_O_NOFOLLOW);
    if (fd < 0) return false;
    dos_close(fd);
    return true;
}

void setup(TDESC& td, const char* tname, uint8_t* buf) {
    td = TDESC{};
    td.tname = tname;
    td.rbuf = buf;
    td.mode = "u";
    td.dpath = prefix;
}

// Every exit once NEWDIR has been opened: DIRECTRY's write lock let go and
// both tables closed, which withdraws their registrations from the lock
// file ('c' on a descriptor that is not open does nothing).
int closeall(int status) {
    if (dirheld) tblwunlock(&directry);
    dirheld = false;
    tblcmd('c', &directry, 0);
    tblcmd('c', &newdir, 0);
    return status;
}

int interrupted() {
    std::printf("Interrupted, NEWDIR is incomplete\n");
    return closeall(EX_SIGNAL + pmstop);
}

int failnewdir() {
    std::printf("Unable to open NEWDIR on %s\n", prefix);
    return closeall(EX_OPENNEWDIR);
}

int readerror() {
    std::printf("Error reading DIRECTRY\n");
    return closeall(EX_READ);
}

// NEWDIR for this run alone: the exclusive registration ('o' with 1; it is
// refused while another process has NEWDIR open or is registering it) and
// the exclusive host lock on its data file, which also keeps out a second
// run in a directory where the lock file does not list NEWDIR.
bool opennewdir() {
    if (tblcmd('o', &newdir, 1) != 0 || !tblfits(&newdir, NEWRECLEN)) return false;
    derror();  // a missing, empty index reported while the open created it
    return tblexcl(&newdir) == 0;
}

int countrecord(void* ctx, int32_t) {
    ++*static_cast<int32_t*>(ctx);
    return 0;
}

// The walk over DIRECTRY, one NEWDIR record per entry. It must meet exactly
// the records the sequential pass counted: fewer means entries the index
// lost, more an index that names some record twice.
int migrate(int32_t records) {
    int w = pmfirst(&directry, records);
    if (w == WALK_EMPTY && records == 0) {
        std::printf("Unable to position in DIRECTRY\n");
        return closeall(EX_NOFIRST);
    }
    if (w == WALK_STOPPED) return interrupted();
    if (w != WALK_OK) return readerror();  // a failed read, or no entry beside records
    int32_t moved = 0;
    while (w == WALK_OK) {
        pmbuild(dirbuf, newbuf);
        pmprint(newbuf);
        if (tblcmd('w', &newdir, 0) != 0) {
            std::printf("Error writing NEWDIR\n");
            return closeall(EX_WRITE);
        }
        if (pmstop) return interrupted();
        w = ++moved > records ? WALK_ERROR : pmnext(&directry);
    }
    if (w == WALK_STOPPED) return interrupted();
    if (w == WALK_ERROR || moved != records) return readerror();
    if (tblflush(&newdir) != 0) {  // on the disk whole before the run says it is complete
        std::printf("Error writing NEWDIR\n");
        return closeall(EX_WRITE);
    }
    return closeall(EX_OK);
}

// From DIRECTRY open to the walk: DIRECTRY's write lock, its records
// counted, then NEWDIR emptied.
int convert() {
    if (tblwlock(&directry) != 0) {
        std::printf("Unable to open DIRECTRY on %s\n", prefix);
        return closeall(EX_OPENDIRECTRY);
    }
    dirheld = true;
    int32_t records = 0;
    if (tblscan(&directry, countrecord, &records) != 0) return readerror();
    if (pmstop) return interrupted();
    if (tblempty(&newdir) != 0) return failnewdir();
    if (pmstop) return interrupted();
    return migrate(records);
}

int run(const char* arg) {
    std::printf("Updating directory phone numbers for %s\n", arg);
    if (!buildprefix(arg)) {
        std::printf("Data path too long, Aborting\n");
        return EX_LONGPATH;
    }
    if (!writable("directry")) {
        std::printf("Unable to access %s, Aborting\n", work);
        return EX_NODIRECTRY;
    }
    if (!writable("newdir.d")) {
        std::printf("Unable to access %s, Aborting\n", work);
        return EX_NONEWDICT;
    }
    setup(newdir, "NEWDIR", newbuf);
    setup(directry, "DIRECTRY", dirbuf);
    if (pmstop) return interrupted();
    if (!makenewdir() || !opennewdir()) return failnewdir();
    int16_t st = tblcmd('o', &directry, 0);
    if (st == DERR_INDEXDAMAGED) return readerror();
    if (st != 0 || !tblfits(&directry, DIRRECLEN)) {
        std::printf("Unable to open DIRECTRY on %s\n", prefix);
        return closeall(EX_OPENDIRECTRY);
    }
    if (pmstop) return interrupted();
    return convert();
}

}  // namespace

int main(int argc, char** argv) {
    tblsetup(true, true);  // the table layer: the shared lock file, changes allowed
    int status;
    if (argc < 2) {
        std::printf("USAGE:\n");
        std::printf("  phonemig23 [path to user's data]\n");
        status = EX_USAGE;
    } else {
        catchsignals();
        status = run(argv[1]);
    }
    // The work is done and safe; output that did not reach its reader (a
    // closed pipe, a full disk) must not pass for a complete run.
    return tool_finish("phonemig", status);
}
