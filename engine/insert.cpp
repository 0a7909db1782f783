// Inserting a record (dinsert), with an entry in every B-tree key, and the
// choice of its record number. Reads and writes the new record's slot and
// slot 0 (the free-record chain's head) of the data file; a hashed table is
// searched through locate.cpp, the B-trees change through recindex.cpp.
//
//   dnewrec    the record number of a new record of a sequential or indexed
//              table: the head of the free-record chain when the table keeps
//              one (tflags bit 0; slot 0 holds the number of the most recently
//              deleted record, each deleted record the number of the one
//              deleted before it), else the record count + 1;
//   dhashslot  the slot of a new record of a hashed table: the first slot of
//              its key's probe sequence that was never written, or with
//              tflags bit 0 the first deleted slot met on the way.
//
// The record is written before its entries go in: a process that ends at
// any point of an insert leaves at worst a record that no entry names yet,
// never an entry that names a record the data file does not hold (which
// every reader of the table would meet as a damaged index). When a step
// fails, what was done is undone: entries already added are taken out again,
// the record's slot gets back what it held (or the file its old length) and
// a record number taken off the free chain is put back on it, so that a
// failed insert leaves table and index as they were. The error of the
// failing step is the one reported, whatever the clean-up meets.
#include <cstring>

#include "engine/internal.h"

namespace {

// What the slot of the record being inserted held before, so that a failed
// insert can give it back: set by dnewrec and dhashslot, read by dinsert.
struct DSLOTWAS {
    bool appended;    // the slot lay at the end of the file (no slot before)
    uint8_t status;   // else: its status (0 or 'd') ...
    int32_t link;     // ... and the chain link it carried
    int headwas;      // slot 0: HEAD_KEPT, HEAD_REPLACED (headst, head), HEAD_CREATED
    uint8_t headst;
    int32_t head;
};
DSLOTWAS dslotwas{};
enum : int { HEAD_KEPT = 0, HEAD_REPLACED = 1, HEAD_CREATED = 2 };  // dslotwas.headwas

// Slot 0 of a table with a free chain, written from a cleared buffer with
// the chain head f (0: an empty chain) and status s.
int dwrhead(DTAB* t, uint8_t status, int32_t f) {
    dslotimg(t, status, f);
    return dwrslot(t, 0);
}

// Cuts the data file back to the start of record r's slot.
void dcutat(DTAB* t, int32_t r) {
    int64_t off = ((t->tflags & DTF_CHAIN) ? int64_t{r} : int64_t{r} - 1) * t->reclen;
    if (off >= 0 && off <= INT32_MAX) dos_truncate(t->datafd, static_cast<int32_t>(off));
}

// Gives record r's slot back what it held before a failed insert wrote
// (part of) the new record into it.
void dundoslot(DTAB* t, int32_t r) {
    if (dslotwas.appended) {
        dcutat(t, r);
        return;
    }
    dslotimg(t, dslotwas.status, dslotwas.link);
    dwrslot(t, r);
}

// Gives slot 0 back what it held before dnewrec wrote it: the old chain
// head (a number taken off the chain goes back on it), or no slot at all.
void dundohead(DTAB* t) {
    if (dslotwas.headwas == HEAD_REPLACED)
        dwrhead(t, dslotwas.headst, dslotwas.head);
    else if (dslotwas.headwas == HEAD_CREATED)
        dcutat(t, 0);
}

// Writes slot 0 for dnewrec, remembering what it held; on failure it is
// given back at once. Returns 1 or 0.
int dnewhead(DTAB* t, uint8_t status, int32_t f, int was, uint8_t oldst, int32_t oldhead) {
    dslotwas.headwas = was;
    dslotwas.headst = oldst;
    dslotwas.head = oldhead;
    if (status == DST_ACTIVE ? dwrslot(t, 0) : dwrhead(t, status, f)) return 1;
    DERRKEPT e = dkeeperr();
    dundohead(t);
    dputerr(e);
    return 0;
}

// Takes the record's entries out of the B-tree keys below key upto, each
// on its own: a key that refuses does not stop the others.
void dtakeout(DTAB* t, int upto) {
    for (int k = 0; k < upto; ++k) {
        if (!dbtreekey(t, k)) continue;
        dentry(t, k);
        dxdelkey(t, t->keybuf, k);
    }
}

// Adds the record's entry to every B-tree key, as dxaddall does, but when a
// key refuses it the entries already added to the keys before are taken out
// again. The current key is selected again at the end.
int daddall(DTAB* t) {
    const DKEYSEL sel = dkeepkey(t);
    int ok = 1;
    for (int k = 0; ok && k <= t->maxkey; ++k) {
        if (!dbtreekey(t, k)) continue;
        dentry(t, k);
        if (dxaddkey(t, t->keybuf, k)) continue;
        ok = 0;
        DERRKEPT e = dkeeperr();
        dtakeout(t, k);
        dputerr(e);
    }
    dputkey(t, sel);
    return ok;
}

}  // namespace

