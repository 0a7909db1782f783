// The translation of host errno values into the DOS codes callers test.
//
// The same errno can mean different things by operation: ENOSPC and EIO are a
// write fault on a write but a read fault on a read; EEXIST is "file exists"
// for an exclusive open but "access denied" for mkdir and rename, as DOS
// answers there. Anything unforeseen becomes "access denied" (or "invalid
// function" for locks, the code that lets the lock-file layer go on without
// byte-range locks).
#include <cerrno>

#include "dos/posix/posiximpl.h"

namespace dosimpl {

namespace {

int lock_code(int err) {
    switch (err) {
        case EAGAIN:
        case EACCES: return DOSERR_LOCKED;
        case EBADF: return DOSERR_BADHANDLE;
        default: return DOSERR_INVFUNC;  // ENOLCK, EINVAL, EOPNOTSUPP and the like
    }
}

}  // namespace

int errno_to_dos(int err, Op op) {
    if (op == Op::lock) return lock_code(err);
    switch (err) {
        case 0: return DOSERR_INVFUNC;
        case ENOENT: return op == Op::path ? DOSERR_NOPATH : DOSERR_NOFILE;
        case ENOTDIR:
        case ENAMETOOLONG:
        case ELOOP: return DOSERR_NOPATH;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY:
        case ENOTEMPTY:
        case EBUSY: return DOSERR_ACCESS;
        case EBADF: return DOSERR_BADHANDLE;
        case EMFILE:
        case ENFILE: return DOSERR_NOHANDLES;
        case ENOMEM: return DOSERR_NOMEM;
        case EXDEV: return DOSERR_NOTSAME;
        case EEXIST:
            return (op == Op::mkdir || op == Op::rename) ? DOSERR_ACCESS : DOSERR_EXISTS;
        case EINVAL:
        case EOVERFLOW: return DOSERR_INVFUNC;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return DOSERR_WRITEFAULT;
        case EIO: return io_code(op);
        default: return DOSERR_ACCESS;
    }
}

}  // namespace dosimpl
