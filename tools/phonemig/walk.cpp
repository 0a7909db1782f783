// The walk over DIRECTRY in the order of its index 0, through the table
// commands only.
//
// The walk must start at the true first entry. A search from the cleared
// (all-zero) key is not enough: type-1 keys compare their bytes as signed
// values against a blank-padded key, so a name beginning with a byte of
// 0x80..0xFF (the accented letters of the DOS code pages) or with a control
// byte sorts below the empty key and would never be reached. So the walk
// finds some entry ('p' from the empty key, or 'e', the last entry, when
// nothing lies at or after it), steps back with 'b' as far as it goes, and
// returns to the earliest record seen with 'g' and 'x', because a failed 'b'
// leaves the table without a current record.
#include <cstring>

#include "tools/phonemig/phonemig.h"

namespace {

// A command that failed with status st.
int failed(int16_t st) { return st == DERR_INUSE ? WALK_INUSE : WALK_ERROR; }

// From the entry just read, back to the first entry of the index, which is
// then read into the buffer with the walk positioned on it.
int stepback(TDESC* td, int32_t bound) {
    int32_t earliest = td->recno;
    for (int32_t steps = 0;; ++steps) {
        if (dos_stopsignal() != 0) return WALK_STOPPED;
        if (steps > bound) return WALK_ERROR;  // more entries than records: a damaged index
        int16_t st = tblcmd(TBLC_PREV, td, 0);
        if (st == DERR_NOTFOUND) break;
        if (st != 0) return failed(st);
        earliest = td->recno;
    }
    td->recno = earliest;
    if (int16_t st = tblcmd(TBLC_POSITION, td, 0); st != 0) return failed(st);
    td->recno = earliest;
    if (int16_t st = tblcmd(TBLC_READ, td, 0); st != 0) return failed(st);
    return WALK_OK;
}

}  // namespace

int pmfirst(TDESC* td, int32_t bound) {
    std::memset(td->rbuf, 0, DIRRECLEN);
    int16_t st = tblcmd(TBLC_FIRST, td, 0);
    if (st == DERR_NOTFOUND) {
        st = tblcmd(TBLC_LAST, td, 0);
        if (st == DERR_NOLAST) return WALK_EMPTY;
    }
    if (st == DERR_INUSE) return WALK_INUSE;
    if (st != 0) return WALK_NOPOS;
    return stepback(td, bound);
}

int pmnext(TDESC* td) {
    int16_t st = tblcmd(TBLC_NEXT, td, 0);
    if (st == 0) return WALK_OK;
    return st == DERR_NOTFOUND ? WALK_END : failed(st);
}
