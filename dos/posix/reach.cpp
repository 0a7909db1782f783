// Where byte-range locks reach on the POSIX host: the file system that
// holds a path as the host reports it (statfs's f_type and the mount's
// entry in /proc/self/mountinfo), judged by the one rule of
// dos/reachrule.cpp (dos_reachtype).
//
// The data directories are shared between computers. Our exclusion of
// other users (exclusive registrations, write locks, holds of a file) is
// byte-range locks; where those stay on this host, a second user on another
// computer is kept out by nothing: two runs that change the same table both
// go ahead.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>

#include "dos/posix/posiximpl.h"

namespace {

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

int dos_lockreach(const char* path, std::string& fs) {
    fs.clear();
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return dosimpl::fail(rc);
    DOSMOUNT m;
    if (dos_host().mountof(host.c_str(), &m) != 0) return dosimpl::fail(dosimpl::errno_to_dos(errno, dosimpl::Op::path));
    fs = dosimpl::fsname(m.magic, m.type, m.options);
    if (dosimpl::lockslocal()) return 1;
    return dos_reachtype(m.magic, m.type, m.options) ? 1 : 0;
}
