// Open files on the Windows host: open and create, close, duplicate and
// commit, flush, setting a file's length, and which file a handle or a
// name stands for.
//
// Every file is opened with read, write and delete sharing, so that other
// users (and our own second handles) may open it, and a file we later
// rename or replace can be renamed while another process reads it. The
// read-only attribute is DOS's: a write open of such a file is refused
// (error 5) whoever runs the program. Truncation happens only once the
// open is allowed. An open that asks not to follow a link (DOS_O_NOFOLLOW:
// a file the caller will cut, replace or delete) opens a reparse point
// itself and refuses it.
#include "dos/win32/winimpl.h"

using dosimpl::fail;
using dosimpl::failwin;
using dosimpl::Op;

namespace {

DWORD desired(unsigned access) {
    switch (access) {
        case DOS_O_RDONLY: return GENERIC_READ;
        case DOS_O_WRONLY: return GENERIC_WRITE;
        default: return GENERIC_READ | GENERIC_WRITE;
    }
}

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

int set_length(HANDLE h, int64_t length) {
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = length;
    return SetFileInformationByHandle(h, FileEndOfFileInfo, &eof, sizeof eof) ? 0 : -1;
}

// After a successful open: directories, reparse points opened not to be
// followed and read-only files opened for writing are refused; then the
// cut that DOS_O_TRUNC asks for.
int check_opened(HANDLE h, unsigned flags) {
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return dosimpl::win_to_dos(GetLastError(), Op::open);
    if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return DOSERR_ACCESS;
    if ((flags & DOS_O_NOFOLLOW) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) return DOSERR_ACCESS;
    const bool writes = (flags & DOS_O_ACCMODE) != DOS_O_RDONLY;
    if (writes && (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)) return DOSERR_ACCESS;
    if ((flags & DOS_O_TRUNC) && set_length(h, 0) != 0) return dosimpl::win_to_dos(GetLastError(), Op::write);
    return 0;
}

HANDLE native(int h) {
    const dosimpl::Open* o = dosimpl::entry(h);
    return o ? o->h : INVALID_HANDLE_VALUE;
}

}  // namespace

namespace dosimpl {

bool fileinfo(HANDLE h, BY_HANDLE_FILE_INFORMATION& info) {
    if (GetFileInformationByHandle(h, &info)) return true;
    failwin(Op::handle);
    return false;
}

bool pathinfo(const std::string& host, BY_HANDLE_FILE_INFORMATION& info) {
    HANDLE h = CreateFileW(syspath(host).c_str(), 0, SHARE_ALL, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        failwin(Op::open);
        return false;
    }
    const bool ok = fileinfo(h, info);
    CloseHandle(h);
    return ok;
}

}  // namespace dosimpl

int dos_open(const char* path, unsigned flags) {
    if ((flags & DOS_O_ACCMODE) == DOS_O_ACCMODE) return fail(DOSERR_BADACCESS);
    if ((flags & DOS_O_TRUNC) && (flags & DOS_O_ACCMODE) == DOS_O_RDONLY) return fail(DOSERR_BADACCESS);
    std::string host;
    if (int rc = dos_hostpath(path, (flags & DOS_O_CREATE) != 0, host, (flags & DOS_O_ASGIVEN) != 0)) return fail(rc);
    const DWORD how = (flags & DOS_O_CREATE) ? OPEN_ALWAYS : OPEN_EXISTING;
    const DWORD attrs = FILE_ATTRIBUTE_NORMAL | ((flags & DOS_O_NOFOLLOW) ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    HANDLE h = CreateFileW(dosimpl::syspath(host).c_str(), desired(flags & DOS_O_ACCMODE), SHARE_ALL, nullptr, how,
                           attrs, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failwin(Op::open);
    if (int rc = check_opened(h, flags)) {
        CloseHandle(h);
        return fail(rc);
    }
    const int d = dosimpl::adopt(h, flags & DOS_O_ACCMODE, (flags & DOS_O_APPEND) != 0);
    if (d < 0) CloseHandle(h);
    return d;
}

int dos_creat(const char* path) { return dos_open(path, DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC); }

// A standard stream is let go as DOS lets it go: its handle closed, its
// number free.
int dos_close(int h) {
    dosimpl::Open* o = dosimpl::entry(h);
    if (o == nullptr) return fail(DOSERR_BADHANDLE);
    HANDLE native_h = o->h;
    if (o->stream) {
        static const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
        SetStdHandle(which[h], nullptr);
    }
    dosimpl::release(h);
    if (!CloseHandle(native_h)) return fail(DOSERR_BADHANDLE);
    return 0;
}

int dos_truncate(int h, int32_t length) {
    HANDLE n = native(h);
    if (n == INVALID_HANDLE_VALUE) return fail(DOSERR_BADHANDLE);
    if (length < 0) return fail(DOSERR_INVFUNC);
    if (set_length(n, length) != 0) return failwin(Op::write);
    return 0;
}

namespace {

DOSFILEID id_of(const BY_HANDLE_FILE_INFORMATION& info) {
    return DOSFILEID{info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

}  // namespace

bool dos_samefile(int h, const char* path) {
    std::string host;
    HANDLE n = native(h);
    if (n == INVALID_HANDLE_VALUE || dos_hostpath(path, false, host) != 0) return false;
    BY_HANDLE_FILE_INFORMATION a, b;
    if (!dosimpl::fileinfo(n, a) || !dosimpl::pathinfo(host, b)) return false;
    return id_of(a) == id_of(b);
}

int dos_fileid(int h, DOSFILEID* id) {
    HANDLE n = native(h);
    if (n == INVALID_HANDLE_VALUE) return fail(DOSERR_BADHANDLE);
    BY_HANDLE_FILE_INFORMATION info;
    if (!dosimpl::fileinfo(n, info)) return -1;
    *id = id_of(info);
    return 0;
}

int dos_pathid(const char* path, DOSFILEID* id) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc);
    BY_HANDLE_FILE_INFORMATION info;
    if (!dosimpl::pathinfo(host, info)) return -1;
    *id = id_of(info);
    return 0;
}

// The duplicate shares the file and its locks (one file object); its DOS
// position starts where the original's is.
int dos_dup(int h) {
    const dosimpl::Open* o = dosimpl::entry(h);
    if (o == nullptr) return fail(DOSERR_BADHANDLE);
    HANDLE d;
    if (!DuplicateHandle(GetCurrentProcess(), o->h, GetCurrentProcess(), &d, 0, FALSE, DUPLICATE_SAME_ACCESS))
        return failwin(Op::handle);
    const int64_t pos = o->pos;
    const unsigned access = o->stream ? (h == 0 ? DOS_O_RDONLY : DOS_O_WRONLY) : o->access;
    const bool append = o->append;
    const int dh = dosimpl::adopt(d, access, append);
    if (dh < 0) {
        CloseHandle(d);
        return -1;
    }
    dosimpl::entry(dh)->pos = pos;
    return dh;
}

int dos_commit(int h) {
    int d = dos_dup(h);
    if (d < 0) return -1;
    return dos_close(d);
}

// A console or a pipe has nothing to write through (Windows answers them
// with "invalid handle" or "invalid function").
int dos_flush(int h) {
    HANDLE n = native(h);
    if (n == INVALID_HANDLE_VALUE) return fail(DOSERR_BADHANDLE);
    if (FlushFileBuffers(n)) return 0;
    const DWORD err = GetLastError();
    if (GetFileType(n) != FILE_TYPE_DISK || err == ERROR_INVALID_FUNCTION) return 0;
    return fail(dosimpl::win_to_dos(err, Op::write));
}
