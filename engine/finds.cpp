// The finds: selecting the current key (dseti), finding a record by key 0
// (dfindk), by the current key at or after a value (dfindi), stepping to the
// next, previous or last entry (dfindni, dfindpi, dfindli) and positioning on
// a record number (dsetpos); and gathering a record's key (dgetkey, dentry).
// Every find that succeeds reads its record into the caller's structure. The
// index file is read through the descents of descend.cpp and locate.cpp,
// the data file through the slot reads of recio.cpp.
#include <cstring>

#include "engine/internal.h"

// ---- Keys of a record -----------------------------------------------------------
//
// dgetkey gathers key k of the record in recbuf, segment after segment, into
// a buffer: the key part of an index entry (the bytes behind its record
// number). dentry puts the record number in front: a whole entry.
//
// Each segment is copied byte for byte from recbuf at hdrlen + the segment's
// offset. The segment list ends at the first length of 0 or below, or after
// eight segments. Bytes of a segment that lie outside the record (a dictionary
// whose offsets do not fit the record length) are given as zeros.

int dgetkey(DTAB* t, int k, uint8_t* buf) {
    if (k < 0 || k > t->maxkey || t->keysegs == nullptr || t->keysegs[k] == nullptr ||
        t->recbuf == nullptr)
        return 0;
    const DSEG* s = t->keysegs[k];
    int n = 0;
    for (int i = 0; i < DSEGMAX && s[i].len > 0; ++i) {
        const int from = t->hdrlen + s[i].off;
        if (from >= 0 && from + s[i].len <= t->reclen) {
            std::memcpy(buf + n, t->recbuf + from, static_cast<std::size_t>(s[i].len));
        } else {
            for (int j = 0; j < s[i].len; ++j) {
                const int at = from + j;
                buf[n + j] = at >= 0 && at < t->reclen ? t->recbuf[at] : 0;
            }
        }
        n += s[i].len;
    }
    return n;
}

void dentry(DTAB* t, int k) {
    put32(t->keybuf, static_cast<uint32_t>(t->currec));
    dgetkey(t, k, t->keybuf + DRECNOLEN);
}

// ---- Key selection ------------------------------------------------------------

// Key 0 is a B-tree only on an indexed table; on a sequential or hashed table
// it is searched through the data file, so it cannot be selected here.
// Returns the key's entry length, or -1. A refused selection clears curseg
// (curkey keeps its value): the finds then refuse to walk until a key is
// selected again.
int dseti(int k, DTAB* t) {
    if (!dcheck(t, DCHK_INDEX)) return -1;
    t->curseg = nullptr;
    if (k == 0 && t->org != ORG_INDEX) {
        dseterr(DOP_DSETI0, DERR_KEY0, nullptr, 0);
        return -1;
    }
    if (k < 0 || k > t->maxkey) {
        dseterr(DOP_DSETI, DERR_BADKEY, nullptr, 0);
        return -1;
    }
    return dxselect(t, k);
}

// ---- Finds by key value -----------------------------------------------------------

void dxwalkerr(const DTAB* t, int op, int32_t rc, int err) {
    if (rc == DX_DAMAGED)
        dseterr(op, DERR_INDEXDAMAGED, t->name, dxbadpage);
    else
        dseterr(op, err, nullptr, 0);
}

// ---- The record behind an index entry --------------------------------------------
//
// An entry is only a claim about a record: one changed byte in its record
// number makes it name another record, which a walk would then hand over in
// the wrong place, twice, or in place of one it never reaches. So every record
// reached through an entry is held to it: the record must be active, and the
// key built from its fields, as an insert builds it, must be the entry's key
// bytes. Nothing more is read: the slot is the one the find reads anyway,
// the entry is in the copy of its page at the index position. Nothing is
// built either: each segment is compared byte for byte where it lies in the
// record, which the open has made sure of for every key's segments (a
// segment that did not would be compared as dgetkey gathers it, zeros
// outside the record).

