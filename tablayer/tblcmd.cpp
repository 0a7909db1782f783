// The table commands: tblcmd turns a one-letter command on a table
// descriptor into the engine call, takes the lock file's record and write
// locks around it, applies the read-only rules and reduces the outcome to the
// status word tblstat. Also the layer's switches (tblsetup), the pass over a
// table's records (tblscan), the user texts of a failed command (tblmsg) and
// the record-lock retry (lkretry). Touches files only through the engine and
// the lock-file files.
//
// A descriptor's dt is cleared whenever its engine handle is closed ('z',
// 'c'), so that a later command on it reaches the engine as a null handle
// (refused with the engine's error) rather than as a stale pointer that a
// newer table may have taken over.
#include "tablayer/internal.h"

// Process-wide state of the table commands: the switches set by tblsetup,
// the status word of the last tblcmd and the process-local sequence counter
// that 't' uses for tables without a lock-file entry. Single-threaded; the
// status and the counter are written only by tblcmd and lkseq.
bool lockon = false;
bool writeon = false;
int16_t tblstat = 0;
int16_t tblseq = 0;

void tblsetup(bool lock, bool write) {
    lockon = lock;
    writeon = write;
}

namespace {

bool readonly(const TDESC* td) { return td->mode && td->mode[0] == 'r'; }

// Seeds the process's sequence counter from the clock: the absolute value of
// the low 16 bits of the time in seconds.
void seedseq() {
    int16_t low = static_cast<int16_t>(static_cast<uint16_t>(dos_time() & 0xFFFF));
    tblseq = static_cast<int16_t>(low < 0 ? -low : low);
}

// 'd', 'u', 'w' under the table's write lock; after 'd' and 'u' the record
// lock of the record changed is released. -2 when that release is refused,
// or when the write lock cannot be had at all (then nothing is changed). A
// table this process holds exclusively is changed by nobody else, and no
// other process may look at it until the hold ends: its changes take no
// write lock each.
int32_t change(int letter, TDESC* td) {
    int32_t r = td->recno;
    if (readonly(td) || !writeon) return r;
    const bool own = tblowned(td);
    if (!own && lkwhold(td) != 0) return -2;
    if (letter == TBLC_DELETE) r = ddelete(td->dt);
    else if (letter == TBLC_UPDATE) r = dupdate(td->rbuf, td->dt);
    else r = dinsert(td->rbuf, td->dt);
    if (letter != TBLC_INSERT && lkunrec(td, td->recno) != 0) r = -2;
    if (!own) lkwdone(td);
    return r;
}

// 't': the next sequence number of the table, taken under its write lock.
// On a descriptor that is not open the lock file was opened for this alone;
// it is let go again so that the use count does not stay raised. When a
// request to stop ended the wait for the lock, the counter in the file is
// not touched: the number is the process's own.
int16_t nextseq(TDESC* td) {
    int held = lkwhold(td);
    int v;
    if (held == LK_STOPPED) {
        v = tblseq;
        tblseq = static_cast<int16_t>(tblseq + 1);
    } else {
        v = lkseq(td);
    }
    if (held == 0) lkwdone(td);
    if (!td->isopen) lkdrop(lkcur);
    return static_cast<int16_t>(v < 0 ? -v : v);
}

bool isfind(int letter) {
    switch (letter) {
        case TBLC_PREV: case TBLC_LAST: case TBLC_FIND: case TBLC_POSITION:
        case TBLC_FIRST: case TBLC_NEXT: case TBLC_READ: return true;
        default: return false;
    }
}

int32_t runfind(int letter, TDESC* td) {
    switch (letter) {
        case TBLC_PREV: return dfindpi(td->rbuf, td->dt);
        case TBLC_LAST: return dfindli(td->rbuf, td->dt);
        case TBLC_FIND: return dfindk(td->rbuf, td->dt);
        case TBLC_POSITION: return dsetpos(td->recno, td->keyno, td->dt);
        case TBLC_FIRST: return dfindi(td->rbuf, td->dt);
        case TBLC_NEXT: return dfindni(td->rbuf, td->dt);
        default: return dread(td->rbuf, td->recno, td->dt);  // TBLC_READ
    }
}

int16_t finish(TDESC* td, int32_t r) {
    if (r == -1) tblstat = static_cast<int16_t>(derror());
    else if (r == -2) tblstat = TBL_INUSE;
    else tblstat = 0;
    td->recno = r;
    return tblstat;
}

}  // namespace

