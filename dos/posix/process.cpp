// The process and its standard streams: how a tool starts (SIGPIPE ignored,
// closed standard descriptors held), how it ends (a checked close of
// standard output), and termination requests recorded instead of obeyed.
//
// A termination request (SIGINT, SIGTERM, SIGHUP) is only recorded: a
// program that must withdraw its registrations from a shared lock file
// before it ends checks dos_stopsignal() between its steps and stops
// cleanly. SIGKILL and SIGQUIT still end a process at once.
#include <cerrno>
#include <csignal>
#include <cstdio>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "dos/posix/posiximpl.h"

namespace {

volatile std::sig_atomic_t stopsig = 0;  // the first request's number; written by the handler only

extern "C" void onstop(int sig) {
    dos_host().signal(sig, onstop);  // where handlers are reset on delivery
    if (stopsig == 0) stopsig = sig;
}

// Catches sig, unless it was ignored when the program started (as for a
// run under nohup, or in the background of a shell without job control).
void catchone(int sig) {
    if (dos_host().signal(sig, onstop) == SIG_IGN) dos_host().signal(sig, SIG_IGN);
}

// A standard descriptor that was closed when the program started would be
// handed to the next file the program opens, and text meant for the screen
// would land in that file. Each closed one is held by the null device,
// opened read-only: input reads as ended, and output fails as a write error
// that dos_closestdout reports. Descriptors are handed out lowest first, so
// the open fills the one that is missing.
void hold_closed_std() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (dos_host().fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
        int held = dos_host().open("/dev/null", O_RDONLY, 0);
        if (held >= 0 && held != fd) dos_host().close(held);  // a lower one was free after all
    }
}

}  // namespace

void dos_startstreams() {
#ifdef SIGPIPE
    dos_host().signal(SIGPIPE, SIG_IGN);
#endif
    hold_closed_std();
}

namespace {

// Whether the reader of what is written to fd has gone: a pipe or socket
// that nobody reads any more reports an error (or a hang-up) to a poll of
// its writing end, which is how a write to it failed with EPIPE. Asked after
// the failure, since stdio keeps no errno; a pipe that still has a reader
// reports neither.
bool reader_gone(int fd) {
    struct stat st;
    if (dos_host().fstat(fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
    struct pollfd p = {fd, 0, 0};
    return dos_host().poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP)) != 0;
}

int state = DOS_OUT_OK;  // standard output's, once a write failed; process-wide, this file's

}  // namespace

int dos_stdoutstate() {
    if (state == DOS_OUT_OK && std::ferror(stdout)) state = reader_gone(STDOUT_FILENO) ? DOS_OUT_GONE : DOS_OUT_FAILED;
    return state;
}

void dos_catchstop() {
    catchone(SIGINT);
    catchone(SIGTERM);
#ifdef SIGHUP
    catchone(SIGHUP);  // the terminal went away
#endif
}

int dos_stopsignal() { return stopsig; }
