// The console on the Windows host: whether a handle is one, its width,
// and text from the tables shown on it so that it cannot act as terminal
// commands.
//
// A handle is a terminal when it is a console (GetConsoleMode answers).
// The tables hold text in code page 437; on a console each byte from 0x80
// up is shown as the character it stands for there, written as UTF-16
// with WriteConsoleW, which shows it whatever the console's code page.
// Redirected output (a file, a pipe) carries the bytes as stored.
#include <cstdio>

#include "dos/win32/winimpl.h"

namespace {

HANDLE handle_of(int h) {
    const dosimpl::Open* o = dosimpl::entry(h);
    return o ? o->h : INVALID_HANDLE_VALUE;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

}  // namespace

bool dos_isterminal(int h) {
    DWORD mode = 0;
    const HANDLE n = handle_of(h);
    return n != INVALID_HANDLE_VALUE && GetConsoleMode(n, &mode) != 0;
}

int dos_termwidth(int h) {
    if (!dos_isterminal(h)) return 0;
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (GetConsoleScreenBufferInfo(handle_of(h), &info)) {
        const int cols = info.srWindow.Right - info.srWindow.Left + 1;
        if (cols > 0) return cols;
    }
    return dosimpl::fallback_width();
}

// Table text on the terminal (dos_putdata, when standard output is one).
void dosimpl::put_terminal(const char* bytes, std::size_t n) {
    std::wstring w;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        wchar_t ch = L'?';
        if (c >= 0x80) MultiByteToWideChar(437, 0, &bytes[i], 1, &ch, 1);
        else if (!is_control(c)) ch = static_cast<wchar_t>(c);
        w += ch;
    }
    std::fflush(stdout);  // what the tool printed before comes first
    DWORD put = 0;
    WriteConsoleW(handle_of(DOS_STDOUT), w.data(), static_cast<DWORD>(w.size()), &put, nullptr);
}
