// Directory entries on the Windows host: delete, rename, the one-step
// replace, the existence and writability test, whether a name is a real
// directory, making, flushing and removing directories, and listing one.
//
// A read-only file (the DOS attribute) cannot be deleted or replaced. A
// delete, rename or replace of a name that is a reparse point (a symbolic
// link, a junction) works on the link itself, never on what it leads to.
#include "dos/win32/winimpl.h"

using dosimpl::fail;
using dosimpl::failwin;
using dosimpl::Op;
using dosimpl::syspath;

namespace {

int both_paths(const char* from, const char* to, std::string& hfrom, std::string& hto) {
    if (int rc = dos_hostpath(from, false, hfrom)) return rc;
    return dos_hostpath(to, true, hto);
}

// The attributes of host path, or INVALID_FILE_ATTRIBUTES with the DOS
// error set (op's code for a missing name).
DWORD attributes(const std::string& host, Op op) {
    const DWORD a = GetFileAttributesW(syspath(host).c_str());
    if (a == INVALID_FILE_ATTRIBUTES) failwin(op);
    return a;
}

bool is_dir(DWORD a) { return (a & FILE_ATTRIBUTE_DIRECTORY) != 0; }
bool is_readonly(DWORD a) { return (a & FILE_ATTRIBUTE_READONLY) != 0 && !is_dir(a); }

}  // namespace

int dos_unlink(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc);
    const DWORD a = attributes(host, Op::path);
    if (a == INVALID_FILE_ATTRIBUTES) return -1;
    if (is_dir(a) || is_readonly(a)) return fail(DOSERR_ACCESS);
    if (!DeleteFileW(syspath(host).c_str())) return failwin(Op::path);
    return 0;
}

// DOS never replaces an existing file by renaming onto it.
int dos_rename(const char* from, const char* to) {
    std::string hfrom, hto;
    if (int rc = both_paths(from, to, hfrom, hto)) return fail(rc);
    if (GetFileAttributesW(syspath(hto).c_str()) != INVALID_FILE_ATTRIBUTES) return fail(DOSERR_ACCESS);
    if (!MoveFileExW(syspath(hfrom).c_str(), syspath(hto).c_str(), 0)) return failwin(Op::rename);
    return 0;
}

// MoveFileExW with MOVEFILE_REPLACE_EXISTING puts the new file in the old
// one's place in one step, and MOVEFILE_WRITE_THROUGH returns only once
// that is on the disk. A process that has the old file open keeps reading
// the old file where it was opened with delete sharing (ours all are);
// the new file must not be open anywhere (its writer closes it first).
int dos_replace(const char* from, const char* to) {
    std::string hfrom, hto;
    if (int rc = both_paths(from, to, hfrom, hto)) return fail(rc);
    const DWORD a = GetFileAttributesW(syspath(hto).c_str());
    if (a != INVALID_FILE_ATTRIBUTES && (is_dir(a) || is_readonly(a))) return fail(DOSERR_ACCESS);
    if (!MoveFileExW(syspath(hfrom).c_str(), syspath(hto).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return failwin(Op::rename);
    return 0;
}

int dos_access(const char* path, int mode) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc);
    const DWORD a = attributes(host, Op::path);
    if (a == INVALID_FILE_ATTRIBUTES) return -1;
    if ((mode & 2) && is_readonly(a)) return fail(DOSERR_ACCESS);
    return 0;
}

int dos_realdir(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    const DWORD a = attributes(host, Op::path);
    if (a == INVALID_FILE_ATTRIBUTES) return -1;
    if (!is_dir(a) || (a & FILE_ATTRIBUTE_REPARSE_POINT)) return fail(DOSERR_ACCESS);
    return 0;
}

int dos_mkdir(const char* path, unsigned flags) {
    std::string host;
    if (int rc = dos_hostpath(path, true, host, (flags & DOS_O_ASGIVEN) != 0)) return fail(rc);
    if (!CreateDirectoryW(syspath(host).c_str(), nullptr)) return failwin(Op::mkdir);
    return 0;
}

// Renames and replaces are written through by MoveFileExW itself; a
// directory's entries need nothing more here.
int dos_flushdir(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    const DWORD a = attributes(host, Op::path);
    if (a == INVALID_FILE_ATTRIBUTES) return -1;
    return is_dir(a) ? 0 : fail(DOSERR_NOPATH);
}

int dos_rmdir(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    const DWORD a = attributes(host, Op::path);
    if (a == INVALID_FILE_ATTRIBUTES) return -1;
    if (!is_dir(a)) return fail(DOSERR_NOPATH);
    BY_HANDLE_FILE_INFORMATION target, here;
    if (dosimpl::pathinfo(host, target) && dosimpl::pathinfo(".", here) &&
        target.dwVolumeSerialNumber == here.dwVolumeSerialNumber && target.nFileIndexHigh == here.nFileIndexHigh &&
        target.nFileIndexLow == here.nFileIndexLow)
        return fail(DOSERR_CURDIR);
    if (!RemoveDirectoryW(syspath(host).c_str())) return failwin(Op::mkdir);
    return 0;
}

int dos_listdir(const char* path, std::vector<std::string>& names) {
    names.clear();
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    const DWORD a = attributes(host, Op::path);
    if (a == INVALID_FILE_ATTRIBUTES) return -1;
    if (!is_dir(a)) return fail(DOSERR_NOPATH);
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileExW(syspath(host + (host.back() == '\\' ? "*" : "\\*")).c_str(), FindExInfoBasic, &fd,
                                FindExSearchNameMatch, nullptr, 0);
    if (f == INVALID_HANDLE_VALUE) {
        if (GetLastError() == ERROR_FILE_NOT_FOUND) return 0;  // nothing at all, not even "."
        return failwin(Op::path);
    }
    do {
        const std::string name = dosimpl::narrow(fd.cFileName);
        if (name != "." && name != "..") names.push_back(name);
    } while (FindNextFileW(f, &fd));
    const DWORD err = GetLastError();
    FindClose(f);
    if (err != ERROR_NO_MORE_FILES) {
        names.clear();
        return fail(dosimpl::win_to_dos(err, Op::path));
    }
    return 0;
}
