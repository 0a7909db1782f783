// Internal to the table layer: the two switches as the program set them
// (tblsetup), the open procedure behind 'o' and 'y', the lock contexts and
// operations on the shared lock file that the commands use (LCTX, lk*,
// doslock), and the lock file's helpers shared by lkctx.cpp, lkreg.cpp and
// lkrec.cpp (opening the file, the transfers that must not be lost, the
// wait for a byte-range lock). Nothing outside tablayer/ includes this
// header but white-box tests and fuzz harnesses of the layer, which look
// at the contexts and take the locks directly; it is not installed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tablayer/lkformat.h"
#include "tablayer/tablayer.h"

// The switches of tblsetup (tblcmd.cpp): use the shared lock file, allow
// changes. Both false until the program sets them; read-only for the layer.
extern bool lockon;
extern bool writeon;

int lkretry(TDESC* td, int32_t r, int mode);          // 0 = locked
int32_t tblopen(int letter, TDESC* td, int16_t arg);  // the 'o' and 'y' procedure

// ---- Lock contexts and operations (lkctx, lkreg, lkrec, lkdos.cpp) -------------

// Lock context of one data directory: the open lock file, its table names
// and the record locks this process holds there. Contexts form a doubly
// linked list in creation order (lklist); one of them is current (lkcur).
struct LCTX {
    LCTX* prev;
    LCTX* next;
    char* names;          // nentries + 1 names of LKNAME bytes, the last one empty
    int32_t nheld;        // record locks held in this directory
    int32_t* held;        // 3 * nentries record-lock offsets
    int16_t fd;           // DOS handle of the lock file
    int16_t ntables;      // descriptors of this process registered here
    char dir[DOS_PATHMAX];  // the descriptors' dpath
    int16_t nentries;     // entry count N of the file's header
    int16_t entrybits;    // bits needed to write N: the entry part of a record lock
};

// Process-wide, single-threaded; touched only by the lock-file files (lk*.cpp).
extern LCTX* lklist;
extern LCTX* lkcur;

// DOS 5Ch on the lock file. doslock re-locks a range this process already
// holds (unlock and lock again). 0, or the DOS error code: 1 means the host
// offers no locking (callers go on without the lock), 33 that another
// process holds the range.
int doslock(int fd, int32_t offset, int32_t length);
int dosunlock(int fd, int32_t offset, int32_t length);

// The results of the lock-file operations besides 0 (done) and their
// positions and DOS error codes (which are all 0 or above): each value
// means one thing, whichever operation gives it.
enum : int {
    LK_NONE = -1,      // nothing to lock: no lock file, a file system without byte-range
                       // locks, a table the file does not list (or no switches on)
    LK_UNUSABLE = -2,  // lkopen: the lock file is short, inconsistent, or its use count
                       // negative (locked out): the directory is used without locks
    LK_FULL = -3,      // the use count (32767) cannot count one more process
    LK_STOPPED = -4,   // a request to stop the program (dos_stopsignal) ended a wait
    LK_HELDFULL = -5,  // lkrec: 3N record locks are held in the directory already
};

int lkbits(int n);                                    // bits needed to write n
int32_t lkrecoff(const LCTX* c, int entry, int32_t r);  // record-lock offset
// lkfind and lkctx give LK_FULL when the directory's lock file is usable but
// its use count cannot count one more process, and LK_STOPPED when a
// request to stop ended their wait for the file's header (or for a name
// another user's lock kept from being read): lkreg refuses the open then;
// every other operation treats either as "nothing to lock".
int lkfind(TDESC* td);       // LKNAME × entry index of td's table, LK_NONE, LK_FULL or LK_STOPPED
int lkctx(TDESC* td);        // makes td's directory context current: 0, LK_NONE, LK_FULL or LK_STOPPED
// 0; LK_NONE no file or no locking; LK_UNUSABLE; LK_FULL; LK_STOPPED.
int lkopen(LCTX* c, const char* dpath);
void lkdrop(LCTX* c);        // frees c when no descriptor is registered in it
void lkswitch(LCTX* c);      // makes c current
int lkreg(TDESC* td, int exclusive);  // 0 registered, else refused
int lkunreg(TDESC* td);
int lkrec(TDESC* td, int32_t r);      // 0 held (or nothing to hold), LK_HELDFULL, else DOS code
int lkunrec(TDESC* td, int32_t r);
int lkfreeall(TDESC* td);             // LKNAME × entry, or lkfind's negative result
int lkwait(TDESC* td);                // 0 held, else DOS code (caller repeats)
// lkwait repeated while another process holds the write lock, pausing
// between attempts (dos_backoff): 0 when held (or nothing to hold), else the
// DOS code of a failure that waiting would not cure, or LK_STOPPED when a
// request to stop the program ended the wait.
int lkwhold(TDESC* td);
int lkwdone(TDESC* td);
int16_t lkseq(TDESC* td);
int lkadmin(const char* dir, int letter);

