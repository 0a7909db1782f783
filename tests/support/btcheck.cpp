// The B-tree invariant checker (see btcheck.h). Reads pages with one
// positional read each through dos/, never through the code it checks;
// compares entries with the engine's dxcmp under each key's geometry.
#include "tests/support/btcheck.h"

#include <algorithm>
#include <set>

#include "dos/le.h"
#include "engine/internal.h"

namespace {

// The header page is 512 bytes, 128 slots of 4 bytes each, so slot 127 is the last one and keys
// can use slots 0 to 126.
constexpr int FREESLOT = 127;
constexpr int MAXDEPTH = 64;   // deeper than any tree a 2 GB file can hold
constexpr int MAXLISTED = 10;  // missing/extra entries or lost pages named one by one

using Bytes = std::vector<uint8_t>;

// Keeps a table's key selection and puts it back at the end of a scope.
class Selection {
public:
    // Selecting a key changes the table's current segments and page geometry, and the tests go on
    // using the same open table. These four fields are therefore saved before the first select and
    // put back on every way out. The table must outlive this object.
    explicit Selection(DTAB* t)
        : t_(t), key_(t->curkey), seg_(t->curseg), entlen_(t->entlen), maxent_(t->maxent) {}
    ~Selection() {
        t_->curkey = key_;
        t_->curseg = seg_;
        t_->entlen = entlen_;
        t_->maxent = maxent_;
    }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    DTAB* t_;
    int16_t key_;
    DSEG* seg_;
    int16_t entlen_, maxent_;
};

// Key 0 has a B-tree only in an ORG_INDEX table; in any other organisation its header slot has to
// be 0. Higher keys are B-trees in every organisation.
bool btreekey(const DTAB* t, int k) { return k > 0 || t->org == ORG_INDEX; }

std::string hex(const Bytes& e) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    for (uint8_t b : e) {
        s += digits[b >> 4];
        s += digits[b & 15];
    }
    return s;
}

// Selects key k for the comparison; false when its pages cannot be read.
bool select(DTAB* t, int k) { return dxselect(t, k) > 0 && t->curseg != nullptr && dxgeomok(t); }

// owner_ lives through the whole run, which is how a page shared by two keys, or by a tree and the
// free list, is noticed. key_, leafdepth_ and entries_ belong to one key and are reset by
// checkkey. Problems are collected rather than thrown, so one run reports as many as it can reach.
class Checker {
public:
    Checker(DTAB* t, const BtCheckOptions& opt) : t_(t), opt_(opt) {}
    std::vector<std::string> run();

private:
    void problem(const std::string& s) { probs_.push_back(s); }
    std::string where(int32_t p) const {
        return "key " + std::to_string(key_) + ": page " + std::to_string(p) + ": ";
    }
    // The bound on p keeps p * DPAGE below the file's length, so the offset fits in 32 bits even
    // when p comes from a damaged page.
    bool readpage(int32_t p, uint8_t* buf) const {
        return p >= 0 && p < npages_ && dos_pread(t_->indexfd, buf, DPAGE, p * DPAGE) == DPAGE;
    }
    void checkkey(int k, int32_t root);
    void visit(int32_t p, int depth, const Bytes* lo, const Bytes* hi, bool isroot);
    void checkentries(int32_t p, const uint8_t* pg, int m, const Bytes* lo, const Bytes* hi);
    void checkfree(int32_t head);
    void checklost();
    void checkrecords(int k);
    Bytes entryof(const uint8_t* pg, int i) const {
        const uint8_t* e = dxpent(t_, pg, i);
        return Bytes(e, e + t_->entlen);
    }

    DTAB* t_;
    BtCheckOptions opt_;
    std::vector<std::string> probs_;
    int32_t npages_ = 0;
    std::vector<int> owner_;  // per page: -2 unseen, -1 free list, else the key
    int key_ = 0;
    // Depth of the first leaf met in the current key, -1 until there is one.
    int leafdepth_ = -1;
    std::vector<Bytes> entries_;  // the current key's entries in tree order
};

