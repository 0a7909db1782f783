// DOS error codes: the last error of the services and what each code means
// in words. The host parts translate their own error values into these
// codes (dos/posix/errno.cpp, dos/win32/errors.cpp).
#include <string>

#include "dos/dosimpl.h"

namespace {
int lasterror = DOSERR_NONE;  // process-wide; set by every failing service
}

int dos_lasterror() { return lasterror; }
void dos_setlasterror(int code) { lasterror = code; }

const char* dos_errtext(int code) {
    switch (code) {
        case DOSERR_NONE: return "no error";
        case DOSERR_INVFUNC: return "function not supported here";
        case DOSERR_NOFILE: return "file not found";
        case DOSERR_NOPATH: return "path not found";
        case DOSERR_NOHANDLES: return "too many open files";
        case DOSERR_ACCESS: return "access denied";
        case DOSERR_BADHANDLE: return "invalid handle";
        case DOSERR_NOMEM: return "not enough memory";
        case DOSERR_BADACCESS: return "invalid access mode";
        case DOSERR_BADDATA: return "invalid data";
        case DOSERR_BADDRIVE: return "no such drive";
        case DOSERR_CURDIR: return "cannot remove the current directory";
        case DOSERR_NOTSAME: return "not the same device";
        case DOSERR_NOMORE: return "no more files";
        case DOSERR_WRITEFAULT: return "write fault (disk full or I/O error)";
        case DOSERR_READFAULT: return "read fault (I/O error)";
        case DOSERR_LOCKED: return "lock violation (another user holds the range)";
        case DOSERR_EXISTS: return "file exists";
        default: return "error";
    }
}

std::string dos_errphrase(int code) { return "DOS error " + std::to_string(code) + ": " + dos_errtext(code); }

namespace dosimpl {

int io_code(Op op) {
    switch (op) {
        case Op::read:
        case Op::path:
        case Op::open:
        case Op::seek: return DOSERR_READFAULT;
        default: return DOSERR_WRITEFAULT;
    }
}

}  // namespace dosimpl
