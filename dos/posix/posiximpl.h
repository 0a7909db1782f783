// Helpers shared by the files of the POSIX host (dos/posix/): errno to DOS
// error translation, the read-only rule, transfers refused by another
// handle's lock, the access modes of descriptors and the shared mappings.
// Beside what every host part provides (dos/dosimpl.h). Nothing outside
// dos/ includes this header.
#pragma once

#include <climits>
#include <cstdint>

#include <sys/stat.h>

#include "dos/dos.h"
#include "dos/dosimpl.h"
#include "dos/posix/host.h"

namespace dosimpl {

// Operation in which an errno arose: the same errno means different DOS
// codes for a read, a write or a path operation.
enum class Op { path, open, read, write, seek, handle, lock, mkdir, rename };
int errno_to_dos(int err, Op op);

// DOS's read-only attribute is the absence of every write permission bit.
inline bool is_readonly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// The DOS code of a failed read or write (op Op::read or Op::write) on fd
// that the host answered with err: a refusal because another handle locked
// the range (EACCES or EAGAIN on a regular file) is a lock violation (33);
// a write on a handle open for reading only, or a read on one open for
// writing only, is "access denied"; anything else as errno_to_dos.
int transfer_error(int fd, int err, Op op);

// The host access mode (O_RDONLY, O_WRONLY, O_RDWR) that dos_open gave
// descriptor fd (or dos_dup took over from its original), or -1 when fd was
// not opened so: a lock asks the host then.
int access_of(int fd);

// The POSIX host's mountof (reach.cpp).
int host_mountof(const char* path, DOSMOUNT* m);

// ---- Shared mappings of open files (map.cpp) --------------------------------
// After an open with the given DOS_O_ flags of a file of length bytes: maps
// it when DOS_O_MAP asks for it and the file system and DOS_NOMAP allow.
void map_attach(int fd, unsigned flags, int64_t length);
// Before the descriptor is closed: its mapping goes.
void map_detach(int fd);
// What map_pread answers when the read is to be made with a plain call.
constexpr int32_t MAP_PLAIN = INT32_MIN;
// A positional read served from fd's mapping: n, -1 (the DOS error set), or
// MAP_PLAIN when fd has no mapping or the read must go plain.
int32_t map_pread(int fd, void* buf, uint32_t n, int32_t off);
// A positional write copied into fd's mapping: how many bytes from the start
// it put there (0 when none: all go plain; fewer than n when the rest is to
// be written plainly), or -1 (the DOS error set).
int32_t map_pwrite(int fd, const void* buf, uint32_t n, int32_t off);
// After a plain positional transfer of asked bytes at off on fd that moved
// moved: what it tells of the file's length and allocated blocks.
void map_moved(int fd, int32_t off, uint32_t asked, int32_t moved, bool write);
// The file open on fd was seen to be length bytes long just now.
void map_length(int fd, int64_t length);
// The file open on fd was set to length bytes through fd just now.
void map_cut(int fd, int64_t length);

}  // namespace dosimpl
