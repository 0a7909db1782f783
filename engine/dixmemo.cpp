// dixmemo: the page images of the B-tree deletion in progress, so that a page
// the deletion has already read or written is not read from the file again.
//
// A deletion reads its path on the way down and comes back up through the
// same pages (predecessor, refill, merge), each step of which used to read
// its pages afresh. Between dxdbegin and dxdend every page the deletion reads
// or writes through these wrappers is kept here as last read or written, and
// a second read of it is served from that image: the file holds exactly those
// bytes, since the deletion holds the locks on its pages and nothing else
// writes them. Nothing is kept across operations. Process-wide, like the
// held-lock stack; used by dixdel.cpp and dixunder.cpp only.
#include <cstring>

#include "engine/internal.h"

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
bool active = false;

Image* find(int32_t p) {
    for (int i = 0; i < nmemo; ++i)
        if (memo[i].page == p) return &memo[i];
    return nullptr;
}

void keep(int32_t p, const uint8_t* buf) {
    if (!active) return;
    Image* m = find(p);
    if (m == nullptr) {
        if (nmemo >= MEMOMAX) return;
        m = &memo[nmemo++];
        m->page = p;
    }
    std::memcpy(m->bytes, buf, DPAGE);
}

}  // namespace

void dxdbegin() {
    nmemo = 0;
    active = true;
}

void dxdend() {
    nmemo = 0;
    active = false;
}

void dxdforget(int32_t p) {
    Image* m = active ? find(p) : nullptr;
    if (m != nullptr) *m = memo[--nmemo];
}

int dxdrdpage(DTAB* t, int32_t p, uint8_t* buf) {
    if (const Image* m = active ? find(p) : nullptr) {
        std::memcpy(buf, m->bytes, DPAGE);
        return 1;
    }
    if (!dxrdpage(t, p, buf)) return 0;
    keep(p, buf);
    return 1;
}

int dxdgetpage(DTAB* t, int32_t p, uint8_t* buf) {
    const Image* m = active && p >= 2 ? find(p) : nullptr;
    if (m == nullptr) {
        if (!dxgetpage(t, p, buf)) return 0;
        keep(p, buf);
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
    keep(p, buf);
    return 1;
}
