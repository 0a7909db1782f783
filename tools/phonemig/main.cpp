// phonemig data-path: builds the table NEWDIR from the user's telephone
// directory DIRECTRY, with both numbers of every entry laid out in a display
// mask, and prints a line for every entry moved.
//
// NEWDIR is emptied first (data file cut to length zero, index file deleted,
// so that opening it starts a fresh index); then DIRECTRY is walked in the
// order of its index 0 and every entry inserted into NEWDIR. Both tables are
// reached through the table layer with the shared lock file in use: from the
// moment NEWDIR is opened, every exit closes both tables first, so that their
// registrations in ORVELLO.LOK are withdrawn again.
//
// Exit statuses: 0 complete; 9 no argument; 10 DIRECTRY's data file missing
// or read-only; 11 NEWDIR's dictionary missing or read-only; 13 NEWDIR cannot
// be emptied or opened; 14 DIRECTRY cannot be opened; 15 DIRECTRY has no first entry;
// 16 an insert into NEWDIR failed; 17 a read of DIRECTRY failed; 18 the path
// argument is too long; 128 + the signal number after SIGINT, SIGTERM or
// SIGHUP.
#include <csignal>
#include <cstdio>
#include <cstring>

#include "tools/phonemig/phonemig.h"

extern const bool lockon = true;
extern const bool writeon = true;

volatile std::sig_atomic_t pmstop = 0;

namespace {

enum : int {
    EX_OK = 0,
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
#ifdef SIGPIPE
    // A reader of the output that goes away must not cut the run short with
    // the tables still registered; the migration completes regardless.
    std::signal(SIGPIPE, SIG_IGN);
#endif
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

// Deletes NEWDIR's index; true when it is gone (a missing file is no error).
bool dropindex() { return dos_unlink(under("newdir.i")) == 0 || dos_lasterror() == DOSERR_NOFILE; }

// NEWDIR is emptied before it is opened: the data file cut to length zero
// (created when missing), the index deleted so that the open starts a fresh
// one. Both outcomes are tested: a data file that keeps its old records
// beside a fresh index would be a NEWDIR whose index disagrees with its
// records, and the open would not notice.
bool emptynewdir() {
    int fd = dos_open(under("newdir"), DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC);
    if (fd < 0) return false;
    dos_close(fd);
    return dropindex();
}

void setup(TDESC& td, const char* tname, uint8_t* buf) {
    td = TDESC{};
    td.tname = tname;
    td.rbuf = buf;
    td.mode = "u";
    td.dpath = prefix;
}

// Whether the record the engine hands over for the open table fits the
// tool's buffer of size bytes: without a field map the record body must be
// exactly that size (the layout the tool knows); with one, every mapped
// field must lie inside the buffer. Anything else would make the engine read
// or write beyond the buffer.
bool fitsbuffer(const TDESC& td, int size) {
    const DTAB* t = td.dt;
    if (t == nullptr) return false;
    if (t->fieldmap == nullptr) return t->reclen - t->hdrlen == size;
    for (DMAP* const* m = t->fieldmap; *m != nullptr; ++m)
        if ((*m)->structoff < 0 || (*m)->len < 0 || (*m)->structoff + (*m)->len > size) return false;
    return true;
}

// Opens a descriptor and checks its record layout.
bool opentable(TDESC& td, int size) { return tblcmd('o', &td, 0) == 0 && fitsbuffer(td, size); }

// Every exit once NEWDIR has been opened: both tables are closed, which
// withdraws their registrations from the lock file ('c' on a descriptor
// that is not open does nothing).
int closeall(int status) {
    tblcmd('c', &directry, 0);
    tblcmd('c', &newdir, 0);
    return status;
}

int interrupted() {
    std::printf("Interrupted, NEWDIR is incomplete\n");
    return closeall(EX_SIGNAL + pmstop);
}

// An upper bound on the entries DIRECTRY's index can rightly hold: the slots
// of its data file. A walk that yields more has met a damaged index.
int32_t entrybound() {
    int32_t n = dnrec(directry.dt);
    if (n >= 0) return n;
    derror();
    return INT32_MAX - 1;
}

// Steps 11 to 13: the walk over DIRECTRY, one NEWDIR record per entry.
int migrate() {
    int32_t bound = entrybound();
    int w = pmfirst(&directry, bound);
    if (w == WALK_EMPTY || w == WALK_NOPOS) {
        std::printf("Unable to position in DIRECTRY\n");
        return closeall(EX_NOFIRST);
    }
    for (int32_t moved = 0; w == WALK_OK;) {
        pmbuild(dirbuf, newbuf);
        pmprint(newbuf);
        if (tblcmd('w', &newdir, 0) != 0) {
            std::printf("Error writing NEWDIR\n");
            return closeall(EX_WRITE);
        }
        if (pmstop) return interrupted();
        w = ++moved > bound ? WALK_ERROR : pmnext(&directry);
    }
    if (w == WALK_STOPPED) return interrupted();
    if (w == WALK_ERROR) {
        std::printf("Error reading DIRECTRY\n");
        return closeall(EX_READ);
    }
    return closeall(EX_OK);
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
    if (!emptynewdir()) {
        std::printf("Unable to open NEWDIR on %s\n", prefix);
        return EX_OPENNEWDIR;
    }
    setup(newdir, "NEWDIR", newbuf);
    setup(directry, "DIRECTRY", dirbuf);
    if (pmstop) return interrupted();

    if (!opentable(newdir, NEWRECLEN)) {
        std::printf("Unable to open NEWDIR on %s\n", prefix);
        closeall(0);  // a failed index selection leaves it open
        // Whatever index file is there now, the failed open made it (the
        // old one was deleted above), and it may be cut short; without it
        // the emptied NEWDIR is whole.
        dropindex();
        return EX_OPENNEWDIR;
    }
    derror();  // the missing index reported while the open created it
    if (!opentable(directry, DIRRECLEN)) {
        std::printf("Unable to open DIRECTRY on %s\n", prefix);
        return closeall(EX_OPENDIRECTRY);
    }
    if (pmstop) return interrupted();
    return migrate();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::printf("USAGE:\n");
        std::printf("  phonemig23 [path to user's data]\n");
        return EX_USAGE;
    }
    catchsignals();
    return run(argv[1]);
}
