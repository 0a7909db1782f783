// The one conversion of a code page's character that tbldump and tblload
// make, on Windows through the system's converter (MultiByteToWideChar),
// which knows the code pages as the C library's iconv does elsewhere. Where
// Windows gives a byte that the code page leaves undefined the control
// character of its own number (the five holes of 1252), iconv refuses the
// byte: so is it refused here, and both builds show the same text.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "tools/tbldump/dump.h"

namespace dump {

namespace {

UINT codepage_of(const std::string& name) {
    if (name == "437") return 437;
    if (name == "850") return 850;
    if (name == "1252") return 1252;
    return 0;
}

std::string utf8_of(wchar_t c) {
    char out[8];
    const int n = WideCharToMultiByte(CP_UTF8, 0, &c, 1, out, sizeof out, nullptr, nullptr);
    return n > 0 ? std::string(out, std::size_t(n)) : std::string();
}

}  // namespace

bool codepage_chars(const std::string& name, std::array<std::string, 256>& chars) {
    const UINT cp = codepage_of(name);
    if (cp == 0 || !IsValidCodePage(cp)) return false;
    for (int b = 0; b < 256; ++b) {
        const char in = char(b);
        wchar_t w = 0;
        const bool ok = MultiByteToWideChar(cp, MB_ERR_INVALID_CHARS, &in, 1, &w, 1) == 1;
        const bool hole = b >= 0x80 && w >= 0x80 && w <= 0x9F;  // a byte of no character
        chars[std::size_t(b)] = ok && !hole ? utf8_of(w) : std::string();
    }
    return true;
}

}  // namespace dump
