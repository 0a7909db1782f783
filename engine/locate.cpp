// Record search by key, for all three organisations: dloc finds a record
// whose key k equals the key in the record buffer, reading the data file's
// slots (and, for a B-tree key, the index file through the descents), in
// whichever way the table keeps that key:
//
//   key 0 of a hashed table    from the home slot along the probe sequence
//                              (linear or quadratic), up to probelimit steps;
//   key 0 of a sequential one  a scan of the data file from record 1;
//   any B-tree key             the first index entry at or after the key,
//                              then the following entries.
//
// dlfirst gives the first candidate record, dlnext the next one; dloc reads
// the candidates' slots until one holds the key byte for byte, a slot was
// never written, a slot cannot be read (the end of the data file), or the
// probe limit is reached. Every search therefore ends: a probe sequence by its
// limit, a scan at the end of the file, a B-tree walk at its last entry.
#include "engine/internal.h"

// ---- Hash of key 0 ------------------------------------------------------------------
//
// dhash gives the hash of a hashed table's key 0, from which its home slot is
// formed as (dhash mod nslots) + 1.
//
// Only the low seven bits of each key byte count. Selector 0 shifts the sum
// left by one bit per byte; selector 2 rotates it left by five bits and mixes
// the byte in with exclusive or; any other selector hashes everything to 0.
// The arithmetic is on 32 unsigned bits, so long keys wrap without overflow.
namespace {

uint32_t rotl5(uint32_t h) { return (h << 5) | (h >> 27); }

}  // namespace

// The result is the absolute value of the 32-bit sum. The one sum that has
// no positive absolute value, -2^31, hashes to 0 (home slot 1): that is the
// slot the value would name when nslots divides 2^31, and it keeps every
// result a valid slot index for any nslots.
int32_t dhash(int sel, const uint8_t* bytes, int n) {
    uint32_t h = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t c = bytes[i] & 0x7Fu;
        if (sel == DHASH_SHIFT)
            h = h * 2u + c;
        else if (sel == DHASH_ROTATE)
            h = rotl5(h) ^ c;
    }
    auto v = static_cast<int32_t>(h);
    if (v == INT32_MIN) return 0;
    return v < 0 ? -v : v;
}

// ---- Search -------------------------------------------------------------------------

// The first deleted slot met by the last dloc search, -1 when none. Written
// only by dloc; read by dhashslot to place a new hashed record. Process-wide.
int32_t dlfreeslot = -1;

namespace {

bool dlhashed(const DTAB* t, int k) { return k == 0 && t->org == ORG_HASH; }
bool dlscanned(const DTAB* t, int k) { return k == 0 && t->org != ORG_HASH && t->org != ORG_INDEX; }

// 1 when key k of the record in recbuf equals the first len bytes of key,
// compared byte for byte (not by the B-tree order: a value padded with NULs
// and one padded with blanks differ here).
bool dlkeyeq(const DTAB* t, int k, const uint8_t* key, int len) {
    const DSEG* seg = t->keysegs[k];
    int pos = 0;
    for (int s = 0; s < DSEGMAX && seg[s].len > 0 && pos < len; ++s) {
        int n = seg[s].len < len - pos ? seg[s].len : len - pos;
        int off = t->hdrlen + seg[s].off;
        if (off < 0 || off + n > t->reclen) return false;
        for (int i = 0; i < n; ++i)
            if (t->recbuf[off + i] != key[pos + i]) return false;
        pos += n;
    }
    return pos == len;
}

// (a mod n) + 1 for any a and n above 0: a slot number from 1 to n.
int32_t dlslot(int64_t a, int32_t n) {
    int64_t m = a % n;
    if (m < 0) m += n;
    return static_cast<int32_t>(m + 1);
}

bool dlprobeend(const DTAB* t) { return t->probelimit > 0 && t->probecnt >= t->probelimit; }

}  // namespace

// key holds key k's bytes. For a B-tree key the search entry is built in
// keybuf (record number 0, then the key), so key may already lie behind its
// record number there.
int32_t dlfirst(DTAB* t, const uint8_t* key, int k) {
    if (k < 0 || k > t->maxkey) return t->currec = -1;
    t->probecnt = 0;
    t->probestep = 1;
    if (dlhashed(t, k)) {
        // A hashed table without slots has no home slot.
        t->currec = t->nrec > 0 ? dlslot(dhash(t->hashfn, key, dkeylen(t, 0)), t->nrec) : -1;
    } else if (dlscanned(t, k)) {
        t->currec = 1;
    } else {
        if (t->curkey != k || t->curseg == nullptr) dxselect(t, k);
        int n = dkeylen(t, k);
        uint8_t* e = t->keybuf;
        if (key != e + DRECNOLEN) movb(e + DRECNOLEN, key, n);
        put32(e, 0);
        t->currec = dxlocate(t, e, DX_AT_OR_AFTER);
    }
    return t->currec;
}

int32_t dlnext(DTAB* t, int k) {
    if (k < 0 || k > t->maxkey) return t->currec = -1;
    if (dlhashed(t, k)) {
        if (t->nrec <= 0) return t->currec = -1;
        if (t->probe == DPROBE_QUADRATIC) {
            t->currec = dlslot(static_cast<int64_t>(t->currec) + t->probestep - 1, t->nrec);
            t->probestep += 2;
        } else {
            t->currec = dlslot(t->currec, t->nrec);
        }
        ++t->probecnt;
    } else if (dlscanned(t, k)) {
        t->currec = t->currec < INT32_MAX ? t->currec + 1 : -1;
    } else {
        t->currec = dxstep(t, DX_NEXT);
    }
    return t->currec;
}

// which: DL_FIRST or DL_NEXT. Returns the record number, -1 when
// no record has the key (with 1012 under 14 when the probe limit ended the
// search), or DX_DAMAGED when the B-tree walk met a damaged index.
int32_t dloc(DTAB* t, int k, int which) {
    if (k < 0 || k > t->maxkey) return -1;
    uint8_t* key = t->keybuf + DRECNOLEN;
    int len = dgetkey(t, k, key);
    int32_t r = which == DL_FIRST ? dlfirst(t, key, k) : dlnext(t, k);
    dlfreeslot = -1;
    derror();  // an error left pending by the caller must not linger

    // A B-tree key's candidates come from index entries, and each record
    // reached is held to its entry (dfetch): a record that is not there,
    // not active or of another key means a damaged index.
    const bool btree = !dlhashed(t, k) && !dlscanned(t, k);
    bool found = false;
    for (;;) {
        if (r <= 0) break;
        if (btree) {
            int32_t got = dfetch(t, r);
            if (got == DX_DAMAGED) return DX_DAMAGED;
            if (got == 0) break;
        } else if (!drdslot(t, r)) {
            break;
        }
        uint8_t st = t->recbuf[0];
        if (st == DST_EMPTY) break;
        if (st == DST_DELETED) {
            if (dlfreeslot == -1) dlfreeslot = r;
        } else if (dlkeyeq(t, k, key, len)) {
            found = true;
            break;
        } else if (t->org == ORG_INDEX) {
            break;
        }
        if (dlprobeend(t)) break;
        r = dlnext(t, k);
    }
    if (dlprobeend(t)) {
        dseterr(DOP_DLOC, DERR_PROBELIMIT, nullptr, 0);
        return -1;
    }
    if (r == DX_DAMAGED) return DX_DAMAGED;
    return found ? r : -1;
}
