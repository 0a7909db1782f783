// Internal helpers shared by the POSIX implementation files of dos/: the
// host-call counters, the fault switch, and errno to DOS error translation.
// Nothing outside dos/ includes this header.
#pragma once

#include <cstdint>

#include "dos/dos.h"

namespace dosimpl {

// Kinds of host call, one counter each (see DOSCOUNTS).
enum class Call { read, write, seek, open, lock, other };
void count(Call kind);

// Called by every service that the fault switch can hit, once per call:
// arms the switch from DOS_FAULT on the first call of the process, then
// counts this call if the armed fault is of its family (read, write - which
// includes shortwrite - or open). Returns the fault due now (the switch
// disarms itself then), or DosFault::none.
DosFault fault_due(DosFault family);

// Operation in which an errno arose: the same errno means different DOS
// codes for a read, a write or a path operation.
enum class Op { path, open, read, write, seek, handle, lock, mkdir, rename };
int errno_to_dos(int err, Op op);

// Records code as the last error and returns -1 (the services' failure value).
inline int fail(int code) {
    dos_setlasterror(code);
    return -1;
}

// Low-level byte-range lock on a host descriptor with unsigned 32-bit DOS
// offset and length. Returns 0 or a DOS error code.
int lock_range(int h, uint32_t offset, uint32_t length, bool lock);

// Truncates (or extends) the file at the handle's current position, as a DOS
// write of zero bytes does. 0 or -1.
int truncate_here(int h);

}  // namespace dosimpl
