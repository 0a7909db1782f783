// The checker's reading of an index file: the header page's slots, every
// B-tree key's tree from its root, the free-page list from slot 127, and
// the pages that none of them reaches.
//
// A page image: count (2 bytes), maxent + 1 child page numbers (4 bytes
// each), then maxent entries of entlen bytes. Each page is claimed by the
// first tree or list that reaches it, so no page is read twice, a cycle ends
// where it closes and a walk stops at 64 levels: no tree of a file of 2^31
// bytes is that deep.
#include <algorithm>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/checkint.h"

namespace fmtcheck {

namespace {

constexpr int MAXDEPTH = 64;
constexpr std::size_t LISTMAX = 10;  // lost pages named one by one
constexpr int FREEZEROS = DPGFREENEXT + DPGNOLEN;  // a free page is zero from here on

int pcount(const uint8_t* pg) { return get16(pg); }
int32_t pchild(const uint8_t* pg, int i) { return get32(pg + dxchildat(i)); }
const uint8_t* pentry(const KeyShape& k, const uint8_t* pg, int i) { return pg + dxentat(k.maxent, k.entlen, i); }
int32_t headslot(const uint8_t* head, int k) { return get32(head + DPGNOLEN * k); }

bool readpage(const Table& t, int32_t p, uint8_t* pg) {
    return t.index.pread(pg, DPAGE, int64_t{p} * DPAGE) == DPAGE;
}

// One key's tree, walked depth first from its root.
class TreeWalk {
public:
    TreeWalk(Table& t, Findings& out, const KeyShape& k, EntrySink* sink, KeySummary& sum)
        : t_(t), out_(out), k_(k), sink_(sink), sum_(sum) {}
    // The root has no separators around it, hence the two null bounds.
    void run(int32_t root) { visit(root, 0, nullptr, nullptr); }

private:
    Problem at(int32_t p) const { return at_key(t_.iname, k_.key, p); }
    bool claim(int32_t p);
    void visit(int32_t p, int depth, const uint8_t* lo, const uint8_t* hi);
    void order(int32_t p, const uint8_t* pg, int m, const uint8_t* lo, const uint8_t* hi);
    void leaf(int32_t p, const uint8_t* pg, int m, int depth);
    void inner(int32_t p, const uint8_t* pg, int m, int depth, const uint8_t* lo, const uint8_t* hi);

