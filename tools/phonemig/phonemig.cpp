// phonemig data-path: builds the table NEWDIR from the user's telephone
// directory DIRECTRY, with both numbers of every entry laid out in a display
// mask, and prints a line for every entry moved.
//
// Other users may work on the directory meanwhile, and its files may be
// damaged, so the run holds what it changes and checks what it reads:
//   - First NEWDIR's data file is made when missing (never cut here, never
//     through a link), and NEWDIR is opened for exclusive use: registered
//     exclusively in ORVELLO.LOK where the table is listed, and in any case
//     with an exclusive host lock on its data file. A second run, or any
//     user of NEWDIR, makes the run stop before anything was changed.
//   - Then DIRECTRY is opened shared, and its write lock is held for the
//     rest of the run: writers wait, readers do not, so that another user's
//     change cannot pass for damage. One sequential pass over its data file
//     counts its active records.
//   - Only then is NEWDIR emptied, through the open table (data file cut,
//     index reset by the engine), and DIRECTRY walked in the order of its
//     index 0, every entry inserted into NEWDIR. A walk that meets other
//     records than the pass found (fewer, more, or as many of another sum of
//     record numbers) has met a damaged index, and the run fails.
// From the moment NEWDIR is opened, every exit closes both tables first, so
// that their registrations in ORVELLO.LOK are withdrawn again.
//
// On a shared volume: where byte-range locks do not reach other computers
// (sshfs and other FUSE mounts, NFS without its lock manager) none of this
// keeps a second run out, so the run refuses there (13) unless
// DOS_LOCKS=local says nobody else uses the directory. Where locks are
// enforced (SMB), a range of DIRECTRY another user has locked is that user
// at work, not damage: the run says DIRECTRY is in use (14). A request to
// stop that comes while the run waits for another user's lock ends the wait
// at once; the run stops as at any other step.
//
// Exit statuses: phonemig.h. A run that was asked to stop (SIGINT, SIGTERM,
// SIGHUP) ends at its next step with 128 + the signal's number.
#include <cstdio>
#include <cstring>

#include "tablayer/lkformat.h"
#include "tools/phonemig/phonemig.h"
#include "tools/tally.h"
#include "tools/toolmain.h"

namespace {

constexpr char HELP[] = R"(Usage: phonemig data-path
Builds the table NEWDIR of a data directory afresh from its telephone
directory DIRECTRY, both numbers of every entry laid out in a display mask,
and prints a line for every entry moved.

  data-path  the user's data directory, a DOS or host path

Exit status: 0 complete, 7 output not written, 9 usage, 10 DIRECTRY or
11 NEWDIR.D missing or read-only, 13 NEWDIR cannot be opened for this run
alone, 14 DIRECTRY cannot be opened, 15 DIRECTRY is empty, 16 an insert
failed, 17 DIRECTRY cannot be read whole, 18 data-path too long, 128 + the
signal's number when interrupted.
See phonemig(1).
)";

// The longest name built under the prefix: DIRECTRY's field list file,
// "DIRECTRY.ORV", which the table layer looks for when it opens the table
// (the lock file's "ORVELLO.LOK" and the engine's "DIRECTRY.d" are shorter).
// A prefix that leaves no room for it would make the layer skip the list.
constexpr std::size_t LONGESTNAME = sizeof "DIRECTRY.ORV" - 1;
static_assert(LONGESTNAME >= sizeof LKFILE - 1, "the lock file's name must fit too");

// tblscan's step of the count of DIRECTRY's records (a TALLY).
int countrecord(void* ctx, int32_t recno) {
    static_cast<TALLY*>(ctx)->add(recno);
    return 0;
}

// One run of phonemig on one data path: its paths, the two tables'
// descriptors and record buffers, and whether DIRECTRY's write lock is held.
// Every exit once NEWDIR has been opened goes through closeall; the run
// closes whatever is still open when it goes.
class Migration {
public:
    explicit Migration(const char* arg) : typedarg_(arg) {}
    ~Migration() { closeall(PM_OK); }
    Migration(const Migration&) = delete;
    Migration& operator=(const Migration&) = delete;
    int run();

private:
    bool buildprefix(const char* arg);
    const char* under(const char* name);
    bool writable(const char* name);
    bool makenewdir();
    void setup(TDESC& td, const char* tname, uint8_t* buf);
    int closeall(int status);
    int interrupted();
    int failnewdir();
    int faildirectry(bool incomplete = false);
    int readerror();
    bool cutnewdir();
    bool opennewdir();
    int migrate(const TALLY& found);
    int convert();

