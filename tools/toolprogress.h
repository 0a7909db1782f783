// A progress line for long work (an export, a check, a rebuild of a big
// table, perhaps on a network share): "tool: what: 1200 of 5000 records" on
// standard error, rewritten in place, only when standard error is a
// terminal, at most ten times a second, and erased when the work ends, so
// that nothing of it stays on the screen or reaches a file or a pipe.
//
// One line at a time for the whole process. A program erases it before it
// prints anything else on the terminal (tool_progress_end), and at the end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "dos/dos.h"

namespace toolprogress {

struct State {
    int on = -1;          // standard error is a terminal: -1 not asked yet
    bool shown = false;   // a line is on the screen
    int64_t last = 0;     // when it was written (dos_millis)
};

inline State& state() {
    static State s;  // process-wide; touched by the two functions below only
    return s;
}

constexpr int64_t INTERVAL_MS = 100;

}  // namespace toolprogress

// Shows done of total records of what (a table's name, a key), unless the
// line was written less than a tenth of a second ago.
inline void tool_progress(const char* tool, const std::string& what, int64_t done, int64_t total) {
    toolprogress::State& s = toolprogress::state();
    if (s.on < 0) s.on = dos_isterminal(DOS_STDERR) ? 1 : 0;
    if (s.on == 0) return;
    const int64_t now = dos_millis();
    if (s.shown && now - s.last < toolprogress::INTERVAL_MS) return;
    s.last = now;
    s.shown = true;
    std::fprintf(stderr, "\r%s: %s: %lld of %lld records\x1b[K", tool, what.c_str(), static_cast<long long>(done),
                 static_cast<long long>(total));
    std::fflush(stderr);
}

// Erases the line, when one is shown.
inline void tool_progress_end() {
    toolprogress::State& s = toolprogress::state();
    if (!s.shown) return;
    std::fputs("\r\x1b[K", stderr);
    std::fflush(stderr);
    s.shown = false;
}
