// Transfers and positioning on open handles of the Windows host:
// sequential and positional reads and writes, seek, length, and the DOS
// zero-length write that sets a file's length.
//
// Every transfer of a file is positional: ReadFile and WriteFile with the
// offset in an OVERLAPPED block (the handles are synchronous, so the call
// returns when it is done). A read at or past the end fails with
// ERROR_HANDLE_EOF, which is a short read of 0. Such a transfer also moves
// the system's file pointer, so nothing here relies on it: each handle
// keeps the DOS position itself, and a sequential transfer is a positional
// one at that position. A write to a handle opened for appending goes to
// the file's end as it is at that moment. A transfer refused because
// another handle has locked the range (ERROR_LOCK_VIOLATION) is DOS's lock
// violation, 33: another user, not a fault. Standard streams (a console, a
// pipe) are read and written as they come, without a position.
#include <climits>

#include "dos/win32/winimpl.h"

using dosimpl::fail;
using dosimpl::Op;

namespace {

constexpr uint32_t MAXMOVE = INT32_MAX;  // a count must fit the int32_t result

OVERLAPPED at(int64_t offset) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
    return ov;
}

// One read of up to n bytes at offset (< 0: a stream, no offset). The end
// of a file, and of a pipe whose writer went away, is a count of 0.
int32_t read_at(const dosimpl::Open& o, void* buf, uint32_t n, int64_t offset) {
    DWORD got = 0;
    OVERLAPPED ov = at(offset);
    if (ReadFile(o.h, buf, n, &got, offset < 0 ? nullptr : &ov)) return static_cast<int32_t>(got);
    const DWORD err = GetLastError();
    if (err == ERROR_HANDLE_EOF || err == ERROR_BROKEN_PIPE) return 0;
    if (err == ERROR_ACCESS_DENIED && o.access == DOS_O_WRONLY) return fail(DOSERR_ACCESS);
    return fail(dosimpl::win_to_dos(err, Op::read));
}

// Writes all n bytes at offset (< 0: a stream), the first done of them
// written already; a failure after some bytes reports the short count, as
// DOS does on a full disk.
int32_t write_at(const dosimpl::Open& o, const void* buf, uint32_t n, int64_t offset) {
    const auto* p = static_cast<const unsigned char*>(buf);
    uint32_t done = 0;
    while (done < n) {
        DWORD put = 0;
        OVERLAPPED ov = at(offset + done);
        if (!WriteFile(o.h, p + done, n - done, &put, offset < 0 ? nullptr : &ov)) {
            if (done > 0) break;
            return fail(dosimpl::win_to_dos(GetLastError(), Op::write));
        }
        if (put == 0) break;
        done += put;
    }
    return static_cast<int32_t>(done);
}

int64_t length_of(HANDLE h) {
    LARGE_INTEGER size;
    return GetFileSizeEx(h, &size) ? size.QuadPart : -1;
}

dosimpl::Open* open_of(int h) {
    dosimpl::Open* o = dosimpl::entry(h);
    if (o == nullptr) dos_setlasterror(DOSERR_BADHANDLE);
    return o;
}

}  // namespace

int32_t dos_read(int h, void* buf, uint32_t n) {
    dosimpl::Open* o = open_of(h);
    if (o == nullptr) return -1;
    if (n > MAXMOVE) n = MAXMOVE;
    const int32_t r = read_at(*o, buf, n, o->stream ? -1 : o->pos);
    if (r > 0 && !o->stream) o->pos += r;
    return r;
}

int32_t dos_write(int h, const void* buf, uint32_t n) {
    dosimpl::Open* o = open_of(h);
    if (o == nullptr) return -1;
    if (n > MAXMOVE) n = MAXMOVE;
    if (o->access == DOS_O_RDONLY && !o->stream) return fail(DOSERR_ACCESS);
    int64_t where = o->stream ? -1 : o->pos;
    if (o->append && !o->stream) {
        where = length_of(o->h);
        if (where < 0) return fail(dosimpl::win_to_dos(GetLastError(), Op::write));
    }
    const int32_t w = write_at(*o, buf, n, where);
    if (w >= 0 && !o->stream) o->pos = where + w;
    return w;
}

int32_t dos_pread(int h, void* buf, uint32_t n, int32_t offset) {
    if (offset < 0) return fail(DOSERR_INVFUNC);
    const dosimpl::Open* o = open_of(h);
    if (o == nullptr) return -1;
    if (n > MAXMOVE) n = MAXMOVE;
    return read_at(*o, buf, n, offset);
}

int32_t dos_pwrite(int h, const void* buf, uint32_t n, int32_t offset) {
    if (offset < 0) return fail(DOSERR_INVFUNC);
    const dosimpl::Open* o = open_of(h);
    if (o == nullptr) return -1;
    if (n > MAXMOVE) n = MAXMOVE;
    if (o->access == DOS_O_RDONLY) return fail(DOSERR_ACCESS);
    return write_at(*o, buf, n, o->append ? length_of(o->h) : offset);
}

// Nothing is mapped here, DOS_O_MAP or not: while a view of a file is open,
// Windows refuses every other program (an SMB client of this machine too) a
// cut of the file, and other users empty tables and cut a failed
// insertion's slot off while we read them. Every transfer is a call.
int dos_mapped(int) { return 0; }

// The rule of the POSIX host's mappings, which go by statfs's type; this
// host has no such types and maps nothing.
bool dos_islocalfs(unsigned long) { return false; }

int32_t dos_seek(int h, int32_t offset, int whence) {
    dosimpl::Open* o = open_of(h);
    if (o == nullptr) return -1;
    if (o->stream) return fail(DOSERR_INVFUNC);
    int64_t base = 0;
    switch (whence) {
        case DOS_SEEK_SET: base = 0; break;
        case DOS_SEEK_CUR: base = o->pos; break;
        case DOS_SEEK_END:
            base = length_of(o->h);
            if (base < 0) return fail(dosimpl::win_to_dos(GetLastError(), Op::seek));
            break;
        default: return fail(DOSERR_INVFUNC);
    }
    const int64_t pos = base + offset;
    if (pos < 0) return fail(DOSERR_INVFUNC);
    o->pos = pos;
    if (pos > INT32_MAX) return fail(DOSERR_INVFUNC);
    return static_cast<int32_t>(pos);
}

int32_t dos_filelength(int h) {
    const dosimpl::Open* o = open_of(h);
    if (o == nullptr) return -1;
    const int64_t n = length_of(o->h);
    if (n < 0) return fail(dosimpl::win_to_dos(GetLastError(), Op::handle));
    if (n > INT32_MAX) return fail(DOSERR_INVFUNC);
    return static_cast<int32_t>(n);
}

int dosimpl::truncate_here(int h) {
    const dosimpl::Open* o = open_of(h);
    if (o == nullptr) return -1;
    if (o->access == DOS_O_RDONLY || o->stream) return fail(DOSERR_ACCESS);
    FILE_END_OF_FILE_INFO eof;
    eof.EndOfFile.QuadPart = o->pos;
    if (!SetFileInformationByHandle(o->h, FileEndOfFileInfo, &eof, sizeof eof))
        return fail(win_to_dos(GetLastError(), Op::write));
    return 0;
}