std::vector<std::string> Checker::run() {
    const int32_t len = dos_filelength(t_->indexfd);
    if (len < 0) return {"index file: its length cannot be read"};
    if (len % DPAGE != 0)
        problem("index file: length " + std::to_string(len) + " is not a multiple of 512");
    // Rounds down: a file of 1300 bytes counts as 2 pages, and the odd 276 bytes are reported
    // above but never read.
    npages_ = len / DPAGE;
    if (npages_ < 2) problem("index file: shorter than its two first pages");
    // Stays all zero if the header cannot be read, so the checks below then see empty trees and an
    // empty free list instead of garbage.
    uint8_t head[DPAGE] = {};
    if (npages_ >= 1 && !readpage(0, head)) problem("index file: header page cannot be read");
    owner_.assign(static_cast<std::size_t>(std::max(npages_, 0)), -2);
    // Goes through all 127 slots, not just those up to maxkey, to find a root left in a slot that
    // no key uses.
    for (int k = 0; k < FREESLOT; ++k) {
        const int32_t root = get32(head + 4 * k);
        const bool kept = k <= t_->maxkey && btreekey(t_, k);
        if (!kept && root != 0)
            problem("key " + std::to_string(k) + ": not a B-tree key, but its slot names page " +
                    std::to_string(root));
        if (kept) checkkey(k, root);
    }
    for (int k = FREESLOT; k <= t_->maxkey; ++k)
        problem("key " + std::to_string(k) + ": has no header slot (slot 127 is the free list)");
    // Runs after every tree has claimed its pages, since it tells a page that is both free and in
    // a tree by its owner_ mark.
    checkfree(get32(head + 4 * FREESLOT));
    // Has to come last: a page counts as lost only if neither the trees nor the free list have
    // marked it.
    if (opt_.lost) checklost();
    return probs_;
}

void Checker::checkkey(int k, int32_t root) {
    key_ = k;
    leafdepth_ = -1;
    entries_.clear();
    if (!select(t_, k)) {
        problem("key " + std::to_string(k) + ": entries of " + std::to_string(t_->entlen) +
                " bytes do not fit index pages");
        return;
    }
    // Root 0 is an empty tree. Nothing is visited and entries_ stays empty, so the record check
    // below reports any active record as missing.
    if (root != 0) visit(root, 0, nullptr, nullptr, true);
    if (opt_.records) checkrecords(k);
}

