// File services on POSIX descriptors: open, create, close, the existence and
// writability test, delete, rename and replace, duplicate/commit, flush,
// directories.
//
// A DOS handle is the host descriptor itself. There is no text translation.
// The DOS read-only attribute is the absence of every write permission bit:
// such a file refuses write opens and deletion with error 5 for every user,
// root included, so that behaviour does not depend on who runs the program.
// Files and directories this layer creates get upper-case names (the path
// mapping gives them) and read/write permission for everyone the umask allows.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/dosimpl.h"

using dosimpl::Call;
using dosimpl::count;
using dosimpl::errno_to_dos;
using dosimpl::fail;
using dosimpl::Op;

namespace {

bool read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

int host_flags(unsigned flags) {
    int f = 0;
    switch (flags & DOS_O_ACCMODE) {
        case DOS_O_RDONLY: f = O_RDONLY; break;
        case DOS_O_WRONLY: f = O_WRONLY; break;
        default: f = O_RDWR; break;
    }
    if (flags & DOS_O_APPEND) f |= O_APPEND;
    if (flags & DOS_O_CREATE) f |= O_CREAT;
    if (flags & DOS_O_NOFOLLOW) f |= O_NOFOLLOW;
    return f | O_CLOEXEC;
}

// stat of a resolved host path, counted; -1 with errno on failure.
int host_stat(const std::string& host, struct stat& st) {
    count(Call::other);
    return stat(host.c_str(), &st);
}

// After a successful open: directories and read-only files opened for
// writing are refused; truncation happens only once the open is allowed.
int check_opened(int fd, unsigned flags) {
    struct stat st;
    count(Call::other);
    if (fstat(fd, &st) != 0) return errno_to_dos(errno, Op::open);
    if (S_ISDIR(st.st_mode)) return DOSERR_ACCESS;
    bool writes = (flags & DOS_O_ACCMODE) != DOS_O_RDONLY;
    if (writes && read_only(st)) return DOSERR_ACCESS;
    if (flags & DOS_O_TRUNC) {
        count(Call::other);
        if (ftruncate(fd, 0) != 0) return errno_to_dos(errno, Op::write);
    }
    return 0;
}

void close_quietly(int fd) {
    count(Call::other);
    close(fd);
}

}  // namespace

int dos_open(const char* path, unsigned flags) {
    if (dosimpl::fault_due(DosFault::open) != DosFault::none) return fail(DOSERR_ACCESS);
    if ((flags & DOS_O_ACCMODE) == DOS_O_ACCMODE) return fail(DOSERR_BADACCESS);
    if ((flags & DOS_O_TRUNC) && (flags & DOS_O_ACCMODE) == DOS_O_RDONLY) return fail(DOSERR_BADACCESS);
    std::string host;
    if (int rc = dos_hostpath(path, (flags & DOS_O_CREATE) != 0, host)) return fail(rc);
    // DOS keeps no access time, so reads do not update the host's either
    // (O_NOATIME: the tables are read a page at a time, and the access-time
    // check is a tenth of each such read). Only the owner (or root) may ask
    // for that; for anyone else the file is opened without it.
    int noatime = O_NOATIME;
    int fd;
    do {
        count(Call::open);
        fd = open(host.c_str(), host_flags(flags) | noatime, 0666);
        if (fd < 0 && errno == EPERM && noatime != 0) {
            noatime = 0;
            errno = EINTR;  // once more without it
        }
    } while (fd < 0 && errno == EINTR);
    // O_NOFOLLOW refuses a link as the last component with ELOOP, which is
    // "access denied" to the caller: the name is there but may not be used.
    if (fd < 0 && errno == ELOOP && (flags & DOS_O_NOFOLLOW)) return fail(DOSERR_ACCESS);
    if (fd < 0) return fail(errno_to_dos(errno, Op::open));
    if (int rc = check_opened(fd, flags)) {
        close_quietly(fd);
        return fail(rc);
    }
    return fd;
}

int dos_creat(const char* path) { return dos_open(path, DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC); }

int dos_close(int h) {
    count(Call::other);
    if (h < 0) return fail(DOSERR_BADHANDLE);
    // After close() the descriptor is gone even on EINTR; only EBADF is a failure.
    if (close(h) != 0 && errno == EBADF) return fail(DOSERR_BADHANDLE);
    return 0;
}

int dos_unlink(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc);
    struct stat st;
    if (host_stat(host, st) != 0) return fail(errno_to_dos(errno, Op::path));
    if (S_ISDIR(st.st_mode) || read_only(st)) return fail(DOSERR_ACCESS);
    count(Call::other);
    if (unlink(host.c_str()) != 0) return fail(errno_to_dos(errno, Op::path));
    return 0;
}

