// The host's clock and termination requests.
//
// A termination request (SIGINT, SIGTERM, SIGHUP) is only recorded: a
// program that must withdraw its registrations from a shared lock file
// before it ends checks dos_stopsignal() between its steps and stops
// cleanly. SIGKILL and SIGQUIT still end a process at once.
#include <csignal>
#include <ctime>

#include "dos/dos.h"

namespace {

volatile std::sig_atomic_t stopsig = 0;  // the first request's number; written by the handler only

extern "C" void onstop(int sig) {
    std::signal(sig, onstop);  // where handlers are reset on delivery
    if (stopsig == 0) stopsig = sig;
}

// Catches sig, unless it was ignored when the program started (as for a
// run under nohup, or in the background of a shell without job control).
void catchone(int sig) {
    if (std::signal(sig, onstop) == SIG_IGN) std::signal(sig, SIG_IGN);
}

}  // namespace

int64_t dos_time() { return static_cast<int64_t>(std::time(nullptr)); }

void dos_catchstop() {
    catchone(SIGINT);
    catchone(SIGTERM);
#ifdef SIGHUP
    catchone(SIGHUP);  // the terminal went away
#endif
}

int dos_stopsignal() { return stopsig; }
