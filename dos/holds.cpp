// Byte-range locks as the callers name them: DOS's 32-bit offsets (unsigned,
// as function 5Ch gives them), 64-bit ones for ranges no transfer names,
// and the hold of a file for one run at DOS_HOLDAT. The host part takes and
// queries the locks (dosimpl::lock_range, dos_lockheld64).
#include "dos/dosimpl.h"

int dos_lock(int h, int32_t offset, int32_t length, bool lock) {
    return dos_lock64(h, static_cast<uint32_t>(offset), static_cast<uint32_t>(length), lock);
}

int dos_lock64(int h, int64_t offset, int64_t length, bool lock) {
    int rc = dosimpl::lock_range(h, offset, length, lock);
    if (rc) dos_setlasterror(rc);
    return rc;
}

int dos_lockheld(int h, int32_t offset, int32_t length, DOSLOCKSPAN* found) {
    return dos_lockheld64(h, static_cast<uint32_t>(offset), static_cast<uint32_t>(length), found);
}

// The hold is one byte at DOS_HOLDAT: any hold of another handle overlaps it,
// and so does a lock over the whole file from offset 0 (length 0).
int dos_hold(int h, bool take) { return dos_lock64(h, DOS_HOLDAT, 1, take); }

int dos_holdheld(int h) { return dos_lockheld64(h, DOS_HOLDAT, 1); }