int32_t dnewrec(DTAB* t) {
    dslotwas = DSLOTWAS{true, DST_EMPTY, 0, HEAD_KEPT, DST_EMPTY, 0};
    int32_t n = dnrec(t);
    if (n < 0) return -1;
    int32_t res = n + 1;
    t->currec = res;
    if (!(t->tflags & DTF_CHAIN)) return res;
    if (!drdslot(t, 0)) {
        // An empty file has no slot 0 yet: write an empty chain head. A slot 0
        // that exists but cannot be read is a failure, not an empty chain.
        if (n > 0) return -1;
        derror();
        return dnewhead(t, DST_EMPTY, 0, HEAD_CREATED, DST_EMPTY, 0) ? res : -1;
    }
    if (t->recbuf[0] != DST_ACTIVE) return res;
    int32_t f = get32(t->recbuf + t->hdrlen);
    if (f > 0 && f <= n) {
        if (!drdslot(t, f)) return -1;
        if (t->recbuf[0] != DST_ACTIVE) {
            // Slot f's link becomes the new head: f leaves the chain.
            dslotwas.appended = false;
            dslotwas.status = t->recbuf[0];
            dslotwas.link = get32(t->recbuf + t->hdrlen);
            t->recbuf[0] = DST_ACTIVE;
            if (!dnewhead(t, DST_ACTIVE, 0, HEAD_REPLACED, DST_ACTIVE, f)) return -1;
            t->currec = f;
            return f;
        }
    }
    // A head that names an active record or no record at all (or an empty
    // chain) is discarded.
    return dnewhead(t, DST_EMPTY, 0, HEAD_REPLACED, DST_ACTIVE, f) ? res : -1;
}

int32_t dhashslot(void* s, DTAB* t) {
    clrb(t->recbuf, t->reclen);
    dmove(t, s, DMOVE_IN);
    int32_t r = dloc(t, 0, DL_FIRST);
    while (r > 0 && (!(t->tflags & DTF_CHAIN) || dlfreeslot == -1)) r = dloc(t, 0, DL_NEXT);
    int err = derror();
    if (err == DERR_PROBELIMIT) {
        dseterr(DOP_DINSERT, DERR_PROBELIMIT, nullptr, 0);
        return -1;
    }
    if (err == DERR_RECIO) {
        // A slot on the sequence could not be read: writing over it might
        // destroy a record, so the insert fails with the read's error.
        dseterr(DOP_SLOT, DERR_RECIO, t->name, derrval);
        return -1;
    }
    bool reuse = (t->tflags & DTF_CHAIN) && dlfreeslot != -1;
    if (reuse) t->currec = dlfreeslot;
    // A never-written slot (or one beyond the end of the file, which reads
    // the same) or a deleted one: either way status and zeros.
    dslotwas = DSLOTWAS{false, static_cast<uint8_t>(reuse ? DST_DELETED : DST_EMPTY), 0, 0, 0, 0};
    return t->currec;
}

int32_t dinsert(void* s, DTAB* t) {
    if (!dcheck(t, DCHK_WRITE)) return -1;
    int32_t r = t->org == ORG_HASH ? dhashslot(s, t) : dnewrec(t);
    if (r < 0) return -1;
    t->currec = r;
    clrb(t->recbuf, t->reclen);
    dmove(t, s, DMOVE_IN);
    t->recbuf[0] = DST_ACTIVE;
    // dwrslot leaves recbuf as written, and daddall builds the entries from
    // it; a failed daddall has taken out what it added.
    if (!dwrslot(t, r) || !daddall(t)) {
        DERRKEPT e = dkeeperr();
        dundoslot(t, r);
        dundohead(t);
        dputerr(e);
        return -1;
    }
    t->curvalid = 1;
    return r;
}
