// The one conversion of a code page's character that tbldump and tblload
// make, through the C library's converter (iconv), which knows the code
// pages, so that no table of characters is kept here. The Windows build
// has its own (win32/cpconv.cpp), through the system's converter.
#include <iconv.h>

#include "tools/tbldump/dump.h"

namespace dump {

namespace {

const char* iconvname(const std::string& name) {
    if (name == "437") return "CP437";
    if (name == "850") return "CP850";
    if (name == "1252") return "CP1252";
    return nullptr;
}

}  // namespace

bool codepage_chars(const std::string& name, std::array<std::string, 256>& chars) {
    const char* from = iconvname(name);
    if (!from) return false;
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    for (int b = 0; b < 256; ++b) {
        char in[1] = {char(b)};
        char out[8];
        char* ip = in;
        char* op = out;
        std::size_t il = 1, ol = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        chars[std::size_t(b)] = iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1) || il != 0
                                    ? std::string()
                                    : std::string(out, std::size_t(op - out));
    }
    iconv_close(cd);
    return true;
}

}  // namespace dump
