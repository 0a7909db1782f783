// The terminal on the POSIX host: whether a handle is one, its width, and
// text from the tables shown on it so that it cannot act as terminal
// commands.
//
// The tables hold text in code page 437 (the DOS code page); on a terminal
// it is shown in UTF-8 through the C library's converter. Redirected output
// carries the bytes as stored, so that scripts and files get exactly what
// the tool prints.
#include <cstdio>

#include <iconv.h>
#include <unistd.h>

#include "dos/posix/posiximpl.h"

namespace {

// The converter from code page 437, opened on first use; (iconv_t)-1 when
// the host has none (bytes from 0x80 up are then shown as '?').
iconv_t cp437() {
    static iconv_t cd = iconv_open("UTF-8", "CP437");
    return cd;
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7F; }

// One byte from 0x80 up, in UTF-8.
void put_high(unsigned char c) {
    iconv_t cd = cp437();
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        std::fputc('?', stdout);
        return;
    }
    char in[1] = {static_cast<char>(c)};
    char out[8];
    char* ip = in;
    char* op = out;
    std::size_t il = 1, ol = sizeof out;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) {
        iconv(cd, nullptr, nullptr, nullptr, nullptr);  // back to the initial state
        std::fputc('?', stdout);
        return;
    }
    std::fwrite(out, 1, static_cast<std::size_t>(op - out), stdout);
}

}  // namespace

bool dos_isterminal(int h) { return dos_host().isatty(h) == 1; }

int dos_termwidth(int h) {
    struct winsize ws {};
    if (!dos_isterminal(h)) return 0;
    if (dos_host().winsize(h, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    return dosimpl::fallback_width();
}

// Table text on the terminal (dos_putdata, when standard output is one).
void dosimpl::put_terminal(const char* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (is_control(c)) std::fputc('?', stdout);
        else if (c >= 0x80) put_high(c);
        else std::fputc(c, stdout);
    }
}