namespace {

// Segment seg of the record in recbuf, as dgetkey would gather it, against
// the segment's length of bytes at key.
bool dsegmatch(const DTAB* t, const DSEG& seg, const uint8_t* key) {
    const int from = t->hdrlen + seg.off;
    if (from >= 0 && from + seg.len <= t->reclen)
        return std::memcmp(t->recbuf + from, key, static_cast<std::size_t>(seg.len)) == 0;
    for (int j = 0; j < seg.len; ++j) {
        const int at = from + j;
        if (key[j] != (at >= 0 && at < t->reclen ? t->recbuf[at] : 0)) return false;
    }
    return true;
}

}  // namespace

int dentrymatch(DTAB* t, const uint8_t* entry) {
    const int k = t->curkey;
    if (t->recbuf[0] != DST_ACTIVE || k < 0 || k > t->maxkey || t->keysegs == nullptr) return 0;
    const DSEG* seg = t->keysegs[k];
    int pos = DRECNOLEN;
    for (int i = 0; i < DSEGMAX && seg[i].len > 0; ++i) {
        if (pos + seg[i].len > t->entlen || !dsegmatch(t, seg[i], entry + pos)) return 0;
        pos += seg[i].len;
    }
    return pos == t->entlen;
}

bool dentrycheck = true;

int32_t dfetch(DTAB* t, int32_t r) {
    if (!drdslot(t, r)) {
        // A number that names no slot of the file is the entry's fault; a
        // slot that cannot be read whole is the file's (1018 stays).
        if (derrno != DERR_NOSLOT) return 0;
        derror();
        dxbadpage = t->pospage;
        return DX_DAMAGED;
    }
    if (t->posslot < 0 || (dentrycheck && !dentrymatch(t, dxpent(t, t->posbuf, t->posslot)))) {
        dxbadpage = t->pospage;
        return DX_DAMAGED;
    }
    return 1;
}

namespace {

// The end of every find: record r read into the structure, or (r not a
// record) the find's error under op and no current record. The record is
// the one the entry at the index position names, held to that entry.
int32_t dfound(void* s, DTAB* t, int32_t r, int op, int err) {
    if (r > 0) {
        clrb(t->recbuf, t->reclen);
        t->curvalid = 0;
        const int32_t got = dfetch(t, r);
        if (got == 0) return -1;  // the slot's read error
        if (got > 0) return dreadbuf(s, r, t);
        r = got;
    }
    dxwalkerr(t, op, r, err);
    t->currec = -1;
    return -1;
}

}  // namespace

// Works for every organisation (see dloc): a hashed table by its probe
// sequence, a sequential one by a scan, an indexed one through key 0's
// B-tree, which is then the current key.
int32_t dfindk(void* s, DTAB* t) {
    if (!dcheck(t, DCHK_READ)) return -1;
    if (t->org == ORG_INDEX && (t->curkey != 0 || t->curseg == nullptr)) dxselect(t, 0);
    clrb(t->recbuf, t->reclen);
    dmove(t, s, DMOVE_IN);
    t->curvalid = 0;
    int32_t r = dloc(t, 0, DL_FIRST);
    if (r < 0) {
        dxwalkerr(t, DOP_DFINDK, r, DERR_NOTFOUND);
        t->currec = -1;
        return -1;
    }
    // dloc has just read record r's slot into recbuf: it is handed over from
    // there, not read a second time.
    return dreadbuf(s, r, t);
}

// The first entry of the current key at or after the key value in the
// caller's structure (among equal keys the lowest record number). The index
// position moves onto it.
int32_t dfindi(void* s, DTAB* t) {
    if (!dcheck(t, DCHK_READ | DCHK_INDEX)) return -1;
    if (!dcurkey(t, DOP_DFINDI)) return -1;  // the last key selection was refused
    clrb(t->recbuf, t->reclen);
    dmove(t, s, DMOVE_IN);
    put32(t->keybuf, 0);  // record number 0 sorts before every record
    dgetkey(t, t->curkey, t->keybuf + DRECNOLEN);
    return dfound(s, t, dxlocate(t, t->keybuf, DX_AT_OR_AFTER), DOP_DFINDI, DERR_NOTFOUND);
}

// ---- Steps along the current key -----------------------------------------------------

