// Table handle bookkeeping: the list of open tables (dtablist), allocating
// and freeing a handle with everything hung on it, and the checks every
// operation makes before it touches a table (dcheck, dcurchk, dcurkey).
//
// A pointer is a valid table handle exactly while it is in dtablist. The list
// is owned by this module; dopen and dclose change it only through dhalloc
// and dhfree.
#include <cstdlib>
#include <new>

#include "engine/internal.h"

DTAB* dtablist = nullptr;

namespace {

bool dhlisted(const DTAB* t) {
    for (DTAB* p = dtablist; p != nullptr; p = p->next)
        if (p == t) return true;
    return false;
}

}  // namespace

DTAB* dhalloc() {
    DTAB* t = new (std::nothrow) DTAB();
    if (t == nullptr) return nullptr;
    t->next = dtablist;
    dtablist = t;
    return t;
}

// Unlinks the handle and frees it with its name, dictionary, field map, key
// segment tables and buffers. The shared files are released by the caller.
int dhfree(DTAB* t) {
    DTAB** pp = &dtablist;
    while (*pp != nullptr && *pp != t) pp = &(*pp)->next;
    if (*pp == nullptr) return -1;
    *pp = t->next;
    delete[] t->name;
    dtclose(t->dict);
    if (t->fieldmap != nullptr) {
        delete[] t->fieldmap[0];  // the DMAP block
        delete[] t->fieldmap;
    }
    if (t->keysegs != nullptr) {
        delete[] t->keysegs[0];  // the segment block
        delete[] t->keysegs;
    }
    delete[] t->recbuf;
    delete[] t->keybuf;
    delete[] t->posbuf;
    delete t;
    return 0;
}

bool dhasindex(const DTAB* t) { return t->org == ORG_INDEX || t->maxkey > 0; }

// flags: 1 the operation reads, 2 it writes, 16 it needs an index. A refused
// operation leaves the table without a current record (currec -1).
int dcheck(DTAB* t, int flags) {
    if (!dhlisted(t)) {
        dseterr(DOP_CHECK, DERR_NOTOPEN, nullptr, 0);
        return 0;
    }
    int32_t saved = t->currec;
    t->currec = -1;
    if ((flags & 1) && !(t->modebits & (DMODE_R | DMODE_U))) {
        dseterr(DOP_CHECK, DERR_NOREAD, t->name, 0);
        return 0;
    }
    if ((flags & 2) && !(t->modebits & (DMODE_W | DMODE_U | DMODE_A))) {
        dseterr(DOP_CHECK, DERR_NOWRITE, t->name, 0);
        return 0;
    }
    if ((flags & 16) && !dhasindex(t)) {
        dseterr(DOP_CHECK, DERR_NOINDEX, t->name, 0);
        return 0;
    }
    int fd = dffd(t->datafile);
    if (fd < 0) {
        dseterr(DOP_CHECK, DERR_NOTOPEN, nullptr, 0);
        return 0;
    }
    t->datafd = static_cast<int16_t>(fd);
    if (t->indexfile != nullptr) {
        fd = dffd(t->indexfile);
        if (fd < 0) {
            dseterr(DOP_CHECK, DERR_NOTOPEN, nullptr, 0);
            return 0;
        }
        t->indexfd = static_cast<int16_t>(fd);
    }
    t->currec = saved;
    return 1;
}

int dcurchk(DTAB* t) {
    if (t->currec >= 0) return 1;
    dseterr(DOP_CHECK, DERR_NORECNO, nullptr, 0);
    t->currec = -1;
    return 0;
}

int dcurkey(DTAB* t, int op) {
    if (t->curseg != nullptr) return 1;
    dseterr(op, DERR_BADKEY, nullptr, t->curkey);
    t->currec = -1;
    return 0;
}
