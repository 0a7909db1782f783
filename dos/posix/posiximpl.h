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

// ---- What a hold lets the process keep of a file (keep.cpp) -----------------
// dos_open and dos_dup tell which file each descriptor is open on; dos_close
// that it is gone.
void keep_opened(int fd, const struct stat& st);
void keep_dupped(int from, int to);
void keep_closed(int fd);
// What keep_pread answers when the read is to be made as without keeping.
constexpr int32_t KEEP_PLAIN = INT32_MIN + 1;
// A positional read of a kept file that its mapping did not serve, from the blocks
// kept (reading the piece around a block that is not): the count, -1 (the
// DOS error set), or KEEP_PLAIN.
int32_t keep_pread(int fd, void* buf, uint32_t n, int32_t off);
// After a write of moved bytes at off through fd: the blocks it overlaps
// take them, the length grows; after a failed one (moved -1), which may
// have changed part of the range, nothing kept of the file is trusted.
void keep_wrote(int fd, const void* buf, int32_t off, int32_t moved);
// After a write at the handle's position (an offset not known here): nothing
// kept of the file is trusted any more.
void keep_changed(int fd);
// After the file was set to length bytes through fd.
void keep_cut(int fd, int64_t length);
// The host reported length bytes for the file open on fd just now.
void keep_seen(int fd, int64_t length);
// The length of the file open on fd as this process made it, when it is
// kept DOS_KEEP_OWN and the length is known; else -1 (ask the host).
int64_t keep_length(int fd);
// dos_commit on fd: true when the commit is only noted, to be made at the
// next flush point (the file is kept DOS_KEEP_OWN).
bool keep_commit(int fd);
// The file open on fd was written through to the disk (its length with it).
void keep_flushed(int fd);
// A commit noted for fd made now (files.cpp): a duplicate of fd made and
// closed; nothing for fd -1.
void commit_now(int fd);

}  // namespace dosimpl
