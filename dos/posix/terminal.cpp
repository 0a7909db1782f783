// What the terminal shows: whether standard output is one, text from the
// tables shown on it so that it cannot act as terminal commands, and the PC
// BIOS video services (int 10h 02h, 06h, 08h) as ANSI sequences.
//
// The tables hold text in code page 437 (the DOS code page); on a terminal
// it is shown in UTF-8 through the C library's converter. Redirected output
// carries the bytes as stored, so that scripts and files get exactly what
// the tool prints.
//
// On a terminal the cursor moves and the screen is blanked with escape
// sequences. When standard output is redirected nothing at all is printed,
// so that a tool's output in a file or pipe is exactly its text. Output goes
// through stdio, the stream the tools print on, so sequences and text keep
// their order. A terminal cannot report the attribute under the cursor;
// 08h answers 7, the normal light-grey-on-black attribute.
#include <cstdio>
#include <cstdlib>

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

}  // namespace

bool dos_isterminal(int h) { return dos_host().isatty(h) == 1; }

int dos_termwidth(int h) {
    struct winsize ws {};
    if (!dos_isterminal(h)) return 0;
    if (dos_host().winsize(h, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
    const char* cols = std::getenv("COLUMNS");
    if (cols && *cols) {
        char* end = nullptr;
        const long n = std::strtol(cols, &end, 10);
        if (*end == '\0' && n > 0 && n <= 10000) return static_cast<int>(n);
    }
    return 80;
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

// ---- Video (int 10h) ------------------------------------------------------

namespace {

constexpr int ROWS = 25;
constexpr int COLS = 80;
constexpr int NORMAL_ATTR = 7;

void blank_rows(int top, int left, int bottom, int right) {
    std::fputs("\x1b" "7", stdout);  // save the cursor
    for (int row = top; row <= bottom; ++row) {
        std::printf("\x1b[%d;%dH%*s", row + 1, left + 1, right - left + 1, "");
    }
    std::fputs("\x1b" "8", stdout);  // restore it
}

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

}  // namespace

void dos_setcursor(int page, int row, int col) {
    (void)page;
    if (!dos_isterminal()) return;
    std::printf("\x1b[%d;%dH", clamp(row, 0, ROWS - 1) + 1, clamp(col, 0, COLS - 1) + 1);
    std::fflush(stdout);
}

int dos_readattr(int page) {
    (void)page;
    return NORMAL_ATTR;
}

// 0 lines (or at least the window's height) blanks the window. Fewer lines
// scroll it up when it spans the full width (a scrolling region); a partial-
// width window cannot be scrolled with ANSI sequences and is blanked. The
// attribute is not rendered: the terminal's own colours are kept.
void dos_scrollup(int lines, int attr, int top, int left, int bottom, int right) {
    (void)attr;
    if (!dos_isterminal()) return;
    top = clamp(top, 0, ROWS - 1);
    bottom = clamp(bottom, top, ROWS - 1);
    left = clamp(left, 0, COLS - 1);
    right = clamp(right, left, COLS - 1);
    bool whole_width = left == 0 && right == COLS - 1;
    if (lines > 0 && lines <= bottom - top && whole_width) {
        std::printf("\x1b" "7\x1b[%d;%dr\x1b[%dS\x1b[r\x1b" "8", top + 1, bottom + 1, lines);
    } else if (whole_width && top == 0 && bottom == ROWS - 1) {
        std::fputs("\x1b[2J", stdout);
    } else {
        blank_rows(top, left, bottom, right);
    }
    std::fflush(stdout);
}
