// Transfers and positioning on open handles: sequential and positional reads
// and writes, seek, length, and the DOS zero-length write that sets a file's
// length.
//
// A read is one host call; a write loops until all bytes are written, since
// a host write may take fewer bytes than offered (a disk that fills up). A
// positional transfer on a mapped handle is a copy instead (map.cpp), or,
// where the mapping cannot serve it, the same host call as on any other.
#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/stat.h>

#include "dos/posix/posiximpl.h"

using dosimpl::errno_to_dos;
using dosimpl::fail;
using dosimpl::Op;

namespace {

constexpr uint32_t MAXMOVE = INT32_MAX;  // a count must fit the int32_t result

// One read (positional when offset >= 0): a single host call, repeated only
// when a signal interrupted it. A regular file gives everything up to the
// end of file in one call, so a short count means the end was reached.
int32_t read_once(int h, void* buf, uint32_t n, off_t offset) {
    if (h < 0) return fail(DOSERR_BADHANDLE);
    if (n > MAXMOVE) n = MAXMOVE;
    ssize_t r;
    do {
        r = offset < 0 ? dos_host().read(h, buf, n) : dos_host().pread(h, buf, n, offset);
    } while (r < 0 && errno == EINTR);
    if (r < 0) return fail(dosimpl::transfer_error(h, errno, Op::read));
    return static_cast<int32_t>(r);
}

// One write (positional when offset >= 0) looping until all n bytes are
// written, the first done of them written already. A failure after some
// bytes reports the short count, as DOS does on a full disk.
int32_t write_all(int h, const void* buf, uint32_t n, off_t offset, uint32_t done = 0) {
    if (h < 0) return fail(DOSERR_BADHANDLE);
    if (n > MAXMOVE) n = MAXMOVE;
    const auto* p = static_cast<const unsigned char*>(buf);
    while (done < n) {
        ssize_t w = offset < 0 ? dos_host().write(h, p + done, n - done)
                               : dos_host().pwrite(h, p + done, n - done, offset + done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) {
            if (done > 0) break;
            return fail(dosimpl::transfer_error(h, errno, Op::write));
        }
        if (w == 0) break;
        done += static_cast<uint32_t>(w);
    }
    return static_cast<int32_t>(done);
}

}  // namespace

int32_t dos_read(int h, void* buf, uint32_t n) { return read_once(h, buf, n, -1); }

int32_t dos_write(int h, const void* buf, uint32_t n) {
    dosimpl::keep_changed(h);
    return write_all(h, buf, n, -1);
}

int32_t dos_pread(int h, void* buf, uint32_t n, int32_t offset) {
    if (offset < 0) return fail(DOSERR_INVFUNC);
    if (n > MAXMOVE) n = MAXMOVE;
    const int32_t mapped = dosimpl::map_pread(h, buf, n, offset);
    if (mapped != dosimpl::MAP_PLAIN) return mapped;
    const int32_t kept = dosimpl::keep_pread(h, buf, n, offset);
    if (kept != dosimpl::KEEP_PLAIN) return kept;
    const int32_t r = read_once(h, buf, n, offset);
    dosimpl::map_moved(h, offset, n, r, false);
    return r;
}

int32_t dos_pwrite(int h, const void* buf, uint32_t n, int32_t offset) {
    if (offset < 0) return fail(DOSERR_INVFUNC);
    if (n > MAXMOVE) n = MAXMOVE;
    const int32_t mapped = dosimpl::map_pwrite(h, buf, n, offset);
    if (mapped < 0) return mapped;
    const int32_t w = static_cast<uint32_t>(mapped) == n ? mapped : write_all(h, buf, n, offset, static_cast<uint32_t>(mapped));
    if (w != mapped) dosimpl::map_moved(h, offset, n, w, true);
    dosimpl::keep_wrote(h, buf, offset, w);
    return w;
}

int32_t dos_seek(int h, int32_t offset, int whence) {
    int w;
    switch (whence) {
        case DOS_SEEK_SET: w = SEEK_SET; break;
        case DOS_SEEK_CUR: w = SEEK_CUR; break;
        case DOS_SEEK_END: w = SEEK_END; break;
        default: return fail(DOSERR_INVFUNC);
    }
    off_t pos = dos_host().lseek(h, offset, w);
    if (pos < 0) return fail(errno_to_dos(errno, Op::seek));
    if (w == SEEK_END) {
        dosimpl::map_length(h, pos - offset);
        dosimpl::keep_seen(h, pos - offset);
    }
    if (pos > INT32_MAX) return fail(DOSERR_INVFUNC);
    return static_cast<int32_t>(pos);
}

int32_t dos_filelength(int h) {
    const int64_t kept = dosimpl::keep_length(h);
    if (kept >= 0 && kept <= INT32_MAX) return static_cast<int32_t>(kept);
    struct stat st;
    if (dos_host().fstat(h, &st) != 0) return fail(errno_to_dos(errno, Op::handle));
    dosimpl::map_length(h, st.st_size);
    dosimpl::keep_seen(h, st.st_size);
    if (st.st_size > INT32_MAX) return fail(DOSERR_INVFUNC);
    return static_cast<int32_t>(st.st_size);
}

namespace dosimpl {

// A write on a descriptor opened read-only (or a read on one opened
// write-only) answers EBADF on the host; DOS calls that "access denied" and
// keeps "invalid handle" for closed handles. A file system that enforces
// byte-range locks (the kernel's SMB client) answers a transfer over a range
// another handle has locked with EACCES (EAGAIN where mandatory locks are
// kept): on a regular file nothing else gives those, so they are the lock
// violation that DOS and Windows report for it.
int transfer_error(int h, int err, Op op) {
    if (err == EBADF) {
        int other_only = op == Op::write ? O_RDONLY : O_WRONLY;
        int fl = dos_host().fcntl(h, F_GETFL, 0);
        if (fl >= 0 && (fl & O_ACCMODE) == other_only) return DOSERR_ACCESS;
    }
    if (err == EACCES || err == EAGAIN) {
        struct stat st;
        if (dos_host().fstat(h, &st) == 0 && S_ISREG(st.st_mode)) return DOSERR_LOCKED;
    }
    return errno_to_dos(err, op);
}

int truncate_here(int h) {
    off_t pos = dos_host().lseek(h, 0, SEEK_CUR);
    if (pos < 0) return fail(errno_to_dos(errno, Op::seek));
    // ftruncate may answer EINVAL rather than EBADF for a descriptor not open
    // for writing; it is taken as the EBADF of a refused write.
    if (dos_host().ftruncate(h, pos) != 0) return fail(transfer_error(h, errno == EINVAL ? EBADF : errno, Op::write));
    map_cut(h, pos);
    keep_cut(h, pos);
    return 0;
}

}  // namespace dosimpl
