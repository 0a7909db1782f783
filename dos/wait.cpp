// Pauses between attempts to take a lock that another process holds.
//
// A wait on another user can last seconds (a long change, a user at a
// prompt). Retrying at once would burn a core for all that time, and on a
// network drive every retry is a request to the server. So the first few
// retries only give the processor away (a lock held for an instant is taken
// at once), and later ones sleep for an interval that doubles from 50 us up
// to 5 ms: a waiting process then costs a few hundred cheap calls a second,
// and is at most 5 ms late when the lock is released.
#include <cerrno>
#include <ctime>

#include <sched.h>

#include "dos/dosimpl.h"

namespace {

constexpr unsigned YIELDS = 4;             // retries that only yield
constexpr long FIRST_SLEEP_NS = 50'000;    // then sleeps of 50 us,
constexpr long LONGEST_SLEEP_NS = 5'000'000;  // doubling up to 5 ms

long sleep_ns(unsigned attempt) {
    long ns = FIRST_SLEEP_NS;
    for (unsigned k = YIELDS; k < attempt && ns < LONGEST_SLEEP_NS; ++k) ns *= 2;
    return ns < LONGEST_SLEEP_NS ? ns : LONGEST_SLEEP_NS;
}

}  // namespace

void dos_backoff(unsigned attempt) {
    dosimpl::count(dosimpl::Call::other);
    if (attempt < YIELDS) {
        sched_yield();
        return;
    }
    struct timespec ts {0, sleep_ns(attempt)};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}