    const char* typedarg_;           // the data path as typed, for the messages that name commands
    char prefix_[DOS_PATHMAX] = {};  // the data directory, with its separator
    char work_[DOS_PATHMAX] = {};    // prefix + a file name
    uint8_t dirbuf_[DIRRECLEN] = {};
    uint8_t newbuf_[NEWRECLEN] = {};
    TDESC newdir_{};
    TDESC directry_{};
    bool dirheld_ = false;  // DIRECTRY's write lock is held
};

// The argument, with a '\' appended unless it is empty or ends in ':', '/'
// or '\'. False when a name built under it would not fit a path buffer.
bool Migration::buildprefix(const char* arg) {
    std::size_t n = std::strlen(arg);
    bool sep = n > 0 && std::strchr(":/\\", arg[n - 1]) == nullptr;
    if (n + (sep ? 1 : 0) + LONGESTNAME + 1 > sizeof prefix_) return false;
    std::memcpy(prefix_, arg, n);
    if (sep) prefix_[n++] = '\\';
    prefix_[n] = '\0';
    return true;
}

// The prefix + name into work_; buildprefix has made sure that it fits (name
// is a literal no longer than LONGESTNAME).
const char* Migration::under(const char* name) {
    dos_join(work_, sizeof work_, prefix_, name);
    return work_;
}

// The named file exists and may be written (a read-only file fails).
bool Migration::writable(const char* name) { return dos_access(under(name), 2) == 0; }

// NEWDIR's data file must exist before the table can be opened. It is made
// when missing and left as it is otherwise: nothing is cut before the run
// holds NEWDIR. A name planted as a symbolic link is refused.
bool Migration::makenewdir() {
    int fd = dos_open(under("newdir"), DOS_O_WRONLY | DOS_O_CREATE | DOS_O_NOFOLLOW);
    if (fd < 0) return false;
    dos_close(fd);
    return true;
}

void Migration::setup(TDESC& td, const char* tname, uint8_t* buf) {
    td = TDESC{};
    td.tname = tname;
    td.rbuf = buf;
    td.mode = "u";
    td.dpath = prefix_;
}

// Every exit once NEWDIR has been opened: DIRECTRY's write lock let go and
// both tables closed, which withdraws their registrations from the lock
// file ('c' on a descriptor that is not open does nothing).
int Migration::closeall(int status) {
    if (dirheld_) tblwunlock(&directry_);
    dirheld_ = false;
    tblcmd(TBLC_CLOSE, &directry_, 0);
    tblcmd(TBLC_CLOSE, &newdir_, 0);
    return status;
}

int Migration::interrupted() {
    std::printf("Interrupted, NEWDIR is incomplete\n");
    return closeall(PM_SIGNAL + dos_stopsignal());
}

// Each failure below is first a stop, when one was asked for: a wait for
// another user's lock that a stop ended fails the step it was part of.
int Migration::failnewdir() {
    if (dos_stopsignal() != 0) return interrupted();
    std::printf("Unable to open NEWDIR on %s\n", prefix_);
    if (tblstat == DERR_INUSE) tool_inuse("phonemig", "NEWDIR", "nothing was changed");
    return closeall(PM_OPENNEWDIR);
}

// DIRECTRY could not be opened, held still or read because another user
// has a range of it locked; incomplete when NEWDIR has been emptied.
int Migration::faildirectry(bool incomplete) {
    if (dos_stopsignal() != 0) return interrupted();
    std::printf("Unable to open DIRECTRY on %s\n", prefix_);
    if (tblstat == DERR_INUSE)
        tool_inuse("phonemig", "DIRECTRY",
                   incomplete ? "NEWDIR is incomplete: run phonemig again when it is free"
                              : "nothing was changed: run phonemig again when it is free");
    return closeall(PM_OPENDIRECTRY);
}

int Migration::readerror() {
    if (dos_stopsignal() != 0) return interrupted();
    std::printf("Error reading DIRECTRY\n");
    tool_indexhint("phonemig", typedarg_, "DIRECTRY");
    return closeall(PM_READ);
}

// A NEWDIR whose index knows none of its records, which the engine refuses
// to open as damaged, is what a run killed in its first insert leaves (the
// record is written before its entries). NEWDIR is rebuilt from DIRECTRY
// anyway: its data file is cut under the run's own hold (the exclusive
// registration and host lock of tblhold, through the held handle), and the
// open that follows takes the index for an empty table's.
bool Migration::cutnewdir() {
    if (tblhold(&newdir_, 1) != 0) return false;
    const int fd = tblholdfd(&newdir_);
    const bool cut = dos_truncate(fd, 0) == 0 && dos_flush(fd) == 0;
    tblrelease(&newdir_);
    return cut;
}

