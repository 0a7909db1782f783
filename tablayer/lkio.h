// Internal to the lock-file modules: transfers on the lock file through DOS
// functions 3Dh-42h, the wait for a byte-range lock, and small helpers shared
// by lkctx.cpp, lkreg.cpp, lkrec.cpp and lkadmin.cpp.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tablayer/tablayer.h"

namespace lkio {

// dir + name into buf of DOS_PATHMAX bytes; false when it does not fit.
bool catpath(char* buf, const char* dir, const char* name);

int open(const char* path);   // 3Dh, read-write, no sharing restriction: handle or -1
void close(int fd);           // 3Eh
int32_t length(int fd);       // 42h from the end: the file's length, or -1
// Seek from the start (42h) and transfer (3Fh / 40h): the byte count, or -1.
int read(int fd, int32_t offset, void* buf, uint16_t n);
int write(int fd, int32_t offset, const void* buf, uint16_t n);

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

// doslock, repeated while another process holds the range, with a pause
// between attempts that grows to a few milliseconds (dos_backoff), so that
// a long wait neither burns a core nor floods a network drive with requests. 0, 1 (no locking here) or another DOS code: a
// failure that waiting would not cure.
int hold(int fd, int32_t offset, int32_t length);

// Offset of entry e's byte at off (LKSHARE, LKEXCL, LKWRITE, LKSEQ).
inline int32_t entryoff(int e, int off) { return LKHDR + LKENTRY * e + off; }

// The first byte past c's entries, where the record locks begin.
inline uint32_t recbase(const LCTX* c) { return static_cast<uint32_t>(entryoff(c->n, 0)); }

// A lock or unlock result the caller goes on with: done (0), or no
// byte-range locking on this file system (1), where the layer works without.
inline bool lockedok(int rc) { return rc == 0 || rc == DOSERR_INVFUNC; }

bool samename(const char* a, const char* b);  // equal ignoring letter case

}  // namespace lkio
