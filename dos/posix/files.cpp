// Open files: open and create, close, duplicate and commit, flush, setting a
// file's length, and whether a name still leads to an open file (and which
// file a handle or a name stands for).
//
// A DOS handle is the host descriptor itself. There is no text translation.
// The DOS read-only attribute is the absence of every write permission bit:
// such a file refuses write opens with error 5 for every user, root
// included, so that behaviour does not depend on who runs the program.
// Files this layer creates get upper-case names (the path mapping gives
// them; DOS_O_ASGIVEN keeps a name the user chose as written) and
// read/write permission for everyone the umask allows.
#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "dos/posix/posiximpl.h"

using dosimpl::errno_to_dos;
using dosimpl::fail;
using dosimpl::Op;

namespace {

// The access mode of each descriptor dos_open made, by descriptor, -1 for
// none (see dosimpl::access_of). Process-wide; touched by this file only.
std::vector<signed char> accessmodes;

void set_access(int fd, int mode) {
    if (fd < 0) return;
    if (static_cast<std::size_t>(fd) >= accessmodes.size()) {
        if (mode < 0) return;
        accessmodes.resize(static_cast<std::size_t>(fd) + 1, -1);
    }
    accessmodes[static_cast<std::size_t>(fd)] = static_cast<signed char>(mode);
}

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

// After a successful open: directories and read-only files opened for
// writing are refused; truncation happens only once the open is allowed.
// length gets the file's length.
int check_opened(int fd, unsigned flags, int64_t& length) {
    struct stat st;
    if (dos_host().fstat(fd, &st) != 0) return errno_to_dos(errno, Op::open);
    if (S_ISDIR(st.st_mode)) return DOSERR_ACCESS;
    bool writes = (flags & DOS_O_ACCMODE) != DOS_O_RDONLY;
    if (writes && dosimpl::is_readonly(st)) return DOSERR_ACCESS;
    length = st.st_size;
    dosimpl::keep_opened(fd, st);
    if (flags & DOS_O_TRUNC) {
        if (dos_host().ftruncate(fd, 0) != 0) return errno_to_dos(errno, Op::write);
        length = 0;
        dosimpl::keep_cut(fd, 0);
    }
    return 0;
}

}  // namespace

int dos_open(const char* path, unsigned flags) {
    if ((flags & DOS_O_ACCMODE) == DOS_O_ACCMODE) return fail(DOSERR_BADACCESS);
    if ((flags & DOS_O_TRUNC) && (flags & DOS_O_ACCMODE) == DOS_O_RDONLY) return fail(DOSERR_BADACCESS);
    std::string host;
    if (int rc = dos_hostpath(path, (flags & DOS_O_CREATE) != 0, host, (flags & DOS_O_ASGIVEN) != 0)) return fail(rc);
    // DOS keeps no access time, so reads do not update the host's either
    // (O_NOATIME: the tables are read a page at a time, and the access-time
    // check is a tenth of each such read). Only the owner (or root) may ask
    // for that; for anyone else the file is opened without it.
    int noatime = O_NOATIME;
    int fd;
    do {
        fd = dos_host().open(host.c_str(), host_flags(flags) | noatime, 0666);
        if (fd < 0 && errno == EPERM && noatime != 0) {
            noatime = 0;
            errno = EINTR;  // once more without it
        }
    } while (fd < 0 && errno == EINTR);
    // O_NOFOLLOW refuses a link as the last component with ELOOP, which is
    // "access denied" to the caller: the name is there but may not be used.
    if (fd < 0 && errno == ELOOP && (flags & DOS_O_NOFOLLOW)) return fail(DOSERR_ACCESS);
    if (fd < 0) return fail(errno_to_dos(errno, Op::open));
    int64_t length = 0;
    if (int rc = check_opened(fd, flags, length)) {
        dosimpl::keep_closed(fd);
        dos_host().close(fd);
        return fail(rc);
    }
    set_access(fd, host_flags(flags) & O_ACCMODE);
    dosimpl::map_attach(fd, flags, length);
    return fd;
}

int dos_creat(const char* path) { return dos_open(path, DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC); }

int dos_close(int h) {
    if (h < 0) return fail(DOSERR_BADHANDLE);
    dosimpl::map_detach(h);
    dosimpl::keep_closed(h);
    set_access(h, -1);
    // After close() the descriptor is gone even on EINTR; only EBADF is a failure.
    if (dos_host().close(h) != 0 && errno == EBADF) return fail(DOSERR_BADHANDLE);
    return 0;
}

int dos_truncate(int h, int32_t length) {
    if (h < 0) return fail(DOSERR_BADHANDLE);
    if (length < 0) return fail(DOSERR_INVFUNC);
    // ftruncate may answer EINVAL rather than EBADF for a descriptor not open
    // for writing: both are a refused write.
    if (dos_host().ftruncate(h, length) != 0)
        return fail(errno == EINVAL || errno == EBADF ? DOSERR_ACCESS : errno_to_dos(errno, Op::write));
    dosimpl::map_cut(h, length);
    dosimpl::keep_cut(h, length);
    return 0;
}

int dosimpl::access_of(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= accessmodes.size()) return -1;
    return accessmodes[static_cast<std::size_t>(fd)];
}

bool dos_samefile(int h, const char* path) {
    std::string host;
    if (h < 0 || dos_hostpath(path, false, host) != 0) return false;
    struct stat open_st, path_st;
    if (dos_host().fstat(h, &open_st) != 0) return false;
    if (dos_host().lstat(host.c_str(), &path_st) != 0) return false;
    return open_st.st_dev == path_st.st_dev && open_st.st_ino == path_st.st_ino;
}

int dos_fileid(int h, DOSFILEID* id) {
    struct stat st;
    if (h < 0) return fail(DOSERR_BADHANDLE);
    if (dos_host().fstat(h, &st) != 0) return fail(errno_to_dos(errno, Op::handle));
    *id = DOSFILEID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return 0;
}

int dos_pathid(const char* path, DOSFILEID* id) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc);
    struct stat st;
    if (dos_host().lstat(host.c_str(), &st) != 0) return fail(errno_to_dos(errno, Op::open));
    *id = DOSFILEID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return 0;
}

int dos_dup(int h) {
    int d = dos_host().fcntl(h, F_DUPFD_CLOEXEC, 0);
    if (d < 0) return fail(errno == EINVAL ? DOSERR_BADHANDLE : errno_to_dos(errno, Op::handle));
    set_access(d, dosimpl::access_of(h));
    dosimpl::keep_dupped(h, d);
    return d;
}

// A file this process has for itself (dos_keep with DOS_KEEP_OWN) records
// its new length at the next flush point instead (keep.cpp).
int dos_commit(int h) {
    if (h >= 0 && dosimpl::keep_commit(h)) return 0;
    int d = dos_dup(h);
    if (d < 0) return -1;
    return dos_close(d);
}

void dosimpl::commit_now(int fd) {
    if (fd < 0) return;
    const int d = dos_dup(fd);
    if (d >= 0) dos_close(d);
}

int dos_flush(int h) {
    if (dos_host().fsync(h) == 0) {
        dosimpl::keep_flushed(h);
        return 0;
    }
    if (errno == EINVAL || errno == EROFS) return 0;  // nothing to write through (pipe, device)
    return fail(errno_to_dos(errno, Op::write));
}
