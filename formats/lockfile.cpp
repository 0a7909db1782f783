// Lock-file writer and reader (see lockfile.h).
#include "formats/lockfile.h"

#include <algorithm>

#include "dos/le.h"
#include "formats/fileio.h"

// Converts a LockDef to and from the lock file's byte image, with thin wrappers doing the file
// access. Entry bytes 14 and 15 are written as 0 and ignored on reading, so a read and rewrite
// clears them.
std::vector<uint8_t> lockfile_bytes(const LockDef& l) {
    std::vector<uint8_t> b(LOCK_HEADER + LOCK_ENTRY * l.entries.size(), 0);
    put16(b.data(), static_cast<uint16_t>(l.n.value_or(static_cast<int>(l.entries.size()))));
    put16(b.data() + 2, static_cast<uint16_t>(l.use));
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
        const LockEntry& e = l.entries[i];
        uint8_t* p = b.data() + LOCK_HEADER + LOCK_ENTRY * i;
        // Longer names are cut to 13 bytes; shorter ones keep the zeroed buffer's NULs as padding.
        std::copy_n(e.name.begin(), std::min<std::size_t>(e.name.size(), LOCK_NAME), p);
        p[13] = static_cast<uint8_t>(e.share);
        put16(p + 16, static_cast<uint16_t>(e.seq));
    }
    return b;
}

bool write_lockfile(const std::string& path, const LockDef& l) {
    return fmt_writefile(path, lockfile_bytes(l));
}

std::optional<LockDef> parse_lockfile(const std::vector<uint8_t>& b) {
    if (b.size() < LOCK_HEADER) return std::nullopt;
    LockDef l;
    const int n = get16(b.data());
    l.n = n;
    l.use = get16(b.data() + 2);
    // Stops at the last whole entry: 30 bytes with N = 5 give one entry (22 <= 30, 40 > 30), while
    // l.n stays 5.
    for (int i = 0; i < n && LOCK_HEADER + LOCK_ENTRY * (std::size_t(i) + 1) <= b.size(); ++i) {
        const uint8_t* p = b.data() + LOCK_HEADER + LOCK_ENTRY * i;
        LockEntry e;
        // Without a NUL, find returns p + 13 and the name takes the whole field.
        const uint8_t* end = std::find(p, p + LOCK_NAME, 0);
        e.name.assign(reinterpret_cast<const char*>(p), static_cast<std::size_t>(end - p));
        e.share = p[13];
        e.seq = getu16(p + 16);
        l.entries.push_back(e);
    }
    return l;
}

std::optional<LockDef> read_lockfile(const std::string& path) {
    std::vector<uint8_t> b;
    if (!fmt_readfile(path, b, LOCK_HEADER + LOCK_ENTRY * 32767)) return std::nullopt;
    return parse_lockfile(b);
}
