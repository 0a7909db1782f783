// The B-tree descents and steps behind the index finds, which read the
// current key's header slot and pages of the index file:
//
//   dxlocate  descends the current key's tree to the first entry at or after
//             an entry (mode 1) or the last entry before it (mode 3);
//   dxend     puts the index position behind the last entry;
//   dxstep    moves the index position to the next or previous entry.
//
// The index position is pospage, posslot and posbuf, a copy of the page as it
// was when the position was taken. A step first re-reads that page: when it
// still holds the current entry (or holds it elsewhere) and is a leaf, the
// step stays inside it; otherwise the walk goes down again from the root, so
// it survives changes made to the tree since the position was taken.
//
// Pages come from disk and are not trusted: every page is checked before use
// (count within 0..maxent, children all 0 or all plausible page numbers), a
// descent keeps its path so that a page met twice or a path deeper than any
// valid tree stops it, and an entry always names a record from 1 up. Each
// page of a descent must hold entries between the separators above it, and
// a walk must move strictly forward (or backward) in key order; a page or a
// step that does not means the tree is out of order. All such faults return
// DX_DAMAGED with dxbadpage naming the page, and the find reports error 1037.
#include <cstring>

#include "engine/internal.h"

namespace {

// The position after a damaged descent of dxend: no page, no entry. pospage
// -1 tells dfindli that the tree could not be walked (0 means empty).
void dxnopos(DTAB* t, int32_t page) {
    dxbadpage = page;
    t->pospage = -1;
    t->posslot = -1;
}

// The record number of entry s of page image pg (page number p), or
// DX_DAMAGED when the entry names no record.
int32_t dxrecof(DTAB* t, const uint8_t* pg, int32_t p, int s) {
    int32_t rec = get32(dxpent(t, pg, s));
    if (rec <= 0) {
        dxbadpage = p;
        return DX_DAMAGED;
    }
    return rec;
}

// Moves the position onto entry s of page image pg (page number p) and
// returns its record number, or DX_DAMAGED when the entry names no record.
int32_t dxtake(DTAB* t, const uint8_t* pg, int32_t p, int s) {
    const int32_t rec = dxrecof(t, pg, p, s);
    if (rec == DX_DAMAGED) return rec;
    std::memcpy(t->posbuf, pg, DPAGE);
    t->pospage = p;
    t->posslot = static_cast<int16_t>(s);
    return rec;
}

// Whether entries a and b are the same entry: the same bytes (what a page
// that did not change gives), or equal by the full comparison.
bool dxsameentry(DTAB* t, const uint8_t* a, const uint8_t* b) {
    return std::memcmp(a, b, static_cast<std::size_t>(t->entlen)) == 0 || dxcmp(t, a, b, 1) == 0;
}

// 1 when entry a lies beyond entry b in the direction of the walk.
bool dxbeyond(DTAB* t, const uint8_t* a, const uint8_t* b, int dir) {
    int c = dxcmp(t, a, b, 1);
    return dir == DX_NEXT ? c > 0 : c < 0;
}

// Page p of a descent into image a: read and checked, or, when it is the page
// whose image the calling step has just read (known, page kp), taken from
// there, so that no page is read twice in one operation.
bool dxdescpage(DTAB* t, int32_t p, uint8_t* a, int32_t kp, const uint8_t* known) {
    if (known == nullptr || p != kp) return dxgetpage(t, p, a) != 0;
    std::memcpy(a, known, DPAGE);
    if (dxpageok(t, a)) return true;
    dxbadpage = p;
    return false;
}

// The entries a page reached by a descent may hold: those strictly between
// the separators of its ancestors around the path taken (none on a side
// that has no separator yet). A page whose first or last entry lies outside
// them is out of order with the tree above it: entries there would be
// stepped over by a walk without any step going backwards.
struct DXBOUNDS {
    uint8_t lo[DPAGE], hi[DPAGE];
    bool haslo = false, hashi = false;
};

bool dxinbounds(DTAB* t, const DXBOUNDS& b, const uint8_t* pg) {
    int m = dxpcount(pg);
    if (m == 0) return true;
    if (b.haslo && dxcmp(t, dxpent(t, pg, 0), b.lo, 1) <= 0) return false;
    if (b.hashi && dxcmp(t, dxpent(t, pg, m - 1), b.hi, 1) >= 0) return false;
    return true;
}

// The bounds of child i of page image pg.
void dxnarrow(const DTAB* t, DXBOUNDS& b, const uint8_t* pg, int i) {
    const std::size_t n = static_cast<std::size_t>(t->entlen);
    if (i > 0) {
        std::memcpy(b.lo, dxpent(t, pg, i - 1), n);
        b.haslo = true;
    }
    if (i < dxpcount(pg)) {
        std::memcpy(b.hi, dxpent(t, pg, i), n);
        b.hashi = true;
    }
}

// dxlocate, with the image of page kp already read by the caller (or none).
int32_t dxdescend(DTAB* t, const uint8_t* e, int mode, int32_t kp, const uint8_t* known) {
    if (!dxgeomok(t)) return -1;
    dxlkhead(t);
    int32_t root = 0;
    if (!dxrdslot(t, &root)) {
        dxunlkhead(t);
        dxbadpage = 0;
        return DX_DAMAGED;
    }
    if (root == 0) {
        dxunlkhead(t);
        return -1;
    }
    DXPATH w{};
    if (!dxpush(&w, root)) {
        dxunlkhead(t);
        return DX_DAMAGED;
    }
    dxlkpage(t, root);
    dxunlkhead(t);

    // Two page images in turn: the one that holds the candidate so far is
    // kept while the next level is read into the other, and the position
    // takes the last candidate once, at the end.
    uint8_t img[2][DPAGE];
    int cur = 0, cand = -1, candslot = 0;
    int32_t candpage = 0;
    DXBOUNDS b;
    int32_t result = -1;
    int32_t p = root;
    for (;;) {
        uint8_t* a = img[cur];
        if (!dxdescpage(t, p, a, kp, known)) {
            result = DX_DAMAGED;
            break;
        }
        if (!dxinbounds(t, b, a)) {
            dxbadpage = p;
            result = DX_DAMAGED;
            break;
        }
        int i = 0;
        int found = dxsearch(t, e, a, &i);
        int j = mode == DX_AT_OR_AFTER ? i : i - 1;
        if (j >= 0 && j < dxpcount(a)) {
            // A candidate found deeper replaces one found nearer the root.
            result = dxrecof(t, a, p, j);
            if (result == DX_DAMAGED) break;
            cand = cur;
            candpage = p;
            candslot = j;
        }
        if (mode == DX_AT_OR_AFTER && found) break;
        int32_t q = dxpchild(a, i);
        if (q == 0) break;
        if (!dxpush(&w, q)) {
            result = DX_DAMAGED;
            break;
        }
        dxnarrow(t, b, a, i);
        dxlkpage(t, q);
        dxunlkpage(t, p);
        p = q;
        if (cand == cur) cur = 1 - cur;
    }
    dxunlkpage(t, p);
    if (result > 0) {
        std::memcpy(t->posbuf, img[cand], DPAGE);
        t->pospage = candpage;
        t->posslot = static_cast<int16_t>(candslot);
    }
    return result;
}

}  // namespace

