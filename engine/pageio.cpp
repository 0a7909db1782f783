// Index page I/O: the transfer of index pages and header slots (dxrdpage,
// dxwrpage, dxrdslot, dxrdhead, dxwrhead), the checks a page read from disk
// must pass (dxgeomok, dxpageok, dxgetpage), the path of a walk, and the
// allocation and release of pages on the free list (dxnewpage, dxfreepage).
//
// Index file (base path + ".i"): 512-byte pages, page p at p * 512. Page 0
// holds 128 four-byte slots: slot k (k < 127) the root page of key k's tree,
// slot 127 the head of the free-page list. Every transfer is one positional
// read or write; nothing is cached, since other processes share the file.
// During a B-tree change the transfers feed its undo journal (journal.cpp).
//
// Free pages form a last-in, first-out list whose head is header slot 127; a
// free page has count -1 (bytes FF FF), the next free page at offset 2 and
// zeros after. Allocation takes the head when it leads to a page with a
// negative count, else appends one page to the file. The file never shrinks,
// except that a B-tree change that fails cuts off the pages it appended
// (journal.cpp).
#include "engine/internal.h"

int32_t dxbadpage = 0;     // page of the last DX_DAMAGED result (see engine.h)

namespace {

// Byte offset of header slot curkey, or -1 when curkey names no slot.
int32_t slotoff(const DTAB* t) {
    return t->curkey >= 0 && t->curkey <= DXFREESLOT ? t->curkey * DPGNOLEN : -1;
}

}  // namespace

// ---- Transfers and checks -----------------------------------------------------

int dxrdpage(DTAB* t, int32_t p, uint8_t* buf) {
    if (p < 0 || p > DXPAGEMAX) return 0;
    if (dpread(t->indexfd, buf, DPAGE, p * DPAGE) != DPAGE) return 0;
    dxjseen(t, p * DPAGE, DPAGE, buf);
    return 1;
}

int dxwrpage(DTAB* t, int32_t p, const uint8_t* buf) {
    if (p < 0 || p > DXPAGEMAX || !dxjbefore(t, p * DPAGE, DPAGE)) return 0;
    return dpwrite(t->indexfd, buf, DPAGE, p * DPAGE) == DPAGE ? 1 : 0;
}

int dxrdslot(DTAB* t, int32_t* v) {
    uint8_t b[4] = {0, 0, 0, 0};
    *v = 0;
    const int32_t off = slotoff(t);
    if (off < 0) return 0;
    const int32_t n = dpread(t->indexfd, b, 4, off);
    if (n < 0) return 0;
    if (n == 4) dxjseen(t, off, 4, b);
    for (int32_t i = n; i < 4; ++i) b[i] = 0;  // bytes beyond the end of the file read as 0
    *v = get32(b);
    return 1;
}

int32_t dxrdhead(DTAB* t) {
    int32_t v = 0;
    dxrdslot(t, &v);
    return v;
}

int dxwrhead(DTAB* t, int32_t p) {
    uint8_t b[4];
    put32(b, static_cast<uint32_t>(p));
    const int32_t off = slotoff(t);
    if (off < 0 || !dxjbefore(t, off, 4)) return 0;
    return dpwrite(t->indexfd, b, 4, off) == 4 ? 1 : 0;
}

int dxgeomok(const DTAB* t) {
    return t->curseg != nullptr && t->entlen >= 4 && t->maxent >= 2 && t->maxent % 2 == 0 &&
           dxentat(t->maxent, t->entlen, t->maxent) <= DPAGE;
}

int dxpageok(const DTAB* t, const uint8_t* pg) {
    const int m = dxpcount(pg);
    if (m < 0 || m > t->maxent) return 0;
    const bool leaf = dxpchild(pg, 0) == 0;
    if (!leaf && m < 1) return 0;
    for (int i = 0; i <= m; ++i) {
        const int32_t c = dxpchild(pg, i);
        if (leaf ? c != 0 : c < DXFIRSTPAGE) return 0;
    }
    return 1;
}

int dxgetpage(DTAB* t, int32_t p, uint8_t* buf) {
    if (p < DXFIRSTPAGE || !dxrdpage(t, p, buf) || !dxpageok(t, buf)) {
        dxbadpage = p;
        return 0;
    }
    return 1;
}

int dxputpage(DTAB* t, int32_t p, const uint8_t* buf) {
    if (p < DXFIRSTPAGE || !dxwrpage(t, p, buf)) {
        dxbadpage = p;
        return 0;
    }
    return 1;
}

