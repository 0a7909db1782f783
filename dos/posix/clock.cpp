// The POSIX host's clocks and pauses: local time, seconds since 1970, a
// clock that only goes forward, a yield and a sleep.
#include <cerrno>
#include <ctime>

#include "dos/posix/posiximpl.h"

void dosimpl::localnow(std::tm& t) {
    std::time_t now = dos_host().time();
    localtime_r(&now, &t);
}

void dosimpl::yieldcpu() { dos_host().sched_yield(); }

// A signal that interrupts the sleep does not shorten it: the caller looks
// for a termination request after each pause.
void dosimpl::sleepns(long ns) {
    struct timespec ts {0, ns};
    while (dos_host().nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int64_t dos_time() { return static_cast<int64_t>(dos_host().time()); }

int64_t dos_millis() {
    struct timespec ts {};
    if (dos_host().clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}
