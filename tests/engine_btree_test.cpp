// The B-tree index: the order of entries, the search inside a page, page
// allocation and the free list, the held-lock stack, insertion and deletion
// page by page, and what a damaged index file or a failing transfer does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "dos/le.h"
#include "dos/testing/dostest.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "tests/support/tablecheck.h"
#include "tests/support/tempdir.h"

// Every heap allocation of this test program is counted, so that a test can
// show that an engine operation makes none. The replacements only count and
// pass on to malloc and free.
namespace {
unsigned long heapallocs = 0;
void* counted(std::size_t n) {
    ++heapallocs;
    return std::malloc(n != 0 ? n : 1);
}
// Not inlined into the deletes: the compiler would otherwise see free() of
// what operator new returned and take it for a mismatch.
[[gnu::noinline]] void released(void* p) { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
    if (void* p = counted(n)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { released(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { released(p); }

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Order of entries (no files: a key's geometry is enough) --------------

// A handle that carries only a key's segments and geometry.
struct Geometry {
    DTAB t{};
    DSEG seg[DSEGMAX + 1]{};
    explicit Geometry(const std::vector<DSEG>& segs) {
        int len = 4;
        for (std::size_t i = 0; i < segs.size(); ++i) {
            seg[i] = segs[i];
            len += segs[i].len;
        }
        t.curseg = seg;
        t.entlen = static_cast<int16_t>(len);
        t.maxent = static_cast<int16_t>(506 / (len + 4) / 2 * 2);
    }
};

Bytes entry(int32_t rec, const Bytes& key) {
    Bytes e(4);
    put32(e.data(), static_cast<uint32_t>(rec));
    e.insert(e.end(), key.begin(), key.end());
    return e;
}

Bytes str(const std::string& s, int len) {
    Bytes b(static_cast<std::size_t>(len), 0);
    std::memcpy(b.data(), s.data(), std::min<std::size_t>(s.size(), b.size()));
    return b;
}
Bytes i16(int v) {
    Bytes b(2);
    put16(b.data(), static_cast<uint16_t>(v));
    return b;
}
Bytes i32(int32_t v) {
    Bytes b(4);
    put32(b.data(), static_cast<uint32_t>(v));
    return b;
}
Bytes f64(double d) {
    uint64_t u;
    std::memcpy(&u, &d, 8);
    Bytes b(8);
    put32(b.data(), static_cast<uint32_t>(u));
    put32(b.data() + 4, static_cast<uint32_t>(u >> 32));
    return b;
}
Bytes f32(float f) {
    uint32_t u;
    std::memcpy(&u, &f, 4);
    return i32(static_cast<int32_t>(u));
}
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
}

int sgn(int v) { return (v > 0) - (v < 0); }

struct OrderCase {
    const char* what;
    std::vector<DSEG> segs;  // len, off, type, dim, elsize
    Bytes a, b;              // key bytes (record numbers added: 1 and 2)
    int want;                // sign of dxcmp(a, b) without record numbers
};

TEST(EntryOrder, EveryTypeOrdersAsItsKind) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<OrderCase> cases = {
        {"type 1: AB equals AB and two blanks", {{4, 0, 1, 1, 4}}, str("AB", 4), str("AB  ", 4), 0},
        {"type 1: AB before ABC", {{4, 0, 1, 1, 4}}, str("AB", 4), str("ABC", 4), -1},
        {"type 1: byte 0x82 before A (signed)", {{4, 0, 1, 1, 4}}, str("\x82", 4), str("A", 4), -1},
        {"type 1: a blank-padded tail is equal", {{4, 0, 1, 1, 4}}, str("A   ", 4), str("A", 4), 0},
        {"type 1: a tail below a blank sorts first",
         {{4, 0, 1, 1, 4}},
         str("A\x01", 4),
         str("A", 4),
         -1},
        {"type 7: byte 0x82 after A (unsigned)", {{4, 0, 7, 1, 4}}, str("\x82", 4), str("A", 4), 1},
        {"type 7: ends at its NUL",
         {{4, 0, 7, 1, 4}},
         str(std::string("A\0x", 3), 4),
         str(std::string("A\0y", 3), 4),
         0},
        {"type 7: no blank padding", {{4, 0, 7, 1, 4}}, str("A", 4), str("A ", 4), -1},
        {"type 2 len 2: -30000 before 30000", {{2, 0, 2, 1, 2}}, i16(-30000), i16(30000), -1},
        {"type 2 len 2: -1 before 0", {{2, 0, 2, 1, 2}}, i16(-1), i16(0), -1},
        {"type 2 len 4: 32-bit values", {{4, 0, 2, 1, 4}}, i32(70000), i32(-70000), 1},
        {"type 4: -2 before 1", {{4, 0, 4, 1, 4}}, i32(-2), i32(1), -1},
        {"type 8: 32-bit signed", {{4, 0, 8, 1, 4}}, i32(INT32_MIN), i32(INT32_MAX), -1},
        {"type 9 len 2: 16-bit signed", {{2, 0, 9, 1, 2}}, i16(-5), i16(3), -1},
        {"type 3 len 8: 1.5 before 2.25", {{8, 0, 3, 1, 8}}, f64(1.5), f64(2.25), -1},
        {"type 3 len 8: equal doubles", {{8, 0, 3, 1, 8}}, f64(2.25), f64(2.25), 0},
        {"type 3 len 8: NaN equals anything", {{8, 0, 3, 1, 8}}, f64(nan), f64(1.0), 0},
        {"type 3 len 4: single precision", {{4, 0, 3, 1, 4}}, f32(-1.0f), f32(0.5f), -1},
        {"type 5 len 8: as type 3", {{8, 0, 5, 1, 8}}, f64(-0.5), f64(-0.25), -1},
        {"type 6: signed byte 0x80 before 0x01", {{1, 0, 6, 1, 1}}, Bytes{0x80}, Bytes{0x01}, -1},
        {"type 10: unknown types compare equal", {{4, 0, 10, 1, 4}}, i32(1), i32(2), 0},
        {"array 3 x 2: (1,5,0) before (1,6,-9)",
         {{6, 0, 2, 3, 2}},
         cat({i16(1), i16(5), i16(0)}),
         cat({i16(1), i16(6), i16(-9)}),
         -1},
        {"array 3 x 2: first unequal element decides",
         {{6, 0, 2, 3, 2}},
         cat({i16(2), i16(0), i16(0)}),
         cat({i16(1), i16(9), i16(9)}),
         1},
        {"two segments: the second decides on a tie",
         {{2, 0, 2, 1, 2}, {4, 2, 1, 1, 4}},
         cat({i16(7), str("B", 4)}),
         cat({i16(7), str("A", 4)}),
         1},
        {"two segments: the first decides",
         {{2, 0, 2, 1, 2}, {4, 2, 1, 1, 4}},
         cat({i16(6), str("Z", 4)}),
         cat({i16(7), str("A", 4)}),
         -1},
    };
    for (const OrderCase& c : cases) {
        Geometry g(c.segs);
        const Bytes a = entry(12, c.a), b = entry(7, c.b);
        EXPECT_EQ(sgn(dxcmp(&g.t, a.data(), b.data(), 0)), c.want) << c.what;
        EXPECT_EQ(sgn(dxcmp(&g.t, b.data(), a.data(), 0)), -c.want) << c.what << " (reversed)";
        // Equal keys fall back on the record number when asked: 12 after 7.
        EXPECT_EQ(sgn(dxcmp(&g.t, a.data(), b.data(), 1)), c.want != 0 ? c.want : 1) << c.what;
    }
}

TEST(EntryOrder, StrbcmpReadsNoMoreThanN) {
    EXPECT_EQ(strbcmp("AB", "AB  ", 4), 0);
    EXPECT_LT(strbcmp("AB", "ABC", 4), 0);
    EXPECT_GT(strbcmp("ABC", "AB", 4), 0);
    EXPECT_LT(strbcmp("\x82", "A", 1), 0);
    EXPECT_EQ(strbcmp("ABX", "ABY", 2), 0);
    EXPECT_EQ(strbcmp("", "   ", 3), 0);
    EXPECT_EQ(strbcmp("A", "B", 0), 0);
    // Unterminated buffers of exactly n bytes are fine.
    const char a[3] = {'x', 'y', 'z'}, b[3] = {'x', 'y', 'z'};
    EXPECT_EQ(strbcmp(a, b, 3), 0);
}

TEST(EntryOrder, RecordNumbersDecideEqualKeys) {
    Geometry g({{4, 0, 1, 1, 4}});
    const Bytes a = entry(12, str("AB", 4)), b = entry(7, str("AB", 4));
    EXPECT_GT(dxcmp(&g.t, a.data(), b.data(), 1), 0);
    EXPECT_EQ(dxcmp(&g.t, a.data(), b.data(), 0), 0);
}

TEST(EntryOrder, SegmentsBeyondTheEntryAreNotRead) {
    // A segment list whose element sizes run past the entry: the comparison
    // stops at the entry's end (asan would see a read beyond it).
    Geometry g({{2, 0, 2, 3, 4}});
    const Bytes a = entry(1, i16(1)), b = entry(1, i16(1));
    EXPECT_EQ(dxcmp(&g.t, a.data(), b.data(), 0), 0);
}

// A page image of one 2-byte integer key with the given entries.
Bytes intpage(const Geometry& g, const std::vector<int>& keys) {
    Bytes pg(DPAGE, 0);
    dxpsetcount(pg.data(), static_cast<int>(keys.size()));
    for (std::size_t i = 0; i < keys.size(); ++i) {
        const Bytes e = entry(1, i16(keys[i]));
        std::memcpy(dxpent(&g.t, pg.data(), static_cast<int>(i)), e.data(), e.size());
    }
    return pg;
}

TEST(PageSearch, PositionsAndFound) {
    Geometry g({{2, 0, 2, 1, 2}});
    const Bytes pg = intpage(g, {10, 20, 30});
    struct Case {
        int key, rec, pos, found;
    };
    for (const Case c :
         {Case{20, 1, 1, 1}, Case{25, 1, 2, 0}, Case{5, 1, 0, 0}, Case{35, 1, 3, 0},
          Case{10, 1, 0, 1}, Case{30, 1, 2, 1}, Case{20, 0, 1, 0}, Case{20, 2, 2, 0}}) {
        const Bytes e = entry(c.rec, i16(c.key));
        int pos = -1;
        EXPECT_EQ(dxsearch(&g.t, e.data(), pg.data(), &pos), c.found) << c.key << "/" << c.rec;
        EXPECT_EQ(pos, c.pos) << c.key << "/" << c.rec;
    }
    const Bytes empty = intpage(g, {});
    const Bytes e = entry(1, i16(20));
    int pos = -1;
    EXPECT_EQ(dxsearch(&g.t, e.data(), empty.data(), &pos), 0);
    EXPECT_EQ(pos, 0);
}

TEST(PageSearch, CountBeyondThePageIsClamped) {
    Geometry g({{2, 0, 2, 1, 2}});
    Bytes pg = intpage(g, {10, 20, 30});
    dxpsetcount(pg.data(), 30000);
    const Bytes e = entry(1, i16(9999));
    int pos = -1;
    dxsearch(&g.t, e.data(), pg.data(), &pos);
    EXPECT_LE(pos, g.t.maxent);
    dxpsetcount(pg.data(), -3);
    EXPECT_EQ(dxsearch(&g.t, e.data(), pg.data(), &pos), 0);
    EXPECT_EQ(pos, 0);
}

// ---- Tables with an index file -------------------------------------------

// One indexed table T whose key 0 is one blank-padded string field "k" of the
// given length; entries are written by the test with dxinsert and dxdelete.
class BtreeTest : public ::testing::Test {
public:  // the case tables below work on the fixture
    TempDir dir;
    ChDir cd{dir.path()};
    DTAB* t = nullptr;
    int keylen = 0;

    void TearDown() override {
        dos_setfault(DosFault::none, 0);
        if (t != nullptr) {
            EXPECT_EQ(dclose(t), 1);
        }
        t = nullptr;
        derror();
        EXPECT_EQ(dxnheld(), 0);
        EXPECT_EQ(dtablist, nullptr);
    }

    void open(int len) {
        if (t != nullptr) dclose(t);
        keylen = len;
        DictDef d;
        d.org = 5;
        d.add_field("k", 1, len);
        d.keys = {{1}};
        create_table(dir.path(), "T", d);
        t = dopen("T", "u");
        ASSERT_NE(t, nullptr);
        derror();
        ASSERT_EQ(dxselect(t, 0), 4 + len);
    }

    // Entries by number: the key is the number in five digits (so that the
    // string order is the numeric order), the record number the number
    // itself unless given.
    Bytes ent(int v, int rec = -1) const {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%05d", v);
        return entry(rec < 0 ? v : rec, str(buf, keylen));
    }
    int ins(int v, int rec = -1) { return dxinsert(t, ent(v, rec).data()); }
    int del(int v, int rec = -1) { return dxdelete(t, ent(v, rec).data()); }
    void insall(std::initializer_list<int> vs) {
        for (int v : vs) ASSERT_EQ(ins(v), 1) << v;
    }

    int32_t root() { return btroot("T", 0); }
    BtPage page(int32_t p) {
        BtPage pg;
        EXPECT_TRUE(btreadpage("T", 0, p, pg)) << "page " << p;
        return pg;
    }
    // The keys of page p, as numbers.
    std::vector<int> keys(int32_t p) {
        std::vector<int> out;
        for (const Bytes& e : page(p).entry)
            out.push_back(std::atoi(reinterpret_cast<const char*>(e.data()) + 4));
        return out;
    }
    std::vector<int32_t> kids(int32_t p) { return page(p).child; }
    std::vector<int> all() {
        std::vector<int> out;
        for (const Bytes& e : btentries("T", 0))
            out.push_back(std::atoi(reinterpret_cast<const char*>(e.data()) + 4));
        return out;
    }
    std::string check() { return check_report("T", {.records = false}); }
    int32_t indexlen() { return dos_filelength(t->indexfd); }

    void poke16(int32_t off, int v) {
        uint8_t b[2];
        put16(b, static_cast<uint16_t>(v));
        ASSERT_EQ(dos_pwrite(t->indexfd, b, 2, off), 2);
    }
    void poke32(int32_t off, int32_t v) {
        uint8_t b[4];
        put32(b, static_cast<uint32_t>(v));
        ASSERT_EQ(dos_pwrite(t->indexfd, b, 4, off), 4);
    }
    void setcount(int32_t p, int m) { poke16(p * DPAGE, m); }
    void setchild(int32_t p, int i, int32_t c) { poke32(p * DPAGE + 2 + 4 * i, c); }
    void setroot(int32_t p) { poke32(0, p); }
    void writepage(int32_t p, const std::vector<int>& ks, const std::vector<int32_t>& cs) {
        Bytes pg(DPAGE, 0);
        dxpsetcount(pg.data(), static_cast<int>(ks.size()));
        for (std::size_t i = 0; i < cs.size(); ++i)
            dxpsetchild(pg.data(), static_cast<int>(i), cs[i]);
        for (std::size_t i = 0; i < ks.size(); ++i) {
            const Bytes e = ent(ks[i]);
            std::memcpy(dxpent(t, pg.data(), static_cast<int>(i)), e.data(), e.size());
        }
        ASSERT_EQ(dos_pwrite(t->indexfd, pg.data(), DPAGE, p * DPAGE), DPAGE);
    }
    Bytes filebytes() {
        Bytes b(static_cast<std::size_t>(indexlen()));
        EXPECT_EQ(dos_pread(t->indexfd, b.data(), static_cast<uint32_t>(b.size()), 0),
                  static_cast<int32_t>(b.size()));
        return b;
    }
};

using V = std::vector<int>;
using C = std::vector<int32_t>;

// The worked example: an 80-byte key gives 84-byte entries, maxent 4, n 2.
TEST_F(BtreeTest, InsertionPageByPage) {
    open(80);
    ASSERT_EQ(t->maxent, 4);
    EXPECT_EQ(root(), 0);

    // The first insertion makes page 2 the root, holding the one entry.
    ASSERT_EQ(ins(10), 1);
    EXPECT_EQ(root(), 2);
    EXPECT_EQ(keys(2), V({10}));
    EXPECT_EQ(kids(2), C({0, 0}));
    EXPECT_EQ(indexlen(), 3 * DPAGE);

    // 10..40 fill the root leaf; 50 splits it: new root 30 over 10,20 and 40,50.
    insall({20, 30, 40});
    EXPECT_EQ(keys(2), V({10, 20, 30, 40}));
    ASSERT_EQ(ins(50), 1);
    EXPECT_EQ(root(), 4);
    EXPECT_EQ(keys(4), V({30}));
    EXPECT_EQ(kids(4), C({2, 3}));
    EXPECT_EQ(keys(2), V({10, 20}));
    EXPECT_EQ(keys(3), V({40, 50}));
    EXPECT_EQ(check(), "");

    // 25 and 26 fill the left leaf; 27 goes through the root into the right
    // neighbour instead of splitting: 30 moves down, 27 up.
    insall({25, 26});
    EXPECT_EQ(keys(2), V({10, 20, 25, 26}));
    ASSERT_EQ(ins(27), 1);
    EXPECT_EQ(keys(4), V({27}));
    EXPECT_EQ(kids(4), C({2, 3}));
    EXPECT_EQ(keys(2), V({10, 20, 25, 26}));
    EXPECT_EQ(keys(3), V({30, 40, 50}));
    EXPECT_EQ(indexlen(), 5 * DPAGE);
    EXPECT_EQ(check(), "");

    // A full leaf whose neighbour is full too splits: two leaves of two and
    // the middle one of the five (40) goes up.
    ASSERT_EQ(ins(45), 1);
    EXPECT_EQ(keys(3), V({30, 40, 45, 50}));
    ASSERT_EQ(ins(28), 1);
    EXPECT_EQ(keys(4), V({27, 40}));
    EXPECT_EQ(kids(4), C({2, 3, 5}));
    EXPECT_EQ(keys(3), V({28, 30}));
    EXPECT_EQ(keys(5), V({45, 50}));
    EXPECT_EQ(check(), "");
    EXPECT_EQ(all(), V({10, 20, 25, 26, 27, 28, 30, 40, 45, 50}));
}

TEST_F(BtreeTest, DuplicatesAndEqualKeys) {
    open(80);
    insall({10, 20, 30});
    const Bytes before = filebytes();
    EXPECT_EQ(ins(20), -1);  // same key, same record number: nothing changes
    EXPECT_EQ(filebytes(), before);
    // The same key with other record numbers goes next to it, by record number.
    ASSERT_EQ(ins(20, 99), 1);
    ASSERT_EQ(ins(20, 3), 1);
    const auto es = btentries("T", 0);
    ASSERT_EQ(es.size(), 5u);
    std::vector<int32_t> recs;
    for (const Bytes& e : es) recs.push_back(get32(e.data()));
    EXPECT_EQ(recs, C({10, 3, 20, 99, 30}));
    EXPECT_EQ(check(), "");
}

TEST_F(BtreeTest, DeleteMergesAndFreesTheRoot) {
    open(80);
    insall({10, 20, 27, 30, 40});
    ASSERT_EQ(root(), 4);
    EXPECT_EQ(keys(2), V({10, 20}));
    EXPECT_EQ(keys(3), V({30, 40}));
    // 10 leaves its leaf with one entry; the right neighbour has only n, so
    // the two merge with the separator, the root empties and is released.
    ASSERT_EQ(del(10), 1);
    EXPECT_EQ(root(), 2);
    EXPECT_EQ(keys(2), V({20, 27, 30, 40}));
    EXPECT_EQ(kids(2), C({0, 0, 0, 0, 0}));
    // Pages 3 (merged away) and then 4 (the old root) are on the free list.
    EXPECT_EQ(btfreehead("T"), 4);
    EXPECT_EQ(page(4).count, -1);
    const Bytes f = filebytes();
    EXPECT_EQ(get32(&f[4 * DPAGE + 2]), 3);
    EXPECT_EQ(get32(&f[3 * DPAGE + 2]), 0);
    EXPECT_EQ(check(), "");
}

TEST_F(BtreeTest, DeleteInInnerPageTakesThePredecessor) {
    open(80);
    insall({10, 20, 27, 30, 40, 25});
    EXPECT_EQ(keys(2), V({10, 20, 25}));
    ASSERT_EQ(del(27), 1);
    EXPECT_EQ(keys(4), V({25}));
    EXPECT_EQ(keys(2), V({10, 20}));
    EXPECT_EQ(keys(3), V({30, 40}));
    EXPECT_EQ(check(), "");
}

TEST_F(BtreeTest, DeleteBorrowsFromTheLeftNeighbour) {
    open(80);
    insall({10, 20, 27, 30, 40, 25});
    ASSERT_EQ(del(40), 1);
    EXPECT_EQ(keys(4), V({25}));
    EXPECT_EQ(kids(4), C({2, 3}));
    EXPECT_EQ(keys(2), V({10, 20}));
    EXPECT_EQ(keys(3), V({27, 30}));
    EXPECT_EQ(check(), "");
}

TEST_F(BtreeTest, DeleteWhatIsNotThereChangesNothing) {
    open(80);
    EXPECT_EQ(del(10), -2);  // empty key
    EXPECT_EQ(root(), 0);
    insall({10, 20, 27, 30, 40});
    const Bytes before = filebytes();
    EXPECT_EQ(del(11), -2);
    EXPECT_EQ(del(20, 21), -2);  // the key is there, with another record number
    EXPECT_EQ(filebytes(), before);
}

TEST_F(BtreeTest, DeletingEveryEntryEmptiesTheKey) {
    open(80);
    for (int v = 1; v <= 60; ++v) ASSERT_EQ(ins(v * 7 % 61), 1);
    EXPECT_EQ(check(), "");
    for (int v = 1; v <= 60; ++v) ASSERT_EQ(del(v * 13 % 61), 1) << v;
    EXPECT_EQ(root(), 0);
    EXPECT_NE(btfreehead("T"), 0);
    EXPECT_EQ(check(), "");  // every page on the free list, none lost
}

// A full page whose new entry sorts above all its entries passes its first
// entry to the left neighbour. With 19-byte entries (maxent 22) the entries
// end exactly at byte 512: no entry past the last may be read.
TEST_F(BtreeTest, RotationIntoLeftNeighbourStaysInsideThePage) {
    open(15);
    ASSERT_EQ(t->entlen, 19);
    ASSERT_EQ(t->maxent, 22);
    ASSERT_EQ(dxpentoff(t, 22), DPAGE);
    for (int v = 1; v <= 23; ++v) ASSERT_EQ(ins(v), 1);  // root 12 over 1..11, 13..23
    const int32_t r = root();
    ASSERT_EQ(keys(r), V({12}));
    for (int v = 24; v <= 34; ++v) ASSERT_EQ(ins(v), 1);  // right leaf full: 13..34
    const int32_t right = kids(r)[1], left = kids(r)[0];
    ASSERT_EQ(page(right).count, 22);
    ASSERT_EQ(ins(35), 1);
    EXPECT_EQ(keys(r), V({13}));
    EXPECT_EQ(page(left).count, 12);
    EXPECT_EQ(keys(left).back(), 12);
    EXPECT_EQ(keys(right).front(), 14);
    EXPECT_EQ(keys(right).back(), 35);
    EXPECT_EQ(check(), "");
}

// ---- Pages, the free list, the held-lock stack ----------------------------

TEST_F(BtreeTest, FreeListIsLastInFirstOut) {
    open(80);
    EXPECT_EQ(indexlen(), DNEWINDEX);
    for (int32_t want = 2; want <= 9; ++want) EXPECT_EQ(dxnewpage(t), want);
    ASSERT_EQ(dxfreepage(t, 5), 1);
    ASSERT_EQ(dxfreepage(t, 9), 1);
    // A released page: FF FF, the old head, zeros.
    const Bytes f = filebytes();
    EXPECT_EQ(get16(&f[9 * DPAGE]), -1);
    EXPECT_EQ(get32(&f[9 * DPAGE + 2]), 5);
    for (int i = 6; i < DPAGE; ++i) ASSERT_EQ(f[static_cast<std::size_t>(9 * DPAGE + i)], 0) << i;
    EXPECT_EQ(get32(&f[5 * DPAGE + 2]), 0);
    EXPECT_EQ(btfreehead("T"), 9);
    EXPECT_EQ(t->curkey, 0);  // the free-list slot was borrowed and given back

    EXPECT_EQ(dxnewpage(t), 9);
    EXPECT_EQ(dxnewpage(t), 5);
    EXPECT_EQ(btfreehead("T"), 0);
    EXPECT_EQ(dxnewpage(t), 10);
    const Bytes g = filebytes();
    for (int i = 0; i < DPAGE; ++i) ASSERT_EQ(g[static_cast<std::size_t>(5 * DPAGE + i)], 0) << i;
}

TEST_F(BtreeTest, FreeListHeadThatIsNoFreePageIsIgnored) {
    open(80);
    insall({10, 20});
    poke32(4 * 127, 2);  // the root page: count 2, not free
    EXPECT_EQ(dxnewpage(t), 3);
    poke32(4 * 127, 500);  // beyond the file
    EXPECT_EQ(dxnewpage(t), 4);
    poke32(4 * 127, -8);
    EXPECT_EQ(dxnewpage(t), 5);
    EXPECT_EQ(keys(2), V({10, 20}));
}

TEST_F(BtreeTest, AppendNeverReusesTheFirstTwoPages) {
    open(80);
    // A truncated index file, shorter than its two first pages.
    dclose(t);
    t = nullptr;
    dir.write("T.I", Bytes(100, 0));
    t = dopen("T", "u");
    ASSERT_NE(t, nullptr);
    dxselect(t, 0);
    EXPECT_EQ(dxnewpage(t), 2);
}

TEST_F(BtreeTest, HeldLockStackKeeps35) {
    open(80);
    for (int i = 0; i < 36; ++i) dxhold(i == 0 ? -1 : i + 1);
    EXPECT_EQ(dxnheld(), DXHOLDMAX);
    dos_resetcounts();
    dxrelease(t);
    // The unlocks position nothing: this system's dlk ignores the position.
    EXPECT_EQ(dos_counts().seeks, 0u);
    EXPECT_EQ(dxnheld(), 0);
}

TEST_F(BtreeTest, OneTransferPerPage) {
    open(80);
    insall({10, 20, 30, 40});
    dos_resetcounts();
    ASSERT_EQ(ins(50), 1);  // split of the root: descend, split, new root
    const DOSCOUNTS c = dos_counts();
    // Reads: the root slot, the root once (looked at, descended into and
    // split from the same image), the free-list slot for each of the two new
    // pages. Writes: the two new pages as zeros, the two halves, the new root
    // and its slot. (Host calls or copies from and to a mapping alike.)
    EXPECT_EQ(c.reads + c.mapreads, 4u);
    EXPECT_EQ(c.writes + c.mapwrites, 6u);
}

// Nothing is allocated per operation: every page image lives on the stack
// or in the handle's buffers, so inserts, updates, deletes, finds and steps
// (with splits, rotations, merges and page allocation among them) make no
// heap allocation at all once the table is open.
TEST_F(BtreeTest, NoHeapAllocationPerOperation) {
    const unsigned long atstart = heapallocs;
    open(20);
    ASSERT_GT(heapallocs, atstart);  // the counter sees the open's allocations
    const unsigned long before = heapallocs;
    uint8_t rec[20];
    auto key = [&](int v) {
        std::memset(rec, ' ', sizeof rec);
        char buf[8];
        std::snprintf(buf, sizeof buf, "%05d", v);
        std::memcpy(rec, buf, 5);
    };
    int inserted = 0;
    for (int i = 0; i < 300; ++i) {
        key(i * 37 % 101);
        if (dinsert(rec, t) > 0) ++inserted;
    }
    key(0);
    int walked = 0;
    for (int32_t r = dfindi(rec, t); r > 0; r = dfindni(rec, t)) ++walked;
    for (int32_t r = dfindli(rec, t); r > 0; r = dfindpi(rec, t)) ++walked;
    int changed = 0;
    for (int32_t r = 1; r <= 300; r += 3) {
        if (dsetpos(r, 0, t) != r || dread(rec, r, t) != r) continue;
        if (dupdate(rec, t) == r) ++changed;  // the same contents: no entry moves
        if (ddelete(t) == r) ++changed;
    }
    key(50);
    if (dfindk(rec, t) > 0) ++walked;
    const unsigned long made = heapallocs - before;
    derror();
    EXPECT_EQ(made, 0u);
    EXPECT_EQ(inserted, 300);
    EXPECT_EQ(walked, 601);
    EXPECT_EQ(changed, 200);
    EXPECT_EQ(check(), "");
}

// ---- Damaged index files ----------------------------------------------------

// What a damage case changes: a page's count or one child (or the root's
// header slot), and which page the error must then name.
enum Where { ROOT, INNER, LEAF, SLOT, VALUE };
constexpr int32_t SELF = INT32_MIN, ROOTPAGE = INT32_MIN + 1;  // stand for those pages
struct Damage {
    const char* what;
    Where where;    // the page changed; SLOT: the header slot
    int child;      // the child changed, or -1 for the count
    int32_t value;  // the new count, child or slot (SELF, ROOTPAGE allowed)
    Where blamed;   // the page the error names; VALUE: the new value itself
};

// A tree of three levels over 1..40: root, inner pages, leaves.
class DamageTest : public BtreeTest {
protected:
    int32_t r = 0, inner = 0, leaf = 0;
    void build() {
        open(80);
        for (int v = 1; v <= 40; ++v) ASSERT_EQ(ins(v), 1);
        ASSERT_EQ(check(), "");
        r = root();
        inner = kids(r)[0];
        leaf = kids(inner)[0];
        ASSERT_NE(kids(inner)[0], 0);  // three levels
        ASSERT_EQ(kids(leaf)[0], 0);
    }
};

TEST_F(DamageTest, EveryBadPageIsAnErrorNeverACrash) {
    const std::vector<Damage> cases = {
        {"root count above maxent", ROOT, -1, 5, ROOT},
        {"leaf count 30000", LEAF, -1, 30000, LEAF},
        {"inner page on the free list (-1)", INNER, -1, -1, INNER},
        {"child is its own parent", INNER, 0, SELF, INNER},
        {"child leads back to the root", INNER, 0, ROOTPAGE, ROOT},
        {"child beyond the file", INNER, 0, 100000, VALUE},
        {"child far beyond any file", INNER, 0, INT32_MAX, VALUE},
        {"child page 1", ROOT, 0, 1, ROOT},
        {"child negative", ROOT, 0, -3, ROOT},
        {"leaf with a child", LEAF, 1, 7, LEAF},
        {"header slot negative", SLOT, 0, -7, VALUE},
        {"header slot page 1", SLOT, 0, 1, VALUE},
        {"header slot beyond the file", SLOT, 0, 99999, VALUE},
    };
    for (const Damage& d : cases) {
        SCOPED_TRACE(d.what);
        build();
        auto pageof = [&](Where w) { return w == ROOT ? r : w == INNER ? inner : leaf; };
        const int32_t value = d.value == SELF ? pageof(d.where) : d.value == ROOTPAGE ? r : d.value;
        if (d.where == SLOT)
            setroot(value);
        else if (d.child < 0)
            setcount(pageof(d.where), value);
        else
            setchild(pageof(d.where), d.child, value);
        const int32_t bad = d.blamed == VALUE ? value : pageof(d.blamed);
        // The smallest possible entry walks the leftmost path at every level.
        const Bytes low = entry(0, Bytes(80, 0));
        EXPECT_EQ(dxinsert(t, low.data()), DX_DAMAGED);
        EXPECT_EQ(dxbadpage, bad);
        EXPECT_EQ(dxnheld(), 0);
        EXPECT_EQ(dxdelete(t, low.data()), DX_DAMAGED);
        EXPECT_EQ(dxbadpage, bad);
        EXPECT_EQ(dxnheld(), 0);
        // Through the per-key steps: 1037 under 29 / 28, the page as value.
        derror();
        EXPECT_EQ(dxaddkey(t, low.data(), 0), 0);
        EXPECT_EQ(derror(), DERR_INDEXDAMAGED);
        EXPECT_EQ(derrop, DOP_IXADD);
        EXPECT_EQ(derrval, bad);
        EXPECT_STREQ(derrname, "T");
        EXPECT_EQ(dxdelkey(t, low.data(), 0), 0);
        EXPECT_EQ(derror(), DERR_INDEXDAMAGED);
        EXPECT_EQ(derrop, DOP_IXREMOVE);
        EXPECT_NE(check(), "");
    }
}

TEST_F(DamageTest, DescentDeeperThanAnyTreeStops) {
    open(80);
    // Pages 2..61: each one entry, both children the next page; no page
    // repeats, but no tree of this file could be 60 levels deep.
    Bytes pg(DPAGE, 0);
    const Bytes e = ent(5);
    for (int32_t p = 2; p <= 61; ++p) {
        std::fill(pg.begin(), pg.end(), 0);
        dxpsetcount(pg.data(), 1);
        dxpsetchild(pg.data(), 0, p < 61 ? p + 1 : 0);
        dxpsetchild(pg.data(), 1, p < 61 ? p + 1 : 0);
        std::memcpy(dxpent(t, pg.data(), 0), e.data(), e.size());
        ASSERT_EQ(dos_pwrite(t->indexfd, pg.data(), DPAGE, p * DPAGE), DPAGE);
    }
    setroot(2);
    EXPECT_EQ(ins(1), DX_DAMAGED);
    EXPECT_EQ(del(1), DX_DAMAGED);
    EXPECT_EQ(dxnheld(), 0);
    EXPECT_NE(check(), "");
}

TEST_F(DamageTest, DuplicateAndMissingEntriesAre1028) {
    build();
    derror();
    EXPECT_EQ(dxaddkey(t, ent(5).data(), 0), 0);
    EXPECT_EQ(derror(), DERR_DISAGREE);
    EXPECT_EQ(derrop, DOP_IXADD);
    EXPECT_EQ(derrval, 0);
    EXPECT_EQ(dxdelkey(t, ent(99).data(), 0), 0);
    EXPECT_EQ(derror(), DERR_DISAGREE);
    EXPECT_EQ(derrop, DOP_IXREMOVE);
    EXPECT_EQ(dxaddkey(t, ent(99).data(), 0), 1);
    EXPECT_EQ(dxdelkey(t, ent(99).data(), 0), 1);
    EXPECT_EQ(derror(), 0);
}

TEST_F(DamageTest, KeysThatCannotBeHeldInPagesAreRefused) {
    build();
    t->maxent = 0;
    EXPECT_EQ(ins(100), DX_DAMAGED);
    EXPECT_EQ(del(1), DX_DAMAGED);
    t->maxent = 3;  // odd: a split could not halve the page
    EXPECT_EQ(ins(100), DX_DAMAGED);
    dxselect(t, 0);
    t->curseg = nullptr;  // after a failed key selection
    EXPECT_EQ(ins(100), DX_DAMAGED);
    dxselect(t, 0);
    EXPECT_EQ(check(), "");
}

// Every read and every write an insertion (with a split) or a deletion (with
// a merge) makes is made to fail in turn: each gives DX_DAMAGED, no crash, no
// lock left held. A failing first read (the root slot) leaves the tree whole.
TEST_F(DamageTest, EveryFailingTransferIsReported) {
    struct Op {
        const char* what;
        std::function<void(BtreeTest&)> setup;
        std::function<int(BtreeTest&)> run;
    };
    const std::vector<Op> ops = {
        {"insert with root split",
         [](BtreeTest& b) {
             b.insall({10, 20, 30, 40});
         },
         [](BtreeTest& b) { return b.ins(50); }},
        {"insert with rotation",
         [](BtreeTest& b) {
             b.insall({10, 20, 30, 40, 50, 25, 26});
         },
         [](BtreeTest& b) { return b.ins(27); }},
        {"insert into an empty key", [](BtreeTest&) {}, [](BtreeTest& b) { return b.ins(1); }},
        {"delete with merge and root release",
         [](BtreeTest& b) {
             b.insall({10, 20, 27, 30, 40});
         },
         [](BtreeTest& b) { return b.del(10); }},
        {"delete with predecessor",
         [](BtreeTest& b) {
             b.insall({10, 20, 27, 30, 40, 25});
         },
         [](BtreeTest& b) { return b.del(27); }},
        {"delete with borrow",
         [](BtreeTest& b) {
             b.insall({10, 20, 27, 30, 40, 25});
         },
         [](BtreeTest& b) { return b.del(40); }},
    };
    for (const Op& op : ops) {
        SCOPED_TRACE(op.what);
        open(80);
        op.setup(*this);
        dos_resetcounts();
        ASSERT_EQ(op.run(*this), 1);
        const DOSCOUNTS c = dos_counts();
        const uint64_t reads = c.reads + c.mapreads, writes = c.writes + c.mapwrites;
        ASSERT_GT(reads, 0u);
        ASSERT_GT(writes, 0u);
        for (DosFault kind : {DosFault::read, DosFault::write, DosFault::shortwrite}) {
            const uint64_t n = kind == DosFault::read ? reads : writes;
            for (uint64_t i = 1; i <= n; ++i) {
                SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + " #" + std::to_string(i));
                open(80);
                op.setup(*this);
                const std::vector<int> before = all();
                dos_setfault(kind, i);
                EXPECT_EQ(op.run(*this), DX_DAMAGED);
                dos_setfault(DosFault::none, 0);
                EXPECT_EQ(dxnheld(), 0);
                if (kind == DosFault::read && i == 1) {
                    EXPECT_EQ(all(), before);
                    EXPECT_EQ(check(), "");
                }
                check();  // whatever it finds, it must not crash
            }
        }
    }
}

TEST_F(BtreeTest, FailedAllocationIsReported) {
    open(80);
    dos_setfault(DosFault::write, 1);  // the appended page
    EXPECT_EQ(ins(10), DX_DAMAGED);
    EXPECT_EQ(dxbadpage, -1);
    dos_setfault(DosFault::none, 0);
    EXPECT_EQ(root(), 0);
    EXPECT_EQ(ins(10), 1);
}

// ---- The checker sees what is wrong ---------------------------------------

TEST_F(BtreeTest, CheckerNamesEachBrokenRule) {
    struct Case {
        const char* what;
        std::function<void(BtreeTest&)> harm;
        const char* needle;
    };
    const std::vector<Case> cases = {
        {"entries out of order",
         [](BtreeTest& b) {
             const Bytes e = b.ent(99);
             ASSERT_EQ(dos_pwrite(b.t->indexfd, e.data(), 84, 2 * DPAGE + dxpentoff(b.t, 0)), 84);
         },
         "not in ascending order"},
        {"entry outside its separators",
         [](BtreeTest& b) {
             const Bytes e = b.ent(3);
             ASSERT_EQ(dos_pwrite(b.t->indexfd, e.data(), 84, 3 * DPAGE + dxpentoff(b.t, 0)), 84);
         },
         "not above the separator"},
        {"underfull page", [](BtreeTest& b) { b.setcount(3, 1); }, "fewer than 2"},
        {"page reached twice", [](BtreeTest& b) { b.setchild(4, 1, 2); }, "reached twice"},
        {"free-list cycle",
         [](BtreeTest& b) {
             ASSERT_EQ(dxfreepage(b.t, 5), 1);
             b.poke32(5 * DPAGE + 2, 5);
         },
         "cycle"},
        {"lost page", [](BtreeTest& b) { ASSERT_EQ(dxnewpage(b.t), 5); }, "in no tree"},
        {"free page in a tree", [](BtreeTest& b) { b.poke32(4 * 127, 3); }, "in the tree of key 0"},
        {"leaves at two depths",
         [](BtreeTest& b) {
             // Right leaf 3 becomes an inner page 35 over leaves 30,31 and 40,41.
             ASSERT_EQ(dxnewpage(b.t), 5);
             ASSERT_EQ(dxnewpage(b.t), 6);
             b.writepage(5, {30, 31}, {0, 0, 0});
             b.writepage(6, {40, 41}, {0, 0, 0});
             b.writepage(3, {35}, {5, 6});
         },
         "leaf at depth"},
        {"slot of a key that does not exist", [](BtreeTest& b) { b.poke32(4 * 9, 2); },
         "not a B-tree key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        open(80);
        insall({10, 20, 27, 30, 40});  // root 4 over leaves 2 and 3
        ASSERT_EQ(check(), "");
        c.harm(*this);
        const std::string r = check();
        EXPECT_NE(r.find(c.needle), std::string::npos) << r;
    }
}

TEST_F(BtreeTest, CheckerSurvivesAnyBytes) {
    open(80);
    insall({10, 20, 27, 30, 40});
    uint32_t x = 12345;
    for (int round = 0; round < 200; ++round) {
        Bytes junk(DPAGE);
        for (uint8_t& b : junk) {
            x = x * 1103515245u + 12345u;
            b = static_cast<uint8_t>(x >> 16);
        }
        const int32_t p = static_cast<int32_t>(x % 5);
        ASSERT_EQ(dos_pwrite(t->indexfd, junk.data(), DPAGE, p * DPAGE), DPAGE);
        check();
        btentries("T", 0);
        const Bytes e = ent(static_cast<int>(x % 50));
        const int a = dxinsert(t, e.data());
        EXPECT_TRUE(a == 1 || a == -1 || a == DX_DAMAGED) << a;
        const int d = dxdelete(t, e.data());
        EXPECT_TRUE(d == 1 || d == -2 || d == DX_DAMAGED) << d;
        ASSERT_EQ(dxnheld(), 0);
    }
}

}  // namespace
