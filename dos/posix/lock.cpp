// Byte-range locks (DOS function 5Ch) as fcntl record locks.
//
// Open-file-description locks (F_OFD_SETLK) are used where the host has them:
// they belong to the open file, as a DOS lock belongs to its handle, and they
// survive the closing of another descriptor of the same file (classic POSIX
// locks vanish when any descriptor of the file is closed by the process,
// which would drop the lock file's locks behind the layer's back). Two
// separate opens of one file conflict with each other even inside one
// process; DOS's own handle locks behave the same. Where OFD locks are not
// defined, or the running kernel refuses them, classic per-process locks
// (F_SETLK) are used.
//
// DOS locks are exclusive: every lock is a write lock. A handle opened for
// reading only cannot carry a write lock on the host; it gets a read lock,
// which still keeps writers out but not other readers' locks.
//
// Unlocking a range this handle does not hold is refused by DOS (error 33)
// but always succeeds on the host; it answers 0 here. The lock file's
// callers only unlock what they locked, and the re-lock step of their
// doslock still ends with the conflicting lock's own 33.
#include <cerrno>
#include <climits>

#include <fcntl.h>

#include "dos/posix/posiximpl.h"

namespace {

#ifdef F_OFD_SETLK
bool ofd_usable = true;  // cleared when the kernel refuses OFD locks
#endif

// One lock command (F_SETLK or F_OFD_SETLK), repeated only when a signal
// interrupted it. 0, or -1 with errno.
int setlk(int h, int cmd, struct flock& fl) {
    int rc;
    do {
        rc = dos_host().fcntl_lock(h, cmd, &fl);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

int set_lock(int h, struct flock& fl) {
#ifdef F_OFD_SETLK
    if (ofd_usable) {
        fl.l_pid = 0;
        int rc = setlk(h, F_OFD_SETLK, fl);
        if (rc == 0 || errno != EINVAL) return rc;
        // EINVAL: either a kernel without OFD locks or a file that cannot be
        // locked at all. Classic locks tell which; when they work, the kernel
        // lacks OFD locks and classic ones are used from now on.
        rc = setlk(h, F_SETLK, fl);
        if (rc == 0) ofd_usable = false;
        return rc;
    }
#endif
    return setlk(h, F_SETLK, fl);
}

short lock_type(int h, bool lock) {
    if (!lock) return F_UNLCK;
    int acc = dosimpl::access_of(h);
    if (acc < 0) acc = dos_host().fcntl(h, F_GETFL, 0);
    return (acc >= 0 && (acc & O_ACCMODE) == O_RDONLY) ? F_RDLCK : F_WRLCK;
}

}  // namespace

namespace dosimpl {

int lock_range(int h, int64_t offset, int64_t length, bool lock) {
    if (h < 0) return DOSERR_BADHANDLE;
    if (offset < 0 || length < 0) return DOSERR_INVFUNC;
    struct flock fl {};
    fl.l_type = lock_type(h, lock);
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);  // 0: to the end of any file
    if (set_lock(h, fl) == 0) return 0;
    return errno_to_dos(errno, Op::lock);
}

}  // namespace dosimpl

// Asks the host whether another open file holds a lock that overlaps the
// range, without taking one: F_OFD_GETLK (or F_GETLK where OFD locks are
// missing) with a write lock as the test, so that any lock of another open
// file answers. The handle's own locks never count.
int dos_lockheld64(int h, int64_t offset, int64_t length, DOSLOCKSPAN* found) {
    if (h < 0) return dosimpl::fail(DOSERR_BADHANDLE);
    if (offset < 0 || length < 0) return dosimpl::fail(DOSERR_INVFUNC);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(offset);
    fl.l_len = static_cast<off_t>(length);
    int cmd = F_GETLK;
#ifdef F_OFD_GETLK
    if (ofd_usable) cmd = F_OFD_GETLK;
#endif
    if (setlk(h, cmd, fl) != 0) return dosimpl::fail(dosimpl::errno_to_dos(errno, dosimpl::Op::lock));
    if (fl.l_type == F_UNLCK) return 0;
    if (found) {
        found->offset = static_cast<int64_t>(fl.l_start);
        found->length = static_cast<int64_t>(fl.l_len);
    }
    return 1;
}
