// dscan: one pass over a table's data file in slot order, for callers that
// check what an index walk gave them against the records themselves (a
// damaged index must not pass for a table with fewer records), and the look
// for a first active record that the table open makes before it takes an
// empty index for an empty table (dhasrecord).
//
// The data file is read in blocks of many slots (about 64 KiB per read);
// every active slot ('a') is copied into recbuf and out into the caller's
// structure (dmove, field map honoured), and the caller's function is told
// its record number. Slot 0 of a table with a free chain is the chain head,
// not a record; a hashed table has records 1 to nslots only. A last slot
// cut short is damage when its status says active. The pass is one
// operation: nothing read is kept once it returns.
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/internal.h"

namespace {

constexpr int32_t SCANBLOCK = 64 * 1024;  // bytes asked per read (at least one slot)

// Record number of slot i, or 0 when slot i holds no record (the chain head).
int32_t drecofslot(const DTAB* t, int64_t i) {
    if (t->tflags & 1) return static_cast<int32_t>(i);
    return static_cast<int32_t>(i + 1);
}

// Walks the slots of t's data file (datafd as it is) in blocks and calls
// visit(slot, recno, whole) for every slot that holds an active record;
// whole is false for a last slot cut short by the end of the file. visit
// returns 0 to go on, anything else ends the walk and is returned. 0 at the
// end of the file; -1 (1018 or 1024 recorded) when a block cannot be read
// or had.
template <class Visit>
int dslots(DTAB* t, Visit visit) {
    const int32_t per = SCANBLOCK / t->reclen > 0 ? SCANBLOCK / t->reclen : 1;
    const uint32_t blocklen = static_cast<uint32_t>(per) * static_cast<uint32_t>(t->reclen);
    uint8_t* block = new (std::nothrow) uint8_t[blocklen];
    if (block == nullptr) {
        dseterr(DOP_SLOT, DERR_NOMEM, t->name, 0);
        return -1;
    }
    int rc = 0;
    for (int64_t first = 0; rc == 0; first += per) {
        int64_t off = first * t->reclen;
        if (off > INT32_MAX) break;
        int32_t n = dos_pread(t->datafd, block, blocklen, static_cast<int32_t>(off));
        if (n < 0) {
            dseterr(DOP_SLOT, DERR_RECIO, t->name, dsyserr());
            rc = -1;
            break;
        }
        for (int32_t k = 0; k * t->reclen < n && rc == 0; ++k) {
            const uint8_t* slot = block + static_cast<int64_t>(k) * t->reclen;
            int32_t recno = drecofslot(t, first + k);
            if (recno < 1 || slot[0] != 'a') continue;
            if (t->org == ORG_HASH && recno > t->nrec) {
                n = 0;  // no record lies beyond the last hashed slot
                break;
            }
            rc = visit(slot, recno, (k + 1) * t->reclen <= n);
        }
        if (n < static_cast<int32_t>(blocklen)) break;
    }
    delete[] block;
    return rc;
}

}  // namespace

int dscan(void* s, DTAB* t, int (*fn)(void* ctx, int32_t recno), void* ctx) {
    if (!dcheck(t, 1)) return -1;
    return dslots(t, [&](const uint8_t* slot, int32_t recno, bool whole) {
        if (!whole) {  // an active record cut short
            dseterr(DOP_SLOT, DERR_RECIO, t->name, 0);
            return -1;
        }
        std::memcpy(t->recbuf, slot, static_cast<std::size_t>(t->reclen));
        dmove(t, s, 'f');
        return fn(ctx, recno);
    });
}

int dhasrecord(DTAB* t) {
    return dslots(t, [](const uint8_t*, int32_t, bool) { return 1; });
}
