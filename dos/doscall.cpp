// int 21h through the register block: the DOS functions the system issues,
// dispatched onto the typed services.
//
// The output block is first a copy of the input block; each function then
// stores its results in the registers DOS uses. On failure the carry flag is
// set and AX holds the DOS error code. Buffers and names arrive as dos_addr
// tokens in DX (SI for 47h); a transfer larger than the registered buffer, or
// a token that does not resolve, is refused with error 1 rather than clipped.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "dos/dosaddr.h"
#include "dos/dosimpl.h"

namespace {

// Result of one function: 0, or a DOS error code for AX with carry set.
using Fn = int (*)(const DOSREGS& in, DOSREGS& out);

uint32_t dword(uint16_t hi, uint16_t lo) { return (static_cast<uint32_t>(hi) << 16) | lo; }

int last_error() {
    int e = dos_lasterror();
    return e ? e : DOSERR_INVFUNC;
}

int fn_getdrive(const DOSREGS&, DOSREGS& out) {
    dos_setax(out, dos_ah(out), static_cast<uint8_t>(dos_getdrive()));
    return 0;
}

// DOS cannot fail here; on the host an invalid DOS_TODAY answers "invalid
// data" (13) with every register of the date 0.
int fn_getdate(const DOSREGS&, DOSREGS& out) {
    int y, m, d, wd;
    int rc = dos_getdate(&y, &m, &d, &wd);
    out.cx = static_cast<uint16_t>(y);
    out.dx = static_cast<uint16_t>((m << 8) | d);
    dos_setax(out, dos_ah(out), static_cast<uint8_t>(wd));
    return rc == 0 ? 0 : DOSERR_BADDATA;
}

int fn_dir(const DOSREGS& in, DOSREGS&) {
    const char* name;
    if (!dosimpl::addr_name(in.dx, name)) return DOSERR_INVFUNC;
    int rc = dos_ah(in) == 0x39 ? dos_mkdir(name) : dos_rmdir(name);
    return rc == 0 ? 0 : last_error();
}

// AL: access in the low three bits (0 read, 1 write, 2 both); the sharing
// bits have no meaning on the host and are ignored.
int fn_open(const DOSREGS& in, DOSREGS& out) {
    unsigned access = dos_al(in) & 7u;
    if (access > 2) return DOSERR_BADACCESS;
    const char* name;
    if (!dosimpl::addr_name(in.dx, name)) return DOSERR_INVFUNC;
    int h = dos_open(name, access);
    if (h < 0) return last_error();
    if (h > 0xFFFF) {
        dos_close(h);
        return DOSERR_NOHANDLES;
    }
    out.ax = static_cast<uint16_t>(h);
    return 0;
}

int fn_close(const DOSREGS& in, DOSREGS&) { return dos_close(in.bx) == 0 ? 0 : last_error(); }

// A count of zero moves nothing and needs no buffer.
int fn_read(const DOSREGS& in, DOSREGS& out) {
    void* p = nullptr;
    if (in.cx != 0 && !dosimpl::addr_writable(in.dx, in.cx, p)) return DOSERR_INVFUNC;
    int32_t n = dos_read(in.bx, p, in.cx);
    if (n < 0) return last_error();
    out.ax = static_cast<uint16_t>(n);
    return 0;
}

// A count of zero sets the file's length to the current position.
int fn_write(const DOSREGS& in, DOSREGS& out) {
    if (in.cx == 0) {
        if (dosimpl::truncate_here(in.bx) != 0) return last_error();
        out.ax = 0;
        return 0;
    }
    const void* p;
    if (!dosimpl::addr_readable(in.dx, in.cx, p)) return DOSERR_INVFUNC;
    int32_t n = dos_write(in.bx, p, in.cx);
    if (n < 0) return last_error();
    out.ax = static_cast<uint16_t>(n);
    return 0;
}

int fn_seek(const DOSREGS& in, DOSREGS& out) {
    int whence = dos_al(in);
    if (whence > 2) return DOSERR_INVFUNC;
    int32_t pos = dos_seek(in.bx, static_cast<int32_t>(dword(in.cx, in.dx)), whence);
    if (pos < 0) return last_error();
    out.dx = static_cast<uint16_t>(static_cast<uint32_t>(pos) >> 16);
    out.ax = static_cast<uint16_t>(pos & 0xFFFF);
    return 0;
}

// DL: drive (0 default, 1 = A). The directory goes to DS:SI with its NUL; a
// buffer too small for it is refused, never overrun.
int fn_getcwd(const DOSREGS& in, DOSREGS&) {
    std::string dir;
    if (int rc = dos_getcwd(in.dx & 0xFF, dir)) return rc;
    void* p;
    if (!dosimpl::addr_writable(in.si, dir.size() + 1, p)) return DOSERR_INVFUNC;
    std::memcpy(p, dir.c_str(), dir.size() + 1);
    return 0;
}

int fn_lock(const DOSREGS& in, DOSREGS&) {
    int al = dos_al(in);
    if (al > 1) return DOSERR_INVFUNC;
    return dosimpl::lock_range(in.bx, dword(in.cx, in.dx), dword(in.si, in.di), al == 0);
}

Fn function_of(uint8_t ah) {
    switch (ah) {
        case 0x19: return fn_getdrive;
        case 0x2A: return fn_getdate;
        case 0x39:
        case 0x3A: return fn_dir;
        case 0x3D: return fn_open;
        case 0x3E: return fn_close;
        case 0x3F: return fn_read;
        case 0x40: return fn_write;
        case 0x42: return fn_seek;
        case 0x47: return fn_getcwd;
        case 0x5C: return fn_lock;
        default: return nullptr;
    }
}

}  // namespace

int doscall(int intno, const DOSREGS* in, DOSREGS* out) {
    if (!in || !out) return 1;
    DOSREGS r = *in;
    Fn fn = intno == 0x21 ? function_of(dos_ah(*in)) : nullptr;
    int rc = fn ? fn(*in, r) : DOSERR_INVFUNC;
    if (rc) {
        r.ax = static_cast<uint16_t>(rc);
        dos_setlasterror(rc);
    }
    r.cflag = rc ? 1 : 0;
    *out = r;
    return r.cflag;
}

// DOS_TODAY=YYYY-MM-DD stands in for the local date, so that runs and tests
// that depend on "today" can be repeated. Anything else in it is refused,
// never replaced by the clock.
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

int dos_getdate(int* year, int* month, int* day, int* weekday) {
    std::tm t{};
    Today how = today_override(t);
    if (how == Today::clock) {
        std::time_t now = std::time(nullptr);
        localtime_r(&now, &t);
    }
    bool ok = how != Today::invalid;
    if (year) *year = ok ? t.tm_year + 1900 : 0;
    if (month) *month = ok ? t.tm_mon + 1 : 0;
    if (day) *day = ok ? t.tm_mday : 0;
    if (weekday) *weekday = ok ? t.tm_wday : 0;
    return ok ? 0 : -1;
}
