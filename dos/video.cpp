// The PC BIOS video services (int 10h 02h, 06h, 08h) as ANSI sequences.
//
// On a terminal the cursor moves and the screen is blanked with escape
// sequences. When standard output is redirected nothing at all is printed,
// so that a tool's output in a file or pipe is exactly its text. Output goes
// through stdio, the stream the tools print on, so sequences and text keep
// their order. A terminal cannot report the attribute under the cursor;
// 08h answers 7, the normal light-grey-on-black attribute.
#include <cstdio>

#include "dos/dos.h"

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
