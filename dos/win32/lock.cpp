// Byte-range locks (DOS function 5Ch) as LockFileEx and UnlockFileEx.
//
// A Windows lock belongs to the handle (the file object), as a DOS lock
// does: two opens of one file exclude each other, in one process too, and
// a range locked through one handle cannot be read or written through any
// other (the system enforces it). Every lock is exclusive, but one taken
// through a handle opened for reading only, which is shared, as the POSIX
// host's read lock: it keeps writers out, not other readers' locks.
//
// What differs from the POSIX host, and how it is met:
// - There is no lock of "the rest of any file" (length 0): a length of 0
//   is the explicit range from the offset to 2^32, past the largest offset
//   a DOS transfer can name.
// - A range this handle already holds, or that overlaps one it holds, is
//   refused (33), as DOS refuses it; the POSIX host merges the two.
// - UnlockFileEx lets go only of a range exactly as it was locked. Each
//   handle keeps the ranges it locked, so that an unlock lets go of every
//   one inside its range (a range that reaches out of it is let go and the
//   part outside taken again); an unlock that meets none answers 0, as on
//   the POSIX host.
// - There is no call that asks whether another handle holds a range:
//   dos_lockheld64 tries to lock each part of the range this handle does
//   not hold itself and lets go at once. For that instant another process's
//   attempt at the range is refused and it tries again, as for any lock
//   held for a moment; a range found held is answered with the part asked
//   about, not the other handle's own range, which Windows does not tell.
#include <algorithm>

#include "dos/win32/winimpl.h"

namespace {

constexpr uint64_t DOS_END = uint64_t{1} << 32;  // past every offset a DOS transfer names

OVERLAPPED at(uint64_t offset) {
    OVERLAPPED ov{};
    ov.Offset = static_cast<DWORD>(offset & 0xFFFFFFFFu);
    ov.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return ov;
}

DWORD low(uint64_t v) { return static_cast<DWORD>(v & 0xFFFFFFFFu); }
DWORD high(uint64_t v) { return static_cast<DWORD>(v >> 32); }

// Locks [offset, offset + length), shared or exclusive: 0 or the Windows
// error.
DWORD take(const dosimpl::Open& o, uint64_t offset, uint64_t length, bool exclusive) {
    OVERLAPPED ov = at(offset);
    const DWORD how = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    return LockFileEx(o.h, how, 0, low(length), high(length), &ov) ? 0 : GetLastError();
}

DWORD drop(const dosimpl::Open& o, uint64_t offset, uint64_t length) {
    OVERLAPPED ov = at(offset);
    return UnlockFileEx(o.h, 0, low(length), high(length), &ov) ? 0 : GetLastError();
}

uint64_t length_of(uint64_t offset, uint64_t length) {
    if (length != 0) return length;
    return offset < DOS_END ? DOS_END - offset : 1;
}

// A handle opened for reading only takes shared locks.
bool exclusive(const dosimpl::Open& o) { return o.access != DOS_O_RDONLY; }

bool overlaps(const dosimpl::Held& h, uint64_t offset, uint64_t end) {
    return h.offset < end && offset < h.offset + h.length;
}

// Lets go of every range of o that overlaps [offset, end), taking again
// the parts of them outside it.
int unlock(dosimpl::Open& o, uint64_t offset, uint64_t end) {
    std::vector<dosimpl::Held> keep, outside;
    for (const dosimpl::Held& h : o.held) {
        if (!overlaps(h, offset, end)) {
            keep.push_back(h);
            continue;
        }
        if (DWORD err = drop(o, h.offset, h.length)) {
            keep.push_back(h);
            return dosimpl::win_to_dos(err, dosimpl::Op::lock);
        }
        if (h.offset < offset) outside.push_back({h.offset, offset - h.offset});
        if (h.offset + h.length > end) outside.push_back({end, h.offset + h.length - end});
    }
    o.held = keep;
    for (const dosimpl::Held& part : outside)
        if (take(o, part.offset, part.length, exclusive(o)) == 0) o.held.push_back(part);
    return 0;
}

}  // namespace

namespace dosimpl {

int lock_range(int h, int64_t offset, int64_t length, bool lock) {
    Open* o = entry(h);
    if (o == nullptr) return DOSERR_BADHANDLE;
    if (offset < 0 || length < 0) return DOSERR_INVFUNC;
    const uint64_t from = static_cast<uint64_t>(offset);
    const uint64_t n = length_of(from, static_cast<uint64_t>(length));
    if (!lock) return unlock(*o, from, from + n);
    if (DWORD err = take(*o, from, n, exclusive(*o))) return win_to_dos(err, Op::lock);
    o->held.push_back({from, n});
    return 0;
}

}  // namespace dosimpl

int dos_lockheld64(int h, int64_t offset, int64_t length, DOSLOCKSPAN* found) {
    dosimpl::Open* o = dosimpl::entry(h);
    if (o == nullptr) return dosimpl::fail(DOSERR_BADHANDLE);
    if (offset < 0 || length < 0) return dosimpl::fail(DOSERR_INVFUNC);
    const uint64_t from = static_cast<uint64_t>(offset);
    const uint64_t end = from + length_of(from, static_cast<uint64_t>(length));
    // The parts of the range this handle does not hold, in order.
    std::vector<dosimpl::Held> mine = o->held;
    std::sort(mine.begin(), mine.end(), [](const dosimpl::Held& a, const dosimpl::Held& b) { return a.offset < b.offset; });
    std::vector<dosimpl::Held> gaps;
    uint64_t at = from;
    for (const dosimpl::Held& m : mine) {
        if (!overlaps(m, at, end)) continue;
        if (m.offset > at) gaps.push_back({at, m.offset - at});
        at = std::max(at, m.offset + m.length);
    }
    if (at < end) gaps.push_back({at, end - at});
    // An exclusive lock, which any handle can take, is refused by every lock
    // of another handle.
    for (const dosimpl::Held& g : gaps) {
        const DWORD err = take(*o, g.offset, g.length, true);
        if (err == 0) {
            drop(*o, g.offset, g.length);
            continue;
        }
        if (err != ERROR_LOCK_VIOLATION && err != ERROR_LOCK_FAILED)
            return dosimpl::fail(dosimpl::win_to_dos(err, dosimpl::Op::lock));
        if (found) {
            found->offset = static_cast<int64_t>(g.offset);
            found->length = static_cast<int64_t>(g.length);
        }
        return 1;
    }
    return 0;
}