// Walks the subtree at p in key order, appending its entries to entries_. lo and hi are the
// separators around the subtree, both exclusive; null means no limit on that side, as at the root.
// A page that fails a basic check ends the walk of its branch only.
void Checker::visit(int32_t p, int depth, const Bytes* lo, const Bytes* hi, bool isroot) {
    // Pages 0 and 1 are the file's two first pages and never part of a tree.
    if (p < 2 || p >= npages_) {
        problem(where(p) + "not a tree page of the file (" + std::to_string(npages_) + " pages)");
        return;
    }
    const std::size_t at = static_cast<std::size_t>(p);
    // This also ends cycles: a child pointer back to an ancestor finds the page already owned by
    // this key.
    if (owner_[at] != -2) {
        problem(where(p) + (owner_[at] == key_ ? std::string("reached twice")
                                               : "already in key " + std::to_string(owner_[at])));
        return;
    }
    // Claimed before it is read, so a page that proves unreadable is not reported as lost as well.
    owner_[at] = key_;
    if (depth >= MAXDEPTH) {
        problem(where(p) + "deeper than " + std::to_string(MAXDEPTH) + " levels");
        return;
    }
    uint8_t pg[DPAGE];
    if (!readpage(p, pg)) {
        problem(where(p) + "cannot be read");
        return;
    }
    const int m = dxpcount(pg);
    // Must precede any use of the entries, because m bounds every loop over the page and a larger
    // count would run past its end.
    if (m < 0 || m > t_->maxent) {
        problem(where(p) + "count " + std::to_string(m) + " outside 0.." +
                std::to_string(t_->maxent));
        return;
    }
    if (isroot && m == 0) problem(where(p) + "root without entries");
    // Pages other than the root must be at least half full, rounded down: with maxent 15, 7
    // entries pass and 6 do not.
    if (!isroot && m < t_->maxent / 2)
        problem(where(p) + "holds " + std::to_string(m) + " entries, fewer than " +
                std::to_string(t_->maxent / 2));
    checkentries(p, pg, m, lo, hi);
    // Child 0 decides: 0 there makes the page a leaf, and then all its other children must be 0
    // too.
    const bool leaf = dxpchild(pg, 0) == 0;
    if (leaf) {
        if (leafdepth_ < 0) leafdepth_ = depth;
        if (depth != leafdepth_)
            problem(where(p) + "leaf at depth " + std::to_string(depth) + ", others at " +
                    std::to_string(leafdepth_));
        for (int i = 1; i <= m; ++i)
            if (dxpchild(pg, i) != 0) problem(where(p) + "leaf with child " + std::to_string(i));
        for (int i = 0; i < m; ++i) entries_.push_back(entryof(pg, i));
        return;
    }
    // A page of m entries has m + 1 children, and child i lies between entries i - 1 and i. With m
    // = 2, child 1 gets entries 0 and 1 as its limits, child 0 inherits lo and child 2 inherits
    // hi.
    for (int i = 0; i <= m; ++i) {
        const Bytes sep_lo = i > 0 ? entryof(pg, i - 1) : Bytes();
        const Bytes sep_hi = i < m ? entryof(pg, i) : Bytes();
        const int32_t c = dxpchild(pg, i);
        if (c == 0)
            problem(where(p) + "inner page with child " + std::to_string(i) + " = 0");
        else
            visit(c, depth + 1, i > 0 ? &sep_lo : lo, i < m ? &sep_hi : hi, false);
        // Pushed after child i and before child i + 1, which keeps entries_ in tree order.
        if (i < m) entries_.push_back(sep_hi);
    }
}

// The order is strict, so an equal pair is an error too. Entries begin with their record number,
// so even records with the same key value have different entries.
void Checker::checkentries(int32_t p, const uint8_t* pg, int m, const Bytes* lo, const Bytes* hi) {
    for (int i = 0; i < m; ++i) {
        const uint8_t* e = dxpent(t_, pg, i);
        if (i > 0 && dxcmp(t_, dxpent(t_, pg, i - 1), e, 1) >= 0)
            problem(where(p) + "entries " + std::to_string(i - 1) + " and " + std::to_string(i) +
                    " not in ascending order");
        if (lo != nullptr && dxcmp(t_, lo->data(), e, 1) >= 0)
            problem(where(p) + "entry " + std::to_string(i) + " not above the separator before it");
        if (hi != nullptr && dxcmp(t_, e, hi->data(), 1) >= 0)
            problem(where(p) + "entry " + std::to_string(i) + " not below the separator after it");
    }
}

// Follows the links from head and marks each page -1. It gives up at the first link that leads to
// a wrong page, as nothing after it can be relied on; a wrong count or stray bytes are only
// reported. The marks also guarantee an end, since no page is followed twice.
void Checker::checkfree(int32_t head) {
    int32_t h = head;
    for (int32_t steps = 0; h != 0; ++steps) {
        const std::string w = "free list: page " + std::to_string(h) + ": ";
        if (h < 2 || h >= npages_) {
            problem(w + "not a page of the file");
            return;
        }
        const std::size_t at = static_cast<std::size_t>(h);
        if (owner_[at] == -1) {
            problem(w + "reached twice (the list has a cycle)");
            return;
        }
        if (owner_[at] >= 0) {
            problem(w + "is in the tree of key " + std::to_string(owner_[at]));
            return;
        }
        owner_[at] = -1;
        uint8_t pg[DPAGE];
        if (!readpage(h, pg)) {
            problem(w + "cannot be read");
            return;
        }
        // A free page holds a count of -1 in bytes 0..1, the next free page in bytes 2..5 (0 ends
        // the list) and zeros after that.
        if (get16(pg) != -1) problem(w + "count " + std::to_string(get16(pg)) + ", not -1");
        if (std::any_of(pg + 6, pg + DPAGE, [](uint8_t b) { return b != 0; }))
            problem(w + "bytes 6..511 not all zero");
        h = get32(pg + 2);
    }
}

