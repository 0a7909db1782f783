// The host interface: every call the DOS services make to the host operating
// system goes through one table of functions, whose default (posix.cpp)
// calls the POSIX functions of the same names.
//
// A test build of the platform (dos/testing) puts a wrapper in its place that
// forwards to the POSIX table and counts the calls, makes chosen ones fail,
// ends the process at a chosen one, or forgets what was never flushed, as
// LevelDB's EnvWrapper wraps its Env. Shipped programs never install one: for
// them each host call is one indirect call through the table below.
//
// Only dos/ and dos/testing include this header. Standard output (stdio,
// which the tools print on), the environment and the C library's time and
// character-set conversions are used directly, as the C library offers them.
#pragma once

#include <csignal>
#include <cstddef>
#include <ctime>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>

#include <string>

using DOSSIGNAL = void (*)(int);  // a signal handler, SIG_DFL or SIG_IGN

// What the host reports of the file system a path lies on (see mountof).
struct DOSMOUNT {
    unsigned long magic = 0;  // statfs's f_type
    std::string type;         // the mount's type: "ext4", "nfs4", "fuse.sshfs"; "" when unknown
    std::string options;      // its mount and file-system options, comma-separated; "" when unknown
};

// The members are named after the host calls they stand for and take and
// return what those do (errno set on failure).
struct DOSHOST {
    // Names
    int (*open)(const char* path, int flags, mode_t mode);
    int (*stat)(const char* path, struct stat* st);
    int (*lstat)(const char* path, struct stat* st);
    int (*access)(const char* path, int mode);
    int (*chmod)(const char* path, mode_t mode);
    int (*rename)(const char* from, const char* to);
    int (*unlink)(const char* path);
    int (*mkdir)(const char* path, mode_t mode);
    int (*rmdir)(const char* path);
    char* (*getcwd)(char* buf, std::size_t size);
    DIR* (*opendir)(const char* path);
    struct dirent* (*readdir)(DIR* dir);
    int (*closedir)(DIR* dir);

    // Descriptors
    int (*close)(int fd);
    ssize_t (*read)(int fd, void* buf, std::size_t n);
    ssize_t (*pread)(int fd, void* buf, std::size_t n, off_t offset);
    ssize_t (*write)(int fd, const void* buf, std::size_t n);
    ssize_t (*pwrite)(int fd, const void* buf, std::size_t n, off_t offset);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fstat)(int fd, struct stat* st);
    int (*ftruncate)(int fd, off_t length);
    int (*fsync)(int fd);
    int (*fcntl)(int fd, int cmd, int arg);                   // F_GETFD, F_GETFL, F_DUPFD_CLOEXEC
    int (*fcntl_lock)(int fd, int cmd, struct flock* lock);  // F_SETLK, F_OFD_SETLK, F_GETLK, F_OFD_GETLK
    int (*isatty)(int fd);
    int (*fstatfs)(int fd, struct statfs* st);
    int (*poll)(struct pollfd* fds, nfds_t n, int timeout);
    int (*winsize)(int fd, struct winsize* ws);  // ioctl(fd, TIOCGWINSZ, ws)

    // Mappings (map.cpp)
    void* (*mmap)(void* addr, std::size_t len, int prot, int flags, int fd, off_t offset);
    int (*munmap)(void* addr, std::size_t len);
    long (*sysconf)(int name);  // _SC_PAGESIZE
    // Not a host call: the moment before a transfer of n bytes at offset
    // (write true: to the file) is served by a copy to or from a mapping of
    // fd, in place of a read or write of the host. Returns how many of the
    // bytes may move (n), or -1 with errno set when the transfer is to fail.
    // The POSIX host lets every transfer through; the test build counts
    // mapped transfers here and lets its faults (and its enforced locks)
    // fall on them as on host transfers.
    ssize_t (*mapped)(int fd, std::size_t n, off_t offset, bool write);

    // Not one host call: the file system that holds the host path, from
    // statfs and, for the mount's type and options, /proc/self/mountinfo
    // (the entry of the path's device). 0, or -1 with errno set when the
    // path cannot be looked at; a missing mount table leaves type and
    // options empty. The test build may pretend another type (DOS_FSTYPE).
    int (*mountof)(const char* path, DOSMOUNT* m);

    // The process
    std::time_t (*time)();
    int (*clock_gettime)(clockid_t clock, struct timespec* ts);
    int (*sched_yield)();
    int (*nanosleep)(const struct timespec* want, struct timespec* left);
    DOSSIGNAL (*signal)(int sig, DOSSIGNAL handler);
    int (*sigaction)(int sig, const struct sigaction* act, struct sigaction* old);
    int (*raise)(int sig);
};

// The table in use; the POSIX one until dos_sethost installs another.
extern const DOSHOST* dos_hostcalls;
inline const DOSHOST& dos_host() { return *dos_hostcalls; }

// The POSIX table, which a wrapper forwards to.
extern const DOSHOST dos_posixhost;

// Installs host (null: the POSIX table again). Done once, before main, by
// the test build of the platform.
void dos_sethost(const DOSHOST* host);
