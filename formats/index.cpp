// Page reader of an index file (see index.h).
#include "formats/index.h"

#include "dos/le.h"

namespace {
constexpr int MAXDEPTH = 64;
}  // namespace

bool IndexReader::open(const std::string& base) {
    std::vector<uint8_t> bytes;
    DictFault why;
    if (!fmt_readfile(base + ".D", bytes, DDICTMAXLEN) || !parse_dict(bytes, dict_, why)) return false;
    return file_.open(base + ".I") == 0;
}

bool IndexReader::open(const std::string& indexpath, const DictDef& dict) {
    dict_ = dict;
    return file_.open(indexpath) == 0;
}

bool IndexReader::shape(int k, KeyShape& out) const {
    int missing = 0;
    // The upper bound has to be checked here, because key_shape takes a key number past the list
    // as a key without segments and returns true.
    return k >= 0 && std::size_t(k) < dict_.keys.size() && key_shape(dict_, k, out, missing);
}

int32_t IndexReader::slot(int k) const {
    uint8_t b[DPGNOLEN];
    // Slots lie one after another from the start of the file, DPGNOLEN bytes each; a short read
    // counts as a failure too.
    if (k < 0 || k > DXFREESLOT || file_.pread(b, DPGNOLEN, DPGNOLEN * k) != DPGNOLEN) return -1;
    return get32(b);
}

bool IndexReader::page(int k, int32_t p, BtPage& out) const {
    out = BtPage();
    KeyShape ks;
    uint8_t pg[DPAGE];
    if (!shape(k, ks) || ks.maxent < 2 || p < 0 || file_.pread(pg, DPAGE, int64_t{p} * DPAGE) != DPAGE)
        return false;
    out.count = get16(pg);
    // A free page passes with its negative count and both loops below then run zero times; a count
    // of 3 gives four children and three entries.
    if (out.count < DPGFREE || out.count > ks.maxent) return false;
    for (int i = 0; i <= out.count; ++i) out.child.push_back(get32(pg + dxchildat(i)));
    for (int i = 0; i < out.count; ++i) {
        const uint8_t* e = pg + dxentat(ks.maxent, ks.entlen, i);
        out.entry.emplace_back(e, e + ks.entlen);
    }
    return true;
}

void IndexReader::inorder(const KeyShape& ks, int32_t p, int depth, const std::function<void(const uint8_t*)>& fn,
                          std::vector<bool>& seen) const {
    BtPage pg;
    // The seen marks cover the whole walk, not just the current path, so a page with two parents
    // yields its entries once and a cycle ends. The test for a negative count must come before
    // child[0] is used, as a free page has no children.
    if (depth >= MAXDEPTH || p < 0 || std::size_t(p) >= seen.size() || seen[std::size_t(p)] ||
        !page(ks.key, p, pg) || pg.count < 0)
        return;
    seen[std::size_t(p)] = true;
    const bool leaf = pg.child[0] == 0;
    for (int i = 0; i <= pg.count; ++i) {
        // Child i comes before entry i and the last child after all entries: with a count of 2 the
        // order is c0, e0, c1, e1, c2.
        if (!leaf && pg.child[std::size_t(i)] != 0) inorder(ks, pg.child[std::size_t(i)], depth + 1, fn, seen);
        if (i < pg.count) fn(pg.entry[std::size_t(i)].data());
    }
}

std::vector<std::vector<uint8_t>> IndexReader::entries(int k) const {
    std::vector<std::vector<uint8_t>> out;
    KeyShape ks;
    // Each entry is copied, because the pointer handed over refers to a page buffer that is gone
    // once the walk leaves that page.
    if (shape(k, ks)) each_entry(k, [&](const uint8_t* e) { out.emplace_back(e, e + ks.entlen); });
    return out;
}

void IndexReader::each_entry(int k, const std::function<void(const uint8_t*)>& fn) const {
    KeyShape ks;
    const int32_t r = root(k);
    if (r <= 0 || !shape(k, ks)) return;
    // One mark for each whole page by the length at open; inorder turns away page numbers beyond
    // it.
    std::vector<bool> seen(std::size_t(file_.length() / DPAGE), false);
    inorder(ks, r, 0, fn, seen);
}

int32_t btroot(const std::string& base, int k) {
    IndexReader ix;
    return ix.open(base) ? ix.root(k) : -1;
}

int32_t btfreehead(const std::string& base) {
    IndexReader ix;
    return ix.open(base) ? ix.freehead() : -1;
}

bool btreadpage(const std::string& base, int k, int32_t p, BtPage& out) {
    IndexReader ix;
    // Cleared here as well, so that out holds no old page when the open fails.
    out = BtPage();
    return ix.open(base) && ix.page(k, p, out);
}

std::vector<std::vector<uint8_t>> btentries(const std::string& base, int k) {
    IndexReader ix;
    return ix.open(base) ? ix.entries(k) : std::vector<std::vector<uint8_t>>();
}
