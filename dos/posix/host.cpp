// The POSIX host: the default table of host calls (see host.h). Each member
// is the POSIX function of its name, or a line that calls it where its
// declaration differs (a variadic one, the clock).
#include <csignal>
#include <ctime>

#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <stdio.h>
#include <unistd.h>

#include "dos/posix/posiximpl.h"
#include "dos/posix/host.h"

namespace {

// The mode counts only when flags can create a file; sync_dir, which opens an existing directory,
// passes 0.
int px_open(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int px_fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
// Lock commands take a pointer where the others take an int, so they need their own entry: a
// pointer sent through px_fcntl's int would lose its upper half on a 64-bit host.
int px_fcntl_lock(int fd, int cmd, struct flock* lock) { return ::fcntl(fd, cmd, lock); }
std::time_t px_time() { return std::time(nullptr); }
int px_winsize(int fd, struct winsize* ws) { return ::ioctl(fd, TIOCGWINSZ, ws); }
// Grants the full count, so 4096 asked gives 4096, and leaves errno alone.
ssize_t px_mapped(int, std::size_t n, off_t, bool) { return static_cast<ssize_t>(n); }

}  // namespace

// Designated initializers must keep the order in which DOSHOST declares its members, and one left
// out would be a null pointer that crashes when called.
extern const DOSHOST dos_posixhost = {
    .open = px_open,
    .stat = ::stat,
    .lstat = ::lstat,
    .access = ::access,
    .chmod = ::chmod,
    .rename = ::rename,
    .unlink = ::unlink,
    .mkdir = ::mkdir,
    .rmdir = ::rmdir,
    .getcwd = ::getcwd,
    .opendir = ::opendir,
    .readdir = ::readdir,
    .closedir = ::closedir,
    .close = ::close,
    .read = ::read,
    .pread = ::pread,
    .write = ::write,
    .pwrite = ::pwrite,
    .lseek = ::lseek,
    .fstat = ::fstat,
    .ftruncate = ::ftruncate,
    .fsync = ::fsync,
    .fcntl = px_fcntl,
    .fcntl_lock = px_fcntl_lock,
    .isatty = ::isatty,
    .fstatfs = ::fstatfs,
    .poll = ::poll,
    .winsize = px_winsize,
    .mmap = ::mmap,
    .munmap = ::munmap,
    .sysconf = ::sysconf,
    .mapped = px_mapped,
    .mountof = dosimpl::host_mountof,
    .time = px_time,
    .clock_gettime = ::clock_gettime,
    .sched_yield = ::sched_yield,
    .nanosleep = ::nanosleep,
    .signal = ::signal,
    .sigaction = ::sigaction,
    .raise = ::raise,
};

// Initialized with a constant address, so static constructors can already use dos_host().
const DOSHOST* dos_hostcalls = &dos_posixhost;

// Keeps the pointer, not a copy: the table must outlive its use.
void dos_sethost(const DOSHOST* host) { dos_hostcalls = host ? host : &dos_posixhost; }
