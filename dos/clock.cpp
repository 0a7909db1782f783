// Time: today's date (or the one DOS_TODAY stands in for) and the pauses
// between attempts to take a lock that another process holds. The host
// part gives the clock, the yield and the sleep.
//
// DOS_TODAY=YYYY-MM-DD stands in for the local date, so that runs and tests
// that depend on "today" can be repeated. Anything else in it is refused,
// never replaced by the clock.
//
// A wait on another user can last seconds (a long change, a user at a
// prompt). Retrying at once would burn a core for all that time, and on a
// network drive every retry is a request to the server. So the first few
// retries only give the processor away (a lock held for an instant is taken
// at once), and later ones sleep for an interval that doubles from 50 us up
// to 5 ms: a waiting process then costs a few hundred cheap calls a second,
// and is at most 5 ms late when the lock is released.
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "dos/dosimpl.h"

namespace {

enum class Today { clock, override, invalid };

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int month_days(int y, int m) {
    static const int len[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : len[m - 1];
}

// Exactly four digits, '-', two digits, '-', two digits, naming a real day
// of 1980..2099 (the years a DOS clock reports and the tables' dates hold).
bool parse_today(const char* v, int& y, int& m, int& d) {
    if (std::strlen(v) != 10 || v[4] != '-' || v[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (v[i] < '0' || v[i] > '9') return false;
    auto num = [v](int at, int n) {
        int x = 0;
        for (int i = 0; i < n; ++i) x = 10 * x + (v[at + i] - '0');
        return x;
    };
    y = num(0, 4);
    m = num(5, 2);
    d = num(8, 2);
    return y >= 1980 && y <= 2099 && m >= 1 && m <= 12 && d >= 1 && d <= month_days(y, m);
}

Today today_override(std::tm& t) {
    const char* v = std::getenv("DOS_TODAY");
    if (!v) return Today::clock;
    int y = 0, m = 0, d = 0;
    if (!parse_today(v, y, m, d)) return Today::invalid;
    t = std::tm{};
    t.tm_year = y - 1900;
    t.tm_mon = m - 1;
    t.tm_mday = d;
    t.tm_hour = 12;
    std::mktime(&t);  // fills the weekday
    return Today::override;
}

}  // namespace

int dos_todaycheck() {
    std::tm t{};
    return today_override(t) == Today::invalid ? -1 : 0;
}

const char* dos_todaytext() {
    const char* v = std::getenv("DOS_TODAY");
    return v ? v : "";
}

int dos_getdate(int* year, int* month, int* day, int* weekday) {
    std::tm t{};
    Today how = today_override(t);
    if (how == Today::clock) dosimpl::localnow(t);
    bool ok = how != Today::invalid;
    if (year) *year = ok ? t.tm_year + 1900 : 0;
    if (month) *month = ok ? t.tm_mon + 1 : 0;
    if (day) *day = ok ? t.tm_mday : 0;
    if (weekday) *weekday = ok ? t.tm_wday : 0;
    return ok ? 0 : -1;
}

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
    if (attempt < YIELDS) {
        dosimpl::yieldcpu();
        return;
    }
    dosimpl::sleepns(sleep_ns(attempt));
}
