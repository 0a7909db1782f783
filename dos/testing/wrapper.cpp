// The wrapping host of the test build: every host call of the DOS services
// is counted and passes the fault switch on its way to the POSIX host, and
// the calls that change files keep the lost-write model (flushed.cpp) up to
// date while it is on. With the enforce switch on, transfers meet other
// handles' locks as on SMB; a pretended file-system type stands in for the
// one the host reports. Installed as the platform's host before main.
//
// Process-wide state, touched only by this file; single-threaded.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "dos/posix/host.h"
#include "dos/testing/dostest.h"
#include "dos/testing/flushed.h"

namespace {

const DOSHOST& base = dos_posixhost;

enum class Call { read, write, seek, open, lock, other, mapread, mapwrite };

// An armed fault: its kind, and the calls of its kind until it fires (1 = next).
struct Armed {
    DosFault kind = DosFault::none;
    uint64_t remaining = 0;
};

DOSCOUNTS counts{};      // reset by dos_resetcounts only
Armed callfault;         // read, write, shortwrite or open
Armed endfault;          // kill, crash, crashatexit, sigint or sigterm
bool env_read = false;   // DOS_FAULT has been looked at
bool env_armed = false;  // the armed faults came from DOS_FAULT
bool at_exit_set = false;
bool disk_full = false;  // the rest of a short write's transfer finds no room
bool enforce = false;    // transfers refused over ranges other handles locked

bool is_signal(DosFault k) { return k == DosFault::sigint || k == DosFault::sigterm; }

bool is_endfault(DosFault k) {
    return k == DosFault::kill || k == DosFault::crash || k == DosFault::crashatexit || is_signal(k);
}

bool endpoint_pending() {
    return endfault.kind == DosFault::kill || endfault.kind == DosFault::crash || is_signal(endfault.kind);
}

// At exit: a run driven from DOS_FAULT whose fault did not fire says so, and
// the crash at exit puts the files back.
void on_exit() {
    if (env_armed && (callfault.kind != DosFault::none || endpoint_pending()))
        std::fputs("DOS_FAULT: not reached\n", stderr);
    if (endfault.kind == DosFault::crashatexit) dostesting::crash();
}

// DOS_COUNTS=FILE: the counters of the whole run are written to FILE at exit,
// one line of the eight counts in the order of DOSCOUNTS, so that a driver
// (the benchmark) can tell how many host calls a tool's run made.
const char* counts_file = nullptr;

void write_counts() {
    FILE* f = std::fopen(counts_file, "w");
    if (f == nullptr) return;
    std::fprintf(f, "%llu %llu %llu %llu %llu %llu %llu %llu\n",
                 static_cast<unsigned long long>(counts.reads), static_cast<unsigned long long>(counts.writes),
                 static_cast<unsigned long long>(counts.seeks), static_cast<unsigned long long>(counts.opens),
                 static_cast<unsigned long long>(counts.locks), static_cast<unsigned long long>(counts.other),
                 static_cast<unsigned long long>(counts.mapreads),
                 static_cast<unsigned long long>(counts.mapwrites));
    std::fclose(f);
}

void arm(DosFault kind, uint64_t n) {
    Armed& slot = is_endfault(kind) ? endfault : callfault;
    slot = Armed{kind, n};
    if (kind == DosFault::crash || kind == DosFault::crashatexit) dostesting::track(true);
    if (!at_exit_set) {
        at_exit_set = true;
        std::atexit(on_exit);
    }
}

bool parse_kind(const std::string& name, DosFault& kind) {
    static const struct {
        const char* name;
        DosFault kind;
    } names[] = {{"read", DosFault::read},       {"write", DosFault::write},
                 {"shortwrite", DosFault::shortwrite}, {"open", DosFault::open},
                 {"rename", DosFault::rename},   {"renamelost", DosFault::renamelost},
                 {"kill", DosFault::kill},       {"crash", DosFault::crash},
                 {"sigint", DosFault::sigint},   {"sigterm", DosFault::sigterm}};
    for (const auto& n : names) {
        if (name == n.name) {
            kind = n.kind;
            return true;
        }
    }
    return false;
}

// One entry kind:n (n decimal, from 1) or crash:exit.
bool parse_entry(const std::string& e, DosFault& kind, uint64_t& n) {
    std::size_t colon = e.find(':');
    if (colon == std::string::npos || !parse_kind(e.substr(0, colon), kind)) return false;
    std::string count = e.substr(colon + 1);
    if (kind == DosFault::crash && count == "exit") {
        kind = DosFault::crashatexit;
        n = 1;
        return true;
    }
    if (count.empty() || count.size() > 19 || count.find_first_not_of("0123456789") != std::string::npos) return false;
    n = std::strtoull(count.c_str(), nullptr, 10);
    return n > 0;
}

bool envflag(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// DOS_FAULT: one entry, or two of different groups separated by a comma.
// DOS_ENFORCE: the enforce switch. DOS_COUNTS: where the counts go at exit.
void read_env() {
    env_read = true;
    enforce = envflag("DOS_ENFORCE");
    counts_file = std::getenv("DOS_COUNTS");
    if (counts_file != nullptr && counts_file[0] != '\0') std::atexit(write_counts);
    const char* v = std::getenv("DOS_FAULT");
    if (!v) return;
    std::string text = v;
    std::size_t comma = text.find(',');
    DosFault k1, k2 = DosFault::none;
    uint64_t n1, n2 = 0;
    if (!parse_entry(text.substr(0, comma), k1, n1)) return;
    if (comma != std::string::npos &&
        (!parse_entry(text.substr(comma + 1), k2, n2) || is_endfault(k1) == is_endfault(k2)))
        return;
    arm(k1, n1);
    if (k2 != DosFault::none) arm(k2, n2);
    env_armed = true;
}

// Every host call and mapped transfer: counted, and the end of the process
// when it is the armed kill or crash point (a signal point raises its signal
// once and lets the call go on).
void enter(Call kind) {
    if (!env_read) read_env();
    if (endpoint_pending() && --endfault.remaining == 0) {
        if (is_signal(endfault.kind)) {
            const int sig = endfault.kind == DosFault::sigint ? SIGINT : SIGTERM;
            endfault = Armed{};
            std::raise(sig);
        } else {
            if (endfault.kind == DosFault::crash) dostesting::crash();
            std::raise(SIGKILL);
        }
    }
    switch (kind) {
        case Call::read: ++counts.reads; break;
        case Call::write: ++counts.writes; break;
        case Call::seek: ++counts.seeks; break;
        case Call::open: ++counts.opens; break;
        case Call::lock: ++counts.locks; break;
        case Call::other: ++counts.other; break;
        case Call::mapread: ++counts.mapreads; break;
        case Call::mapwrite: ++counts.mapwrites; break;
    }
}

DosFault family_of(DosFault kind) {
    if (kind == DosFault::shortwrite) return DosFault::write;
    if (kind == DosFault::renamelost) return DosFault::rename;
    return kind;
}

// The armed call fault when it falls on this call of family (it disarms
// itself then), else none.
DosFault due(DosFault family) {
    if (callfault.kind == DosFault::none || family_of(callfault.kind) != family) return DosFault::none;
    if (--callfault.remaining > 0) return DosFault::none;
    DosFault fired = callfault.kind;
    callfault = Armed{};
    return fired;
}

int refuse(int err) {
    errno = err;
    return -1;
}

// ---- Enforced locks ---------------------------------------------------------
//
// SMB (and Windows) refuse a read of a range that another handle holds an
// exclusive lock on, and a write of a range another handle holds any lock
// on; a handle's own locks never stand in its way. With the switch on, each
// transfer on a regular file asks the host first whether another open file
// description (of this process or another) holds such a lock over the
// bytes it would move, and fails with EACCES, as the kernel's SMB client
// answers, when one does. The questions go to the POSIX host directly: they
// are no host calls of the program and are not counted.

// Where a transfer of fd without an offset of its own (offset < 0) starts.
off_t start_of(int fd, off_t offset, bool write) {
    if (offset >= 0) return offset;
    const int fl = base.fcntl(fd, F_GETFL, 0);
    struct stat st;
    if (write && fl >= 0 && (fl & O_APPEND) && base.fstat(fd, &st) == 0) return st.st_size;
    return base.lseek(fd, 0, SEEK_CUR);
}

bool locked_out(int fd, std::size_t n, off_t offset, bool write) {
    if (!enforce || n == 0) return false;
    struct stat st;
    if (base.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    const off_t at = start_of(fd, offset, write);
    if (at < 0) return false;
    struct flock fl {};
    fl.l_type = write ? F_WRLCK : F_RDLCK;  // a read meets write locks only, a write every lock
    fl.l_whence = SEEK_SET;
    fl.l_start = at;
    fl.l_len = static_cast<off_t>(n);
    if (base.fcntl_lock(fd, F_OFD_GETLK, &fl) != 0) return false;
    return fl.l_type != F_UNLCK;
}

// A host read (or a mapped one) of n bytes at offset (-1: at the
// position): counted; true when the read fault or an enforced lock falls on
// it (errno set).
bool read_fails(int fd, std::size_t n, off_t offset, Call kind = Call::read) {
    enter(kind);
    if (locked_out(fd, n, offset, false)) {
        errno = EACCES;
        return true;
    }
    if (due(DosFault::read) == DosFault::none) return false;
    errno = EIO;
    return true;
}

// A host write (or a mapped one) of n bytes on fd at offset (-1: at the
// position): counted; -1 (errno set) when it fails here, else the bytes it
// may put down. A file it changes is noted first.
ssize_t writing(int fd, std::size_t n, off_t offset, Call kind = Call::write) {
    enter(kind);
    if (locked_out(fd, n, offset, true)) return refuse(EACCES);
    ssize_t allowed = static_cast<ssize_t>(n);
    if (disk_full) {
        disk_full = false;
        return refuse(ENOSPC);
    }
    switch (due(DosFault::write)) {
        case DosFault::write: return refuse(EIO);
        case DosFault::shortwrite:
            allowed = static_cast<ssize_t>(n / 2);
            disk_full = allowed > 0;
            break;
        default: break;
    }
    if (dostesting::tracking) dostesting::changing(fd);
    return allowed;
}

// ---- The wrapped host calls ---------------------------------------------------

// A host call that is only counted on its way: Counted<&DOSHOST::stat,
// Call::other>::call counts an "other" call and calls base.stat.
template <auto member, Call kind>
struct Counted;

template <typename R, typename... A, R (*DOSHOST::*member)(A...), Call kind>
struct Counted<member, kind> {
    static R call(A... a) {
        enter(kind);
        return (base.*member)(a...);
    }
};

// The calls that faults fall on, or that change files.

// A lock query. With the enforce switch on, a range found held is answered
// as the SMB client answers it: with the window asked, not the lock found.
int w_fcntl_lock(int fd, int cmd, struct flock* fl) {
    enter(Call::lock);
    const bool query = cmd == F_GETLK || cmd == F_OFD_GETLK;
    const off_t start = fl->l_start, len = fl->l_len;
    const int rc = base.fcntl_lock(fd, cmd, fl);
    if (rc == 0 && query && enforce && fl->l_type != F_UNLCK) {
        fl->l_start = start;
        fl->l_len = len;
    }
    return rc;
}

int w_open(const char* path, int flags, mode_t mode) {
    enter(Call::open);
    if (due(DosFault::open) != DosFault::none) return refuse(EACCES);
    return dostesting::tracking ? dostesting::open_noting(path, flags, mode) : base.open(path, flags, mode);
}

// Whether a descriptor of this process is open on the file at path (the
// name itself, not followed when it is a link).
bool openhere(const char* path) {
    struct stat want;
    if (base.lstat(path, &want) != 0) return false;
    DIR* d = base.opendir("/proc/self/fd");
    if (d == nullptr) return false;
    bool open = false;
    while (struct dirent* e = base.readdir(d)) {
        const int fd = std::atoi(e->d_name);
        struct stat st;
        if (e->d_name[0] == '.' || fd == dirfd(d) || base.fstat(fd, &st) != 0) continue;
        if (S_ISREG(st.st_mode) && st.st_dev == want.st_dev && st.st_ino == want.st_ino) open = true;
    }
    base.closedir(d);
    return open;
}

// A rename the fault falls on fails with EBUSY, as FUSE file systems answer
// for a file that is open; renamelost first removes the file it was to
// replace, as smbnetfs does. With the enforce switch on, renaming a file
// that this process holds open (either name) fails with EBUSY too, as
// Windows and FUSE mounts answer: a work file must be closed before it
// takes another's place.
int w_rename(const char* from, const char* to) {
    enter(Call::other);
    if (enforce && (openhere(from) || openhere(to))) return refuse(EBUSY);
    switch (due(DosFault::rename)) {
        case DosFault::rename: return refuse(EBUSY);
        case DosFault::renamelost:
            base.unlink(to);
            return refuse(EBUSY);
        default: break;
    }
    return dostesting::tracking ? dostesting::rename_noting(from, to) : base.rename(from, to);
}

ssize_t w_read(int fd, void* buf, std::size_t n) { return read_fails(fd, n, -1) ? -1 : base.read(fd, buf, n); }

ssize_t w_pread(int fd, void* buf, std::size_t n, off_t offset) {
    return read_fails(fd, n, offset) ? -1 : base.pread(fd, buf, n, offset);
}

ssize_t w_write(int fd, const void* buf, std::size_t n) {
    ssize_t allowed = writing(fd, n, -1);
    return allowed < 0 ? -1 : base.write(fd, buf, static_cast<std::size_t>(allowed));
}

ssize_t w_pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
    ssize_t allowed = writing(fd, n, offset);
    return allowed < 0 ? -1 : base.pwrite(fd, buf, static_cast<std::size_t>(allowed), offset);
}

// A transfer served from a mapping: no host call, but counted on its own,
// a point where the process may end, and a read or write for the faults.
ssize_t w_mapped(int fd, std::size_t n, off_t offset, bool write) {
    if (write) return writing(fd, n, offset, Call::mapwrite);
    return read_fails(fd, n, offset, Call::mapread) ? -1 : static_cast<ssize_t>(n);
}

// ---- A pretended file-system type ---------------------------------------------
//
// DOS_FSTYPE=type[,options] makes every path lie on a file system of that
// type, as the mount table would name it, with those options: "fuse.sshfs",
// "nfs,vers=3,nolock", "9p", "cifs". statfs's f_type follows from the type;
// a type not listed here gets 0, which no file system has.
struct Pretend {
    const char* type;
    unsigned long magic;
};
constexpr Pretend pretended[] = {
    {"ext4", 0xEF53},       {"xfs", 0x58465342},  {"tmpfs", 0x01021994}, {"overlay", 0x794C7630},
    {"cifs", 0xFF534D42},   {"smb3", 0xFE534D42}, {"nfs", 0x6969},       {"nfs4", 0x6969},
    {"9p", 0x01021997},     {"fuse", 0x65735546}, {"fuseblk", 0x65735546},
};

int w_mountof(const char* path, DOSMOUNT* m) {
    enter(Call::other);
    const int rc = base.mountof(path, m);
    const char* v = std::getenv("DOS_FSTYPE");
    if (rc != 0 || v == nullptr || v[0] == '\0') return rc;
    const std::string text = v;
    const std::size_t comma = text.find(',');
    m->type = text.substr(0, comma);
    m->options = comma == std::string::npos ? "" : text.substr(comma + 1);
    m->magic = 0;
    for (const Pretend& p : pretended)
        if (m->type == p.type || (m->type.rfind("fuse.", 0) == 0 && std::strcmp(p.type, "fuse") == 0))
            m->magic = p.magic;
    return 0;
}

int w_ftruncate(int fd, off_t length) {
    enter(Call::other);
    if (dostesting::tracking) dostesting::changing(fd);
    return base.ftruncate(fd, length);
}

int w_fsync(int fd) {
    enter(Call::other);
    int rc = base.fsync(fd);
    if (rc == 0 && dostesting::tracking) dostesting::flushed(fd);
    return rc;
}

// The wrapping table: the calls above where faults fall or files change,
// every other call only counted.
const DOSHOST wrapped = [] {
    DOSHOST h{};
    h.open = w_open;
    h.rename = w_rename;
    h.read = w_read;
    h.pread = w_pread;
    h.write = w_write;
    h.pwrite = w_pwrite;
    h.ftruncate = w_ftruncate;
    h.fsync = w_fsync;
    h.mapped = w_mapped;
    h.mountof = w_mountof;
    h.stat = Counted<&DOSHOST::stat, Call::other>::call;
    h.lstat = Counted<&DOSHOST::lstat, Call::other>::call;
    h.access = Counted<&DOSHOST::access, Call::other>::call;
    h.chmod = Counted<&DOSHOST::chmod, Call::other>::call;
    h.unlink = Counted<&DOSHOST::unlink, Call::other>::call;
    h.mkdir = Counted<&DOSHOST::mkdir, Call::other>::call;
    h.rmdir = Counted<&DOSHOST::rmdir, Call::other>::call;
    h.getcwd = Counted<&DOSHOST::getcwd, Call::other>::call;
    h.opendir = Counted<&DOSHOST::opendir, Call::other>::call;
    h.readdir = Counted<&DOSHOST::readdir, Call::other>::call;
    h.closedir = Counted<&DOSHOST::closedir, Call::other>::call;
    h.close = Counted<&DOSHOST::close, Call::other>::call;
    h.lseek = Counted<&DOSHOST::lseek, Call::seek>::call;
    h.fstat = Counted<&DOSHOST::fstat, Call::other>::call;
    h.fcntl = Counted<&DOSHOST::fcntl, Call::other>::call;
    h.fcntl_lock = w_fcntl_lock;
    h.isatty = Counted<&DOSHOST::isatty, Call::other>::call;
    h.fstatfs = Counted<&DOSHOST::fstatfs, Call::other>::call;
    h.poll = Counted<&DOSHOST::poll, Call::other>::call;
    h.winsize = Counted<&DOSHOST::winsize, Call::other>::call;
    h.mmap = Counted<&DOSHOST::mmap, Call::other>::call;
    h.munmap = Counted<&DOSHOST::munmap, Call::other>::call;
    h.sysconf = Counted<&DOSHOST::sysconf, Call::other>::call;
    h.sigaction = Counted<&DOSHOST::sigaction, Call::other>::call;
    h.raise = Counted<&DOSHOST::raise, Call::other>::call;
    h.time = Counted<&DOSHOST::time, Call::other>::call;
    h.clock_gettime = Counted<&DOSHOST::clock_gettime, Call::other>::call;
    h.sched_yield = Counted<&DOSHOST::sched_yield, Call::other>::call;
    h.nanosleep = Counted<&DOSHOST::nanosleep, Call::other>::call;
    h.signal = Counted<&DOSHOST::signal, Call::other>::call;
    return h;
}();

[[maybe_unused]] const bool installed = [] {
    dos_sethost(&wrapped);
    return true;
}();

}  // namespace

DOSCOUNTS dos_counts() { return counts; }

void dos_resetcounts() { counts = DOSCOUNTS{}; }

void dos_setfault(DosFault kind, uint64_t n) {
    env_read = true;  // an explicit setting wins over the environment
    env_armed = false;
    if (kind == DosFault::none || n == 0) {
        callfault = Armed{};
        endfault = Armed{};
        disk_full = false;
        return;
    }
    arm(kind, n);
}

bool dos_faultpending() {
    if (!env_read) read_env();
    return callfault.kind != DosFault::none || endpoint_pending();
}

void dos_setenforce(bool on) {
    if (!env_read) read_env();
    enforce = on;
}

bool dos_enforcing() {
    if (!env_read) read_env();
    return enforce;
}

void dos_trackflushes(bool on) { dostesting::track(on); }

void dos_crashfiles() { dostesting::crash(); }