int32_t dxlocate(DTAB* t, const uint8_t* e, int mode) { return dxdescend(t, e, mode, 0, nullptr); }

void dxend(DTAB* t) {
    uint8_t a[DPAGE] = {};
    if (!dxgeomok(t)) {
        std::memcpy(t->posbuf, a, DPAGE);
        t->pospage = 0;
        t->posslot = -1;
        return;
    }
    dxlkhead(t);
    int32_t root = 0;
    if (!dxrdslot(t, &root)) {
        dxunlkhead(t);
        dxnopos(t, 0);
        return;
    }
    DXPATH w{};
    if (root != 0) {
        if (!dxpush(&w, root)) {
            dxunlkhead(t);
            dxnopos(t, dxbadpage);
            return;
        }
        dxlkpage(t, root);
    }
    dxunlkhead(t);

    DXBOUNDS b;
    int32_t p = root;
    while (p != 0) {
        if (!dxgetpage(t, p, a) || !dxinbounds(t, b, a)) {
            dxunlkpage(t, p);
            dxnopos(t, p);
            return;
        }
        int32_t q = dxpchild(a, dxpcount(a));
        if (q == 0) break;
        if (!dxpush(&w, q)) {
            dxunlkpage(t, p);
            dxnopos(t, dxbadpage);
            return;
        }
        dxnarrow(t, b, a, dxpcount(a));
        dxlkpage(t, q);
        dxunlkpage(t, p);
        p = q;
    }
    if (p != 0) dxunlkpage(t, p);
    std::memcpy(t->posbuf, a, DPAGE);
    t->pospage = p;
    t->posslot = -1;
}

