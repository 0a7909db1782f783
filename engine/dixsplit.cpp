// dixsplit: making room in a full B-tree page during an insertion, either by
// passing one entry to a neighbour through the parent (dxrotate) or by
// splitting the page in two (dxsplit). Pages are images of 512 bytes on the
// stack; entries move one at a time with movb.
//
// The pending item is an entry v (a DPAGE buffer) with its right child r.
#include "engine/internal.h"

namespace {

// The left neighbour s takes the separator e[f-1] of parent pb with q's first
// child; q loses its first entry and child, and v goes in at its place (q
// still holds maxent entries). Only entries 0..maxent-1 of q are touched.
void toleft(DTAB* t, uint8_t* pb, int f, uint8_t* qb, int i, uint8_t* sb,
            const uint8_t* v, int32_t r) {
    dxputent(t, sb, dxpent(t, pb, f - 1), dxpchild(qb, 0), dxpcount(sb));
    if (i == 0) {
        movb(dxpent(t, pb, f - 1), v, t->entlen);
        dxpsetchild(qb, 0, r);
        return;
    }
    dxpcopyent(t, pb, f - 1, qb, 0);
    for (int j = 0; j <= i - 2; ++j) dxpcopyent(t, qb, j, qb, j + 1);
    for (int j = 0; j <= i - 1; ++j) dxpsetchild(qb, j, dxpchild(qb, j + 1));
    movb(dxpent(t, qb, i - 1), v, t->entlen);
    dxpsetchild(qb, i, r);
}

// The right neighbour s takes the separator e[f] of parent pb at its front;
// either v (above every entry of q) or q's last entry goes up in its place.
void toright(DTAB* t, uint8_t* pb, int f, uint8_t* qb, int i, uint8_t* sb,
             const uint8_t* v, int32_t r) {
    const int sm = dxpcount(sb) + 1;
    dxpsetcount(sb, sm);
    for (int j = sm; j >= 1; --j) {
        dxpsetchild(sb, j, dxpchild(sb, j - 1));
        if (j >= 2) dxpcopyent(t, sb, j - 1, sb, j - 2);
    }
    dxpcopyent(t, sb, 0, pb, f);
    if (i == t->maxent) {
        dxpsetchild(sb, 0, r);
        movb(dxpent(t, pb, f), v, t->entlen);
        return;
    }
    dxpsetchild(sb, 0, dxpchild(qb, t->maxent));
    dxpcopyent(t, pb, f, qb, t->maxent - 1);
    dxpsetcount(qb, t->maxent - 1);
    dxputent(t, qb, v, r, i);
}

// Locks neighbour b and reads it into sb: 1 it has room (still locked), 0
// full (unlocked again), DXDAMAGED.
int tryneighbour(DTAB* t, const DXPATH* w, int32_t b, int32_t q, int leaf, uint8_t* sb) {
    if (!dxlkneighbour(t, w, b, q, leaf, sb)) return DXDAMAGED;
    if (dxpcount(sb) < t->maxent) return 1;
    dxunlkpage(t, b);
    return 0;
}

int damaged(int32_t p) {
    dxbadpage = p;
    return DXDAMAGED;
}

}  // namespace

// Full child q of parent page pp, whose checked images the descent holds in
// qb and pb: 1 when v found room through a neighbour of q (parent, q and
// neighbour written from the changed images), 0 when neither neighbour has
// room (nothing written, images unchanged), DXDAMAGED.
int dxrotate(DTAB* t, DXPATH* w, uint8_t* v, int32_t* r, int32_t pp, uint8_t* pb, int32_t q, uint8_t* qb) {
    uint8_t sb[DPAGE];
    if (dxpcount(qb) != t->maxent) return damaged(q);
    int i;
    dxsearch(t, v, qb, &i);
    const int m = dxpcount(pb);
    int f = 0;
    while (f <= m && dxpchild(pb, f) != q) ++f;
    if (f > m) return damaged(pp);
    const int leaf = dxpchild(qb, 0) == 0;
    int32_t used = 0;
    if (f >= 1) {
        const int32_t left = dxpchild(pb, f - 1);
        const int rc = tryneighbour(t, w, left, q, leaf, sb);
        if (rc < 0) return rc;
        if (rc == 1) {
            toleft(t, pb, f, qb, i, sb, v, *r);
            used = left;
        }
    }
    if (used == 0 && f < m) {
        const int32_t right = dxpchild(pb, f + 1);
        const int rc = tryneighbour(t, w, right, q, leaf, sb);
        if (rc < 0) return rc;
        if (rc == 1) {
            toright(t, pb, f, qb, i, sb, v, *r);
            used = right;
        }
    }
    if (used == 0) return 0;
    const bool ok = dxputpage(t, pp, pb) && dxputpage(t, q, qb) && dxputpage(t, used, sb);
    dxunlkpage(t, used);
    return ok ? 1 : DXDAMAGED;
}

// Splits full page q (its checked image in a, which becomes the lower half)
// around the pending item: q keeps the lower n entries, a new page the upper
// n, and the middle one of the 2n + 1 becomes the pending item (v, with the
// new page as r). 1, or DXDAMAGED.
int dxsplit(DTAB* t, DXPATH* w, int32_t q, uint8_t* a, uint8_t* v, int32_t* r) {
    uint8_t b[DPAGE] = {};
    uint8_t mid[DPAGE];
    if (dxpcount(a) != t->maxent) return damaged(q);
    int i;
    dxsearch(t, v, a, &i);
    const int32_t np = dxnewpage(t);
    if (np < 0) return damaged(-1);
    if (np == q || dxonpath(w, np)) return damaged(np);
    const int n = t->maxent / 2;
    int32_t midp;
    if (i <= n) {
        if (i == n) {
            movb(mid, v, t->entlen);
            midp = *r;
        } else {
            movb(mid, dxpent(t, a, n - 1), t->entlen);
            midp = dxpchild(a, n);
            for (int j = n; j >= i + 2; --j) {
                dxpcopyent(t, a, j - 1, a, j - 2);
                dxpsetchild(a, j, dxpchild(a, j - 1));
            }
            movb(dxpent(t, a, i), v, t->entlen);
            dxpsetchild(a, i + 1, *r);
        }
        for (int j = 1; j <= n; ++j) {
            dxpcopyent(t, b, j - 1, a, n + j - 1);
            dxpsetchild(b, j, dxpchild(a, n + j));
        }
    } else {
        const int ip = i - n;
        movb(mid, dxpent(t, a, n), t->entlen);
        midp = dxpchild(a, n + 1);
        for (int j = 1; j <= ip - 1; ++j) {
            dxpcopyent(t, b, j - 1, a, n + j);
            dxpsetchild(b, j, dxpchild(a, n + j + 1));
        }
        movb(dxpent(t, b, ip - 1), v, t->entlen);
        dxpsetchild(b, ip, *r);
        for (int j = ip + 1; j <= n; ++j) {
            dxpcopyent(t, b, j - 1, a, n + j - 1);
            dxpsetchild(b, j, dxpchild(a, n + j));
        }
    }
    dxpsetcount(a, n);
    dxpsetcount(b, n);
    dxpsetchild(b, 0, midp);
    if (!dxputpage(t, q, a) || !dxputpage(t, np, b)) return DXDAMAGED;
    movb(v, mid, t->entlen);
    *r = np;
    return 1;
}
