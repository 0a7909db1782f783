// Directory entries: delete, rename, the one-step replace, the existence and
// writability test, whether a name is a real directory, and making and
// removing directories.
//
// A read-only file (no write permission bit, as DOS's attribute) cannot be
// deleted or replaced, for every user, root included.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>

#include "dos/posix/posiximpl.h"

using dosimpl::errno_to_dos;
using dosimpl::fail;
using dosimpl::is_readonly;
using dosimpl::Op;

namespace {

// The host paths of the two names of a rename: from must exist, to may be
// new. 0 or the DOS error code.
int both_paths(const char* from, const char* to, std::string& hfrom, std::string& hto) {
    if (int rc = dos_hostpath(from, false, hfrom)) return rc;
    return dos_hostpath(to, true, hto);
}

// Writes the entries of host directory dir through to the disk. A file
// system that cannot (EINVAL) or need not (EROFS) is no failure.
int sync_dir(const std::string& dir) {
    int fd = dos_host().open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return fail(errno_to_dos(errno, Op::open));
    int rc = dos_host().fsync(fd);
    int err = errno;
    dos_host().close(fd);
    if (rc != 0 && err != EINVAL && err != EROFS) return fail(errno_to_dos(err, Op::write));
    return 0;
}

// The same for the directory holding file (after a rename in it).
int flush_dir(const std::string& file) {
    std::size_t slash = file.find_last_of('/');
    return sync_dir(slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash));
}

}  // namespace

int dos_unlink(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc);
    struct stat st;
    if (dos_host().stat(host.c_str(), &st) != 0) return fail(errno_to_dos(errno, Op::path));
    if (S_ISDIR(st.st_mode) || is_readonly(st)) return fail(DOSERR_ACCESS);
    if (dos_host().unlink(host.c_str()) != 0) return fail(errno_to_dos(errno, Op::path));
    return 0;
}

// DOS never replaces an existing file by renaming onto it. The existence test
// and the rename are two steps; the window between them is accepted (no
// portable no-replace rename exists for directories and files alike).
int dos_rename(const char* from, const char* to) {
    std::string hfrom, hto;
    if (int rc = both_paths(from, to, hfrom, hto)) return fail(rc);
    struct stat st;
    if (dos_host().lstat(hto.c_str(), &st) == 0) return fail(DOSERR_ACCESS);
    if (dos_host().rename(hfrom.c_str(), hto.c_str()) != 0) return fail(errno_to_dos(errno, Op::rename));
    return 0;
}

// rename(2) replaces its target atomically, which is the point here; the
// target's permission bits go to the new file first, so that the other users
// of a shared directory keep the access they had.
int dos_replace(const char* from, const char* to) {
    std::string hfrom, hto;
    if (int rc = both_paths(from, to, hfrom, hto)) return fail(rc);
    struct stat st;
    if (dos_host().stat(hto.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || is_readonly(st)) return fail(DOSERR_ACCESS);
        if (dos_host().chmod(hfrom.c_str(), st.st_mode & 07777) != 0) return fail(errno_to_dos(errno, Op::path));
    }
    if (dos_host().rename(hfrom.c_str(), hto.c_str()) != 0) return fail(errno_to_dos(errno, Op::rename));
    return flush_dir(hto);
}

int dos_access(const char* path, int mode) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc);
    struct stat st;
    if (dos_host().stat(host.c_str(), &st) != 0) return fail(errno_to_dos(errno, Op::path));
    if ((mode & 2) == 0) return 0;
    if (is_readonly(st)) return fail(DOSERR_ACCESS);
    if (dos_host().access(host.c_str(), W_OK) != 0) return fail(errno_to_dos(errno, Op::path));
    return 0;
}

int dos_realdir(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    struct stat st;
    if (dos_host().lstat(host.c_str(), &st) != 0) return fail(errno_to_dos(errno, Op::path));
    if (!S_ISDIR(st.st_mode)) return fail(DOSERR_ACCESS);
    return 0;
}

int dos_mkdir(const char* path, unsigned flags) {
    std::string host;
    if (int rc = dos_hostpath(path, true, host, (flags & DOS_O_ASGIVEN) != 0)) return fail(rc);
    if (dos_host().mkdir(host.c_str(), 0777) != 0) return fail(errno_to_dos(errno, Op::mkdir));
    return 0;
}

int dos_flushdir(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    return sync_dir(host);
}

// A missing directory is "path not found" here, as DOS answers for 3Ah.
int dos_rmdir(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    struct stat target, here;
    if (dos_host().stat(host.c_str(), &target) != 0) return fail(errno_to_dos(errno, Op::path));
    if (!S_ISDIR(target.st_mode)) return fail(DOSERR_NOPATH);
    if (dos_host().stat(".", &here) == 0 && here.st_dev == target.st_dev && here.st_ino == target.st_ino)
        return fail(DOSERR_CURDIR);
    if (dos_host().rmdir(host.c_str()) != 0) return fail(errno_to_dos(errno, Op::mkdir));
    return 0;
}
