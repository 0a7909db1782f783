// B-tree deletion: taking one entry out of the B-tree of the current key
// (dxdelete), replacing an inner entry by its predecessor (dxpred) and
// refilling a page left underfull (dxunderflow). Reads and writes the key's
// header slot and tree pages of the index file, and releases emptied pages
// to its free list.
//
// The walk goes down from the root as for an insertion, dropping every lock
// above a child that holds more than n = maxent / 2 entries (it cannot
// underflow). An entry found in a leaf is removed there; one found in an inner
// page is replaced by its predecessor, the largest entry of its left subtree
// (dxpred). A page left with n - 1 entries is refilled from a neighbour
// (dxunderflow), which may empty the parent in turn; a root left with no
// entries is released and its only child becomes the root.
//
// Result codes: 1 removed, DX_ABSENT not present (or empty tree), DX_DAMAGED
// the index is damaged or a transfer failed (dxbadpage; every page and slot
// the deletion wrote has then been put back, journal.cpp). Inside the walk: 0
// done, DX_UNDER the page just changed holds fewer than n entries.
#include "engine/internal.h"

namespace {

// Removes entry i (and child i + 1) from a leaf image.
void dropent(DTAB* t, uint8_t* a, int i) {
    const int m = dxpcount(a) - 1;
    for (int j = i + 1; j <= m; ++j) {
        dxpcopyent(t, a, j - 1, a, j);
        dxpsetchild(a, j, dxpchild(a, j + 1));
    }
    dxpsetcount(a, m);
}

// Locks child q, reads it into image a and drops every lock above it when it
// cannot underflow. The descent goes on with this image: each page of the
// path is read once.
int lockchild(DTAB* t, int32_t q, uint8_t* a) {
    dxlkpage(t, q);
    if (!dxdgetpage(t, q, a)) {
        dxunlkpage(t, q);
        return 0;
    }
    if (dxpcount(a) > t->maxent / 2) dxrelease(t);
    dxhold(q);
    return 1;
}

// The descent below page p (on top of the path, its checked image in a).
int del(DTAB* t, DXPATH* w, int32_t p, uint8_t* a, const uint8_t* v) {
    int i;
    const int found = dxsearch(t, v, a, &i);
    const int32_t q = dxpchild(a, i);
    if (found && q == 0) {
        dropent(t, a, i);
        if (!dxdputpage(t, p, a)) return DX_DAMAGED;
        return dxpcount(a) < t->maxent / 2 ? DX_UNDER : 0;
    }
    if (!found && q == 0) return DX_ABSENT;
    if (!dxpush(w, q)) return DX_DAMAGED;
    int h;
    if (found) {
        h = dxpred(t, w, p, q, i + 1);  // pages towards the predecessor stay unlocked
    } else {
        uint8_t b[DPAGE];
        h = lockchild(t, q, b) ? del(t, w, q, b, v) : DX_DAMAGED;
    }
    --w->depth;
    if (h == DX_UNDER) h = dxunderflow(t, w, p, q, i);
    return h;
}

// After the walk: a root left without entries gives way to its first child
// (0 when the tree is now empty) and goes to the free list.
int shrinkroot(DTAB* t, int32_t root) {
    uint8_t pg[DPAGE];
    if (!dxdrdpage(t, root, pg)) {
        dxbadpage = root;
        return DX_DAMAGED;
    }
    if (dxpcount(pg) != 0) return 1;
    const int32_t c0 = dxpchild(pg, 0);
    if (c0 != 0 && c0 < DXFIRSTPAGE) {
        dxbadpage = root;
        return DX_DAMAGED;
    }
    // The slot is written first: should the release fail, the page is only
    // lost, never both the root and a free page.
    if (!dxwrhead(t, c0)) {
        dxbadpage = 0;
        return DX_DAMAGED;
    }
    dxdforget(root);
    if (!dxfreepage(t, root)) {
        dxbadpage = root;
        return DX_DAMAGED;
    }
    return 1;
}

// Walks from root page root (0: an empty tree, where nothing is to remove);
// the header slot is locked, not yet held.
int delroot(DTAB* t, int32_t root, uint8_t* v) {
    if (root == 0) {
        dxunlkhead(t);
        return DX_ABSENT;
    }
    DXPATH w{};
    if (!dxpush(&w, root)) {
        dxunlkhead(t);
        return DX_DAMAGED;
    }
    dxhold(-1);
    dxlkpage(t, root);
    uint8_t a[DPAGE];
    if (!dxdgetpage(t, root, a)) {
        dxunlkpage(t, root);
        return DX_DAMAGED;
    }
    if (dxpcount(a) > t->maxent / 2) dxrelease(t);
    dxhold(root);
    const int h = del(t, &w, root, a, v);
    if (h == DX_ABSENT || h == DX_DAMAGED) return h;
    return h == DX_UNDER ? shrinkroot(t, root) : 1;
}

}  // namespace

