// Damage done to a table's files (see damage.h).
#include "tests/support/damage.h"

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "dos/le.h"

namespace damage {

namespace fs = std::filesystem;

// Opening for both reading and writing keeps the file's other bytes and fails if there is no file.
// An offset equal to the file's size appends, which lost_page and free_page_with_bytes use.
void patch(const std::string& path, int64_t off, const Bytes& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    if (!f) throw std::runtime_error("cannot open " + path);
    f.seekp(off);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot patch " + path);
}

void patch32(const std::string& path, int64_t off, int32_t v) {
    Bytes b(4);
    put32(b.data(), static_cast<uint32_t>(v));
    patch(path, off, b);
}

// The buffer starts as zeros, so bytes past the end of the file read as 0 and callers see an empty
// link or a status other than 'a'.
Bytes peek(const std::string& path, int64_t off, int n) {
    std::ifstream f(path, std::ios::binary);
    Bytes b(static_cast<std::size_t>(n));
    f.seekg(off);
    f.read(reinterpret_cast<char*>(b.data()), n);
    return b;
}

// Goes level by level, so the root comes first and cycle() can take it from ps[0]. Pages that
// cannot be read are left out. The size limit, tested between levels, ends the walk when the tree
// loops.
std::vector<PageAt> tree_pages(const std::string& base, int k) {
    std::vector<PageAt> out;
    IndexReader ix;
    if (!ix.open(base)) return out;
    std::vector<PageAt> level;
    BtPage pg;
    if (ix.root(k) > 0 && ix.page(k, ix.root(k), pg)) level.push_back({ix.root(k), 0, pg});
    while (!level.empty() && out.size() < 100000) {
        std::vector<PageAt> below;
        for (const PageAt& p : level) {
            out.push_back(p);
            if (p.pg.child[0] == 0) continue;
            for (int32_t c : p.pg.child)
                if (ix.page(k, c, pg)) below.push_back({c, p.depth + 1, pg});
        }
        level.swap(below);
    }
    return out;
}

bool leaf(const PageAt& p) { return p.pg.child[0] == 0; }
// A page holds a 2-byte count, maxent + 1 children of 4 bytes, then the entries, hence 6 + 4 *
// maxent. With maxent 4 and entlen 84, entry 1 of page 3 is at 1536 + 6 + 16 + 84 = 1642.
int64_t entry_at(const KeyShape& ks, int32_t p, int i) { return int64_t{p} * 512 + 6 + 4 * ks.maxent + ks.entlen * i; }
int64_t child_at(int32_t p, int i) { return int64_t{p} * 512 + 2 + 4 * i; }

namespace {

// Throws for a key that is not there, so that a wrong call is not taken for the empty string, by
// which the functions below say they found no place for their damage.
KeyShape shape(const std::string& base, int k) {
    IndexReader ix;
    KeyShape ks;
    if (!ix.open(base) || !ix.shape(k, ks)) throw std::runtime_error("no key " + std::to_string(k) + " in " + base);
    return ks;
}

std::string ipath(const std::string& base) { return base + ".I"; }

}  // namespace

std::string leaf_out_of_order(const std::string& base, int k) {
    const KeyShape ks = shape(base, k);
    for (const PageAt& p : tree_pages(base, k)) {
        if (!leaf(p) || p.pg.count < 2) continue;
        // Both writes take their bytes from the copy in p, so the first does not spoil the second.
        patch(ipath(base), entry_at(ks, p.page, 0), p.pg.entry[1]);
        patch(ipath(base), entry_at(ks, p.page, 1), p.pg.entry[0]);
        return "page " + std::to_string(p.page) + ": entries 0 and 1 swapped";
    }
    return "";
}

std::string cycle(const std::string& base, int k) {
    const std::vector<PageAt> ps = tree_pages(base, k);
    for (const PageAt& p : ps) {
        // Needs a tree of three levels or more: the page must lie just below the root and have
        // children itself.
        if (p.depth != 1 || leaf(p)) continue;
        patch32(ipath(base), child_at(p.page, 0), ps[0].page);
        return "page " + std::to_string(p.page) + ": child 0 is the root";
    }
    return "";
}

std::string missing_entry(const std::string& base, int k) {
    const KeyShape ks = shape(base, k);
    for (const PageAt& p : tree_pages(base, k)) {
        // Only a leaf above the minimum fill will do, so that the lower count breaks no rule of
        // its own: with maxent 4, a count of 3 becomes 2, and a leaf of 2 is passed over.
        if (!leaf(p) || p.pg.count <= ks.maxent / 2) continue;
        Bytes c(2);
        put16(c.data(), static_cast<uint16_t>(p.pg.count - 1));
        patch(ipath(base), int64_t{p.page} * 512, c);
        return "page " + std::to_string(p.page) + ": last entry dropped";
    }
    return "";
}

std::string cut_index(const std::string& base) {
    const auto size = fs::file_size(ipath(base));
    if (size < 2000) return "";
    // 700 is no multiple of 512, so an index of whole pages loses its last page and keeps 324
    // bytes of the one before.
    fs::resize_file(ipath(base), size - 700);
    return "index cut by 700 bytes";
}

std::string wrong_key(const std::string& base, int k) {
    const KeyShape ks = shape(base, k);
    for (const PageAt& p : tree_pages(base, k)) {
        if (!leaf(p) || p.pg.count < 1) continue;
        // An entry starts with its 4-byte record number, so the key begins at byte 4. Flipping the
        // low bit turns a 'C' into a 'B'.
        const uint8_t b = static_cast<uint8_t>(p.pg.entry[0][4] ^ 0x01);
        patch(ipath(base), entry_at(ks, p.page, 0) + 4, {b});
        return "page " + std::to_string(p.page) + ": entry 0's first key byte changed";
    }
    return "";
}

std::string wrong_record(const std::string& base, int k) {
    const KeyShape ks = shape(base, k);
    std::vector<PageAt> leaves;
    for (const PageAt& p : tree_pages(base, k))
        if (leaf(p) && p.pg.count > 0) leaves.push_back(p);
    if (leaves.empty()) return "";
    const PageAt& p = leaves[leaves.size() / 2];
    for (int i = p.pg.count / 2; i < p.pg.count; ++i) {
        const int32_t r = get32(p.pg.entry[static_cast<std::size_t>(i)].data());
        // Flipping the low bit pairs record 6 with 7; records 0 and 1 are skipped, as the result
        // would be 1 or 0. Only the lowest byte differs, so one byte is written.
        if ((r ^ 1) < 2) continue;
        patch(ipath(base), entry_at(ks, p.page, i), {static_cast<uint8_t>((r ^ 1) & 0xFF)});
        return "page " + std::to_string(p.page) + ": entry " + std::to_string(i) + " names record " +
               std::to_string(r ^ 1) + " in place of " + std::to_string(r);
    }
    return "";
}

std::string lost_page(const std::string& base) {
    const auto size = static_cast<int64_t>(fs::file_size(ipath(base)));
    // The new page must start on a page boundary to have a number: 2048 bytes make it page 4.
    if (size % 512 != 0) return "";
    patch(ipath(base), size, Bytes(512, 0));
    return "page " + std::to_string(size / 512) + ": zeros, in no tree";
}

std::string free_page_with_bytes(const std::string& base) {
    const auto size = static_cast<int64_t>(fs::file_size(ipath(base)));
    if (size % 512 != 0) return "";
    const auto p = static_cast<int32_t>(size / 512);
    Bytes pg(512, 0);
    put16(pg.data(), 0xFFFF);
    // The new page links to the old head of the free list, so the list stays whole and the byte at
    // 300 is its only fault.
    put32(pg.data() + 2, get32(peek(ipath(base), 4 * 127, 4).data()));
    pg[300] = 0x5A;
    patch(ipath(base), size, pg);
    patch32(ipath(base), 4 * 127, p);
    return "page " + std::to_string(p) + ": free, a byte at 300";
}

std::string zero_header(const std::string& base) {
    // Stops at 508 bytes, so slot 127, the head of the free list, is kept.
    patch(ipath(base), 0, Bytes(127 * 4, 0));
    return "every root slot 0";
}

std::string chain_loop(const std::string& base, int reclen, int hdrlen) {
    // Slot 0's link, just after its header bytes, names the first free record; with 0 there is no
    // chain to bend.
    const int32_t head = get32(peek(base, hdrlen, 4).data());
    if (head <= 0) return "";
    patch32(base, int64_t{head} * reclen + hdrlen, head);
    return "record " + std::to_string(head) + " links to itself";
}

std::string cut_slot(const std::string& base, int reclen) {
    const auto size = fs::file_size(base);
    // Two whole slots are required, so slot 0 is never the one cut. With reclen 105 the last slot
    // keeps 53 bytes.
    if (size < static_cast<std::uintmax_t>(2 * reclen)) return "";
    fs::resize_file(base, size - static_cast<std::uintmax_t>(reclen / 2));
    return "the last slot cut by " + std::to_string(reclen / 2) + " bytes";
}

std::string garble_status(const std::string& base, int reclen, int32_t r) {
    const int64_t at = int64_t{r} * reclen;
    if (peek(base, at, 1)[0] != 'a') return "";
    patch(base, at, {'A'});
    return "record " + std::to_string(r) + ": status 'A'";
}

std::string chain_outside(const std::string& base, int reclen, int hdrlen) {
    // The count includes slot 0, so 10 slots end at record 9 and the link names 15. The old head
    // is overwritten.
    const int32_t slots = static_cast<int32_t>(fs::file_size(base) / static_cast<std::uintmax_t>(reclen));
    patch32(base, hdrlen, slots + 5);
    return "slot 0 links to record " + std::to_string(slots + 5);
}

// The status of r is not looked at: the caller must pass an active record.
std::string head_to_active(const std::string& base, int hdrlen, int32_t r) {
    patch32(base, hdrlen, r);
    return "slot 0 names record " + std::to_string(r) + " as free";
}

}  // namespace damage
