// What one B-tree change keeps of the index pages it touches: the undo
// journal (the first image of every page and header slot the change writes,
// to put back when it fails) and, for a deletion, the page memo (the last
// image of every page it read or wrote, so that none is read twice). Both
// live in memory for the length of one change; the journal reads a region of
// the index file only when the change writes it without having read it, and
// writes the index file only to undo.
//
// ---- The undo journal -----------------------------------------------------------
//
// An insertion or deletion that splits, rotates or merges writes several
// pages and header slots one after the other; when one transfer fails in the
// middle, the pages written before it describe half a change and the tree is
// no longer sound, which no put-back of whole entries above it can mend. So
// while dxinsert or dxdelete runs, the first image of every index region it
// touches (a 512-byte page, or a 4-byte header slot) is kept in memory: taken
// from the region's first read when the change reads it before writing it,
// else read just before the first write; a page appended at the end of the
// file has no image, only the file's length before it. All of the B-tree
// code reads a page before it writes it, or appends it, so the journal costs
// no transfer of its own. When the change fails, every region written gets
// its first image back, and pages appended to the file are cut off again, so
// the index file is byte for byte what it was before. That holds as long as
// the restoring transfers succeed; when they fail too, the change's 1037
// stands and the tree may be left half changed.
//
// A region that would have to be written without its first image (the
// journal is full, or the image cannot be read) is not written: the write
// fails, and with it the change, which is then undone.
//
// Process-wide, single-threaded like the held-lock stack; touched only by
// pageio.cpp (the transfers) and dxchange below (the scope of a change).
#include <cstring>

#include "engine/internal.h"

namespace {

// Regions one change can touch: per level of the walk the page on the path,
// a neighbour (two for a rotation that looks both ways), a page the change
// allocates and one on the way to a predecessor; the header slots of the key
// and of the free list; a margin.
constexpr int JREGIONS = 4 * DXDEPTHMAX + 8;

struct JREGION {
    int32_t off;     // byte offset in the index file
    int16_t size;    // DPAGE for a page, 4 for a header slot
    int16_t had;     // bytes the file held there before (size, or fewer at its end)
    bool written;
    uint8_t img[DPAGE];
};

JREGION jregion[JREGIONS];
int jcount = 0;
int jfd = -1;          // index file of the change in progress; -1 none
int32_t joldlen = -1;  // the file's length before the change first wrote past its end

JREGION* jfind(int32_t off) {
    for (int i = 0; i < jcount; ++i)
        if (jregion[i].off == off) return &jregion[i];
    return nullptr;
}

bool jactive(const DTAB* t) { return jfd >= 0 && t->indexfd == jfd; }

// Keeps a region as it was read whole, unless it is kept already.
void jkeep(int32_t off, int size, const uint8_t* bytes) {
    if (jfind(off) != nullptr || jcount >= JREGIONS) return;
    JREGION& r = jregion[jcount++];
    r.off = off;
    r.size = static_cast<int16_t>(size);
    r.had = static_cast<int16_t>(size);
    r.written = false;
    std::memcpy(r.img, bytes, static_cast<std::size_t>(size));
}

// Before a region is written: 1 when its first image is kept (read now when
// it was not read before), 0 when it is not and the write must not happen.
int jbefore(int32_t off, int size) {
    JREGION* r = jfind(off);
    if (r == nullptr) {
        if (jcount >= JREGIONS) return 0;
        r = &jregion[jcount];
        const int32_t n = dpread(jfd, r->img, static_cast<uint32_t>(size), off);
        if (n < 0) return 0;
        if (n < size && joldlen < 0) {
            // The first write past the end: nothing was appended before it.
            joldlen = dos_filelength(jfd);
            if (joldlen < 0) return 0;
        }
        r->off = off;
        r->size = static_cast<int16_t>(size);
        r->had = static_cast<int16_t>(n);
        ++jcount;
    }
    r->written = true;
    return 1;
}

}  // namespace

void dxjbegin(DTAB* t) {
    jfd = t->indexfd;
    jcount = 0;
    joldlen = -1;
}

void dxjend() {
    jfd = -1;
    jcount = 0;
    joldlen = -1;
}

int dxjundo(DTAB* t) {
    if (!jactive(t)) return 1;
    int ok = 1;
    for (int i = jcount - 1; i >= 0; --i) {
        const JREGION& r = jregion[i];
        if (!r.written || r.had == 0) continue;
        if (dpwrite(jfd, r.img, static_cast<uint32_t>(r.had), r.off) != r.had) ok = 0;
    }
    if (joldlen >= 0 && dos_truncate(jfd, joldlen) != 0) ok = 0;  // the pages appended go
    return ok;
}

