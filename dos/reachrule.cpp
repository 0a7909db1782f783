// Where byte-range locks reach, as a rule on what a host reports of a file
// system (statfs's f_type, the mount's type and options): dos_reachtype,
// and the name the messages give a file system. The POSIX host asks the
// system (dos/posix/reach.cpp); the Windows host goes by drive type.
//
// Locks reach every user on a local disk (all its users are on this host),
// through the kernel's SMB client (the server keeps them) and through NFS
// with its lock manager. They do not through FUSE (sshfs and smbnetfs keep
// them in this host's kernel), 9p, or NFS mounted without its lock manager
// (nolock, local_lock=all or posix); a type not known here is taken as one
// whose locks do not reach, since nothing says they do.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace

bool dos_reachtype(unsigned long magic, const std::string& type, const std::string& options) {
    if (isfuse(magic, type)) return false;
    if (fuselocal(type)) return true;
    const FsKind* k = kindof(magic);
    if (k == nullptr) return false;
    if (k->reach == Reach::nfs) return nfslocal(options) == nullptr;
    return k->reach == Reach::yes;
}

namespace dosimpl {

std::string fsname(unsigned long magic, const std::string& type, const std::string& options) {
    const FsKind* k = kindof(magic);
    std::string fs;
    if (!type.empty()) fs = type;
    else if (k != nullptr) fs = k->name;
    else {
        char hex[32];
        std::snprintf(hex, sizeof hex, "type 0x%lx", magic);
        fs = hex;
    }
    if (k != nullptr && k->reach == Reach::nfs)
        if (const char* o = nfslocal(options)) fs += std::string(" (") + o + ")";
    return fs;
}

bool lockslocal() {
    const char* v = std::getenv("DOS_LOCKS");
    return v != nullptr && std::strcmp(v, "local") == 0;
}

}  // namespace dosimpl
