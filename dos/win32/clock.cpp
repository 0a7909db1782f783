// The Windows host's clocks and pauses: local time, seconds since 1970, a
// clock that only goes forward, a yield and a sleep.
//
// Windows sleeps in whole milliseconds: a pause shorter than one gives the
// processor away instead, so that the first retries of a lock wait stay
// quick and the later ones still cost nothing while they wait.
#include <ctime>

#include "dos/win32/winimpl.h"

void dosimpl::localnow(std::tm& t) {
    SYSTEMTIME s;
    GetLocalTime(&s);
    t = std::tm{};
    t.tm_year = s.wYear - 1900;
    t.tm_mon = s.wMonth - 1;
    t.tm_mday = s.wDay;
    t.tm_wday = s.wDayOfWeek;
    t.tm_hour = s.wHour;
    t.tm_min = s.wMinute;
    t.tm_sec = s.wSecond;
}

void dosimpl::yieldcpu() { SwitchToThread(); }

void dosimpl::sleepns(long ns) {
    const DWORD ms = static_cast<DWORD>(ns / 1'000'000);
    if (ms == 0) SwitchToThread();
    else Sleep(ms);
}

int64_t dos_time() { return static_cast<int64_t>(std::time(nullptr)); }

int64_t dos_millis() { return static_cast<int64_t>(GetTickCount64()); }
