// DOS path names onto host paths: drive letters, both separators, and names
// matched without regard to case, as DOS matches them.
//
// Drive C is the current drive and stands for the host root; its current
// directory is the process's working directory, so a relative DOS name gives
// a relative host path. DOS_DRIVE_X=/dir points drive X (C included) at a host
// directory, which is then both the drive's root and its current directory.
// Any other letter is an invalid drive (DOS error 15).
//
// Each component that exists is found by its exact name first, else by a
// scan of its directory for names equal without regard to ASCII case. When
// the scan finds two, the name is ambiguous on a case-sensitive host and is
// refused (error 5) rather than guessed. "." is skipped; ".." takes one
// component back and cannot climb above a drive's root (error 3).
//
// Making a directory and every one missing above it (dos_mkdirs) is the same
// walk, which makes each missing component as it meets it: one pass from the
// drive's root, however deep the path, where asking for each directory on
// the way would look every level up from the root again.
#include <cerrno>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>

#include "dos/posix/posiximpl.h"

namespace {

constexpr int CURRENT_DRIVE = 2;  // C, 0 = A

// Host directory that drive letter (upper case) is mapped to by DOS_DRIVE_X,
// without a trailing '/' unless it is "/" itself; empty when not mapped.
std::string drive_map(char letter) {
    std::string root = dosimpl::drive_env(letter);
    if (root.empty()) return {};
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    return root;
}

// Where a path's components start on the host. 'base' is prefixed to the
// joined components; 'relative' means the base is the working directory, so
// ".." may climb above it (to the working directory's parent).
struct Start {
    std::string base;
    bool relative;
};

int start_of(char letter, bool absolute, Start& st) {
    std::string root = drive_map(letter);
    if (!root.empty()) {
        st.base = root == "/" ? root : root + "/";
        st.relative = false;
        return 0;
    }
    if (letter != 'C') return DOSERR_BADDRIVE;
    // A count of one character rather than a literal: g++ 12 at -O3 sees a
    // false overlap in assigning a short literal to a string (-Wrestrict).
    st.base.assign(absolute ? 1 : 0, '/');
    st.relative = !absolute;
    return 0;
}

std::string join(const Start& st, const std::vector<std::string>& comps) {
    std::string p = st.base;
    for (std::size_t i = 0; i < comps.size(); ++i) {
        if (i) p += '/';
        p += comps[i];
    }
    if (p.empty()) p.assign(1, '.');
    return p;
}

// DENIED: the host refused to look (errno says why).
enum Match { FOUND, MISSING, NODIR, AMBIGUOUS, DENIED };

// Scans dir for names equal to want without regard to case.
Match scan(const std::string& dir, const std::string& want, std::string& found) {
    DIR* d = dos_host().opendir(dir.c_str());
    if (!d) return (errno == ENOENT || errno == ENOTDIR) ? NODIR : DENIED;
    int hits = 0;
    while (const dirent* e = dos_host().readdir(d)) {
        if (!dos_samename(want.c_str(), e->d_name)) continue;
        if (++hits > 1) break;
        found = e->d_name;
    }
    dos_host().closedir(d);
    if (hits > 1) return AMBIGUOUS;
    return hits == 1 ? FOUND : MISSING;
}

// Finds component want in host directory dir (a path, "." for the working
// directory): the exact name, else the one name equal without regard to case.
Match lookup(const std::string& dir, const std::string& want, std::string& found) {
    std::string exact = dir == "." ? want : (dir.back() == '/' ? dir + want : dir + "/" + want);
    struct stat st;
    if (dos_host().lstat(exact.c_str(), &st) == 0) {
        found = want;
        return FOUND;
    }
    if (errno == ENOTDIR) return NODIR;
    if (errno != ENOENT) return DENIED;
    return scan(dir, want, found);
}

using dosimpl::Missing;

// Applies one component to the list of resolved host components.
int step(const Start& st, std::vector<std::string>& comps, const std::string& c, bool last, Missing missing,
         bool asgiven) {
    if (c == ".") return 0;
    if (c == "..") {
        if (!comps.empty() && comps.back() != "..") {
            comps.pop_back();
        } else if (st.relative) {
            comps.push_back("..");
        } else {
            return DOSERR_NOPATH;
        }
        return 0;
    }
    if (c.find(':') != std::string::npos) return DOSERR_NOPATH;
    std::string found;
    switch (lookup(join(st, comps), c, found)) {
        case FOUND: comps.push_back(found); return 0;
        case AMBIGUOUS: return DOSERR_ACCESS;
        case DENIED: return dosimpl::errno_to_dos(errno, dosimpl::Op::path);
        case NODIR: return DOSERR_NOPATH;
        case MISSING: break;
    }
    if (missing == Missing::mkdirs) {
        comps.push_back(asgiven ? c : dosimpl::upper(c));
        if (dos_host().mkdir(join(st, comps).c_str(), 0777) == 0) return 0;
        const int err = errno;
        comps.pop_back();
        // Made by another process meanwhile: taken by the name it was given.
        if (err == EEXIST && lookup(join(st, comps), c, found) == FOUND) {
            comps.push_back(found);
            return 0;
        }
        return dosimpl::errno_to_dos(err, dosimpl::Op::mkdir);
    }
    if (!last) return DOSERR_NOPATH;
    if (missing == Missing::lookup) return DOSERR_NOFILE;
    comps.push_back(asgiven ? c : dosimpl::upper(c));
    return 0;
}

}  // namespace

int dosimpl::resolve_path(const char* dospath, Missing missing, bool asgiven, std::string& host) {
    if (!dospath || !*dospath) return DOSERR_NOFILE;
    char letter = 'C';
    if (dosimpl::is_letter(dospath[0]) && dospath[1] == ':') {
        letter = dos_upper(dospath[0]);
        dospath += 2;
    }
    bool absolute = *dospath == '\\' || *dospath == '/';
    Start st;
    if (int rc = start_of(letter, absolute, st)) return rc;
    std::vector<std::string> parts = dosimpl::split_components(dospath);
    std::vector<std::string> comps;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (int rc = step(st, comps, parts[i], i + 1 == parts.size(), missing, asgiven)) return rc;
    }
    host = join(st, comps);
    if (host.size() >= static_cast<std::size_t>(DOS_PATHMAX)) return DOSERR_NOPATH;
    return 0;
}

int dos_getdrive() { return CURRENT_DRIVE; }

int dos_getcwd(int drive, std::string& dir) {
    if (drive == 0) drive = CURRENT_DRIVE + 1;
    if (drive < 1 || drive > 26) return DOSERR_BADDRIVE;
    char letter = static_cast<char>('A' + drive - 1);
    if (!drive_map(letter).empty()) {
        dir.clear();  // a mapped drive's current directory is its root
        return 0;
    }
    if (letter != 'C') return DOSERR_BADDRIVE;
    std::string buf(static_cast<std::size_t>(DOS_PATHMAX), '\0');
    if (!dos_host().getcwd(buf.data(), buf.size())) return dosimpl::errno_to_dos(errno, dosimpl::Op::path);
    buf.resize(buf.find('\0'));
    std::size_t from = buf.find_first_not_of('/');
    dir.clear();
    if (from == std::string::npos) return 0;
    for (std::size_t i = from; i < buf.size(); ++i) dir += buf[i] == '/' ? '\\' : dos_upper(buf[i]);
    return 0;
}
