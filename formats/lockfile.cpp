// Lock-file writer and reader (see lockfile.h).
#include "formats/lockfile.h"

#include <algorithm>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/fileio.h"

std::vector<uint8_t> lockfile_bytes(const LockDef& l) {
    std::vector<uint8_t> b(LKHDR + LKENTRY * l.entries.size(), 0);
    put16(b.data(), static_cast<uint16_t>(l.n.value_or(static_cast<int>(l.entries.size()))));
    put16(b.data() + LKUSE, static_cast<uint16_t>(l.use));
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
        const LockEntry& e = l.entries[i];
        uint8_t* p = b.data() + LKHDR + LKENTRY * i;
        std::copy_n(e.name.begin(), std::min<std::size_t>(e.name.size(), LKNAME), p);
        p[LKE_SHARE] = static_cast<uint8_t>(e.share);
        put16(p + LKE_SEQ, static_cast<uint16_t>(e.seq));
    }
    return b;
}

bool write_lockfile(const std::string& path, const LockDef& l) {
    return fmt_writefile(path, lockfile_bytes(l));
}

std::optional<LockDef> parse_lockfile(const std::vector<uint8_t>& b) {
    if (b.size() < LKHDR) return std::nullopt;
    LockDef l;
    const int n = get16(b.data());
    l.n = n;
    l.use = get16(b.data() + LKUSE);
    for (int i = 0; i < n && LKHDR + LKENTRY * (std::size_t(i) + 1) <= b.size(); ++i) {
        const uint8_t* p = b.data() + LKHDR + LKENTRY * i;
        LockEntry e;
        const uint8_t* end = std::find(p, p + LKNAME, 0);
        e.name.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
        e.share = p[LKE_SHARE];
        e.seq = getu16(p + LKE_SEQ);
        l.entries.push_back(e);
    }
    return l;
}

std::optional<LockDef> read_lockfile(const std::string& path) {
    std::vector<uint8_t> b;
    if (!fmt_readfile(path, b, LKHDR + LKENTRY * LKNMAX)) return std::nullopt;
    return parse_lockfile(b);
}

namespace {

// Attempts of a wait for a byte another process holds (dos_backoff's
// pauses: yields, then sleeps growing to 5 ms), shared by every wait of one
// read of the file: about a second in all. The header and a share count
// are held for a moment only, while a process changes them.
constexpr unsigned WAITTRIES = 200;

struct Budget {
    unsigned used = 0;
    // Pauses before another attempt; false when the wait is over (the
    // budget is spent, or the program was asked to stop).
    bool pause() {
        if (used >= WAITTRIES || dos_stopsignal() != 0) return false;
        dos_backoff(used++);
        return true;
    }
};

enum class Piece { read, held, failed };

// n bytes at off into out, waiting while another handle's lock refuses the
// read; a read past the end gives zeros.
Piece readpiece(int h, int64_t off, uint32_t n, uint8_t* out, Budget& b, int& err) {
    for (;;) {
        const int32_t got = dos_pread(h, out, n, static_cast<int32_t>(off));
        if (got >= 0) {
            std::fill(out + got, out + n, uint8_t{0});
            return Piece::read;
        }
        if (dos_lasterror() != DOSERR_LOCKED) {
            err = dos_lasterror();
            return Piece::failed;
        }
        if (!b.pause()) return Piece::held;
    }
}

// The share count at off, read only while no other handle holds its byte.
Piece readshare(int h, int64_t off, uint8_t* out, Budget& b, int& err) {
    for (;;) {
        const int held = dos_lockheld(h, static_cast<int32_t>(off), 1);
        if (held != 1) {
            const Piece p = readpiece(h, off, 1, out, b, err);
            if (p != Piece::held) return p;
        }
        if (!b.pause()) return Piece::held;
    }
}

}  // namespace

LockImage read_lockimage(int h) {
    LockImage im;
    Budget budget;
    const int32_t len = dos_filelength(h);
    if (len < 0) {
        im.result = LockImage::Result::unreadable;
        im.err = dos_lasterror();
        return im;
    }
    im.length = len;
    if (len < LKHDR) {
        im.result = LockImage::Result::short_;
        return im;
    }
    const int64_t most = LKHDR + int64_t{LKENTRY} * LKNMAX;
    im.bytes.assign(std::size_t(std::min<int64_t>(len, most)), 0);
    const Piece hp = readpiece(h, 0, LKHDR, im.bytes.data(), budget, im.err);
    if (hp != Piece::read) {
        im.result = hp == Piece::held ? LockImage::Result::busy : LockImage::Result::unreadable;
        return im;
    }
    const int n = get16(im.bytes.data());
    const int64_t fit = (int64_t(im.bytes.size()) - LKHDR) / LKENTRY;
    const int entries = int(std::clamp<int64_t>(n, 0, fit));
    im.sharebusy.assign(std::size_t(entries), false);
    im.namebusy.assign(std::size_t(entries), false);
    for (int i = 0; i < entries; ++i) {
        const int64_t at = LKHDR + int64_t{LKENTRY} * i;
        uint8_t* e = im.bytes.data() + at;
        const Piece name = readpiece(h, at, LKNAME, e, budget, im.err);
        const Piece seq = name == Piece::failed ? name : readpiece(h, at + LKE_SEQ, 2, e + LKE_SEQ, budget, im.err);
        const Piece share = seq == Piece::failed ? seq : readshare(h, at + LKE_SHARE, e + LKE_SHARE, budget, im.err);
        if (share == Piece::failed) {
            im.result = LockImage::Result::unreadable;
            return im;
        }
        im.namebusy[std::size_t(i)] = name == Piece::held || seq == Piece::held;
        im.sharebusy[std::size_t(i)] = share == Piece::held;
    }
    im.bytes.resize(std::size_t(LKHDR + int64_t{LKENTRY} * entries));
    return im;
}
