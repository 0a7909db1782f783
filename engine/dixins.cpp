// dixins: inserting one entry into the B-tree of the current key.
//
// The walk goes from the root (header slot curkey) down to a leaf, locking
// each child before it moves to it and dropping every lock above a child that
// has room (it cannot split, so nothing above it changes). The entry goes into
// the leaf; a full page first tries to pass one entry to a neighbour through
// the parent (dxrotate) and otherwise splits (dxsplit), sending its middle
// entry up. A split of the root grows the tree by one level.
//
// Result codes: 1 inserted, -1 the identical entry (key and record number) is
// present, DXDAMAGED the index is damaged or a transfer failed (dxbadpage);
// then every page and slot the insertion wrote has been put back (dixjrnl).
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
    return dxputpage(t, p, a) ? 1 : DXDAMAGED;
}

// The descent below page p (on top of the path, its checked image in a).
// Returns 1 done, -1 a duplicate, 0 page p is full and the pending item
// (v, r) must go into it.
int ins(DTAB* t, DXPATH* w, int32_t p, uint8_t* a, uint8_t* v, int32_t* r) {
    int i;
    if (dxsearch(t, v, a, &i)) return -1;
    const int32_t q = dxpchild(a, i);
    if (q == 0) return putinto(t, p, a, v, 0, i);
    if (!dxpush(w, q)) return DXDAMAGED;
    uint8_t b[DPAGE];
    int rc = lockchild(t, q, b) ? ins(t, w, q, b, v, r) : DXDAMAGED;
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
        return DXDAMAGED;
    }
    uint8_t pg[DPAGE] = {};
    dxpsetcount(pg, 1);
    movb(dxpent(t, pg, 0), v, t->entlen);
    dxpsetchild(pg, 0, c0);
    dxpsetchild(pg, 1, c1);
    if (!dxputpage(t, n, pg)) return DXDAMAGED;
    if (!dxwrhead(t, n)) {
        dxbadpage = 0;
        return DXDAMAGED;
    }
    return 1;
}

// Walks from root page root; the header slot is locked, not yet held.
int insroot(DTAB* t, int32_t root, uint8_t* v) {
    DXPATH w{};
    if (!dxpush(&w, root)) {
        dxunlkhead(t);
        return DXDAMAGED;
    }
    dxlkpage(t, root);
    dxhold(-1);
    uint8_t a[DPAGE];
    if (!dxgetpage(t, root, a)) {
        dxunlkpage(t, root);
        return DXDAMAGED;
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

int dxinsert(DTAB* t, const uint8_t* x) {
    if (!dxgeomok(t) || t->curkey < 0 || t->curkey >= DKEYLIMIT) {
        dxbadpage = 0;
        return DXDAMAGED;
    }
    uint8_t v[DPAGE];  // the pending entry
    movb(v, x, t->entlen);
    dxjbegin(t);
    dxlkhead(t);
    int32_t root;
    int rc;
    if (!dxrdslot(t, &root)) {
        dxunlkhead(t);
        dxbadpage = 0;
        rc = DXDAMAGED;
    } else if (root == 0) {
        rc = newroot(t, v, 0, 0);
        dxunlkhead(t);
    } else {
        rc = insroot(t, root, v);
    }
    // A change that did not finish gives back what it wrote, while the
    // locks it still holds keep others away from those pages.
    if (rc != 1) dxjundo(t);
    dxjend();
    dxrelease(t);
    return rc;
}
