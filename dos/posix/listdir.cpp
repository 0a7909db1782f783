// Directory listing: the names of the entries of a directory, as DOS's
// find-first/find-next gives them to a program that walks a directory
// (tools that work on every table of a data directory).
#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>

#include "dos/posix/posiximpl.h"

using dosimpl::errno_to_dos;
using dosimpl::fail;
using dosimpl::Op;

int dos_listdir(const char* path, std::vector<std::string>& names) {
    names.clear();
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return fail(rc == DOSERR_NOFILE ? DOSERR_NOPATH : rc);
    DIR* d = dos_host().opendir(host.c_str());
    if (!d) return fail(errno == ENOENT || errno == ENOTDIR ? DOSERR_NOPATH : errno_to_dos(errno, Op::path));
    errno = 0;
    while (const dirent* e = dos_host().readdir(d)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
        errno = 0;
    }
    const int err = errno;
    dos_host().closedir(d);
    if (err != 0) {
        names.clear();
        return fail(errno_to_dos(err, Op::path));
    }
    return 0;
}
