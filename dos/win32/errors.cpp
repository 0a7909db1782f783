// Windows error codes as the DOS codes callers test. Windows kept DOS's own
// numbers for the errors DOS knew (2 file not found, 5 access denied, 33
// lock violation ...), so most pass as they are; the ones DOS never had are
// given the DOS code of what they mean for the operation: a full disk is a
// write fault, a network name that went away a read or write fault, a
// sharing violation access denied.
#include "dos/win32/winimpl.h"

namespace dosimpl {

namespace {

int lock_code(DWORD err) {
    switch (err) {
        case ERROR_LOCK_VIOLATION:
        case ERROR_NOT_LOCKED:
        case ERROR_LOCK_FAILED: return DOSERR_LOCKED;
        case ERROR_INVALID_HANDLE: return DOSERR_BADHANDLE;
        default: return DOSERR_INVFUNC;  // not supported here
    }
}

}  // namespace

int win_to_dos(DWORD err, Op op) {
    if (op == Op::lock) return lock_code(err);
    switch (err) {
        case ERROR_FILE_NOT_FOUND: return op == Op::path ? DOSERR_NOPATH : DOSERR_NOFILE;
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
        case ERROR_DIRECTORY:
        case ERROR_FILENAME_EXCED_RANGE:
        case ERROR_BAD_NETPATH:
        case ERROR_BAD_NET_NAME: return DOSERR_NOPATH;
        case ERROR_TOO_MANY_OPEN_FILES: return DOSERR_NOHANDLES;
        case ERROR_INVALID_HANDLE: return DOSERR_BADHANDLE;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY: return DOSERR_NOMEM;
        case ERROR_INVALID_DRIVE: return DOSERR_BADDRIVE;
        case ERROR_CURRENT_DIRECTORY: return DOSERR_CURDIR;
        case ERROR_NOT_SAME_DEVICE: return DOSERR_NOTSAME;
        case ERROR_NO_MORE_FILES: return DOSERR_NOMORE;
        case ERROR_LOCK_VIOLATION: return DOSERR_LOCKED;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return (op == Op::mkdir || op == Op::rename) ? DOSERR_ACCESS : DOSERR_EXISTS;
        case ERROR_INVALID_FUNCTION:
        case ERROR_NOT_SUPPORTED:
        case ERROR_INVALID_PARAMETER: return DOSERR_INVFUNC;
        case ERROR_HANDLE_DISK_FULL:
        case ERROR_DISK_FULL:
        case ERROR_WRITE_FAULT: return DOSERR_WRITEFAULT;
        case ERROR_READ_FAULT: return DOSERR_READFAULT;
        case ERROR_CRC:
        case ERROR_SEEK:
        case ERROR_SECTOR_NOT_FOUND:
        case ERROR_GEN_FAILURE:
        case ERROR_IO_DEVICE:
        case ERROR_NETNAME_DELETED:
        case ERROR_UNEXP_NET_ERR:
        case ERROR_SEM_TIMEOUT: return io_code(op);
        default: return DOSERR_ACCESS;  // access denied, sharing violation, a file mapped (1224) ...
    }
}

int failwin(Op op) { return fail(win_to_dos(GetLastError(), op)); }

}  // namespace dosimpl
