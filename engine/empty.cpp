// Emptying a table (dempty) and writing a table through to the disk
// (dflush), both through the table's own handles. Emptying: the data file is
// cut to length zero and the index file (base path + ".i") becomes a fresh
// one, two pages of zero bytes, as a new table's.
//
// The files are changed only by the handles the table has open, never by
// name, and only while their names still lead to those very files: a name
// that is a symbolic link (planted, say, as NEWDIR -> ../victim) or that
// another process has since replaced refuses the operation before anything
// is written. The caller must hold the right to empty the table (exclusive
// use); the engine cannot tell.
//
// Order: the data file is cut and written through to the disk before the
// index is reset. A failure or crash in between leaves an index that names
// records the data file no longer has (reads of them fail, a later empty
// mends it), never records beside an index without trees, which the open
// would rightly take for damage.
#include <cstring>
#include <new>

#include "engine/internal.h"

namespace {

// The index file's name, or null (1024 recorded).
char* dindexname(const DTAB* t) {
    char* s = dsuffixed(t->name, ".i");
    if (s == nullptr) dseterr(DOP_DEMPTY, DERR_NOMEM, t->name, 0);
    return s;
}

// Both names still lead to the files the table has open (iname null: no
// index). Else 1038 with the first name that does not.
bool dsamefiles(const DTAB* t, const char* iname) {
    if (!dos_samefile(t->datafd, t->name)) {
        dseterr(DOP_DEMPTY, DERR_NOTOPENFILE, t->name, 0);
        return false;
    }
    if (iname != nullptr && !dos_samefile(t->indexfd, iname)) {
        dseterr(DOP_DEMPTY, DERR_NOTOPENFILE, iname, 0);
        return false;
    }
    return true;
}

// The index as a new one: cut to nothing, then two zero pages written and
// flushed. 1021 (index name, system error) when a step fails.
bool dresetindex(const DTAB* t, const char* iname) {
    static const uint8_t zero[DNEWINDEX] = {};
    if (dos_truncate(t->indexfd, 0) != 0 || dpwrite(t->indexfd, zero, sizeof zero, 0) != DNEWINDEX ||
        dos_flush(t->indexfd) != 0) {
        dseterr(DOP_DEMPTY, DERR_INDEXINIT, iname, dsyserr());
        return false;
    }
    return true;
}

// The handle as after an open of an empty table: no current record, the
// index position on no page.
void dnopos(DTAB* t) {
    t->currec = -1;
    t->curvalid = 0;
    if (t->posbuf != nullptr) clrb(t->posbuf, DPAGE);
    t->pospage = 0;
    t->posslot = -1;
}

}  // namespace

int dempty(DTAB* t) {
    if (!dcheck(t, DCHK_WRITE)) return -1;
    char* iname = nullptr;
    if (t->indexfile != nullptr && (iname = dindexname(t)) == nullptr) return -1;
    if (!dsamefiles(t, iname)) {
        delete[] iname;
        return -1;
    }
    dnopos(t);
    bool ok = dos_truncate(t->datafd, 0) == 0 && dos_flush(t->datafd) == 0;
    if (!ok) dseterr(DOP_DEMPTY, DERR_RECIO, t->name, dsyserr());
    ok = ok && (iname == nullptr || dresetindex(t, iname));
    delete[] iname;
    return ok ? 1 : -1;
}

// The index first: a crash between the two flushes leaves an index that
// names records the data file does not hold yet (as after an emptying cut
// short, which the next emptying mends), never records beside an index
// that knows none of them, which an open takes for damage.
int dflush(DTAB* t) {
    if (!dcheck(t, 0)) return -1;
    bool ok = (t->indexfile == nullptr || dos_flush(t->indexfd) == 0) && dos_flush(t->datafd) == 0;
    if (!ok) {
        dseterr(DOP_SLOTWRITE, DERR_RECIO, t->name, dsyserr());
        return -1;
    }
    return 1;
}
