// The process and its standard streams on the Windows host: how a tool
// starts (binary streams, closed standard handles held, the console set for
// UTF-8 text and escape sequences), how it ends (a checked close of standard
// output, the console as it was), and termination requests recorded
// instead of obeyed.
//
// Ctrl-C and Ctrl-Break are recorded as SIGINT, the console window closed
// (or the user logging off, the system shutting down) as SIGTERM, the
// numbers the POSIX host records for the same requests. Windows ends a
// process a few seconds after its console was closed, whatever the
// process does: the handler waits that long, so that the run stops as it
// stops when interrupted, and the system's end then meets a finished run.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <io.h>

#include "dos/win32/winimpl.h"

namespace {

volatile LONG stopsig = 0;  // the first request's number; written by the handler only

BOOL WINAPI onctrl(DWORD event) {
    const LONG sig = event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT ? SIGINT : SIGTERM;
    InterlockedCompareExchange(&stopsig, sig, 0);
    if (sig == SIGTERM) Sleep(4500);  // the system ends the process after about five seconds
    return TRUE;
}

// The console's modes as the program found them, put back at exit.
struct Console {
    HANDLE out = nullptr;
    DWORD mode = 0;
    UINT cp = 0;
};
Console console;

void restore_console() {
    if (console.out == nullptr) return;
    SetConsoleMode(console.out, console.mode);
    SetConsoleOutputCP(console.cp);
}

// Text the tools print is UTF-8, and on a terminal it may hold escape
// sequences (colours, the cursor): a console is told so for the run.
void set_console() {
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    if (out == nullptr || out == INVALID_HANDLE_VALUE || !GetConsoleMode(out, &mode)) return;
    console = Console{out, mode, GetConsoleOutputCP()};
    SetConsoleMode(out, mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
    SetConsoleOutputCP(CP_UTF8);
    std::atexit(restore_console);
}

// A standard stream that the process was started without would be handed
// to the next file the program opens; each missing one is held by the null
// device, opened read-only, so that input reads as ended and output fails
// as a write error that dos_closestdout reports.
void hold_closed_std() {
    static const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (int fd = 0; fd <= 2; ++fd) {
        if (_get_osfhandle(fd) >= 0) continue;
        const int held = _open("NUL", _O_RDONLY | _O_BINARY);
        if (held < 0) continue;
        if (held != fd) {
            _dup2(held, fd);
            _close(held);
        }
        SetStdHandle(which[fd], reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    }
}

int state = DOS_OUT_OK;  // standard output's, once a write failed; process-wide, this file's

// Whether the reader of standard output has gone: a pipe that nobody reads
// any more refuses a write with "the pipe is being closed" (or "broken"),
// which the C library reports as EPIPE; asked again with an empty write,
// since stdio's errno may be another call's by now.
bool reader_gone() {
    HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(1));
    if (out == INVALID_HANDLE_VALUE || GetFileType(out) != FILE_TYPE_PIPE) return false;
    if (errno == EPIPE) return true;
    DWORD put = 0;
    char nothing = 0;
    if (WriteFile(out, &nothing, 0, &put, nullptr)) return false;
    const DWORD err = GetLastError();
    return err == ERROR_NO_DATA || err == ERROR_BROKEN_PIPE || err == ERROR_PIPE_NOT_CONNECTED;
}

}  // namespace

// No signal ends a Windows process for a closed pipe: a write to it fails,
// which is what the POSIX host makes of SIGPIPE by ignoring it. The
// streams are binary, so that a tool's output is its bytes exactly, CR LF
// where the tool writes CR LF and LF where it writes LF.
void dos_startstreams() {
    hold_closed_std();
    for (int fd = 0; fd <= 2; ++fd) _setmode(fd, _O_BINARY);
    set_console();
}

int dos_stdoutstate() {
    if (state == DOS_OUT_OK && std::ferror(stdout)) state = reader_gone() ? DOS_OUT_GONE : DOS_OUT_FAILED;
    return state;
}

void dos_catchstop() { SetConsoleCtrlHandler(onctrl, TRUE); }

int dos_stopsignal() { return static_cast<int>(stopsig); }
