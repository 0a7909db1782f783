// The new index file built from sorted entries, front to back.
//
// A key's tree is planned from its entry count before a page is written, a
// level at a time from the leaves up. A level of p pages covers x "places"
// (entries plus the gaps between them): its pages hold x - p entries in all,
// each m_i entries covering m_i + 1 places, and the p - 1 entries between
// its pages go one level up, where the p pages are the places again. Leaves
// cover x = N + 1 places for N entries. A level is one root page once
// x <= maxent + 1. The page count of a level is the one that puts 85% of
// maxent entries in each page on average, within the bounds that keep
// every page between maxent / 2 and maxent: (n + 1) p <= x <= (maxent + 1) p,
// and the entries are spread evenly (pages differ by one entry at most). So
// every page but the root holds at least maxent / 2 entries, the leaves
// lie at one depth, and a later insert finds room in its page.
//
// The entries then arrive in order and each goes where an in-order walk of
// the planned tree meets it: into the leaf being filled, or, when a page has
// just been finished, up as the entry after it in its parent. A finished
// page gets the next page number and joins the write buffer; pages are
// numbered in the order they are finished, so the file is written in one
// sequence, 64 KiB at a time. Memory: one page image per level.
#include <algorithm>
#include <cstring>

#include "dos/dos.h"
#include "dos/le.h"
#include "tools/tblreindex/reindex.h"

namespace reindex {

namespace {

constexpr std::size_t WRITEBYTES = 64 * 1024;
constexpr int MAXLEVELS = 64;

// One level of the plan: x places over p pages.
struct Level {
    int64_t places = 0, pages = 0;
    int want(int64_t i) const {  // entries of page i (from 0)
        const int64_t entries = places - pages;
        return static_cast<int>(entries / pages + (i < entries % pages ? 1 : 0));
    }
};

int64_t ceildiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The levels of a tree of n entries, leaves first; empty for n = 0. A
// page of FILLPERCENT% of maxent entries covers that many places and one.
std::vector<Level> plan(int64_t n, int maxent) {
    std::vector<Level> levels;
    if (n <= 0) return levels;
    const int half = maxent / 2;
    for (int64_t x = n + 1;;) {
        if (x <= maxent + 1) {
            levels.push_back({x, 1});
            return levels;
        }
        const int64_t lo = ceildiv(x, maxent + 1), hi = x / (half + 1);
        const int64_t p = std::clamp(ceildiv(100 * x, int64_t{FILLPERCENT} * maxent + 100), lo, hi);
        levels.push_back({x, p});
        x = p;
    }
}

}  // namespace

bool IndexBuild::start() {
    std::vector<uint8_t> zero(2 * DPAGE, 0);
    return f_.write(zero.data(), int64_t(zero.size()), 0);
}

bool IndexBuild::flush() {
    if (buf_.empty()) return true;
    if (!f_.write(buf_.data(), int64_t(buf_.size()), int64_t{bufstart_} * DPAGE)) return false;
    bufstart_ = next_;
    buf_.clear();
    return true;
}

bool IndexBuild::put(const std::vector<uint8_t>& page, int32_t& number) {
    if (next_ == INT32_MAX) {
        dos_setlasterror(DOSERR_WRITEFAULT);
        return false;
    }
    number = next_++;
    buf_.insert(buf_.end(), page.begin(), page.end());
    return buf_.size() < WRITEBYTES || flush();
}

bool IndexBuild::key(const KeyShape& k, int64_t count, const std::function<const uint8_t*()>& next, Shape& shape) {
    shape = {};
    roots_[k.key] = 0;
    const std::vector<Level> levels = plan(count, k.maxent);
    if (levels.empty()) return true;
    if (static_cast<int>(levels.size()) > MAXLEVELS) {
        failure = "a tree of more than 64 levels";
        return false;
    }
    const int top = static_cast<int>(levels.size()) - 1;
    const auto childat = [&](int i) { return std::size_t(dxchildat(i)); };
    const auto entryat = [&](int i) { return std::size_t(dxentat(k.maxent, k.entlen, i)); };
    struct Filling {
        std::vector<uint8_t> page = std::vector<uint8_t>(DPAGE, 0);
        int64_t index = 0;  // the page of the level being filled
        int m = 0;          // entries in it so far
    };
    std::vector<Filling> fill(levels.size());
    int up = -1;  // the level whose page takes the next entry; -1: the leaf
    bool done = false;

    // Page l is finished: written, named as the next child of its parent;
    // the parent, when that was its last child, is finished in turn.
    const std::function<bool(int)> finish = [&](int l) {
        Filling& f = fill[std::size_t(l)];
        put16(f.page.data(), static_cast<uint16_t>(f.m));
        int32_t number = 0;
        if (!put(f.page, number)) return false;
        ++shape.pages;
        std::fill(f.page.begin(), f.page.end(), 0);
        f.m = 0;
        ++f.index;
        if (l == top) {
            roots_[k.key] = number;
            done = true;
            return true;
        }
        Filling& p = fill[std::size_t(l + 1)];
        put32(p.page.data() + childat(p.m), static_cast<uint32_t>(number));
        if (p.m == levels[std::size_t(l + 1)].want(p.index)) return finish(l + 1);
        up = l + 1;
        return true;
    };

    for (int64_t i = 0; i < count; ++i) {
        const uint8_t* e = next();
        if (e == nullptr) {
            if (failure.empty()) failure = "entries ended early";
            return false;
        }
        if (done) {
            failure = "more entries than planned";
            return false;
        }
        const int l = up < 0 ? 0 : up;
        Filling& f = fill[std::size_t(l)];
        std::memcpy(f.page.data() + entryat(f.m), e, std::size_t(k.entlen));
        ++f.m;
        up = -1;
        if (l == 0 && f.m == levels[0].want(f.index) && !finish(0)) return false;
    }
    if (!done) {
        failure = "fewer entries than planned";
        return false;
    }
    shape.depth = static_cast<int>(levels.size());
    return true;
}

bool IndexBuild::finish() {
    if (!flush()) return false;
    std::vector<uint8_t> head(DPAGE, 0);
    for (int k = 0; k < DXFREESLOT; ++k) put32(head.data() + DPGNOLEN * k, static_cast<uint32_t>(roots_[k]));
    return f_.write(head.data(), DPAGE, 0);  // slot DXFREESLOT, the free list: empty
}

}  // namespace reindex
