// dixunder: refilling a B-tree page that a deletion left with n - 1 entries
// (n = maxent / 2), from its right neighbour or, for the last child, its left
// one. A neighbour with entries to spare lends about half of its surplus (the
// separator comes down, the neighbour's k-th entry goes up); otherwise the two
// pages and their separator merge into one full page and the emptied page
// goes to the free list, which may leave the parent underfull in turn.
#include "engine/internal.h"

namespace {

int damaged(int32_t p) {
    dxbadpage = p;
    return DXDAMAGED;
}

// Reads the underfull page: n - 1 entries, which with n = 1 leaves an inner
// page with no entry and its one child (a state no finished change leaves).
int readunder(DTAB* t, int32_t a, uint8_t* ab) {
    const int m = t->maxent / 2 - 1;
    if (a < 2 || !dxdrdpage(t, a, ab) || dxpcount(ab) != m) return damaged(a);
    const bool leaf = dxpchild(ab, 0) == 0;
    for (int i = 0; i <= m; ++i) {
        const int32_t c = dxpchild(ab, i);
        if (leaf ? c != 0 : c < 2) return damaged(a);
    }
    return 1;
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
        dxpsetcount(ab, 2 * n);
        dxpsetcount(u, mc - 1);
        res = mc - 1 < n ? DXUNDER : 0;
        dxdforget(b);
        ok = dxfreepage(t, b) != 0;
        if (!ok) dxbadpage = b;
    }
    dxunlkpage(t, b);
    ok = ok && dxdputpage(t, a, ab) && dxdputpage(t, p, u);
    return ok ? res : DXDAMAGED;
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
        dxpsetcount(bb, 2 * n);
        dxpsetcount(u, mc - 1);
        res = mc - 1 < n ? DXUNDER : 0;
        dxdforget(a);
        ok = dxfreepage(t, a) != 0;
        if (!ok) dxbadpage = a;
    }
    ok = ok && dxdputpage(t, b, bb);
    dxunlkpage(t, b);
    ok = ok && dxdputpage(t, p, u);
    return ok ? res : DXDAMAGED;
}

}  // namespace

// Page a = c[s] of parent page p has n - 1 entries: 0 when it is refilled,
// -3 when a merge left p with fewer than n entries, or DXDAMAGED. The parent
// and a are on the walk's path or just left it; the neighbour is locked while
// it is read and changed.
int dxunderflow(DTAB* t, DXPATH* w, int32_t p, int32_t a, int s) {
    uint8_t u[DPAGE], ab[DPAGE], bb[DPAGE];
    if (!dxdgetpage(t, p, u) || readunder(t, a, ab) != 1) return DXDAMAGED;
    const int n = t->maxent / 2;
    const int mc = dxpcount(u);
    if (s < 0 || s > mc || mc < 1 || dxpchild(u, s) != a) return damaged(p);
    const int leaf = dxpchild(ab, 0) == 0;
    const int sb = s < mc ? s + 1 : s - 1;
    const int32_t b = dxpchild(u, sb);
    if (!dxlkneighbour(t, w, b, a, leaf, bb)) return DXDAMAGED;
    if (dxpcount(bb) < n) {
        dxunlkpage(t, b);
        return damaged(b);
    }
    if (s < mc) return fromright(t, p, u, a, ab, s + 1, b, bb);
    return fromleft(t, p, u, a, ab, s, b, bb);
}
