// Record slot I/O on a table's data file.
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
    int64_t slot = (t->tflags & 1) ? recno : int64_t{recno} - 1;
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
    int32_t n = pos < 0 ? 0 : dos_pread(t->datafd, t->recbuf, static_cast<uint32_t>(t->reclen), dslotoff(t, pos));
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
    int32_t n = dos_pwrite(t->datafd, t->recbuf, static_cast<uint32_t>(t->reclen), dslotoff(t, pos));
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
    if (!dcheck(t, 1)) return -1;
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
    if (t->recbuf[0] != 'a') {
        dseterr(DOP_DREAD, DERR_INACTIVE, nullptr, recno);
        return -1;
    }
    dmove(t, s, 'f');
    t->curvalid = 1;
    t->currec = recno;
    return recno;
}

void dslotimg(DTAB* t, uint8_t status, int32_t link) {
    clrb(t->recbuf, t->reclen);
    t->recbuf[0] = status;
    put32(t->recbuf + t->hdrlen, static_cast<uint32_t>(link));
}

// Copies between recbuf and the application's structure: 'i' into recbuf,
// anything else out of it. Without a field map the structure is the record
// body (reclen - hdrlen bytes); with one, each mapped field moves between
// its record offset and its structure offset.
void dmove(DTAB* t, void* s, int dir) {
    if (s == nullptr) return;
    auto* st = static_cast<uint8_t*>(s);
    bool in = dir == 'i';
    if (t->fieldmap == nullptr) {
        uint8_t* body = t->recbuf + t->hdrlen;
        int n = t->reclen - t->hdrlen;
        if (in) movb(body, st, n);
        else movb(st, body, n);
        return;
    }
    for (DMAP** m = t->fieldmap; *m != nullptr; ++m) {
        uint8_t* rec = t->recbuf + (*m)->recoff;
        uint8_t* mem = st + (*m)->structoff;
        if (in) movb(rec, mem, (*m)->len);
        else movb(mem, rec, (*m)->len);
    }
}
