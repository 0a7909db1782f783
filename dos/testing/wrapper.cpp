// The wrapping host of the test build: every host call of the DOS services
// is counted and passes the fault switch on its way to the POSIX host, and
// the calls that change files keep the lost-write model (flushed.cpp) up to
// date while it is on. Installed as the platform's host before main.
//
// Process-wide state, touched only by this file; single-threaded.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dos/host.h"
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
    } names[] = {{"read", DosFault::read},   {"write", DosFault::write}, {"shortwrite", DosFault::shortwrite},
                 {"open", DosFault::open},   {"kill", DosFault::kill},   {"crash", DosFault::crash},
                 {"sigint", DosFault::sigint}, {"sigterm", DosFault::sigterm}};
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

// DOS_FAULT: one entry, or two of different groups separated by a comma.
void read_env() {
    env_read = true;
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

DosFault family_of(DosFault kind) { return kind == DosFault::shortwrite ? DosFault::write : kind; }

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

// A host read (or a mapped one): counted; true when the read fault falls on it.
bool read_fails(Call kind = Call::read) {
    enter(kind);
    return due(DosFault::read) != DosFault::none;
}

// A host write (or a mapped one) of n bytes on fd: counted; -1 (errno set)
// when it fails here, else the bytes it may put down. A file it changes is
// noted first.
ssize_t writing(int fd, std::size_t n, Call kind = Call::write) {
    enter(kind);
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

int w_open(const char* path, int flags, mode_t mode) {
    enter(Call::open);
    if (due(DosFault::open) != DosFault::none) return refuse(EACCES);
    return dostesting::tracking ? dostesting::open_noting(path, flags, mode) : base.open(path, flags, mode);
}

int w_rename(const char* from, const char* to) {
    enter(Call::other);
    return dostesting::tracking ? dostesting::rename_noting(from, to) : base.rename(from, to);
}

ssize_t w_read(int fd, void* buf, std::size_t n) { return read_fails() ? refuse(EIO) : base.read(fd, buf, n); }

ssize_t w_pread(int fd, void* buf, std::size_t n, off_t offset) {
    return read_fails() ? refuse(EIO) : base.pread(fd, buf, n, offset);
}

ssize_t w_write(int fd, const void* buf, std::size_t n) {
    ssize_t allowed = writing(fd, n);
    return allowed < 0 ? -1 : base.write(fd, buf, static_cast<std::size_t>(allowed));
}

ssize_t w_pwrite(int fd, const void* buf, std::size_t n, off_t offset) {
    ssize_t allowed = writing(fd, n);
    return allowed < 0 ? -1 : base.pwrite(fd, buf, static_cast<std::size_t>(allowed), offset);
}

// A transfer served from a mapping: no host call, but counted on its own,
// a point where the process may end, and a read or write for the faults.
ssize_t w_mapped(int fd, std::size_t n, bool write) {
    if (write) return writing(fd, n, Call::mapwrite);
    return read_fails(Call::mapread) ? refuse(EIO) : static_cast<ssize_t>(n);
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
    h.fcntl_lock = Counted<&DOSHOST::fcntl_lock, Call::lock>::call;
    h.isatty = Counted<&DOSHOST::isatty, Call::other>::call;
    h.fstatfs = Counted<&DOSHOST::fstatfs, Call::other>::call;
    h.mmap = Counted<&DOSHOST::mmap, Call::other>::call;
    h.munmap = Counted<&DOSHOST::munmap, Call::other>::call;
    h.sysconf = Counted<&DOSHOST::sysconf, Call::other>::call;
    h.sigaction = Counted<&DOSHOST::sigaction, Call::other>::call;
    h.raise = Counted<&DOSHOST::raise, Call::other>::call;
    h.time = Counted<&DOSHOST::time, Call::other>::call;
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

void dos_trackflushes(bool on) { dostesting::track(on); }

void dos_crashfiles() { dostesting::crash(); }
