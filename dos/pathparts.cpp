// Pieces of DOS names that both host parts take apart the same way: the
// components of a path, the drive variables, upper case, the path services
// on the host part's walk, and the width a user sets in COLUMNS.
#include <cstdlib>

#include "dos/dosimpl.h"

namespace dosimpl {

std::vector<std::string> split_components(const char* p) {
    std::vector<std::string> out;
    std::string cur;
    for (; *p; ++p) {
        if (*p == '\\' || *p == '/') {
            if (!cur.empty()) out.push_back(cur);
            cur.clear();
        } else {
            cur += *p;
        }
    }
    if (!cur.empty()) out.push_back(cur);
    return out;
}

std::string drive_env(char letter) {
    std::string var = "DOS_DRIVE_";
    var += letter;
    const char* v = std::getenv(var.c_str());
    return v ? v : "";
}

std::string upper(std::string s) {
    for (char& c : s) c = dos_upper(c);
    return s;
}

int fallback_width() {
    const char* cols = std::getenv("COLUMNS");
    if (!cols || !*cols) return 80;
    char* end = nullptr;
    const long n = std::strtol(cols, &end, 10);
    return *end == '\0' && n > 0 && n <= 10000 ? static_cast<int>(n) : 80;
}

}  // namespace dosimpl

int dos_hostpath(const char* dospath, bool for_create, std::string& host, bool asgiven) {
    using dosimpl::Missing;
    const int rc = dosimpl::resolve_path(dospath, for_create ? Missing::create : Missing::lookup, asgiven, host);
    if (rc) dos_setlasterror(rc);
    return rc;
}

int dos_mkdirs(const char* path, unsigned flags) {
    std::string host;
    const int rc = dosimpl::resolve_path(path, dosimpl::Missing::mkdirs, (flags & DOS_O_ASGIVEN) != 0, host);
    if (rc) dos_setlasterror(rc);
    return rc ? -1 : 0;
}
