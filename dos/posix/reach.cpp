// Where byte-range locks reach: whether the locks of the file system that
// holds a path are seen by every computer that uses it (dos_lockreach), from
// the type the host reports for it (statfs's f_type and the mount's entry in
// /proc/self/mountinfo), by one rule (dos_reachtype).
//
// The data directories are shared between computers. Our exclusion of
// other users (exclusive registrations, write locks, holds of a file) is
// byte-range locks; where those stay on this host, a second user on another
// computer is kept out by nothing: two runs that change the same table both
// go ahead. Locks reach every user on a local disk (all its users are on
// this host), through the kernel's SMB client (the server keeps them) and
// through NFS with its lock manager. They do not through FUSE (sshfs and
// smbnetfs keep them in this host's kernel), 9p, or NFS mounted without its
// lock manager (nolock, local_lock=all or posix); a type not known here is
// taken as one whose locks do not reach, since nothing says they do.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "dos/dosimpl.h"

namespace {

enum class Reach { yes, no, nfs };

struct FsKind {
    unsigned long magic;
    const char* name;
    Reach reach;
};

constexpr unsigned long FUSE_MAGIC = 0x65735546;

constexpr FsKind kinds[] = {
    // Disks and memory of this host: every user is on it.
    {0xEF53, "ext4", Reach::yes},
    {0x58465342, "xfs", Reach::yes},
    {0x01021994, "tmpfs", Reach::yes},
    {0x9123683E, "btrfs", Reach::yes},
    {0xF2F52010, "f2fs", Reach::yes},
    {0xCA451A4E, "bcachefs", Reach::yes},
    {0x858458F6, "ramfs", Reach::yes},
    {0x3153464A, "jfs", Reach::yes},
    {0x52654973, "reiserfs", Reach::yes},
    {0x4D44, "vfat", Reach::yes},
    {0x2011BAB0, "exfat", Reach::yes},
    {0x5346544E, "ntfs", Reach::yes},
    {0x2FC12FC1, "zfs", Reach::yes},
    {0x794C7630, "overlay", Reach::yes},  // layers of this host's own file systems
    // File servers whose locks the server keeps, and cluster file systems.
    {0xFF534D42, "cifs", Reach::yes},
    {0xFE534D42, "smb3", Reach::yes},
    {0x01161970, "gfs2", Reach::yes},
    {0x7461636F, "ocfs2", Reach::yes},
    {0x00C36400, "ceph", Reach::yes},
    {0x6969, "nfs", Reach::nfs},  // with its lock manager only
    // Locks that stay on this host.
    {FUSE_MAGIC, "fuse", Reach::no},
    {0x01021997, "9p", Reach::no},
};

const FsKind* kindof(unsigned long magic) {
    for (const FsKind& k : kinds)
        if (k.magic == magic) return &k;
    return nullptr;
}

// Whether the comma-separated options hold opt exactly.
bool hasoption(const std::string& options, const char* opt) {
    const std::size_t n = std::strlen(opt);
    for (std::size_t at = 0; at <= options.size();) {
        std::size_t end = options.find(',', at);
        if (end == std::string::npos) end = options.size();
        if (end - at == n && options.compare(at, n, opt) == 0) return true;
        at = end + 1;
    }
    return false;
}

// The option of NFS that keeps its locks on this host, or null.
const char* nfslocal(const std::string& options) {
    for (const char* o : {"nolock", "local_lock=all", "local_lock=posix"})
        if (hasoption(options, o)) return o;
    return nullptr;
}

// FUSE file systems of this host's own files: "fuseblk", a disk served
// through FUSE (ntfs-3g), and fuse-overlayfs, the layers of a container
// without privileges. The kernel keeps their locks for this host's users,
// who are all their users.
bool fuselocal(const std::string& type) { return type == "fuseblk" || type == "fuse.fuse-overlayfs"; }

// A FUSE mount that serves files from elsewhere: its type in the mount
// table is "fuse" or "fuse.<subtype>" (sshfs, smbnetfs, rclone ...).
bool isfuse(unsigned long magic, const std::string& type) {
    if (fuselocal(type)) return false;
    return magic == FUSE_MAGIC || type == "fuse" || type.rfind("fuse.", 0) == 0;
}

bool lockslocal() {
    const char* v = std::getenv("DOS_LOCKS");
    return v != nullptr && std::strcmp(v, "local") == 0;
}

// The fields of one line of /proc/self/mountinfo: "36 35 98:0 /root /mnt
// rw,noatime master:1 - ext4 /dev/sda1 rw,errors=continue". Fields are
// separated by single spaces (spaces inside names are written \040).
std::vector<std::string> fields(const char* line) {
    std::vector<std::string> f;
    std::string cur;
    for (const char* p = line; *p != '\0' && *p != '\n'; ++p) {
        if (*p == ' ') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    f.push_back(cur);
    return f;
}

// The mount table's entry for device dev: its type and its options (the
// mount's own, then the file system's).
void mountentry(dev_t dev, DOSMOUNT* m) {
    std::FILE* f = std::fopen("/proc/self/mountinfo", "re");
    if (f == nullptr) return;
    const std::string want = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
    char* line = nullptr;
    std::size_t cap = 0;
    while (getline(&line, &cap, f) > 0) {
        const std::vector<std::string> v = fields(line);
        if (v.size() < 10 || v[2] != want) continue;
        std::size_t dash = 6;
        while (dash < v.size() && v[dash] != "-") ++dash;
        if (dash + 3 >= v.size()) continue;
        m->type = v[dash + 1];
        m->options = v[5] + "," + v[dash + 3];
        break;
    }
    std::free(line);
    std::fclose(f);
}

}  // namespace

namespace dosimpl {

int host_mountof(const char* path, DOSMOUNT* m) {
    *m = DOSMOUNT{};
    struct statfs fs;
    struct stat st;
    if (::statfs(path, &fs) != 0 || ::stat(path, &st) != 0) return -1;
    m->magic = static_cast<unsigned long>(fs.f_type);
    mountentry(st.st_dev, m);
    return 0;
}

}  // namespace dosimpl

bool dos_reachtype(unsigned long magic, const std::string& type, const std::string& options) {
    if (isfuse(magic, type)) return false;
    if (fuselocal(type)) return true;
    const FsKind* k = kindof(magic);
    if (k == nullptr) return false;
    if (k->reach == Reach::nfs) return nfslocal(options) == nullptr;
    return k->reach == Reach::yes;
}

int dos_lockreach(const char* path, std::string& fs) {
    fs.clear();
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return dosimpl::fail(rc);
    DOSMOUNT m;
    if (dos_host().mountof(host.c_str(), &m) != 0) return dosimpl::fail(dosimpl::errno_to_dos(errno, dosimpl::Op::path));
    const FsKind* k = kindof(m.magic);
    if (!m.type.empty()) fs = m.type;
    else if (k != nullptr) fs = k->name;
    else {
        char hex[32];
        std::snprintf(hex, sizeof hex, "type 0x%lx", m.magic);
        fs = hex;
    }
    if (k != nullptr && k->reach == Reach::nfs)
        if (const char* o = nfslocal(m.options)) fs += std::string(" (") + o + ")";
    if (lockslocal()) return 1;
    return dos_reachtype(m.magic, m.type, m.options) ? 1 : 0;
}
