// B-tree insertion: putting one entry into the B-tree of the current key
// (dxinsert), with the page changes it needs: an entry into a page image
// (dxputent), passing an entry to a neighbour (dxrotate) and splitting a full
// page (dxsplit). Reads and writes the key's header slot and tree pages of
// the index file, and allocates pages from its free list.
//
// The walk goes from the root (header slot curkey) down to a leaf, locking
// each child before it moves to it and dropping every lock above a child that
// has room (it cannot split, so nothing above it changes). The entry goes into
// the leaf; a full page first tries to pass one entry to a neighbour through
// the parent (dxrotate) and otherwise splits (dxsplit), sending its middle
// entry up. A split of the root grows the tree by one level.
//
// Result codes: 1 inserted, DX_DUPLICATE the identical entry (key and record
// number) is present, DX_DAMAGED the index is damaged or a transfer failed
// (dxbadpage); then every page and slot the insertion wrote has been put back
// (journal.cpp).
#include "engine/internal.h"

// Inserts v with right child r at position i of a page image; 0 when the page
// is full (then unchanged). Entries from i up and children from i + 1 up move
// one place up, one entry at a time.
int dxputent(DTAB* t, uint8_t* pg, const uint8_t* v, int32_t r, int i) {
    const int m = dxpcount(pg);
    if (m >= t->maxent || i < 0 || i > m) return 0;
    const int nm = m + 1;
    dxpsetcount(pg, nm);
    for (int j = nm; j >= i + 2; --j) {
        dxpcopyent(t, pg, j - 1, pg, j - 2);
        dxpsetchild(pg, j, dxpchild(pg, j - 1));
    }
    movb(dxpent(t, pg, i), v, t->entlen);
    dxpsetchild(pg, i + 1, r);
    return 1;
}

namespace {

// Locks child q, reads it into image a and releases every lock above it when
// it has room; q is then held. 0 when q is damaged. The image read here is the
// one the descent goes on with: each page of the path is read once.
int lockchild(DTAB* t, int32_t q, uint8_t* a) {
    dxlkpage(t, q);
    if (!dxgetpage(t, q, a)) {
        dxunlkpage(t, q);
        return 0;
    }
    if (dxpcount(a) < t->maxent) dxrelease(t);
    dxhold(q);
    return 1;
}

// Writes a page with the pending item into page image a at position i: 1, or
// 0 when a is full (not written; the caller must make room above).
int putinto(DTAB* t, int32_t p, uint8_t* a, const uint8_t* v, int32_t r, int i) {
    if (!dxputent(t, a, v, r, i)) return 0;
    return dxputpage(t, p, a) ? 1 : DX_DAMAGED;
}

// The descent below page p (on top of the path, its checked image in a).
// Returns 1 done, -1 a duplicate, 0 page p is full and the pending item
// (v, r) must go into it.
int ins(DTAB* t, DXPATH* w, int32_t p, uint8_t* a, uint8_t* v, int32_t* r) {
    int i;
    if (dxsearch(t, v, a, &i)) return DX_DUPLICATE;
    const int32_t q = dxpchild(a, i);
    if (q == 0) return putinto(t, p, a, v, 0, i);
    if (!dxpush(w, q)) return DX_DAMAGED;
    uint8_t b[DPAGE];
    int rc = lockchild(t, q, b) ? ins(t, w, q, b, v, r) : DX_DAMAGED;
    --w->depth;
    if (rc != 0) return rc;
    rc = dxrotate(t, w, v, r, p, a, q, b);
    if (rc != 0) return rc;
    rc = dxsplit(t, w, q, b, v, r);
    if (rc != 1) return rc;
    return putinto(t, p, a, v, *r, i);
}

// A new root holding v with children c0 and c1 (0, 0 for the first page of
// an empty tree), named in the header slot.
int newroot(DTAB* t, const uint8_t* v, int32_t c0, int32_t c1) {
    const int32_t n = dxnewpage(t);
    if (n < 0) {
        dxbadpage = -1;
        return DX_DAMAGED;
    }
    uint8_t pg[DPAGE] = {};
    dxpsetcount(pg, 1);
    movb(dxpent(t, pg, 0), v, t->entlen);
    dxpsetchild(pg, 0, c0);
    dxpsetchild(pg, 1, c1);
    if (!dxputpage(t, n, pg)) return DX_DAMAGED;
    if (!dxwrhead(t, n)) {
        dxbadpage = 0;
        return DX_DAMAGED;
    }
    return 1;
}

// Walks from root page root (0: an empty tree gets its first page); the
// header slot is locked, not yet held.
int insroot(DTAB* t, int32_t root, uint8_t* v) {
    if (root == 0) {
        const int rc = newroot(t, v, 0, 0);
        dxunlkhead(t);
        return rc;
    }
    DXPATH w{};
    if (!dxpush(&w, root)) {
        dxunlkhead(t);
        return DX_DAMAGED;
    }
    dxlkpage(t, root);
    dxhold(-1);
    uint8_t a[DPAGE];
    if (!dxgetpage(t, root, a)) {
        dxunlkpage(t, root);
        return DX_DAMAGED;
    }
    if (dxpcount(a) < t->maxent) dxrelease(t);
    dxhold(root);
    int32_t r = 0;
    int rc = ins(t, &w, root, a, v, &r);
    if (rc != 0) return rc;
    // The root itself is full and must take the pending item.
    --w.depth;
    rc = dxsplit(t, &w, root, a, v, &r);
    if (rc != 1) return rc;
    return newroot(t, v, root, r);
}

}  // namespace

int dxinsert(DTAB* t, const uint8_t* x) { return dxchange(t, x, insroot); }

// ---- Making room in a full page ----------------------------------------------------
//
// Either one entry passes to a neighbour through the parent (dxrotate) or the
// page splits in two (dxsplit). Pages are images of 512 bytes on the stack;
// entries move one at a time with movb.
//
// The pending item is an entry v (a DPAGE buffer) with its right child r.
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
// full (unlocked again), DX_DAMAGED.
int tryneighbour(DTAB* t, const DXPATH* w, int32_t b, int32_t q, int leaf, uint8_t* sb) {
    if (!dxlkneighbour(t, w, b, q, leaf, sb)) return DX_DAMAGED;
    if (dxpcount(sb) < t->maxent) return 1;
    dxunlkpage(t, b);
    return 0;
}

int damaged(int32_t p) {
    dxbadpage = p;
    return DX_DAMAGED;
}

}  // namespace

// Full child q of parent page pp, whose checked images the descent holds in
// qb and pb: 1 when v found room through a neighbour of q (parent, q and
// neighbour written from the changed images), 0 when neither neighbour has
// room (nothing written, images unchanged), DX_DAMAGED.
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
    return ok ? 1 : DX_DAMAGED;
}

// Splits full page q (its checked image in a, which becomes the lower half)
// around the pending item: q keeps the lower n entries, a new page the upper
// n, and the middle one of the 2n + 1 becomes the pending item (v, with the
// new page as r). 1, or DX_DAMAGED.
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
    if (!dxputpage(t, q, a) || !dxputpage(t, np, b)) return DX_DAMAGED;
    movb(v, mid, t->entlen);
    *r = np;
    return 1;
}