    Table& t_;
    Findings& out_;
    const KeyShape& k_;
    EntrySink* sink_;
    KeySummary& sum_;
    // Depth of the first leaf met, -1 before that; the other leaves of the tree are measured
    // against it.
    int leafdepth_ = -1;
};

// A page number of the file that no tree or list has reached yet.
bool TreeWalk::claim(int32_t p) {
    if (p < DXFIRSTPAGE || p >= t_.npages) {
        out_.error(at(p), "not a tree page of the file (pages 2 to " + std::to_string(t_.npages - 1) + ")");
        return false;
    }
    uint8_t& owner = t_.owner[std::size_t(p)];
    if (owner != PAGE_UNSEEN) {
        out_.error(at(p), owner == k_.key ? std::string("reached twice") : "already in key " + std::to_string(owner));
        return false;
    }
    owner = static_cast<uint8_t>(k_.key);
    return true;
}

void TreeWalk::visit(int32_t p, int depth, const uint8_t* lo, const uint8_t* hi) {
    if (!claim(p)) return;
    if (depth >= MAXDEPTH) {
        out_.error(at(p), "deeper than " + std::to_string(MAXDEPTH) + " levels");
        return;
    }
    uint8_t pg[DPAGE];
    if (!readpage(t_, p, pg)) {
        out_.error(at(p), "cannot be read");
        return;
    }
    const int m = pcount(pg);
    if (m < 0 || m > k_.maxent) {
        out_.error(at(p), "count " + std::to_string(m) + " outside 0.." + std::to_string(k_.maxent) +
                              (m == -1 ? " (a free page)" : ""));
        return;
    }
    ++sum_.pages;
    sum_.entries += m;
    if (depth == 0 && m == 0) out_.error(at(p), "root without entries");
    if (depth > 0 && m < k_.maxent / 2)
        out_.error(at(p), "holds " + std::to_string(m) + " entries, fewer than " + std::to_string(k_.maxent / 2));
    order(p, pg, m, lo, hi);
    if (pchild(pg, 0) == 0) leaf(p, pg, m, depth);
    else inner(p, pg, m, depth, lo, hi);
}

// Entries ascend inside the page and lie between the separators above it.
void TreeWalk::order(int32_t p, const uint8_t* pg, int m, const uint8_t* lo, const uint8_t* hi) {
    // Each bound is reported once a page: when one entry lies beyond a separator its neighbours
    // often do too, and would crowd the list.
    bool seenlo = false, seenhi = false;
    for (int i = 0; i < m; ++i) {
        const uint8_t* e = pentry(k_, pg, i);
        // Equal neighbours are reported as well, since the order has to be strict.
        if (i > 0 && key_compare(k_, pentry(k_, pg, i - 1), e, true) >= 0)
            out_.error(at(p), "entries " + std::to_string(i - 1) + " and " + std::to_string(i) + " not in ascending order");
        if (lo != nullptr && !seenlo && key_compare(k_, lo, e, true) >= 0) {
            out_.error(at(p), "entry " + std::to_string(i) + " not above the separator before it");
            seenlo = true;
        }
        if (hi != nullptr && !seenhi && key_compare(k_, e, hi, true) >= 0) {
            out_.error(at(p), "entry " + std::to_string(i) + " not below the separator after it");
            seenhi = true;
        }
    }
}

void TreeWalk::leaf(int32_t p, const uint8_t* pg, int m, int depth) {
    if (leafdepth_ < 0) leafdepth_ = depth;
    if (depth != leafdepth_)
        out_.error(at(p), "leaf at depth " + std::to_string(depth) + ", others at " + std::to_string(leafdepth_));
    // Depths count from 0 at the root, the summary counts levels: a root that is itself a leaf
    // gives 1.
    sum_.depth = std::max(sum_.depth, depth + 1);
    for (int i = 1; i <= m; ++i)
        if (pchild(pg, i) != 0)
            out_.error(at(p), "leaf (child 0 is 0) with child " + std::to_string(i) + " = " + std::to_string(pchild(pg, i)));
    for (int i = 0; i < m && sink_ != nullptr; ++i) sink_->entry(pentry(k_, pg, i), p);
}

// Visits child i before handing over entry i, which gives the sink the entries in key order. Child
// i lies between entries i - 1 and i; the first and last child inherit the page's own bounds. With
// m = 2 the order is child 0, entry 0, child 1, entry 1, child 2.
void TreeWalk::inner(int32_t p, const uint8_t* pg, int m, int depth, const uint8_t* lo, const uint8_t* hi) {
    for (int i = 0; i <= m; ++i) {
        const int32_t c = pchild(pg, i);
        if (c == 0) out_.error(at(p), "inner page with child " + std::to_string(i) + " = 0");
        else visit(c, depth + 1, i > 0 ? pentry(k_, pg, i - 1) : lo, i < m ? pentry(k_, pg, i) : hi);
        if (i < m && sink_ != nullptr) sink_->entry(pentry(k_, pg, i), p);
    }
}

// The free list from slot 127: pages of count -1, next page at offset 2,
// zeros after.
void check_freelist(Table& t, Findings& out, TableSummary& sum, int32_t head) {
    for (int32_t h = head; h != 0;) {
        const Problem at = at_key(t.iname, -1, h);
        if (h < DXFIRSTPAGE || h >= t.npages) {
            out.error(at, "free list: not a page of the file (pages 2 to " + std::to_string(t.npages - 1) + ")");
            return;
        }
        uint8_t& owner = t.owner[std::size_t(h)];
        if (owner != PAGE_UNSEEN) {
            out.error(at, owner == PAGE_FREE ? std::string("free list: reached twice (the list has a cycle)")
                                             : "free list: the page is in the tree of key " + std::to_string(owner));
            return;
        }
        owner = PAGE_FREE;
        uint8_t pg[DPAGE];
        if (!readpage(t, h, pg)) {
            out.error(at, "free list: cannot be read");
            return;
        }
        ++sum.freepages;
        if (pcount(pg) != DPGFREE) out.error(at, "free list: count " + std::to_string(pcount(pg)) + ", not -1");
        if (std::any_of(pg + FREEZEROS, pg + DPAGE, [](uint8_t b) { return b != 0; }))
            out.warning(at, "free list: bytes 6 to 511 are not all zero");
        h = get32(pg + DPGFREENEXT);
    }
}

// Every page from 2 on is in exactly one tree or on the free list: a page in
// neither is lost to the file (no allocation ever finds it again) and says
// that a change of the tree did not end as it should. It is an error, which
// a rebuild of the index mends; unlike the stray bytes of a free page, which
// nothing reads.
void check_lost(Table& t, Findings& out, TableSummary& sum, bool report) {
    std::string list;
    for (int32_t p = DXFIRSTPAGE; p < t.npages; ++p) {
        if (t.owner[std::size_t(p)] != PAGE_UNSEEN) continue;
        if (++sum.lostpages > static_cast<int32_t>(LISTMAX)) continue;
        list += ' ';  // appended on its own: g++ 12 at -O3 warns falsely of an overlap in " " + text
        list += std::to_string(p);
    }
    if (report && sum.lostpages > 0)
        out.error(at_file(t.iname), std::to_string(sum.lostpages) + " page(s) in no tree and not on the free list:" +
                                          list + (sum.lostpages > static_cast<int32_t>(LISTMAX) ? " ..." : ""));
}

// Opens the index and checks its length; false when it cannot be walked.
bool open_index(Table& t, Findings& out, const TableSummary& sum) {
    if (const int err = open_path(t.index, t.ipath)) {
        if (err != DOSERR_NOFILE) unreadable(t, out, t.iname, err);
        else if (sum.records > 0)
            out.error(at_file(t.iname), "missing, while the data file holds " + std::to_string(sum.records) + " active records");
        else
            out.warning(at_file(t.iname), "missing (the next open of the table makes an empty one)");
        return false;
    }
    const int64_t len = t.index.length();
    if (len % DPAGE != 0)
        out.error(at_file(t.iname, len), "length " + std::to_string(len) + " is not a whole number of 512-byte pages");
    if (len < DNEWINDEX) {
        out.error(at_file(t.iname), "shorter than its header page and page 1 (" + std::to_string(len) + " bytes)");
        return false;
    }
    t.npages = static_cast<int32_t>(len / DPAGE);
    t.owner.assign(std::size_t(t.npages), PAGE_UNSEEN);
    t.used(t.slot.size() + t.owner.size());
    return true;
}

}  // namespace

void check_index(Table& t, Findings& out, TableSummary& sum, const CheckOptions& opt,
                 const std::function<std::unique_ptr<EntrySink>(int)>& sinkfor) {
    if (!open_index(t, out, sum)) return;
    sum.indexpages = t.npages;
    uint8_t head[DPAGE];
    if (!readpage(t, 0, head)) {
        unreadable(t, out, t.iname, dos_lasterror());
        return;
    }
    bool anytree = false;
    for (int k = 0; k < DXFREESLOT; ++k) {
        const int32_t root = headslot(head, k);
        const bool btree = std::size_t(k) < t.keys.size() && t.keys[std::size_t(k)].btree;
        if (!btree) {
            if (root != 0) out.warning(at_key(t.iname, k), "not a B-tree key, but its header slot names page " + std::to_string(root));
            continue;
        }
        anytree = anytree || root != 0;
        std::unique_ptr<EntrySink> sink = sinkfor(k);
        if (root != 0) TreeWalk(t, out, t.keys[std::size_t(k)], sink.get(), sum.keys[std::size_t(k)]).run(root);
        if (sink) sink->finish();
    }
    if (!anytree && sum.records > 0)
        out.error(at_file(t.iname), "no key has a tree, while the data file holds " + std::to_string(sum.records) +
                                        " active records");
    check_freelist(t, out, sum, headslot(head, DXFREESLOT));
    check_lost(t, out, sum, opt.lost);
}

}  // namespace fmtcheck
