// Internal to the table layer: the two switches as the program set them
// (tblsetup), and the lock file's helpers shared by lkctx.cpp, lkreg.cpp and
// lkrec.cpp (opening the file, the transfers that must not be lost, the wait
// for a byte-range lock). Nothing outside tablayer/ includes this header.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tablayer/tablayer.h"

// The switches of tblsetup (tblcmd.cpp): use the shared lock file, allow
// changes. Both false until the program sets them; read-only for the layer.
extern bool lockon;
extern bool writeon;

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
// What a wait that a stop ended gives: not a DOS code.
constexpr int LKSTOPPED = -3;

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
// kind w between attempts). 0, 1 (no locking here), LKSTOPPED, or another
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
