// DOS path names onto Windows paths. Drive letters are the system's own
// drives; DOS_DRIVE_X=DIR points drive X at a directory instead (a path of
// this system: "D:\orvello", "\\server\share\orvello"), which is then both
// its root and its current directory. A name without a drive is on the
// current drive, and a relative one starts in that drive's current
// directory; "\\server\share\..." names a share directly. Both separators
// are accepted; the result is a full path with '\' separators.
//
// Names are matched without regard to case, as on DOS, and the rule that
// refuses two names differing only in case (error 5) is kept: a directory
// can hold both where the file system tells case apart (a case-sensitive
// directory of NTFS, a Samba share, Wine on a Linux disk). Each component
// is looked up with FindFirstFileExW, which matches without regard to case
// and gives each name as stored: an exact match wins, one match under some
// case is taken, two are ambiguous. "." is skipped; ".." takes one
// component back and cannot climb above a drive's or share's root (error 3).
#include <string>
#include <vector>

#include "dos/win32/winimpl.h"

namespace {

// Where a path's components start: a root ("C:\", "\\server\share\") and
// the components below it that were not looked up (a current directory).
struct Start {
    std::string root;
    std::vector<std::string> comps;
};

std::string full_of(const std::wstring& w) {
    std::wstring out(32768, L'\0');
    const DWORD n = GetFullPathNameW(w.c_str(), static_cast<DWORD>(out.size()), out.data(), nullptr);
    if (n == 0 || n >= out.size()) return {};
    out.resize(n);
    return dosimpl::narrow(out.c_str());
}

// A full Windows path split into its root and components.
bool split_full(const std::string& full, Start& st) {
    std::string rest;
    if (full.size() >= 2 && dosimpl::is_letter(full[0]) && full[1] == ':') {
        st.root = std::string(1, dos_upper(full[0])) + ":\\";
        rest = full.substr(2);
    } else if (full.rfind("\\\\", 0) == 0) {
        std::vector<std::string> parts = dosimpl::split_components(full.c_str());
        if (parts.size() < 2) return false;
        st.root = "\\\\" + parts[0] + "\\" + parts[1] + "\\";
        st.comps.assign(parts.begin() + 2, parts.end());
        return true;
    } else {
        return false;
    }
    st.comps = dosimpl::split_components(rest.c_str());
    return true;
}

// The current drive's letter (upper case); C where the working directory is
// a share.
char current_letter() {
    wchar_t buf[4] = {};
    const DWORD n = GetCurrentDirectoryW(0, nullptr);
    std::wstring cwd(n, L'\0');
    if (n == 0 || GetCurrentDirectoryW(n, cwd.data()) == 0) return 'C';
    buf[0] = cwd[0];
    return cwd.size() >= 2 && cwd[1] == L':' && dosimpl::is_letter(static_cast<char>(buf[0]))
               ? dos_upper(static_cast<char>(buf[0]))
               : 'C';
}

bool drive_exists(char letter) {
    const wchar_t root[] = {static_cast<wchar_t>(letter), L':', L'\\', L'\0'};
    return GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR;
}

// The start of a path on drive letter (absolute: from its root).
int start_of(char letter, bool absolute, Start& st) {
    const std::string mapped = dosimpl::drive_env(letter);
    if (!mapped.empty()) {
        const std::string full = full_of(dosimpl::widen(mapped));
        if (full.empty() || !split_full(full, st)) return DOSERR_BADDRIVE;
        // The mapped directory is the drive's root: ".." stops there.
        for (const std::string& c : st.comps) st.root += c + "\\";
        st.comps.clear();
        return 0;
    }
    if (!drive_exists(letter)) return DOSERR_BADDRIVE;
    const std::wstring here = {static_cast<wchar_t>(letter), L':', absolute ? L'\\' : L'.'};
    const std::string full = full_of(here);
    if (full.empty() || !split_full(full, st)) return DOSERR_BADDRIVE;
    return 0;
}

std::string join(const Start& st, const std::vector<std::string>& comps) {
    std::string p = st.root;
    for (std::size_t i = 0; i < comps.size(); ++i) {
        if (i) p += '\\';
        p += comps[i];
    }
    return p;
}

enum Match { FOUND, MISSING, NODIR, AMBIGUOUS, DENIED };

// Finds component want in directory dir: the exact name, else the one name
// equal to it without regard to case (or the one the system matched, by
// its short name).
Match lookup(const std::string& dir, const std::string& want, std::string& found, DWORD& err) {
    if (want.find_first_of("*?") != std::string::npos) return MISSING;  // no file has such a name
    const std::string pattern = (dir.back() == '\\' ? dir : dir + "\\") + want;
    WIN32_FIND_DATAW fd;
    HANDLE f = FindFirstFileExW(dosimpl::syspath(pattern).c_str(), FindExInfoBasic, &fd, FindExSearchNameMatch,
                                nullptr, 0);
    if (f == INVALID_HANDLE_VALUE) {
        err = GetLastError();
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_NO_MORE_FILES) return MISSING;
        if (err == ERROR_PATH_NOT_FOUND || err == ERROR_DIRECTORY) return NODIR;
        return DENIED;
    }
    int alike = 0;
    std::string first, same;
    do {
        const std::string name = dosimpl::narrow(fd.cFileName);
        if (first.empty()) first = name;
        if (name == want) {
            FindClose(f);
            found = name;
            return FOUND;
        }
        if (dos_samename(name.c_str(), want.c_str()) && ++alike == 1) same = name;
    } while (FindNextFileW(f, &fd));
    FindClose(f);
    if (alike > 1) return AMBIGUOUS;
    found = alike == 1 ? same : first;
    return FOUND;
}