void Checker::checklost() {
    std::vector<int32_t> lost;
    for (int32_t p = 2; p < npages_; ++p)
        if (owner_[static_cast<std::size_t>(p)] == -2) lost.push_back(p);
    if (lost.empty()) return;
    std::string s = "index file: " + std::to_string(lost.size()) +
                    " page(s) in no tree and not on the free list:";
    for (std::size_t i = 0; i < lost.size() && i < MAXLISTED; ++i) {
        s += ' ';
        s += std::to_string(lost[i]);
    }
    problem(s);
}

namespace {

// Byte strings in plain lexicographic order, compared byte by byte: the
// library's order of two vectors goes through a memcmp in which g++ 12 at -O3
// sees a bound beyond any object (a false -Wstringop-overread).
struct BytesLess {
    // On a common prefix the shorter string comes first. This need not match the key order of
    // dxcmp, since it serves only to compare two sets, but both sets and both set_difference calls
    // must use the same order.
    bool operator()(const Bytes& a, const Bytes& b) const {
        const std::size_t n = a.size() < b.size() ? a.size() : b.size();
        for (std::size_t i = 0; i < n; ++i)
            if (a[i] != b[i]) return a[i] < b[i];
        return a.size() < b.size();
    }
};
using ByteSet = std::set<Bytes, BytesLess>;

}  // namespace

// Builds the entries the key ought to have from the data file alone, then compares them with those
// found in the tree. A record whose key changed without its index shows up twice: its new entry
// missing, its old one extra.
void Checker::checkrecords(int k) {
    const int32_t len = dos_filelength(t_->datafd);
    if (len < 0 || t_->reclen <= 0) {
        problem("key " + std::to_string(k) + ": data file cannot be read");
        return;
    }
    // With records of 100 bytes, record 3 lies at offset 200 when the flag is clear and at 300
    // when it is set.
    const int first = t_->tflags & 1;  // record n lies in slot n - 1 + first
    const DSEG* seg = t_->keysegs[k];
    ByteSet want;
    Bytes slot(static_cast<std::size_t>(t_->reclen));
    for (int32_t n = 1;; ++n) {
        // In a hash table slots beyond nrec are not numbered records; other tables are read to the
        // end of the file.
        if (t_->org == ORG_HASH && n > t_->nrec) break;
        // Computed in 64 bits so that the test against len is made before anything is narrowed to
        // a 32-bit offset.
        const int64_t off = static_cast<int64_t>(n - 1 + first) * t_->reclen;
        if (off + t_->reclen > len) break;
        if (dos_pread(t_->datafd, slot.data(), static_cast<uint32_t>(t_->reclen),
                      static_cast<int32_t>(off)) != t_->reclen)
            break;
        // Only a slot whose first byte is 'a' holds an active record, and only those have entries.
        if (slot[0] != 'a') continue;
        // An entry is the 4-byte record number followed by the key's segments: segments of 2 and 3
        // bytes give 9 bytes.
        Bytes e(4);
        put32(e.data(), static_cast<uint32_t>(n));
        for (int s = 0; s < DSEGMAX && seg[s].len > 0; ++s)
            for (int j = 0; j < seg[s].len; ++j) {
                // Segment offsets count from the end of the record header. A byte that would fall
                // outside the slot is taken as 0.
                const int at = t_->hdrlen + seg[s].off + j;
                e.push_back(at >= 0 && at < t_->reclen ? slot[static_cast<std::size_t>(at)] : 0);
            }
        want.insert(e);
    }
    // A set drops repeated entries; those are caught by the strict order test in checkentries
    // instead.
    const ByteSet have(entries_.begin(), entries_.end());
    std::vector<Bytes> missing, extra;
    std::set_difference(want.begin(), want.end(), have.begin(), have.end(),
                        std::back_inserter(missing), BytesLess{});
    std::set_difference(have.begin(), have.end(), want.begin(), want.end(),
                        std::back_inserter(extra), BytesLess{});
    const std::string w = "key " + std::to_string(k) + ": ";
    for (std::size_t i = 0; i < missing.size() && i < MAXLISTED; ++i)
        problem(w + "record " + std::to_string(get32(missing[i].data())) + " has no entry " +
                hex(missing[i]));
    for (std::size_t i = 0; i < extra.size() && i < MAXLISTED; ++i)
        problem(w + "entry " + hex(extra[i]) + " stands for no active record");
    if (missing.size() > MAXLISTED || extra.size() > MAXLISTED)
        problem(w + std::to_string(missing.size()) + " missing and " +
                std::to_string(extra.size()) + " extra entries in all");
}

}  // namespace

