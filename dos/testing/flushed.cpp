// What each file held at its last flush, and a crash that puts it back: the
// lost-write model of the test build (see dos_trackflushes in dostest.h).
//
// Files are known by device and inode, so that a file renamed since keeps
// its state; each remembered file has a descriptor of our own (opened anew
// through /proc/self/fd, a separate open file description that shares no
// locks with the program's) through which its bytes go back. Those
// descriptors stay open until tracking ends: closing one could drop the
// process's classic record locks on the file.
//
// Renames are kept with the directory of the new name; a flush of that
// directory makes them lasting. Creating, deleting and making directories
// are taken as lasting at once.
//
// Process-wide state, touched only by this file; single-threaded.
#include <cerrno>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "dos/posix/host.h"
#include "dos/testing/flushed.h"

namespace dostesting {

bool tracking = false;

namespace {

const DOSHOST& host = dos_posixhost;

struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};

using Bytes = std::vector<unsigned char>;

std::map<FileId, Bytes> unflushed;  // file -> what it held at its last flush
std::map<FileId, int> kept;         // file -> our descriptor of it

// A rename since the last flush of the directory of its new name.
struct Move {
    std::string from, to;  // absolute host paths
    FileId dir;            // the directory of 'to'
    bool replaced;         // 'to' named a regular file before ...
    Bytes old;             // ... which held these bytes at its last flush
    mode_t mode;           // ... and had these permission bits
};
std::vector<Move> moves;

bool regular(const struct stat& st, FileId& id) {
    id = FileId{st.st_dev, st.st_ino};
    return S_ISREG(st.st_mode);
}

bool regular_fd(int fd, FileId& id) {
    struct stat st;
    return host.fstat(fd, &st) == 0 && regular(st, id);
}

std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Every byte of the file open on fd, from its start.
Bytes read_all(int fd) {
    Bytes b;
    unsigned char buf[65536];
    for (off_t at = 0;;) {
        ssize_t n = host.pread(fd, buf, sizeof buf, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return b;
        b.insert(b.end(), buf, buf + n);
        at += n;
    }
}

// The bytes of the file at path, read through a descriptor of our own.
Bytes read_path(const std::string& path) {
    int fd = host.open(path.c_str(), O_RDONLY | O_CLOEXEC, 0);
    if (fd < 0) return {};
    Bytes b = read_all(fd);
    host.close(fd);
    return b;
}

// Our own descriptor of the file open on fd: a new open file description,
// or, where /proc cannot give one, a duplicate.
void keep(const FileId& id, int fd) {
    if (kept.count(id)) return;
    int k = host.open(proc_path(fd).c_str(), O_RDWR | O_CLOEXEC, 0);
    if (k < 0) k = host.fcntl(fd, F_DUPFD_CLOEXEC, 0);
    kept[id] = k;
}

std::string absolute(const char* path) {
    if (path[0] == '/') return path;
    char cwd[4096];
    if (!host.getcwd(cwd, sizeof cwd)) return path;
    return std::string(cwd) + "/" + path;
}

// The device and inode of the directory that holds path.
FileId dir_of(const std::string& path) {
    std::size_t slash = path.find_last_of('/');
    std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    struct stat st {};
    host.stat(dir.c_str(), &st);
    return FileId{st.st_dev, st.st_ino};
}

// What the regular file st (at path) held at its last flush.
Bytes flushed_bytes(const FileId& id, const std::string& path) {
    auto it = unflushed.find(id);
    return it != unflushed.end() ? it->second : read_path(path);
}

void put_back(int fd, const Bytes& b) {
    if (fd < 0) return;
    host.ftruncate(fd, 0);
    for (std::size_t at = 0; at < b.size();) {
        ssize_t n = host.pwrite(fd, b.data() + at, b.size() - at, static_cast<off_t>(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

void undo(const Move& m) {
    host.rename(m.to.c_str(), m.from.c_str());
    if (!m.replaced) return;
    int fd = host.open(m.to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, m.mode);
    if (fd < 0) return;
    put_back(fd, m.old);
    host.close(fd);
    host.chmod(m.to.c_str(), m.mode);
}

void forget() {
    for (const auto& [id, fd] : kept)
        if (fd >= 0) host.close(fd);
    kept.clear();
    unflushed.clear();
    moves.clear();
}

}  // namespace

void track(bool on) {
    if (!on) forget();
    tracking = on;
}

int open_noting(const char* path, int flags, mode_t mode) {
    struct stat st;
    FileId before{};
    bool existed = host.lstat(path, &st) == 0;
    bool was_regular = existed && regular(st, before);
    Bytes old;
    if ((flags & O_TRUNC) && was_regular && !unflushed.count(before)) old = read_path(path);
    int fd = host.open(path, flags, mode);
    FileId id;
    if (fd < 0 || !regular_fd(fd, id)) return fd;
    bool created = (flags & O_CREAT) && !existed;
    bool cut = (flags & O_TRUNC) && was_regular && id == before;
    if ((created || cut) && !unflushed.count(id)) {
        unflushed[id] = created ? Bytes{} : old;
        keep(id, fd);
    }
    return fd;
}

void changing(int fd) {
    FileId id;
    if (!regular_fd(fd, id) || unflushed.count(id)) return;
    keep(id, fd);
    int k = kept[id];
    unflushed[id] = k >= 0 ? read_all(k) : Bytes{};
}

void flushed(int fd) {
    struct stat st;
    if (host.fstat(fd, &st) != 0) return;
    FileId id{st.st_dev, st.st_ino};
    if (S_ISDIR(st.st_mode)) {
        std::erase_if(moves, [&](const Move& m) { return m.dir == id; });
        return;
    }
    unflushed.erase(id);
}

int rename_noting(const char* from, const char* to) {
    Move m{absolute(from), absolute(to), {}, false, {}, 0};
    struct stat st;
    FileId old_id;
    if (host.lstat(to, &st) == 0 && regular(st, old_id)) {
        m.replaced = true;
        m.old = flushed_bytes(old_id, m.to);
        m.mode = st.st_mode & 07777;
    }
    int rc = host.rename(from, to);
    if (rc == 0) {
        m.dir = dir_of(m.to);
        moves.push_back(std::move(m));
    }
    return rc;
}

void crash() {
    for (const auto& [id, bytes] : unflushed) put_back(kept[id], bytes);
    for (auto it = moves.rbegin(); it != moves.rend(); ++it) undo(*it);
    unflushed.clear();
    moves.clear();
}

}  // namespace dostesting