namespace {

// The position must describe an entry of a page of the current key's shape:
// posslot -1 (behind the last entry) or an entry of posbuf. A position taken
// under another key with larger pages is not one.
bool dxposok(const DTAB* t) {
    if (t->posslot == -1) return true;
    int m = dxpcount(t->posbuf);
    return m >= 0 && m <= t->maxent && t->posslot >= 0 && t->posslot < m;
}

// Steps inside page image f (page p) from the entry at ref (or from behind
// its last entry when ref is null) to entry s, when f is a leaf that has it.
// Returns the record number, -1 when the step cannot be made inside f, or
// DX_DAMAGED when the entry reached is not beyond ref.
int32_t dxleafstep(DTAB* t, const uint8_t* f, int32_t p, int s, const uint8_t* ref, int dir) {
    if (dxpchild(f, 0) != 0 || s < 0 || s >= dxpcount(f)) return -1;
    if (ref != nullptr && !dxbeyond(t, dxpent(t, f, s), ref, dir)) {
        dxbadpage = p;
        return DX_DAMAGED;
    }
    return dxtake(t, f, p, s);
}

// Finds the entry beyond k from the root: for next the first entry at or
// after k with its record number one higher, for previous the last before k.
// f is the image of page fp that the step has just read; the descent takes
// that page from it rather than reading it again.
int32_t dxrefind(DTAB* t, const uint8_t* k, int dir, int32_t fp, const uint8_t* f) {
    uint8_t e[DPAGE];
    std::memcpy(e, k, static_cast<std::size_t>(t->entlen));
    if (dir == DX_NEXT) put32(e, getu32(k) + 1u);
    int32_t r = dxdescend(t, e, dir == DX_NEXT ? DX_AT_OR_AFTER : DX_BEFORE, fp, f);
    if (r > 0 && !dxbeyond(t, dxpent(t, t->posbuf, t->posslot), k, dir)) {
        dxbadpage = t->pospage;
        return DX_DAMAGED;
    }
    return r;
}

}  // namespace

int32_t dxstep(DTAB* t, int dir) {
    if (t->pospage < 1 || !dxgeomok(t) || !dxposok(t)) return -1;
    int ps = t->posslot;
    if (ps == -1 && dir == DX_NEXT) return -1;  // nothing follows the last entry

    uint8_t f[DPAGE];
    dxlkpage(t, t->pospage);
    int ok = dxrdpage(t, t->pospage, f);
    dxunlkpage(t, t->pospage);
    if (!ok) {
        dxbadpage = t->pospage;
        return DX_DAMAGED;
    }
    // A page that is no longer a tree page of this shape (released, reused)
    // is simply not used for a quick step.
    bool fok = dxpageok(t, f) != 0;
    int fm = fok ? dxpcount(f) : 0;

    if (ps == -1) {
        // Behind the last entry, stepping back: the last entry of the page.
        return fok ? dxleafstep(t, f, t->pospage, fm - 1, nullptr, dir) : -1;
    }
    uint8_t k[DPAGE];
    std::memcpy(k, dxpent(t, t->posbuf, ps), static_cast<std::size_t>(t->entlen));
    int s = dir == DX_NEXT ? ps + 1 : ps - 1;
    if (fok && ps < fm && dxsameentry(t, dxpent(t, f, ps), k)) {
        int32_t r = dxleafstep(t, f, t->pospage, s, k, dir);
        if (r != -1) return r;
    } else if (fok) {
        int i = 0;
        if (dxsearch(t, k, f, &i)) {
            int32_t r = dxleafstep(t, f, t->pospage, dir == DX_NEXT ? i + 1 : i - 1, k, dir);
            if (r != -1) return r;
        }
    }
    return dxrefind(t, k, dir, t->pospage, f);
}
