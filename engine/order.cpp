// The order of index entries under the current key (dxcmp) and the search
// inside one B-tree page image (dxsearch). An entry is a 4-byte record
// number followed by the key's segments; entries order by the segments
// (each by its type, engine/keyorder.h) and then, when asked, by record
// number. Works on entries and page images in memory; reads no file.
#include "engine/internal.h"
#include "engine/keyorder.h"

int dxcmp(DTAB* t, const uint8_t* a, const uint8_t* b, int withrec) {
    const DSEG* s = t->curseg;
    int off = DRECNOLEN;
    int c = 0;
    for (int k = 0; s != nullptr && k < DSEGMAX && s[k].len > 0 && c == 0; ++k)
        c = dkeysegment(s[k].type, s[k].len, s[k].dim, s[k].elsize, a, b, off, t->entlen);
    if (c == 0 && withrec) c = dkeyrecno(a, b);
    return c;
}

// Binary search of entry e in a page image. *pos is the position of the
// entry when found, else the number of entries below it (the child c[*pos]
// is the subtree that can hold it). A count outside 0..maxent is clamped so
// that no entry beyond the page is read.
int dxsearch(DTAB* t, const uint8_t* e, const uint8_t* page, int* pos) {
    int m = dxpcount(page);
    if (m < 0 || !dxgeomok(t)) m = 0;
    if (m > t->maxent) m = t->maxent;
    int lo = 1;
    int hi = m;
    while (hi >= lo) {
        const int mid = (lo + hi) / 2;
        const int c = dxcmp(t, e, page + dxpentoff(t, mid - 1), 1);
        if (c <= 0) hi = mid - 1;
        if (c >= 0) lo = mid + 1;
    }
    *pos = hi;
    return lo - hi > 1 ? 1 : 0;
}
