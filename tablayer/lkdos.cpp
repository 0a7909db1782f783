// DOS services on the shared lock file ORVELLO.LOK: byte-range lock and
// unlock (5Ch), open, close, seek, read and write (3Dh-42h), all issued
// through doscall with address tokens for names and buffers.
#include <cstring>

#include "dos/le.h"
#include "tablayer/lkio.h"

namespace {

// A 32-bit value into a register pair, high word first (CX:DX, SI:DI).
void setpair(uint16_t& hi, uint16_t& lo, int32_t v) {
    uint32_t u = static_cast<uint32_t>(v);
    hi = static_cast<uint16_t>(u >> 16);
    lo = static_cast<uint16_t>(u & 0xFFFF);
}

// 5Ch: AL 0 lock, 1 unlock; BX handle, CX:DX offset, SI:DI length.
int lock5c(int fd, int32_t offset, int32_t length, uint8_t al) {
    DOSREGS in{}, out{};
    dos_setax(in, 0x5C, al);
    in.bx = static_cast<uint16_t>(fd);
    setpair(in.cx, in.dx, offset);
    setpair(in.si, in.di, length);
    return doscall(0x21, &in, &out) ? out.ax : 0;
}

// 42h: AL whence (0 start, 2 end); CX:DX offset; the new position in DX:AX.
int32_t seek(int fd, int32_t offset, uint8_t whence) {
    DOSREGS in{}, out{};
    dos_setax(in, 0x42, whence);
    in.bx = static_cast<uint16_t>(fd);
    setpair(in.cx, in.dx, offset);
    if (doscall(0x21, &in, &out)) return -1;
    return static_cast<int32_t>((static_cast<uint32_t>(out.dx) << 16) | out.ax);
}

int transfer(uint8_t ah, int fd, int32_t offset, void* buf, uint16_t n) {
    if (seek(fd, offset, 0) != offset) return -1;
    DOSREGS in{}, out{};
    dos_setax(in, ah, 0);
    in.bx = static_cast<uint16_t>(fd);
    in.cx = n;
    in.dx = dos_addr(buf, n);
    if (doscall(0x21, &in, &out)) return -1;
    return out.ax;
}

}  // namespace

int doslock(int fd, int32_t offset, int32_t length) {
    int rc = lock5c(fd, offset, length, 0);
    if (rc == 0) return 0;
    // DOS refuses a range this process holds already: when unlocking it
    // works the range was ours, and it is locked afresh.
    if (lock5c(fd, offset, length, 1) == 0) return lock5c(fd, offset, length, 0);
    return rc;
}

int dosunlock(int fd, int32_t offset, int32_t length) { return lock5c(fd, offset, length, 1); }

namespace lkio {

bool catpath(char* buf, const char* dir, const char* name) {
    if (!dir) dir = "";
    std::size_t a = std::strlen(dir), b = std::strlen(name);
    if (a + b + 1 > static_cast<std::size_t>(DOS_PATHMAX)) return false;
    std::memcpy(buf, dir, a);
    std::memcpy(buf + a, name, b + 1);
    return true;
}

int open(const char* path) {
    DOSREGS in{}, out{};
    dos_setax(in, 0x3D, 0x42);  // read and write, deny none
    in.dx = dos_addr(path);
    if (doscall(0x21, &in, &out)) return -1;
    return out.ax;
}

void close(int fd) {
    DOSREGS in{}, out{};
    dos_setax(in, 0x3E, 0);
    in.bx = static_cast<uint16_t>(fd);
    doscall(0x21, &in, &out);
}

int32_t length(int fd) { return seek(fd, 0, 2); }

int read(int fd, int32_t offset, void* buf, uint16_t n) { return transfer(0x3F, fd, offset, buf, n); }

int write(int fd, int32_t offset, const void* buf, uint16_t n) {
    // 40h only reads the buffer; the token is registered like any other.
    return transfer(0x40, fd, offset, const_cast<void*>(buf), n);
}

bool readsure(int fd, int32_t offset, void* buf, uint16_t n) {
    for (int k = 0; k < LKTRIES; ++k)
        if (read(fd, offset, buf, n) == n) return true;
    return false;
}

bool writesure(int fd, int32_t offset, const void* buf, uint16_t n) {
    for (int k = 0; k < LKTRIES; ++k)
        if (write(fd, offset, buf, n) == n) return true;
    return false;
}

bool readheader(int fd, uint8_t (&hdr)[LKHDR]) {
    if (read(fd, 0, hdr, LKHDR) != LKHDR) return false;
    int32_t n = get16(hdr);
    int32_t len = length(fd);
    return n >= 0 && len >= 0 && LKHDR + LKENTRY * n <= len;
}

int hold(int fd, int32_t offset, int32_t length) {
    for (unsigned attempt = 0;; ++attempt) {
        int rc = doslock(fd, offset, length);
        if (rc != DOSERR_LOCKED) return rc;
        dos_backoff(attempt);
    }
}

bool samename(const char* a, const char* b) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (; *a && *b; ++a, ++b)
        if (lower(*a) != lower(*b)) return false;
    return *a == *b;
}

}  // namespace lkio
