// The engine's transfers: every read and write of a table's files (data
// slots, index pages and header slots, the dictionary, the undo journal's
// images) goes through these four, which are the platform's, plus one
// note: whether the host refused a transfer of the operation under way
// because another handle holds a lock over its range (DOS error 33).
//
// On SMB and Windows a range another client has locked cannot be read or
// written. Such a refusal is another user at work, never damage: an
// operation that meets one and fails records 1039 (in use by another user)
// where it would have recorded a read or write fault or a damaged file
// (dseterr, errors.cpp). The note is cleared when an operation starts
// (dcheck, dopen).
//
// drefused is process-wide, single-threaded, written only here and by
// dnewop; errors.cpp reads it.
#include "engine/internal.h"

bool drefused = false;

namespace {

template <class T>
T noted(T r) {
    if (r < 0 && dos_lasterror() == DOSERR_LOCKED) drefused = true;
    return r;
}

}  // namespace

void dnewop() { drefused = false; }

int32_t dpread(int fd, void* buf, uint32_t n, int32_t off) { return noted(dos_pread(fd, buf, n, off)); }

int32_t dpwrite(int fd, const void* buf, uint32_t n, int32_t off) { return noted(dos_pwrite(fd, buf, n, off)); }

int32_t dsread(int fd, void* buf, uint32_t n) { return noted(dos_read(fd, buf, n)); }

int32_t dswrite(int fd, const void* buf, uint32_t n) { return noted(dos_write(fd, buf, n)); }
