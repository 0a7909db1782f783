// Pieces of DOS names that both host parts take apart the same way: the
// components of a path, the drive variables, upper case, and the width a
// user sets in COLUMNS.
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

int columns_env() {
    const char* cols = std::getenv("COLUMNS");
    if (!cols || !*cols) return 0;
    char* end = nullptr;
    const long n = std::strtol(cols, &end, 10);
    return *end == '\0' && n > 0 && n <= 10000 ? static_cast<int>(n) : 0;
}

}  // namespace dosimpl
