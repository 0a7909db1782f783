// The held data file read slot by slot, in blocks of 64 KiB, through the
// handle that carries the hold: the slots read are those of the very file
// held, whatever its name leads to meanwhile.
#include <algorithm>

#include "dos/dos.h"
#include "tools/tblreindex/reindex.h"

namespace reindex {

namespace {
constexpr int32_t BLOCKBYTES = 64 * 1024;
}

bool data_open(DataFile& d, int fd, int reclen, int hdrlen, int first, int32_t nslots) {
    d.fd = fd;
    d.reclen = reclen;
    d.hdrlen = hdrlen;
    d.first = first;
    const int32_t len = dos_filelength(fd);
    if (len < 0) return false;
    const int64_t slots = (int64_t{len} + reclen - 1) / reclen;
    int64_t recs = std::max<int64_t>(0, slots - first);
    if (nslots > 0) recs = std::min<int64_t>(recs, nslots);
    d.nrec = static_cast<int32_t>(recs);
    return true;
}

bool each_slot(const DataFile& d, const std::function<bool(int32_t, const uint8_t*, int)>& fn, bool& stopped) {
    stopped = false;
    const int32_t per = std::max<int32_t>(1, BLOCKBYTES / d.reclen);
    std::vector<uint8_t> buf(static_cast<std::size_t>(per) * static_cast<std::size_t>(d.reclen));
    for (int32_t r = 1; r <= d.nrec;) {
        const int32_t n = std::min<int32_t>(per, d.nrec - r + 1);
        const int64_t at = d.slotoffset(r);
        if (at > INT32_MAX) return true;  // beyond what a DOS file can hold
        const int32_t got = dos_pread(d.fd, buf.data(), static_cast<uint32_t>(n * d.reclen), static_cast<int32_t>(at));
        if (got < 0) return false;
        for (int32_t i = 0; i < n && i * d.reclen < got; ++i) {
            if (!fn(r + i, buf.data() + std::size_t(i) * std::size_t(d.reclen), std::min(d.reclen, got - i * d.reclen))) {
                stopped = true;
                return false;
            }
        }
        if (got < n * d.reclen) return true;  // the end of the file
        r += n;
    }
    return true;
}

}  // namespace reindex
