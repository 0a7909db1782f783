// dxselect: makes key k the current key of a table and fixes the geometry of
// its index entries and pages.
//
//   entlen = 4 (record number) + dkeylen, the lengths of the key's segments
//            up to the first of length 0 or below, or all eight;
//   maxent = 506 / (entlen + 4), rounded down to an even number: a page is a
//            2-byte count and maxent + 1 child numbers of 4 bytes, plus the
//            entries, in 512 bytes.
// A key with entlen above 249 gets maxent 0 and cannot be a B-tree; dopen
// refuses such a key on every table that keeps it in the index file.
#include "engine/internal.h"

int dkeylen(const DTAB* t, int k) {
    const DSEG* seg = t->keysegs[k];
    int n = 0;
    for (int s = 0; s < DSEGMAX && seg[s].len > 0; ++s) n += seg[s].len;
    return n;
}

// The caller (dseti, dopen) has checked k. A k outside the table's keys
// changes nothing and gives -1.
int dxselect(DTAB* t, int k) {
    if (t->keysegs == nullptr || k < 0 || k > t->maxkey) return -1;
    t->curkey = static_cast<int16_t>(k);
    t->curseg = t->keysegs[k];
    const int len = 4 + dkeylen(t, k);
    t->entlen = static_cast<int16_t>(len);
    t->maxent = static_cast<int16_t>(506 / (len + 4) / 2 * 2);
    return len;
}
