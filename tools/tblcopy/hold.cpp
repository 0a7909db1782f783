// The tables a copy must see at one moment, taken together: each registered
// shared in the lock file (as any user opening it; refused while another
// process has it for itself) and its write lock held (every change through
// the table layer takes it: while it is held, no change is under way and
// none begins; readers go on). They are taken in the lock file's order. A
// lock another user holds is tried for a moment; when it is still held,
// every lock taken is let go, and after a pause that grows from 20 ms to a
// second the whole is tried again, so that the copy never holds some tables
// while it waits for another (which would hold up every writer of those
// tables, and could wait forever on one that waits for them).
#include <chrono>

#include "dos/dos.h"
#include "tools/tblcopy/copy.h"

namespace copy {

namespace {

constexpr unsigned SOON = 40;      // quick attempts at one lock before all are let go
constexpr int FIRSTPAUSE = 20;     // ms before the second round
constexpr int LASTPAUSE = 1000;    // the longest pause between rounds, ms

using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Waits ms milliseconds (in the platform's short pauses), or until a stop.
void pause(int ms) {
    const Clock::time_point t = Clock::now();
    while (since(t) * 1000 < ms && !dos_stopsignal()) dos_backoff(64);
}

}  // namespace

Holds::Holds(const std::string& dpath, const std::vector<const Table*>& tables) : dpath_(dpath) {
    for (const Table* t : tables) names_.push_back(t->name);
}

bool Holds::try_all(std::string& busy) {
    ++attempts_;
    for (const std::string& n : names_) {
        auto one = std::make_unique<ToolHold>(dpath_, n, "r");
        bool had = false;
        for (unsigned attempt = 0; attempt < SOON && !had && !dos_stopsignal(); ++attempt) {
            if (attempt > 0) dos_backoff(attempt);
            if (!one->held() && one->hold(0) != 0) continue;
            had = one->wtry() == 0;
        }
        if (one->held()) held_.push_back(std::move(one));
        if (!had) {
            busy = n;
            return false;
        }
    }
    return true;
}

bool Holds::take(double wait, std::string& busy) {
    const Clock::time_point start = Clock::now();
    for (int p = FIRSTPAUSE;; p = std::min(2 * p, LASTPAUSE)) {
        if (try_all(busy)) return true;
        release();
        if (dos_stopsignal() || since(start) + p / 1000.0 > wait) return false;
        pause(p);
    }
}

void Holds::release() {
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) (*it)->release();
    held_.clear();
}

}  // namespace copy
