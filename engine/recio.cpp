// Record slot I/O on a table's data file: positioning on a slot (dseek),
// reading and writing one slot (drdslot, dwrslot), reading a record for the
// application (dread), the record count (dnrec), and passes over every slot
// (dscan, dhasrecord). Touches the data file's slots only.
//
// The data file has no header: slot i (from 0) is bytes i * reclen to
// (i + 1) * reclen - 1. Byte 0 of a slot is the status ('a' active, 'd'
// deleted, 0 never used), bytes 1 to hdrlen - 1 are zero, the fields follow
// at hdrlen. Record n lies in slot n - 1, or in slot n when tflags bit 0 is
// set, slot 0 then holding the head of the free-record chain (status 'a',
// the first free record's number at hdrlen).
//
// Every slot transfer is one positional read or write at the slot's offset;
// nothing is cached and the file position is not used. Offsets are
// computed in 64 bits: a record number whose slot does not lie below 2^31
// names no slot.
#include <cstdint>
#include <cstring>
#include <new>

#include "engine/internal.h"

namespace {

// Byte offset of the slot dseek gave (slot + 1).
int32_t dslotoff(const DTAB* t, int32_t pos) {
    return static_cast<int32_t>(static_cast<int64_t>(pos - 1) * t->reclen);
}

}  // namespace

// Gives slot + 1 for the slot of record recno, or -1 when the number names
// no slot: below the first record (record 0 is the chain head's slot 0 only
// when tflags bit 0 is set), above nslots of a hashed table, a slot whose
// end lies beyond 2^31 - 1, or, with chkend, at or past the end of the file.
int32_t dseek(DTAB* t, int32_t recno, int chkend) {
    if (t->org == ORG_HASH && recno > t->nrec) return -1;
    int64_t slot = (t->tflags & DTF_CHAIN) ? recno : int64_t{recno} - 1;
    if (slot < 0) return -1;
    int64_t off = slot * t->reclen;
    if (off + t->reclen > INT32_MAX) return -1;
    if (chkend) {
        int32_t end = dos_filelength(t->datafd);
        if (end < 0 || off >= end) return -1;
    }
    return static_cast<int32_t>(slot + 1);
}

// Reads the slot of recno into recbuf: 1, or 0 with recbuf cleared. The
// status is not looked at. One positional read: a slot at or past the end of
// the file reads no byte at all, which is the end check of dseek without
// asking for the file's length.
int drdslot(DTAB* t, int32_t recno) {
    int32_t pos = dseek(t, recno, 0);
    int32_t n = pos < 0 ? 0 : dpread(t->datafd, t->recbuf, static_cast<uint32_t>(t->reclen), dslotoff(t, pos));
    if (pos < 0 || n == 0) {
        dseterr(DOP_SLOT, DERR_NOSLOT, nullptr, 0);
        clrb(t->recbuf, t->reclen);
        return 0;
    }
    if (n != t->reclen) {
        dseterr(DOP_SLOT, DERR_RECIO, t->name, dsyserr());
        clrb(t->recbuf, t->reclen);
        return 0;
    }
    return 1;
}

// Writes recbuf as the slot of recno, extending the file when the slot lies
// past its end; a write beyond the record count commits the file so that
// the system records its new length.
int dwrslot(DTAB* t, int32_t recno) {
    int32_t pos = dseek(t, recno, 0);
    if (pos < 0) {
        dseterr(DOP_SLOT, DERR_NOSLOT, nullptr, 0);
        clrb(t->recbuf, t->reclen);
        return 0;
    }
    int32_t n = dpwrite(t->datafd, t->recbuf, static_cast<uint32_t>(t->reclen), dslotoff(t, pos));
    if (n != t->reclen) {
        dseterr(DOP_SLOTWRITE, DERR_RECIO, t->name, dsyserr());
        return 0;
    }
    if (recno > t->nrec) dos_commit(t->datafd);
    return 1;
}