std::vector<std::string> btcheck(DTAB* t, const BtCheckOptions& opt) {
    Selection keep(t);
    Checker c(t, opt);
    return c.run();
}

// Returns false with an unusable key, page number or count. A count of -1, a free page, is
// accepted and leaves child and entry empty.
bool btreadpage(DTAB* t, int k, int32_t p, BtPage& out) {
    Selection keep(t);
    out = BtPage();
    if (!select(t, k)) return false;
    uint8_t pg[DPAGE];
    if (p < 0 || p > DXPAGEMAX || dos_pread(t->indexfd, pg, DPAGE, p * DPAGE) != DPAGE)
        return false;
    out.count = dxpcount(pg);
    if (out.count < -1 || out.count > t->maxent) return false;
    for (int i = 0; i <= out.count; ++i) out.child.push_back(dxpchild(pg, i));
    for (int i = 0; i < out.count; ++i) {
        const uint8_t* e = dxpent(t, pg, i);
        out.entry.emplace_back(e, e + t->entlen);
    }
    return true;
}

namespace {
int32_t readslot(DTAB* t, int k) {
    uint8_t b[4];
    return dos_pread(t->indexfd, b, 4, 4 * k) == 4 ? get32(b) : -1;
}

// Damage is passed over silently: a page that is unreadable, free, too deep or already seen adds
// nothing, so the result may be short. btcheck is what reports such faults.
void inorder(DTAB* t, int k, int32_t p, int depth, std::vector<Bytes>& out,
             std::set<int32_t>& seen) {
    BtPage pg;
    if (depth >= MAXDEPTH || !seen.insert(p).second || !btreadpage(t, k, p, pg) || pg.count < 0)
        return;
    const bool leaf = pg.child[0] == 0;
    for (int i = 0; i <= pg.count; ++i) {
        if (!leaf && pg.child[static_cast<std::size_t>(i)] != 0)
            inorder(t, k, pg.child[static_cast<std::size_t>(i)], depth + 1, out, seen);
        if (i < pg.count) out.push_back(pg.entry[static_cast<std::size_t>(i)]);
    }
}
}  // namespace

// 0 means an empty tree; -1 means that k has no slot or the slot cannot be read.
int32_t btroot(DTAB* t, int k) { return k >= 0 && k < FREESLOT ? readslot(t, k) : -1; }

int32_t btfreehead(DTAB* t) { return readslot(t, FREESLOT); }

// Gives an empty list both for an empty tree and for an unreadable root.
std::vector<std::vector<uint8_t>> btentries(DTAB* t, int k) {
    std::vector<Bytes> out;
    std::set<int32_t> seen;
    const int32_t root = btroot(t, k);
    if (root > 0) inorder(t, k, root, 0, out, seen);
    return out;
}

// An empty string means no problems, so a test can compare the report with "" and see every
// problem when it fails.
std::string btreport(const std::vector<std::string>& problems) {
    std::string s;
    for (const std::string& p : problems) s += p + "\n";
    return s;
}
