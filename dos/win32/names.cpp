// Names between the program's code page and the UTF-16 that Windows takes.
// The command line arrives in the process's ANSI code page (UTF-8 where the
// program's manifest asks for it and the system honours that), and so do
// the names the tools build from it: every host path is converted from and
// to that code page, as the ANSI functions of Windows would do.
#include "dos/win32/winimpl.h"

namespace dosimpl {

std::wstring widen(const std::string& s) {
    if (s.empty()) return {};
    const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string narrow(const wchar_t* w) {
    const int n = WideCharToMultiByte(CP_ACP, 0, w, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string s(static_cast<std::size_t>(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, w, -1, s.data(), n, nullptr, nullptr);
    s.resize(static_cast<std::size_t>(n - 1));
    return s;
}

// Paths from the resolver are full and use '\' only, which the \\?\ form
// needs: "C:\..." becomes "\\?\C:\...", "\\server\share\..." becomes
// "\\?\UNC\server\share\...".
std::wstring syspath(const std::string& host) {
    std::wstring w = widen(host);
    constexpr std::size_t OLDLIMIT = 240;  // leaves room for a file name below a directory
    if (w.size() < OLDLIMIT || w.rfind(L"\\\\?\\", 0) == 0) return w;
    if (w.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + w.substr(2);
    if (w.size() >= 3 && w[1] == L':' && w[2] == L'\\') return L"\\\\?\\" + w;
    return w;
}

}  // namespace dosimpl
