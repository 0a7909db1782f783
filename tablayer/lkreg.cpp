// Registration of a table in its directory's lock file at open and close:
// the share count of the table's entry (offset 13) counts the processes that
// have it open shared; the exclusive byte (offset 14) stays locked for as
// long as one process has it open exclusively, and briefly by every opener.
// Lock order: the exclusive byte before the share-count byte.
#include "dos/le.h"
#include "tablayer/internal.h"

namespace {

// Under the share-count lock: reads the count of entry e and, for a shared
// registration, writes it raised by one. Returns 0 when registered, the
// count when exclusive use is refused by shared users, or a DOS code.
int registercount(LCTX* c, int e, bool exclusive) {
    int32_t off = lkio::entryoff(e, LKE_SHARE);
    int rc = lkio::hold(c->fd, off, 1);
    if (!lkio::lockedok(rc)) return rc == LK_STOPPED ? DOSERR_LOCKED : rc;
    uint8_t v = 0;
    int result;
    if (lkio::preadwait(c->fd, &v, 1, off) != 1) {
        result = DOSERR_READFAULT;
    } else if (exclusive) {
        result = v;  // unchanged on disk
    } else if (v == LKSHAREMAX) {
        result = DOSERR_LOCKED;  // no room to count one more user
    } else {
        uint8_t w = static_cast<uint8_t>(v + 1);
        result = lkio::pwritewait(c->fd, &w, 1, off) == 1 ? 0 : DOSERR_WRITEFAULT;
    }
    if (rc == 0) dosunlock(c->fd, off, 1);
    return result;
}

// Under the share-count lock: lowers the count of entry e by one; 0 stays 0
// (an exclusive user never raised it).
void releasecount(LCTX* c, int e) {
    int32_t off = lkio::entryoff(e, LKE_SHARE);
    int rc = lkio::hold(c->fd, off, 1, lkio::Wait::release);
    if (!lkio::lockedok(rc)) return;
    uint8_t v = 0;
    if (lkio::readsure(c->fd, off, &v, 1) && v > 0) {
        uint8_t w = static_cast<uint8_t>(v - 1);
        lkio::writesure(c->fd, off, &w, 1);
    }
    if (rc == 0) dosunlock(c->fd, off, 1);
}

}  // namespace

int lkreg(TDESC* td, int exclusive) {
    int i = lkfind(td);
    // The use count cannot count this process, or a stop ended the wait for
    // the header: refused, nothing registered.
    if (i == LK_FULL || i == LK_STOPPED) return DOSERR_LOCKED;
    if (i < 0) return 0;
    LCTX* c = lkcur;
    int e = i / LKNAME;
    int32_t excl = lkio::entryoff(e, LKE_EXCL);
    // One attempt: a held exclusive byte means another process has the table
    // exclusively, or is registering it at this moment.
    int rc = doslock(c->fd, excl, 1);
    int result = lkio::lockedok(rc) ? registercount(c, e, exclusive != 0) : rc;
    if (lkio::lockedok(rc) && !(exclusive && result == 0)) dosunlock(c->fd, excl, 1);
    if (result != 0) {
        lkdrop(c);  // a refused open leaves the use count as it found it
        return result;
    }
    ++c->ntables;
    td->lctx = c;  // registered: lkunreg has something to withdraw
    return 0;
}

// A descriptor that is not registered (its lctx is null: the directory had
// no usable lock file when it was opened, or the table is not listed) has
// nothing to withdraw. Asking the lock file anyway would lower a share count
// that this process never raised, when the file has become usable since.
int lkunreg(TDESC* td) {
    if (td->lctx == nullptr) return 0;
    int i = lkfreeall(td);
    if (i < 0) return 0;
    LCTX* c = lkcur;
    int e = i / LKNAME;
    releasecount(c, e);
    dosunlock(c->fd, lkio::entryoff(e, LKE_EXCL), 1);
    if (c->ntables > 0) --c->ntables;
    lkdrop(c);
    td->lctx = nullptr;
    return 0;
}