// Reads active record recno into the application's structure s and makes it
// the current record. Numbers below 1 never name a record (slot 0 of a table
// with a free chain is not one).
int32_t dread(void* s, int32_t recno, DTAB* t) {
    if (!dcheck(t, DCHK_READ)) return -1;
    clrb(t->recbuf, t->reclen);
    t->curvalid = 0;
    if (recno < 1) {
        dseterr(DOP_SLOT, DERR_NOSLOT, nullptr, 0);
        return -1;
    }
    if (!drdslot(t, recno)) return -1;
    return dreadbuf(s, recno, t);
}

int32_t dreadbuf(void* s, int32_t recno, DTAB* t) {
    t->curvalid = 0;
    if (t->recbuf[0] != DST_ACTIVE) {
        dseterr(DOP_DREAD, DERR_INACTIVE, nullptr, recno);
        return -1;
    }
    dmove(t, s, DMOVE_OUT);
    t->curvalid = 1;
    t->currec = recno;
    return recno;
}

void dslotimg(DTAB* t, uint8_t status, int32_t link) {
    clrb(t->recbuf, t->reclen);
    t->recbuf[0] = status;
    put32(t->recbuf + t->hdrlen, static_cast<uint32_t>(link));
}

// The record count, kept in nrec. A hashed table has its fixed nslots; any
// other table has as many records as its data file has slots, a partial last
// slot counting as one, less the chain head's slot 0 when tflags bit 0 is set.
int32_t dnrec(DTAB* t) {
    if (!dcheck(t, DCHK_OPEN)) return -1;
    if (t->org == ORG_HASH) return t->nrec;
    int32_t len = dos_filelength(t->datafd);
    if (len < 0) {
        dseterr(DOP_SLOT, DERR_RECIO, t->name, dsyserr());  // the data file's length is unknown
        return -1;
    }
    int32_t n = static_cast<int32_t>((int64_t{len} + t->reclen - 1) / t->reclen);
    if ((t->tflags & DTF_CHAIN) && n > 0) --n;
    t->nrec = n;
    return n;
}

// ---- Passes over the data file ------------------------------------------------
//
// dscan makes one pass over a table's data file in slot order, for callers
// that check what an index walk gave them against the records themselves (a
// damaged index must not pass for a table with fewer records); dhasrecord is
// the look for a first active record that the table open makes before it
// takes an empty index for an empty table.
//
// The data file is read in blocks of many slots (about 64 KiB per read);
// every active slot ('a') is copied into recbuf and out into the caller's
// structure (dmove, field map honoured), and the caller's function is told
// its record number. Slot 0 of a table with a free chain is the chain head,
// not a record; a hashed table has records 1 to nslots only. A last slot
// cut short is damage when its status says active. The pass is one
// operation: nothing read is kept once it returns.

namespace {

constexpr int32_t SCANBLOCK = 64 * 1024;  // bytes asked per read (at least one slot)

// Record number of slot i, or 0 when slot i holds no record (the chain head).
int32_t drecofslot(const DTAB* t, int64_t i) {
    if (t->tflags & DTF_CHAIN) return static_cast<int32_t>(i);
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
        int32_t n = dpread(t->datafd, block, blocklen, static_cast<int32_t>(off));
        if (n < 0) {
            dseterr(DOP_SLOT, DERR_RECIO, t->name, dsyserr());
            rc = -1;
            break;
        }
        for (int32_t k = 0; k * t->reclen < n && rc == 0; ++k) {
            const uint8_t* slot = block + static_cast<int64_t>(k) * t->reclen;
            int32_t recno = drecofslot(t, first + k);
            if (recno < 1 || slot[0] != DST_ACTIVE) continue;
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
    if (!dcheck(t, DCHK_READ)) return -1;
    return dslots(t, [&](const uint8_t* slot, int32_t recno, bool whole) {
        if (!whole) {  // an active record cut short
            dseterr(DOP_SLOT, DERR_RECIO, t->name, 0);
            return -1;
        }
        std::memcpy(t->recbuf, slot, static_cast<std::size_t>(t->reclen));
        dmove(t, s, DMOVE_OUT);
        return fn(ctx, recno);
    });
}

int dhasrecord(DTAB* t) {
    return dslots(t, [](const uint8_t*, int32_t, bool) { return 1; });
}
