// DOS services on the shared lock file ORVELLO.LOK: the byte-range lock and
// unlock of function 5Ch (doslock, dosunlock, and hold, which waits for a
// range), opening the file of a directory, the waits for another process
// (which a request to stop ends), and the transfers that must not be lost.
// The file's bytes are read and written with positional transfers, one call
// each, repeated while another handle's lock refuses them.
#include "dos/le.h"
#include "tablayer/internal.h"

int doslock(int fd, int32_t offset, int32_t length) {
    int rc = dos_lock(fd, offset, length, true);
    if (rc == 0) return 0;
    // DOS refuses a range this process holds already: when unlocking it
    // works the range was ours, and it is locked afresh.
    if (dos_lock(fd, offset, length, false) == 0) return dos_lock(fd, offset, length, true);
    return rc;
}

int dosunlock(int fd, int32_t offset, int32_t length) { return dos_lock(fd, offset, length, false); }

namespace lkio {

int openfile(const char* dir) {
    char path[DOS_PATHMAX];
    if (!dos_join(path, sizeof path, dir ? dir : "", LKFILE)) return -1;
    int fd = dos_open(path, DOS_O_RDWR);
    if (fd > INT16_MAX) {  // a lock context keeps the handle in 16 bits
        dos_close(fd);
        return -1;
    }
    return fd;
}

bool Waiter::pause() {
    if (dos_stopsignal() != 0 && (!release_ || ++afterstop_ > LKSTOPGRACE)) return false;
    dos_backoff(attempt_++);
    return true;
}

namespace {

bool refused(int32_t r) { return r < 0 && dos_lasterror() == DOSERR_LOCKED; }

}  // namespace

int32_t preadwait(int fd, void* buf, uint16_t n, int32_t offset, Wait w) {
    Waiter wait(w);
    int32_t r;
    while (refused(r = dos_pread(fd, buf, n, offset)) && wait.pause()) {
    }
    return r;
}

int32_t pwritewait(int fd, const void* buf, uint16_t n, int32_t offset, Wait w) {
    Waiter wait(w);
    int32_t r;
    while (refused(r = dos_pwrite(fd, buf, n, offset)) && wait.pause()) {
    }
    return r;
}

bool readsure(int fd, int32_t offset, void* buf, uint16_t n) {
    for (int k = 0; k < LKTRIES; ++k)
        if (preadwait(fd, buf, n, offset, Wait::release) == n) return true;
    return false;
}

bool writesure(int fd, int32_t offset, const void* buf, uint16_t n) {
    for (int k = 0; k < LKTRIES; ++k)
        if (pwritewait(fd, buf, n, offset, Wait::release) == n) return true;
    return false;
}

bool readheader(int fd, uint8_t (&hdr)[LKHDR]) {
    if (preadwait(fd, hdr, LKHDR, 0) != LKHDR) return false;
    int32_t n = get16(hdr);
    int32_t len = dos_filelength(fd);
    return n >= 0 && len >= 0 && LKHDR + LKENTRY * n <= len;
}

int hold(int fd, int32_t offset, int32_t length, Wait w) {
    Waiter wait(w);
    for (;;) {
        int rc = doslock(fd, offset, length);
        if (rc != DOSERR_LOCKED) return rc;
        if (!wait.pause()) return LK_STOPPED;
    }
}

}  // namespace lkio
