// The free-record chain relinked from the deleted slots (tflags bit 0): slot
// 0 holds the chain's head at hdrlen under status 'a', each deleted record
// the number of the next one at hdrlen under its status 'd', the last one 0.
// The deleted records are linked in ascending order, so that the next
// inserts take the lowest numbers first.
//
// Only the four bytes of a link are written, and only where they differ;
// the records' links go first and the head last, so that at every moment
// the links already rewritten name deleted records only. Slot 0 is written
// whole, from a cleared slot, when its status or head must change. Active
// records and every other byte of a deleted one are left alone.
#include <vector>

#include "dos/dos.h"
#include "dos/le.h"
#include "tools/tblreindex/reindex.h"

namespace reindex {

namespace {

// Reads a link at offset: false when it cannot be read whole.
bool readchainlink(int fd, int64_t at, uint8_t (&b)[DLINKLEN]) {
    return at <= INT32_MAX - DLINKLEN && dos_pread(fd, b, DLINKLEN, static_cast<int32_t>(at)) == DLINKLEN;
}

bool write_exact(int fd, const void* p, uint32_t n, int64_t at) {
    if (at > INT32_MAX - int64_t{n}) {
        dos_setlasterror(DOSERR_WRITEFAULT);
        return false;
    }
    const int32_t put = dos_pwrite(fd, p, n, static_cast<int32_t>(at));
    if (put == static_cast<int32_t>(n)) return true;
    if (put >= 0) dos_setlasterror(DOSERR_WRITEFAULT);
    return false;
}

}  // namespace

bool relink_chain(const DataFile& d, const std::vector<int32_t>& deleted, int& written) {
    written = 0;
    for (std::size_t i = 0; i < deleted.size(); ++i) {
        const int32_t link = i + 1 < deleted.size() ? deleted[i + 1] : 0;
        const int64_t at = d.slotoffset(deleted[i]) + d.hdrlen;
        uint8_t now[DLINKLEN];
        if (readchainlink(d.fd, at, now) && get32(now) == link) continue;
        uint8_t b[DLINKLEN];
        put32(b, static_cast<uint32_t>(link));
        if (!write_exact(d.fd, b, DLINKLEN, at)) return false;
        ++written;
    }
    const int32_t head = deleted.empty() ? 0 : deleted.front();
    std::vector<uint8_t> slot0(static_cast<std::size_t>(d.reclen));
    const int32_t got = dos_pread(d.fd, slot0.data(), static_cast<uint32_t>(d.reclen), 0);
    if (got < 0) return false;
    if (got < d.reclen && head == 0) return true;  // no whole slot 0 and nothing to name: no records at all
    const bool sound = got == d.reclen && (slot0[0] == DST_ACTIVE || (slot0[0] == DST_EMPTY && head == 0)) &&
                       get32(&slot0[std::size_t(d.hdrlen)]) == head;
    if (sound) return true;
    std::fill(slot0.begin(), slot0.end(), 0);
    slot0[0] = DST_ACTIVE;
    put32(&slot0[std::size_t(d.hdrlen)], static_cast<uint32_t>(head));
    if (!write_exact(d.fd, slot0.data(), static_cast<uint32_t>(d.reclen), 0)) return false;
    ++written;
    return true;
}

}  // namespace reindex