// Replaces entry k - 1 (k from 1) of page a by the largest entry of the
// subtree rooted at page c (on top of the path); 0 or DX_UNDER for page c.
int dxpred(DTAB* t, DXPATH* w, int32_t a, int32_t c, int k) {
    uint8_t cb[DPAGE];
    if (!dxdgetpage(t, c, cb)) return DX_DAMAGED;
    const int m = dxpcount(cb);
    const int32_t q = dxpchild(cb, m);
    if (q != 0) {
        if (!dxpush(w, q)) return DX_DAMAGED;
        int h = dxpred(t, w, a, q, k);
        --w->depth;
        if (h == DX_UNDER) h = dxunderflow(t, w, c, q, m);
        return h;
    }
    uint8_t ab[DPAGE];
    if (m < 1) {
        dxbadpage = c;
        return DX_DAMAGED;
    }
    if (!dxdgetpage(t, a, ab)) return DX_DAMAGED;
    if (k < 1 || k > dxpcount(ab)) {
        dxbadpage = a;
        return DX_DAMAGED;
    }
    dxpcopyent(t, ab, k - 1, cb, m - 1);
    dxpsetcount(cb, m - 1);
    if (!dxdputpage(t, a, ab) || !dxdputpage(t, c, cb)) return DX_DAMAGED;
    return m - 1 < t->maxent / 2 ? DX_UNDER : 0;
}

int dxdelete(DTAB* t, const uint8_t* x) {
    dxdbegin(t);
    const int rc = dxchange(t, x, delroot);
    dxdend();
    return rc;
}

// ---- Refilling an underfull page -----------------------------------------------------
//
// A page that a deletion left with n - 1 entries (n = maxent / 2) is refilled
// from its right neighbour or, for the last child, its left one. A neighbour
// with entries to spare lends about half of its surplus (the separator comes
// down, the neighbour's k-th entry goes up); otherwise the two pages and
// their separator merge into one full page and the emptied page goes to the
// free list, which may leave the parent underfull in turn.

