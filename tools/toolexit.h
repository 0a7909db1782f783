// The frame of a tool's run, the same in every program: the standard
// streams set up first (dos_startstreams: SIGPIPE ignored, so a lost reader
// never cuts a run short; closed standard descriptors held), the tool's run,
// then standard output closed with a check. Output that could not be
// written (a pipe whose reader went away, a full disk, a descriptor that was
// closed) turns a run that would have ended with 0 into status 7, and one
// line on standard error says so; a run that failed already keeps its own
// status, and the line still tells why its messages are missing.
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

// A program's whole main: main(argc, argv) { return tool_main("x", x_run,
// argc, argv); } where x_run is the tool library's entry, which returns the
// exit status.
inline int tool_main(const char* tool, int (*run)(int argc, char** argv), int argc, char** argv) {
    dos_startstreams();
    return tool_finish(tool, run(argc, argv));
}