using dosimpl::Missing;

int step(const Start& st, std::vector<std::string>& comps, const std::string& c, bool last, Missing missing,
         bool asgiven) {
    if (c == ".") return 0;
    if (c == "..") {
        if (comps.empty()) return DOSERR_NOPATH;
        comps.pop_back();
        return 0;
    }
    if (c.find(':') != std::string::npos) return DOSERR_NOPATH;
    std::string found;
    DWORD err = 0;
    switch (lookup(join(st, comps), c, found, err)) {
        case FOUND: comps.push_back(found); return 0;
        case AMBIGUOUS: return DOSERR_ACCESS;
        case DENIED: return dosimpl::win_to_dos(err, dosimpl::Op::path);
        case NODIR: return DOSERR_NOPATH;
        case MISSING: break;
    }
    if (missing == Missing::mkdirs) {
        comps.push_back(asgiven ? c : dosimpl::upper(c));
        if (CreateDirectoryW(dosimpl::syspath(join(st, comps)).c_str(), nullptr)) return 0;
        const DWORD made = GetLastError();
        comps.pop_back();
        // Made by another process meanwhile: taken by the name it was given.
        if (made == ERROR_ALREADY_EXISTS && lookup(join(st, comps), c, found, err) == FOUND) {
            comps.push_back(found);
            return 0;
        }
        return dosimpl::win_to_dos(made, dosimpl::Op::mkdir);
    }
    if (!last) return DOSERR_NOPATH;
    if (missing == Missing::lookup) return DOSERR_NOFILE;
    comps.push_back(asgiven ? c : dosimpl::upper(c));
    return 0;
}

// "\\server\share" (or with '/') at the start of a DOS path: its root.
bool unc_start(const char*& p, Start& st) {
    const bool sep0 = p[0] == '\\' || p[0] == '/', sep1 = p[1] == '\\' || p[1] == '/';
    if (!sep0 || !sep1) return false;
    std::vector<std::string> parts = dosimpl::split_components(p);
    if (parts.size() < 2) return false;
    st.root = "\\\\" + parts[0] + "\\" + parts[1] + "\\";
    st.comps.clear();
    // Skip the server and share names and the separators around them.
    p += 2;
    for (int names = 0; names < 2; ++names) {
        while (*p == '\\' || *p == '/') ++p;
        while (*p && *p != '\\' && *p != '/') ++p;
    }
    return true;
}

}  // namespace

int dosimpl::resolve_path(const char* dospath, Missing missing, bool asgiven, std::string& host) {
    if (!dospath || !*dospath) return DOSERR_NOFILE;
    Start st;
    if (!unc_start(dospath, st)) {
        char letter = current_letter();
        if (dosimpl::is_letter(dospath[0]) && dospath[1] == ':') {
            letter = dos_upper(dospath[0]);
            dospath += 2;
        }
        const bool absolute = *dospath == '\\' || *dospath == '/';
        if (int rc = start_of(letter, absolute, st)) return rc;
    }
    std::vector<std::string> parts = dosimpl::split_components(dospath);
    std::vector<std::string> comps = st.comps;
    for (std::size_t i = 0; i < parts.size(); ++i)
        if (int rc = step(st, comps, parts[i], i + 1 == parts.size(), missing, asgiven)) return rc;
    host = join(st, comps);
    if (host.size() >= static_cast<std::size_t>(DOS_PATHMAX)) return DOSERR_NOPATH;
    return 0;
}

int dos_getdrive() { return current_letter() - 'A'; }

// A drive's current directory as DOS reports it: without the drive and the
// leading '\', upper case, '\' separators; a mapped drive's is its root.
int dos_getcwd(int drive, std::string& dir) {
    if (drive == 0) drive = dos_getdrive() + 1;
    if (drive < 1 || drive > 26) return DOSERR_BADDRIVE;
    const char letter = static_cast<char>('A' + drive - 1);
    dir.clear();
    if (!dosimpl::drive_env(letter).empty()) return 0;
    Start st;
    if (int rc = start_of(letter, false, st)) return rc;
    for (std::size_t i = 0; i < st.comps.size(); ++i) {
        if (i) dir += '\\';
        dir += dosimpl::upper(st.comps[i]);
    }
    return 0;
}