namespace {

int damaged(int32_t p) {
    dxbadpage = p;
    return DX_DAMAGED;
}

// Reads the underfull page: n - 1 entries, which with n = 1 leaves an inner
// page with no entry and its one child (a state no finished change leaves).
int readunder(DTAB* t, int32_t a, uint8_t* ab) {
    const int m = t->maxent / 2 - 1;
    if (a < DXFIRSTPAGE || !dxdrdpage(t, a, ab) || dxpcount(ab) != m) return damaged(a);
    const bool leaf = dxpchild(ab, 0) == 0;
    for (int i = 0; i <= m; ++i) {
        const int32_t c = dxpchild(ab, i);
        if (leaf ? c != 0 : c < DXFIRSTPAGE) return damaged(a);
    }
    return 1;
}

// The end of a merge into page image mg: mg full, the parent u (mc entries)
// one entry shorter, the emptied page gone released. DX_UNDER when u is left
// with fewer than n entries, else 0; *ok false (dxbadpage gone) when the
// release failed.
int merged(DTAB* t, uint8_t* mg, uint8_t* u, int mc, int32_t gone, bool* ok) {
    const int n = t->maxent / 2;
    dxpsetcount(mg, 2 * n);
    dxpsetcount(u, mc - 1);
    dxdforget(gone);
    *ok = dxfreepage(t, gone) != 0;
    if (!*ok) dxbadpage = gone;
    return mc - 1 < n ? DX_UNDER : 0;
}

// Parent u, underfull child a (image ab) at position s, right neighbour b.
int fromright(DTAB* t, int32_t p, uint8_t* u, int32_t a, uint8_t* ab, int s, int32_t b,
              uint8_t* bb) {
    const int n = t->maxent / 2;
    const int mc = dxpcount(u);
    int mb = dxpcount(bb);
    const int k = (mb - n + 1) / 2;
    dxpcopyent(t, ab, n - 1, u, s - 1);
    dxpsetchild(ab, n, dxpchild(bb, 0));
    int res = 0;
    bool ok;
    if (k > 0) {
        for (int j = 1; j <= k - 1; ++j) {
            dxpcopyent(t, ab, n + j - 1, bb, j - 1);
            dxpsetchild(ab, n + j, dxpchild(bb, j));
        }
        dxpcopyent(t, u, s - 1, bb, k - 1);
        dxpsetchild(bb, 0, dxpchild(bb, k));
        mb -= k;
        for (int j = 1; j <= mb; ++j) {
            dxpcopyent(t, bb, j - 1, bb, j + k - 1);
            dxpsetchild(bb, j, dxpchild(bb, j + k));
        }
        dxpsetcount(bb, mb);
        dxpsetcount(ab, n - 1 + k);
        ok = dxdputpage(t, b, bb);
    } else {
        for (int j = 1; j <= n; ++j) {
            dxpcopyent(t, ab, n + j - 1, bb, j - 1);
            dxpsetchild(ab, n + j, dxpchild(bb, j));
        }
        for (int j = s; j <= mc - 1; ++j) {
            dxpcopyent(t, u, j - 1, u, j);
            dxpsetchild(u, j, dxpchild(u, j + 1));
        }
        res = merged(t, ab, u, mc, b, &ok);
    }
    dxunlkpage(t, b);
    ok = ok && dxdputpage(t, a, ab) && dxdputpage(t, p, u);
    return ok ? res : DX_DAMAGED;
}

// Parent u, underfull last child a (image ab) at position s, left neighbour b.
int fromleft(DTAB* t, int32_t p, uint8_t* u, int32_t a, uint8_t* ab, int s, int32_t b,
             uint8_t* bb) {
    const int n = t->maxent / 2;
    const int mc = dxpcount(u);
    int mb = dxpcount(bb) + 1;
    const int k = (mb - n) / 2;
    int res = 0;
    bool ok;
    if (k > 0) {
        for (int j = n - 1; j >= 1; --j) {
            dxpcopyent(t, ab, j + k - 1, ab, j - 1);
            dxpsetchild(ab, j + k, dxpchild(ab, j));
        }
        dxpcopyent(t, ab, k - 1, u, s - 1);
        dxpsetchild(ab, k, dxpchild(ab, 0));
        mb -= k;
        for (int j = k - 1; j >= 1; --j) {
            dxpcopyent(t, ab, j - 1, bb, j + mb - 1);
            dxpsetchild(ab, j, dxpchild(bb, j + mb));
        }
        dxpsetchild(ab, 0, dxpchild(bb, mb));
        dxpcopyent(t, u, s - 1, bb, mb - 1);
        dxpsetchild(u, s, a);
        dxpsetcount(bb, mb - 1);
        dxpsetcount(ab, n - 1 + k);
        ok = dxdputpage(t, a, ab);
    } else {
        dxpcopyent(t, bb, mb - 1, u, s - 1);
        dxpsetchild(bb, mb, dxpchild(ab, 0));
        for (int j = 1; j <= n - 1; ++j) {
            dxpcopyent(t, bb, j + mb - 1, ab, j - 1);
            dxpsetchild(bb, j + mb, dxpchild(ab, j));
        }
        res = merged(t, bb, u, mc, a, &ok);
    }
    ok = ok && dxdputpage(t, b, bb);
    dxunlkpage(t, b);
    ok = ok && dxdputpage(t, p, u);
    return ok ? res : DX_DAMAGED;
}

}  // namespace

// Page a = c[s] of parent page p has n - 1 entries: 0 when it is refilled,
// DX_UNDER when a merge left p with fewer than n entries, or DX_DAMAGED. The parent
// and a are on the walk's path or just left it; the neighbour is locked while
// it is read and changed.
int dxunderflow(DTAB* t, DXPATH* w, int32_t p, int32_t a, int s) {
    uint8_t u[DPAGE], ab[DPAGE], bb[DPAGE];
    if (!dxdgetpage(t, p, u) || readunder(t, a, ab) != 1) return DX_DAMAGED;
    const int n = t->maxent / 2;
    const int mc = dxpcount(u);
    if (s < 0 || s > mc || mc < 1 || dxpchild(u, s) != a) return damaged(p);
    const int leaf = dxpchild(ab, 0) == 0;
    const int sb = s < mc ? s + 1 : s - 1;
    const int32_t b = dxpchild(u, sb);
    if (!dxlkneighbour(t, w, b, a, leaf, bb)) return DX_DAMAGED;
    if (dxpcount(bb) < n) {
        dxunlkpage(t, b);
        return damaged(b);
    }
    if (s < mc) return fromright(t, p, u, a, ab, s + 1, b, bb);
    return fromleft(t, p, u, a, ab, s, b, bb);
}