void dxjseen(DTAB* t, int32_t off, int size, const uint8_t* bytes) {
    if (jactive(t)) jkeep(off, size, bytes);
}

int dxjbefore(DTAB* t, int32_t off, int size) { return jactive(t) ? jbefore(off, size) : 1; }

int dxjappend(DTAB* t, int32_t p, int32_t end) {
    if (!jactive(t)) return 1;
    const int32_t off = p * DPAGE;
    if (jfind(off) == nullptr) {
        if (jcount >= JREGIONS) return 0;
        JREGION& r = jregion[jcount++];
        r.off = off;
        r.size = DPAGE;
        r.had = 0;
        r.written = true;
    }
    if (joldlen < 0) joldlen = end;
    return 1;
}

// ---- The frame of one change ------------------------------------------------------

int dxchange(DTAB* t, const uint8_t* x, int (*walk)(DTAB* t, int32_t root, uint8_t* v)) {
    if (!dxgeomok(t) || t->curkey < 0 || t->curkey >= DKEYLIMIT) {
        dxbadpage = 0;
        return DX_DAMAGED;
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
        rc = DX_DAMAGED;
    } else {
        rc = walk(t, root, v);
    }
    // A change that did not finish gives back what it wrote, while the
    // locks it still holds keep others away from those pages.
    if (rc != 1) dxjundo(t);
    dxjend();
    dxrelease(t);
    return rc;
}

// ---- The page memo of a deletion ---------------------------------------------------
//
// A deletion reads its path on the way down and comes back up through the
// same pages (predecessor, refill, merge). Between dxdbegin and dxdend every
// page the deletion reads or writes through these wrappers is kept here as
// last read or written, and a second read of it is served from that image:
// the file holds exactly those bytes, since the deletion holds the locks on
// its pages and nothing else writes them. Nothing is kept across operations.
// Process-wide, like the held-lock stack; used by btdelete.cpp only.

namespace {

// Three pages per level (the page, its neighbour, a predecessor page) of the
// deepest walk fit; a deletion that touches more pages reads the rest again.
constexpr int MEMOMAX = 3 * DXDEPTHMAX;

struct Image {
    int32_t page;
    uint8_t bytes[DPAGE];
};
Image memo[MEMOMAX];
int nmemo = 0;
bool memoactive = false;

Image* memofind(int32_t p) {
    for (int i = 0; i < nmemo; ++i)
        if (memo[i].page == p) return &memo[i];
    return nullptr;
}

void memokeep(int32_t p, const uint8_t* buf) {
    if (!memoactive) return;
    Image* m = memofind(p);
    if (m == nullptr) {
        if (nmemo >= MEMOMAX) return;
        m = &memo[nmemo++];
        m->page = p;
    }
    std::memcpy(m->bytes, buf, DPAGE);
}

}  // namespace

bool dxcheapreads(const DTAB* t) { return dos_mapped(t->indexfd) != 0 || dos_kept(t->indexfd) != DOS_KEEP_NONE; }

void dxdbegin(const DTAB* t) {
    nmemo = 0;
    memoactive = !dxcheapreads(t);  // a page read again costs a copy, as the memo's would
}

void dxdend() {
    nmemo = 0;
    memoactive = false;
}

void dxdforget(int32_t p) {
    Image* m = memoactive ? memofind(p) : nullptr;
    if (m != nullptr) *m = memo[--nmemo];
}

int dxdrdpage(DTAB* t, int32_t p, uint8_t* buf) {
    if (const Image* m = memoactive ? memofind(p) : nullptr) {
        std::memcpy(buf, m->bytes, DPAGE);
        return 1;
    }
    if (!dxrdpage(t, p, buf)) return 0;
    memokeep(p, buf);
    return 1;
}

int dxdgetpage(DTAB* t, int32_t p, uint8_t* buf) {
    const Image* m = memoactive && p >= DXFIRSTPAGE ? memofind(p) : nullptr;
    if (m == nullptr) {
        if (!dxgetpage(t, p, buf)) return 0;
        memokeep(p, buf);
        return 1;
    }
    std::memcpy(buf, m->bytes, DPAGE);
    if (dxpageok(t, buf)) return 1;
    dxbadpage = p;
    return 0;
}

int dxdputpage(DTAB* t, int32_t p, const uint8_t* buf) {
    if (!dxputpage(t, p, buf)) {
        dxdforget(p);  // what the file holds now is not known
        return 0;
    }
    memokeep(p, buf);
    return 1;
}