// NEWDIR for this run alone: the exclusive registration ('o' with 1; it is
// refused while another process has NEWDIR open or is registering it) and
// the exclusive host lock on its data file, which also keeps out a second
// run in a directory where the lock file does not list NEWDIR.
bool Migration::opennewdir() {
    int16_t st = tblcmd(TBLC_OPEN, &newdir_, 1);
    if (st == DERR_INDEXDAMAGED) st = cutnewdir() ? tblcmd(TBLC_OPEN, &newdir_, 1) : st;
    if (st != 0 || !tblfits(&newdir_, NEWRECLEN)) return false;
    derror();  // a missing, empty index reported while the open created it
    return tblexcl(&newdir_) == 0;
}

// The walk over DIRECTRY, one NEWDIR record per entry. It must meet exactly
// the records the sequential pass found, in number and in the sum over
// their record numbers: fewer means entries the index lost, more an index
// that names some record twice, the same number with another sum an index
// that names one record in the place of another.
int Migration::migrate(const TALLY& found) {
    const int32_t records = static_cast<int32_t>(found.count);
    TALLY met;
    int w = pmfirst(&directry_, records);
    if (w == WALK_EMPTY && records == 0) {
        std::printf("Unable to position in DIRECTRY\n");
        return closeall(PM_NOFIRST);
    }
    if (w == WALK_STOPPED) return interrupted();
    if (w == WALK_INUSE) return faildirectry(true);
    if (w != WALK_OK) return readerror();  // a failed read, or no entry beside records
    int32_t moved = 0;
    while (w == WALK_OK) {
        met.add(directry_.recno);
        pmbuild(dirbuf_, newbuf_);
        pmprint(newbuf_);
        if (tblcmd(TBLC_INSERT, &newdir_, 0) != 0) {
            if (dos_stopsignal() != 0) return interrupted();
            std::printf("Error writing NEWDIR\n");
            return closeall(PM_WRITE);
        }
        if (dos_stopsignal() != 0) return interrupted();
        w = ++moved > records ? WALK_ERROR : pmnext(&directry_);
    }
    if (w == WALK_STOPPED) return interrupted();
    if (w == WALK_INUSE) return faildirectry(true);
    if (w == WALK_ERROR || met != found) return readerror();
    if (tblflush(&newdir_) != 0) {  // on the disk whole before the run says it is complete
        std::printf("Error writing NEWDIR\n");
        return closeall(PM_WRITE);
    }
    return closeall(PM_OK);
}

// From DIRECTRY open to the walk: DIRECTRY's write lock, its records
// counted, then NEWDIR emptied.
int Migration::convert() {
    if (tblwlock(&directry_) != 0) return faildirectry();
    dirheld_ = true;
    TALLY found;
    if (int16_t st = tblscan(&directry_, countrecord, &found); st != 0)
        return st == DERR_INUSE ? faildirectry() : readerror();
    if (dos_stopsignal() != 0) return interrupted();
    if (tblempty(&newdir_) != 0) return failnewdir();
    if (dos_stopsignal() != 0) return interrupted();
    return migrate(found);
}

int Migration::run() {
    const char* arg = typedarg_;
    std::printf("Updating directory phone numbers for %s\n", arg);
    if (!buildprefix(arg)) {
        std::printf("Data path too long, Aborting\n");
        return PM_LONGPATH;
    }
    if (!writable("directry")) {
        std::printf("Unable to access %s, Aborting\n", work_);
        return PM_NODIRECTRY;
    }
    if (!writable("newdir.d")) {
        std::printf("Unable to access %s, Aborting\n", work_);
        return PM_NONEWDICT;
    }
    setup(newdir_, "NEWDIR", newbuf_);
    setup(directry_, "DIRECTRY", dirbuf_);
    if (dos_stopsignal() != 0) return interrupted();
    if (!tool_lockreach("phonemig", prefix_, true)) {
        std::printf("Unable to open NEWDIR on %s\n", prefix_);
        return PM_OPENNEWDIR;
    }
    if (!makenewdir() || !opennewdir()) return failnewdir();
    int16_t st = tblcmd(TBLC_OPEN, &directry_, 0);
    if (st == DERR_INDEXDAMAGED) return readerror();
    if (st != 0 || !tblfits(&directry_, DIRRECLEN)) return faildirectry();
    if (dos_stopsignal() != 0) return interrupted();
    return convert();
}

}  // namespace

int phonemig_run(int argc, char** argv) {
    tblsetup(true, true);  // the table layer: the shared lock file, changes allowed
    if (tool_helpversion(argc, argv, "phonemig", HELP)) return PM_OK;
    if (!tool_operands("phonemig", argc, argv) || argc < 2) {
        std::printf("USAGE:\n");
        std::printf("  phonemig23 [path to user's data]\n");
        return PM_USAGE;
    }
    // A request to stop is only recorded: the run stops at its next step,
    // with both registrations withdrawn.
    dos_catchstop();
    return Migration(argv[1]).run();
}
