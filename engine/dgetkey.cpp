// dgetkey: gathers key k of the record in recbuf, segment after segment,
// into a buffer: the key part of an index entry (the bytes behind its record
// number). dentry puts the record number in front: a whole entry.
//
// Each segment is copied byte for byte from recbuf at hdrlen + the segment's
// offset. The segment list ends at the first length of 0 or below, or after
// eight segments. Bytes of a segment that lie outside the record (a dictionary
// whose offsets do not fit the record length) are given as zeros.
#include "engine/internal.h"

int dgetkey(DTAB* t, int k, uint8_t* buf) {
    if (k < 0 || k > t->maxkey || t->keysegs == nullptr || t->keysegs[k] == nullptr ||
        t->recbuf == nullptr)
        return 0;
    const DSEG* s = t->keysegs[k];
    int n = 0;
    for (int i = 0; i < DSEGMAX && s[i].len > 0; ++i) {
        const int from = t->hdrlen + s[i].off;
        for (int j = 0; j < s[i].len; ++j) {
            const int at = from + j;
            buf[n + j] = at >= 0 && at < t->reclen ? t->recbuf[at] : 0;
        }
        n += s[i].len;
    }
    return n;
}

void dentry(DTAB* t, int k) {
    put32(t->keybuf, static_cast<uint32_t>(t->currec));
    dgetkey(t, k, t->keybuf + 4);
}
