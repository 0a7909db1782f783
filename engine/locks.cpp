// The locks of the index code: the byte-range lock primitive (dlk), the
// page and header-slot locks of the index file built on it (dxlkpage,
// dxlkhead and their unlocks), and the process-wide held-lock stack (dxhold,
// dxrelease). Reads and writes no file.
//
// dlk grants every request at once and does not touch the file or its
// position; the callers already retry a refusal, so a primitive that really
// locks would fit the same interface. Coordination between users is the
// table layer's lock file.
//
// Every lock and unlock asks dlk for the range (mode 1 lock, 0 unlock); a
// refusal repeats the call after a pause that grows (dos_backoff), as
// another process's lock would be waited for. dlk works from the index
// file's position; the transfers themselves are positional, so the seek to
// the start of the range only serves dlk and is made only when dlk looks at
// the position (DLKUSESPOS). Ranges: page p is p * 512 for 512 bytes; header
// slot k (127: the free list) is k * 4 for 4 bytes.
#include "engine/internal.h"

int dlk(DTAB* /*t*/, int /*mode*/, int32_t /*len*/) { return 0; }

namespace {

// The held-lock stack: locks an insertion or deletion still holds on its way
// down, each a page number or -1 for the current key's header slot. Owned by
// this file; empty between B-tree operations.
int32_t held[DXHOLDMAX];
int nheld = 0;

void lockat(DTAB* t, int32_t off, int32_t len, int mode) {
    for (unsigned attempt = 0;; ++attempt) {
        if (DLKUSESPOS) dos_seek(t->indexfd, off, DOS_SEEK_SET);
        if (dlk(t, mode, len) != -1) return;
        dos_backoff(attempt);  // held by another process: wait without spinning
    }
}

// A page number that names no range of a 32-bit file is not locked at all.
bool pageok(int32_t p) { return p >= 0 && p <= DXPAGEMAX; }
bool slotok(const DTAB* t) { return t->curkey >= 0 && t->curkey <= DXFREESLOT; }

}  // namespace

void dxlkpage(DTAB* t, int32_t p) {
    if (pageok(p)) lockat(t, p * DPAGE, DPAGE, 1);
}

void dxunlkpage(DTAB* t, int32_t p) {
    if (pageok(p)) lockat(t, p * DPAGE, DPAGE, 0);
}

void dxlkhead(DTAB* t) {
    if (slotok(t)) lockat(t, t->curkey * DPGNOLEN, DPGNOLEN, 1);
}

void dxunlkhead(DTAB* t) {
    if (slotok(t)) lockat(t, t->curkey * DPGNOLEN, DPGNOLEN, 0);
}

// A 36th and later entry is not recorded; its lock is not released by
// dxrelease (the stack bounds the walk, the tree depth bounds the stack).
void dxhold(int32_t v) {
    if (nheld < DXHOLDMAX) held[nheld++] = v;
}

void dxrelease(DTAB* t) {
    for (int i = 0; i < nheld; ++i) {
        if (held[i] == -1)
            dxunlkhead(t);
        else
            dxunlkpage(t, held[i]);
    }
    nheld = 0;
}

int dxnheld() { return nheld; }
