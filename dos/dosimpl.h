// Helpers shared by the implementation files of dos/: errno to DOS error
// translation, the read-only rule, the byte-range lock and the zero-length
// write of the register interface. Nothing outside dos/ includes this header.
#pragma once

#include <cstdint>

#include <sys/stat.h>

#include "dos/dos.h"
#include "dos/host.h"

namespace dosimpl {

// Operation in which an errno arose: the same errno means different DOS
// codes for a read, a write or a path operation.
enum class Op { path, open, read, write, seek, handle, lock, mkdir, rename };
int errno_to_dos(int err, Op op);

// Records code as the last error and returns -1 (the services' failure value).
inline int fail(int code) {
    dos_setlasterror(code);
    return -1;
}

// DOS's read-only attribute is the absence of every write permission bit.
inline bool is_readonly(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// Low-level byte-range lock on a host descriptor with unsigned 32-bit DOS
// offset and length. Returns 0 or a DOS error code.
int lock_range(int h, uint32_t offset, uint32_t length, bool lock);

// Sets the file's length to the handle's current position, as a DOS write of
// zero bytes does. 0 or -1.
int truncate_here(int h);

}  // namespace dosimpl
