// Standard output as a well-behaved command-line program keeps it: SIGPIPE
// ignored so that a reader going away cannot cut a run short, a standard
// descriptor closed at start held so that no file takes its place, a checked
// close at the end so that a failed write is not reported as success, and
// text from the tables shown on a terminal so that it cannot act as
// terminal commands.
//
// The tables hold text in code page 437 (the DOS code page); on a terminal
// it is shown in UTF-8 through the C library's converter. Redirected output
// carries the bytes as stored, so that scripts and files get exactly what
// the tool prints.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <iconv.h>
#include <unistd.h>

#include "dos/dosimpl.h"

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

// A standard descriptor that was closed when the program started would be
// handed to the next file the program opens, and text meant for the screen
// would land in that file. Each closed one is held by the null device,
// opened read-only: input reads as ended, and output fails as a write error
// that dos_closestdout reports. Descriptors are handed out lowest first, so
// the open fills the one that is missing.
void hold_closed_std() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        int held = open("/dev/null", O_RDONLY);
        if (held >= 0 && held != fd) close(held);  // a lower one was free after all
    }
}

}  // namespace

void dos_ignorepipe() {
#ifdef SIGPIPE
    std::signal(SIGPIPE, SIG_IGN);
#endif
    hold_closed_std();
}

int dos_closestdout() {
    bool ok = std::fflush(stdout) == 0 && !std::ferror(stdout);
    ok = std::fclose(stdout) == 0 && ok;
    return ok ? 0 : -1;
}

bool dos_isterminal() {
    dosimpl::count(dosimpl::Call::other);
    return isatty(STDOUT_FILENO) == 1;
}

void dos_putdata(const char* bytes, std::size_t n) {
    static const bool terminal = dos_isterminal();
    if (!terminal) {
        std::fwrite(bytes, 1, n, stdout);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (is_control(c)) std::fputc('?', stdout);
        else if (c >= 0x80) put_high(c);
        else std::fputc(c, stdout);
    }
}