namespace {

// dfindni and dfindpi: the index position steps to the next (DX_NEXT) or
// previous entry. The step survives changes made to the tree since the
// position was taken (see dxstep): after the current record was deleted it
// goes on from where its entry was. Needs a current record: after a failed
// step currec is -1, so every further step fails with 1033 until a find or
// dsetpos succeeds.
int32_t dfindstep(void* s, DTAB* t, int dir, int op) {
    if (!dcheck(t, DCHK_READ | DCHK_INDEX) || !dcurchk(t)) return -1;
    if (!dcurkey(t, op)) return -1;  // the last key selection was refused
    return dfound(s, t, dxstep(t, dir), op, DERR_NOTFOUND);
}

}  // namespace

int32_t dfindni(void* s, DTAB* t) { return dfindstep(s, t, DX_NEXT, DOP_DFINDNI); }

int32_t dfindpi(void* s, DTAB* t) { return dfindstep(s, t, DX_PREV, DOP_DFINDPI); }

// The last entry of the current key; the index position moves onto it.
int32_t dfindli(void* s, DTAB* t) {
    if (!dcheck(t, DCHK_READ | DCHK_INDEX)) return -1;
    if (!dcurkey(t, DOP_DFINDLI)) return -1;  // the last key selection was refused
    dxend(t);
    // dxend leaves pospage -1 when the walk to the last leaf met a damaged page.
    int32_t r = t->pospage < 0 ? DX_DAMAGED : dxstep(t, DX_PREV);
    return dfound(s, t, r, DOP_DFINDLI, DERR_NOLAST);
}

// ---- Position on a record ---------------------------------------------------------------
//
// dsetpos makes record r the current record and, for a table that finds key
// k through an index or a hash, moves the search onto r's own entry, so that
// dfindni and dfindpi step on from r in key k's order. r 0 stands for the
// current record. On a sequential table only the current record is set; the
// index position of key k is not moved.

namespace {

// Hashed table: the search for r's key k must reach r itself.
int32_t dsphashed(DTAB* t, int32_t r, int k) {
    int32_t x = dloc(t, k, DL_FIRST);
    while (x > 0 && x != r) x = dloc(t, k, DL_NEXT);
    return x;
}

// Indexed table: r's own entry of key k must be in the tree. An entry of r
// that carries another key than r's is the index's damage, not r's absence.
int32_t dspindexed(DTAB* t, int32_t r, int k) {
    put32(t->keybuf, static_cast<uint32_t>(r));
    dgetkey(t, k, t->keybuf + DRECNOLEN);
    int32_t x = dxlocate(t, t->keybuf, DX_AT_OR_AFTER);
    if (x == r && !dentrymatch(t, dxpent(t, t->posbuf, t->posslot))) {
        dxbadpage = t->pospage;
        return DX_DAMAGED;
    }
    return x;
}

}  // namespace

int32_t dsetpos(int32_t r, int k, DTAB* t) {
    if (!dcheck(t, DCHK_READ)) return -1;
    if (r == 0) r = t->currec;
    if (r < 1 || r > dnrec(t)) {
        dseterr(DOP_DSETPOS, DERR_NOSLOT, nullptr, 0);
        return -1;
    }
    if (k < 0 || k > t->maxkey) {
        dseterr(DOP_DSETPOS, DERR_BADKEY, nullptr, 0);
        return -1;
    }
    // Key 0 of a table that is not indexed cannot be selected, and a table
    // without index has no key to select; dsetpos goes on without, and the
    // refusal is not left pending behind a call that succeeds.
    if (dseti(k, t) < 0) derror();
    int32_t saved = t->currec;  // the searches below move it
    if (!drdslot(t, r)) return -1;
    if (t->recbuf[0] != DST_ACTIVE) {
        dseterr(DOP_DSETPOS, DERR_INACTIVE, nullptr, r);
        return -1;
    }
    int32_t x = r;
    if (t->org == ORG_HASH)
        x = dsphashed(t, r, k);
    else if (t->org == ORG_INDEX)
        x = dspindexed(t, r, k);
    if (x != r) {
        t->currec = saved;
        dxwalkerr(t, DOP_DSETPOS, x, DERR_NOTFOUND);
        return -1;
    }
    t->currec = r;
    t->curvalid = 1;
    return r;
}
