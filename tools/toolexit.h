// The frame of a tool's run, the same in every program: the standard
// streams set up first (dos_startstreams: SIGPIPE ignored, so a lost reader
// never cuts a run short; closed standard descriptors held), the tool's run,
// then standard output closed with a check.
//
// A reader that went away (the output piped into `head`, which has
// finished) is no error worth a message: a run that would have ended with 0
// ends with 141, the status of a program ended by SIGPIPE, as `cat big |
// head` does, so that `set -o pipefail` scripts see what they see with the
// system's own tools; nothing is said. A program that only reads stops at
// the first failed write (tool_outputok); one that changes files finishes
// its change first. Any other output that could not be written (a full
// disk, an I/O error, a descriptor that was closed) turns a 0 into status 7,
// and one line on standard error says so. A run that failed already keeps
// its own status either way, and the line still tells why its messages are
// missing.
#pragma once

#include <cstdio>

#include "dos/dos.h"
#include "tools/toolprogress.h"

constexpr int TOOL_STDOUT_FAILED = 7;
constexpr int TOOL_READER_GONE = 128 + 13;  // 128 + SIGPIPE

// The exit status to end with; call once, after the last output.
inline int tool_finish(const char* tool, int status) {
    tool_progress_end();
    const int out = dos_closestdout();
    if (out == DOS_OUT_OK) return status;
    if (out == DOS_OUT_GONE) return status == 0 ? TOOL_READER_GONE : status;
    std::fprintf(stderr, "%s: standard output: write error\n", tool);
    return status == 0 ? TOOL_STDOUT_FAILED : status;
}

// For a program that only reads, between the pieces it prints: false once a
// write to standard output failed, and the program stops there (its status
// is then settled by tool_finish).
inline bool tool_outputok() { return dos_stdoutstate() == DOS_OUT_OK; }

// A program's whole main: main(argc, argv) { return tool_main("x", x_run,
// argc, argv); } where x_run is the tool library's entry, which returns the
// exit status.
inline int tool_main(const char* tool, int (*run)(int argc, char** argv), int argc, char** argv) {
    dos_startstreams();
    return tool_finish(tool, run(argc, argv));
}
