// The end of a tool's run, the same in every tool: standard output is closed
// with a check. Output that could not be written (a pipe whose reader went
// away, a full disk, a descriptor that was closed) turns a run that would
// have ended with 0 into status 7, and one line on standard error says so;
// a run that failed already keeps its own status, and the line still tells
// why its messages are missing. The work itself is done by then: SIGPIPE is
// ignored from the start (dos_startstreams), so a lost reader never cuts a run
// short.
#pragma once

#include <cstdio>

#include "dos/dos.h"

constexpr int TOOL_STDOUT_FAILED = 7;

// The exit status to end with; call once, after the last output.
inline int tool_finish(const char* tool, int status) {
    if (dos_closestdout() == 0) return status;
    std::fprintf(stderr, "%s: standard output: write error\n", tool);
    return status == 0 ? TOOL_STDOUT_FAILED : status;
}