// DOS never replaces an existing file by renaming onto it. The existence test
// and the rename are two steps; the window between them is accepted (no
// portable no-replace rename exists for directories and files alike).
int dos_rename(const char* from, const char* to) {
    std::string hfrom, hto;
    if (int rc = dos_hostpath(from, false, hfrom)) return fail(rc);
    if (int rc = dos_hostpath(to, true, hto)) return fail(rc);
    struct stat st;
    count(Call::other);
    if (lstat(hto.c_str(), &st) == 0) return fail(DOSERR_ACCESS);
    count(Call::other);
    if (rename(hfrom.c_str(), hto.c_str()) != 0) return fail(errno_to_dos(errno, Op::rename));
    return 0;
}

namespace {

// Writes a directory's entries through to the disk (after a rename in it).
int flush_dir(const std::string& file) {
    std::size_t slash = file.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    count(Call::open);
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(errno_to_dos(errno, Op::open));
    count(Call::other);
    int rc = fsync(fd);
    int err = errno;
    close_quietly(fd);
    if (rc != 0 && err != EINVAL && err != EROFS) return fail(errno_to_dos(err, Op::write));
    return 0;
}

}  // namespace

// rename(2) replaces its target atomically, which is the point here; the
// target's permission bits go to the new file first, so that the other users
// of a shared directory keep the access they had.
int dos_replace(const char* from, const char* to) {
    std::string hfrom, hto;
    if (int rc = dos_hostpath(from, false, hfrom)) return fail(rc);
    if (int rc = dos_hostpath(to, true, hto)) return fail(rc);
    struct stat st;
    if (host_stat(hto, st) == 0) {
        if (S_ISDIR(st.st_mode) || read_only(st)) return fail(DOSERR_ACCESS);
        count(Call::other);
        if (chmod(hfrom.c_str(), st.st_mode & 07777) != 0) return fail(errno_to_dos(errno, Op::path));
    }
    count(Call::other);
    if (rename(hfrom.c_str(), hto.c_str()) != 0) return fail(errno_to_dos(errno, Op::rename));
    return flush_dir(hto);
}

int dos_access(const char* path, int mode) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc);
    struct stat st;
    if (host_stat(host, st) != 0) return fail(errno_to_dos(errno, Op::path));
    if ((mode & 2) == 0) return 0;
    if (read_only(st)) return fail(DOSERR_ACCESS);
    count(Call::other);
    if (access(host.c_str(), W_OK) != 0) return fail(errno_to_dos(errno, Op::path));
    return 0;
}

int dos_truncate(int h, int32_t length) {
    if (h < 0) return fail(DOSERR_BADHANDLE);
    if (length < 0) return fail(DOSERR_INVFUNC);
    count(Call::other);
    // ftruncate may answer EINVAL rather than EBADF for a descriptor not open
    // for writing: both are a refused write.
    if (ftruncate(h, length) != 0) return fail(errno == EINVAL || errno == EBADF ? DOSERR_ACCESS : errno_to_dos(errno, Op::write));
    return 0;
}

bool dos_samefile(int h, const char* path) {
    std::string host;
    if (h < 0 || dos_hostpath(path, false, host) != 0) return false;
    struct stat open_st, path_st;
    count(Call::other);
    if (fstat(h, &open_st) != 0) return false;
    count(Call::other);
    if (lstat(host.c_str(), &path_st) != 0) return false;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

int dos_realdir(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    struct stat st;
    count(Call::other);
    if (lstat(host.c_str(), &st) != 0) return fail(errno_to_dos(errno, Op::path));
    if (!S_ISDIR(st.st_mode)) return fail(DOSERR_ACCESS);
    return 0;
}

int dos_dup(int h) {
    count(Call::other);
    int d = fcntl(h, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return fail(errno == EINVAL ? DOSERR_BADHANDLE : errno_to_dos(errno, Op::handle));
    return d;
}

int dos_commit(int h) {
    int d = dos_dup(h);
    if (d < 0) return -1;
    return dos_close(d);
}

int dos_flush(int h) {
    count(Call::other);
    if (fsync(h) == 0) return 0;
    if (errno == EINVAL || errno == EROFS) return 0;  // nothing to write through (pipe, device)
    return fail(errno_to_dos(errno, Op::write));
}

int dos_mkdir(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, true, host)) return fail(rc);
    count(Call::other);
    if (mkdir(host.c_str(), 0777) != 0) return fail(errno_to_dos(errno, Op::mkdir));
    return 0;
}

// A missing directory is "path not found" here, as DOS answers for 3Ah.
int dos_rmdir(const char* path) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    struct stat target, here;
    if (host_stat(host, target) != 0) return fail(errno_to_dos(errno, Op::path));
    if (!S_ISDIR(target.st_mode)) return fail(DOSERR_NOPATH);
    if (host_stat(".", here) == 0 && here.st_dev == target.st_dev && here.st_ino == target.st_ino)
        return fail(DOSERR_CURDIR);
    count(Call::other);
    if (rmdir(host.c_str()) != 0) return fail(errno_to_dos(errno, Op::mkdir));
    return 0;
}
