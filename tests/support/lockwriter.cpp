// Lock-file writer and reader for tests (see lockwriter.h).
#include "tests/support/lockwriter.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "dos/le.h"

namespace {

// Converts between a LockDef and the bytes of a lock file, with entry i at HDR + ENTRY * i in both
// directions. Bytes 14 and 15 of an entry have no field in LockEntry: they are written as 0 and
// ignored on reading, so a file read and written back loses them.
constexpr std::size_t HDR = 4, ENTRY = 18, NAME = 13;

}  // namespace

std::vector<uint8_t> lockfile_bytes(const LockDef& l) {
    std::vector<uint8_t> b(HDR + ENTRY * l.entries.size(), 0);
    // n replaces only the stored count; the entries that follow are still those in the list, so
    // the two can disagree.
    put16(b.data(), static_cast<uint16_t>(l.n.value_or(static_cast<int>(l.entries.size()))));
    put16(b.data() + 2, static_cast<uint16_t>(l.use));
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
        const LockEntry& e = l.entries[i];
        uint8_t* p = b.data() + HDR + ENTRY * i;
        // A name of 13 characters or more fills the area with no NUL after it, and the rest is cut
        // so that it cannot run into the share count.
        std::copy_n(e.name.begin(), std::min(e.name.size(), NAME), p);
        p[13] = static_cast<uint8_t>(e.share);
        put16(p + 16, static_cast<uint16_t>(e.seq));
    }
    return b;
}

void write_lockfile(const std::string& path, const LockDef& l) {
    std::vector<uint8_t> b = lockfile_bytes(l);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out) throw std::runtime_error("cannot write " + path);
}

LockDef read_lockfile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (b.size() < HDR) throw std::runtime_error("short lock file " + path);
    LockDef l;
    int n = get16(b.data());
    l.n = n;
    l.use = get16(b.data() + 2);
    // Both the stored count and the file's size bound the loop. A count of 5 in a 40-byte file
    // gives two entries, as 4 + 18 * 2 = 40; a part entry at the end is dropped, and a count of 0
    // or below gives none.
    for (int i = 0; i < n && HDR + ENTRY * (i + 1) <= b.size(); ++i) {
        const uint8_t* p = b.data() + HDR + ENTRY * i;
        LockEntry e;
        std::size_t len = 0;
        while (len < NAME && p[len]) ++len;
        e.name.assign(reinterpret_cast<const char*>(p), len);
        e.share = p[13];
        e.seq = getu16(p + 16);
        l.entries.push_back(e);
    }
    return l;
}