// What the process may keep of a descriptor's table files (tblkeep.cpp):
// tblkeepown marks the table held exclusively by td, or no longer;
// tblkeepstill its write lock held by td, or no longer; tblkeepnone both
// gone. dos/ is told the level (dos_keep) whenever it changes. tblowned:
// whether td holds its table exclusively, so that a change of it needs no
// write lock.
void tblkeepown(TDESC* td, bool on);
void tblkeepstill(TDESC* td, bool on);
void tblkeepnone(TDESC* td);
bool tblowned(const TDESC* td);

namespace lkio {

// Opens dir + "ORVELLO.LOK" for reading and writing, with no sharing
// restriction (dir null or "" is the current directory): the handle, or -1.
int openfile(const char* dir);

// ---- Waiting for another process -------------------------------------------
//
// A wait for a range another process holds pauses between attempts
// (dos_backoff: a few yields, then sleeps that grow to a few milliseconds),
// so that a long wait neither burns a core nor floods a network drive with
// requests. A request to stop the program (SIGINT, SIGTERM, SIGHUP, seen by
// dos_stopsignal) ends it: a wait to take something (the header lock to
// start using the file, a share count to register, the write lock) gives up
// at once, so that the program stops without having taken it; a wait to
// give something back (the counts at close) goes on for a moment more
// (LKSTOPGRACE attempts, about half a second), since the stop is what wants
// the counts lowered, and then gives up without writing them.
enum class Wait { take, release };
constexpr unsigned LKSTOPGRACE = 100;
class Waiter {
public:
    explicit Waiter(Wait w) : release_(w == Wait::release) {}
    // Pauses before the next attempt; false when the wait is to end instead.
    bool pause();

private:
    bool release_;
    unsigned attempt_ = 0, afterstop_ = 0;
};

// One positional read or write of the lock file, repeated (with a Waiter)
// while the host refuses it because another handle holds a lock over its
// range (DOS error 33: SMB enforces its locks, and a process may hold a
// range the protocol leaves free only for a moment). The transfer's
// result; a wait that ended gives -1 with the last error 33.
int32_t preadwait(int fd, void* buf, uint16_t n, int32_t offset, Wait w = Wait::take);
int32_t pwritewait(int fd, const void* buf, uint16_t n, int32_t offset, Wait w = Wait::take);

// The transfers that take a process's counts out of the lock file again
// (share count at close, use count when a context is dropped): each tried up
// to LKTRIES times, since one transfer that fails on a network drive would
// otherwise leave the table counted as in use for good, and nothing lowers a
// share count afterwards. A write puts down the same bytes every time, so
// that one which failed after reaching the file is not counted twice. True
// when the whole transfer succeeded.
constexpr int LKTRIES = 3;
bool readsure(int fd, int32_t offset, void* buf, uint16_t n);
bool writesure(int fd, int32_t offset, const void* buf, uint16_t n);

// Reads and checks the 4 header bytes: false (the file is no usable lock
// file) when fewer arrive, N is negative or the file is too short for N
// entries.
bool readheader(int fd, uint8_t (&hdr)[LKHDR]);

// doslock, repeated while another process holds the range (a Waiter of
// kind w between attempts). 0, 1 (no locking here), LK_STOPPED, or another
// DOS code: a failure that waiting would not cure.
int hold(int fd, int32_t offset, int32_t length, Wait w = Wait::take);

// Offset of entry e's byte at off (LKE_SHARE, LKE_EXCL, LKE_WRITE, LKE_SEQ).
inline int32_t entryoff(int e, int off) { return LKHDR + LKENTRY * e + off; }

// The first byte past c's entries, where the record locks begin.
inline uint32_t recbase(const LCTX* c) { return static_cast<uint32_t>(entryoff(c->nentries, 0)); }

// A lock or unlock result the caller goes on with: done (0), or no
// byte-range locking on this file system (1), where the layer works without.
inline bool lockedok(int rc) { return rc == 0 || rc == DOSERR_INVFUNC; }

}  // namespace lkio