int dxlkneighbour(DTAB* t, const DXPATH* w, int32_t b, int32_t self, int leaf, uint8_t* buf) {
    if (b < DXFIRSTPAGE || b > DXPAGEMAX || b == self || dxonpath(w, b)) {
        dxbadpage = b;
        return 0;
    }
    dxlkpage(t, b);
    if (!dxgetpage(t, b, buf) || (dxpchild(buf, 0) == 0) != (leaf != 0)) {
        dxunlkpage(t, b);
        dxbadpage = b;
        return 0;
    }
    return 1;
}

// ---- The path of a walk -------------------------------------------------------

int dxpush(DXPATH* w, int32_t p) {
    if (p < DXFIRSTPAGE || p > DXPAGEMAX || w->depth >= DXDEPTHMAX || dxonpath(w, p)) {
        dxbadpage = p;
        return 0;
    }
    w->page[w->depth++] = p;
    return 1;
}

int dxonpath(const DXPATH* w, int32_t p) {
    for (int i = 0; i < w->depth; ++i)
        if (w->page[i] == p) return 1;
    return 0;
}

// ---- Allocation and release ---------------------------------------------------

namespace {

// Runs with curkey set to the free-list slot, restoring it afterwards.
class FreeSlot {
public:
    explicit FreeSlot(DTAB* t) : table_(t), saved_(t->curkey) { t->curkey = DXFREESLOT; }
    ~FreeSlot() { table_->curkey = saved_; }
    FreeSlot(const FreeSlot&) = delete;
    FreeSlot& operator=(const FreeSlot&) = delete;

private:
    DTAB* table_;
    int16_t saved_;
};

// Takes the head of the free list: returns it, 0 when the list gives no free
// page, -1 when the slot could not be read or written.
int32_t takefree(DTAB* t) {
    FreeSlot fs(t);
    dxlkhead(t);
    int32_t h = 0;
    int32_t taken = 0;
    uint8_t pg[DPAGE];
    if (!dxrdslot(t, &h)) {
        taken = -1;
    } else if (h >= DXFIRSTPAGE && dxrdpage(t, h, pg) && dxpcount(pg) < 0) {
        taken = dxwrhead(t, get32(pg + DPGFREENEXT)) ? h : -1;
    }
    dxunlkhead(t);
    return taken;
}

// Appends one page of zeros under the end-of-file lock. The first page of a
// file shorter than two pages is still page 2: pages 0 and 1 are never trees.
// A request to stop the program ends the wait for the lock (no page); the
// wait to release it is never cut short.
int32_t appendpage(DTAB* t) {
    int32_t end;
    for (unsigned attempt = 0;; ++attempt) {
        end = dos_seek(t->indexfd, 0, DOS_SEEK_END);
        if (end < 0) return -1;
        if (dlk(t, 1, 0) != -1) break;
        if (dos_stopsignal() != 0) return -1;
        dos_backoff(attempt);
    }
    int64_t p = (static_cast<int64_t>(end) + DPAGE - 1) / DPAGE;
    if (p < DXFIRSTPAGE) p = DXFIRSTPAGE;
    uint8_t zero[DPAGE] = {};
    const int32_t page = static_cast<int32_t>(p);
    const int32_t got =
        p <= DXPAGEMAX && dxjappend(t, page, end) && dxwrpage(t, page, zero) ? page : -1;
    for (unsigned attempt = 0;; ++attempt) {
        if (DLKUSESPOS) dos_seek(t->indexfd, end, DOS_SEEK_SET);
        if (dlk(t, 0, 0) != -1) break;
        dos_backoff(attempt);
    }
    return got;
}

}  // namespace

int32_t dxnewpage(DTAB* t) {
    const int32_t h = takefree(t);
    if (h < 0) return -1;
    if (h == 0) return appendpage(t);
    uint8_t zero[DPAGE] = {};
    return dxwrpage(t, h, zero) ? h : -1;
}

int dxfreepage(DTAB* t, int32_t p) {
    if (p < DXFIRSTPAGE) return 0;
    FreeSlot fs(t);
    uint8_t pg[DPAGE] = {};
    put16(pg, static_cast<uint16_t>(DPGFREE));
    dxlkhead(t);
    int32_t h = 0;
    int ok = dxrdslot(t, &h);
    put32(pg + DPGFREENEXT, static_cast<uint32_t>(h));
    ok = ok && dxwrpage(t, p, pg) && dxwrhead(t, p);
    dxunlkhead(t);
    return ok;
}
