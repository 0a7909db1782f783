// int 21h through the register block: the address tokens that carry buffers
// and names in registers, and the DOS functions the system issues,
// dispatched onto the typed services.
//
// A host buffer cannot travel in a 16-bit register, so a caller registers it
// (dos_addr) and passes the token (in DX or SI); doscall resolves it and
// bounds every transfer by the registered size. The registrations form a
// ring of 16 entries. A token encodes its ring slot and a sequence number, so
// a token older than 16 registrations no longer resolves (until the sequence
// wraps after 65520 registrations) instead of silently naming another
// caller's buffer. Process-wide; single-threaded.
//
// The output block is first a copy of the input block; each function then
// stores its results in the registers DOS uses. On failure the carry flag is
// set and AX holds the DOS error code. Buffers and names arrive as dos_addr
// tokens in DX (SI for 47h); a transfer larger than the registered buffer, or
// a token that does not resolve, is refused with error 1 rather than clipped.
#include <cstring>
#include <string>

#include "dos/dosimpl.h"

namespace {

constexpr uint32_t RING = 16;
constexpr uint32_t TOKENS = 65520;  // multiple of RING below 65536: token - 1 keeps its slot

struct Entry {
    void* p;
    const char* name;  // read-only registrations
    std::size_t size;
    uint16_t token;    // 0: slot unused
};

Entry ring[RING];
uint32_t seq = 0;  // next registration, modulo TOKENS

uint16_t put(void* p, const char* name, std::size_t size) {
    uint32_t s = seq;
    seq = (seq + 1) % TOKENS;
    Entry& e = ring[s % RING];
    e.p = p;
    e.name = name;
    e.size = size;
    e.token = static_cast<uint16_t>(s + 1);
    return e.token;
}

const Entry* find(uint16_t token) {
    if (token == 0) return nullptr;
    const Entry& e = ring[(token - 1u) % RING];
    return e.token == token ? &e : nullptr;
}

// The buffer of token when it was registered writable with at least n bytes.
bool addr_writable(uint16_t token, std::size_t n, void*& p) {
    const Entry* e = find(token);
    if (!e || !e->p || n > e->size) return false;
    p = e->p;
    return true;
}

// The bytes of token (either registration) when it holds at least n bytes.
bool addr_readable(uint16_t token, std::size_t n, const void*& p) {
    const Entry* e = find(token);
    if (!e || n > e->size) return false;
    if (e->p) {
        p = e->p;
    } else if (e->name) {
        p = e->name;
    } else {
        return false;
    }
    return true;
}

// The NUL-terminated name of token: the NUL must lie inside the registration.
bool addr_name(uint16_t token, const char*& name) {
    const void* p = nullptr;
    const Entry* e = find(token);
    if (!e || !addr_readable(token, e->size, p)) return false;
    const char* s = static_cast<const char*>(p);
    if (!std::memchr(s, '\0', e->size)) return false;  // never read past the buffer
    name = s;
    return true;
}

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
    if (!addr_name(in.dx, name)) return DOSERR_INVFUNC;
    int rc = dos_ah(in) == 0x39 ? dos_mkdir(name) : dos_rmdir(name);
    return rc == 0 ? 0 : last_error();
}

// AL: access in the low three bits (0 read, 1 write, 2 both); the sharing
// bits have no meaning on the host and are ignored.
int fn_open(const DOSREGS& in, DOSREGS& out) {
    unsigned access = dos_al(in) & 7u;
    if (access > 2) return DOSERR_BADACCESS;
    const char* name;
    if (!addr_name(in.dx, name)) return DOSERR_INVFUNC;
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
    if (in.cx != 0 && !addr_writable(in.dx, in.cx, p)) return DOSERR_INVFUNC;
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
    if (!addr_readable(in.dx, in.cx, p)) return DOSERR_INVFUNC;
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
    if (!addr_writable(in.si, dir.size() + 1, p)) return DOSERR_INVFUNC;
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

uint16_t dos_addr(void* p, std::size_t size) { return put(p, nullptr, p ? size : 0); }

uint16_t dos_addr(const char* name) { return put(nullptr, name, name ? std::strlen(name) + 1 : 0); }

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