// Lock mode 2 makes up to 21 attempts; between them it pauses as every
// wait for another process does (dos_backoff), so that the attempts span a
// few tens of milliseconds instead of a few microseconds. A request to stop
// ends them: the lock is refused.
int lkretry(TDESC* td, int32_t r, int mode) {
    if (!lockon || !writeon) return 0;
    int rc = lkrec(td, r);
    for (int attempts = 1; rc != 0 && mode == 2 && attempts < 21 && dos_stopsignal() == 0; ++attempts) {
        dos_backoff(static_cast<unsigned>(attempts - 1));
        rc = lkrec(td, r);
    }
    return rc;
}

int16_t tblscan(TDESC* td, int (*fn)(void* ctx, int32_t recno), void* ctx) {
    tblstat = 0;
    if (!td || !td->isopen) return tblstat = TBL_NOTOPEN;
    int rc = dscan(td->rbuf, td->dt, fn, ctx);
    if (rc == -1) return tblstat = static_cast<int16_t>(derror());
    return static_cast<int16_t>(rc);
}

// 1039, a table whose files another user's lock keeps from being read, is
// in use as much as a refused lock is.
const char* tblmsg(int status) {
    return status == TBL_INUSE || status == DERR_INUSE ? "Item in Use" : "Unable to Read Item";
}

int16_t tblcmd(int letter, TDESC* td, int16_t arg) {
    if (tblseq == 0) seedseq();
    tblstat = 0;
    if (!td) return tblstat = TBL_NOTOPEN;
    if (letter == TBLC_SEQ) return nextseq(td);
    int32_t r = td->recno;
    if (td->isopen && letter == TBLC_OPEN) return tblstat = 0;
    if (!td->isopen && letter == TBLC_CLOSE) return tblstat = 0;
    if (!td->isopen && letter != TBLC_OPEN) return tblstat = TBL_NOTOPEN;
    if (td->lctx && td->lctx != lkcur) lkswitch(td->lctx);

    if (isfind(letter)) {
        if (letter == TBLC_READ && td->recno < 0) {
            td->recno = -1;
            return tblstat = TBL_BADREC;
        }
        r = runfind(letter, td);
        if (r != -1 && !readonly(td) && arg != 0) {
            td->recno = r;
            if (lkretry(td, r, arg) != 0) return tblstat = TBL_INUSE;
        }
        return finish(td, r);
    }
    switch (letter) {
        case TBLC_CLOSE:
            tblkeepnone(td);
            r = dclose(td->dt);
            td->dt = nullptr;
            td->isopen = 0;
            lkunreg(td);
            td->lctx = nullptr;
            break;
        case TBLC_DELETE: case TBLC_UPDATE: case TBLC_INSERT:
            r = change(letter, td);
            break;
        case TBLC_FREEALL:
            if (!readonly(td)) lkfreeall(td);
            break;
        case TBLC_LOCK:
            if (!readonly(td) && lkretry(td, td->recno, arg == 0 ? 1 : arg) != 0)
                return tblstat = TBL_INUSE;
            break;
        case TBLC_UNLOCK:
            if (!readonly(td) && lkunrec(td, td->recno) != 0) return tblstat = TBL_INUSE;
            break;
        case TBLC_OPEN: case TBLC_REOPEN:
            r = tblopen(letter, td, arg);
            break;
        case TBLC_SELECT:
            r = dseti(td->keyno, td->dt);
            break;
        case TBLC_SUSPEND:
            tblkeepnone(td);
            r = dclose(td->dt);
            td->dt = nullptr;
            break;
        default:
            break;  // nothing happens; the status follows the record number
    }
    return finish(td, r);
}
