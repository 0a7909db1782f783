// Finding records by key and walking a key's entries: the three
// organisations (sequential scan, hashed with linear and quadratic probing,
// indexed), key selection, stepping through B-trees of several levels and
// across changes, record positioning, and damaged index files that must give
// error 1037 instead of a crash or an endless walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/le.h"
#include "dos/testing/dostest.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "tests/support/engineerr.h"
#include "tests/support/enginetable.h"
#include "tests/support/tempdir.h"

namespace {

void setstr(std::vector<uint8_t>& r, int off, int len, const std::string& s, char pad = ' ') {
    for (int i = 0; i < len; ++i)
        r[static_cast<std::size_t>(off + i)] = static_cast<uint8_t>(i < static_cast<int>(s.size()) ? s[i] : pad);
}
void set32(std::vector<uint8_t>& r, int off, int32_t v) { put32(r.data() + off, static_cast<uint32_t>(v)); }
void set16(std::vector<uint8_t>& r, int off, int v) { put16(r.data() + off, static_cast<uint16_t>(v)); }
int32_t get32at(const std::vector<uint8_t>& r, int off) { return get32(r.data() + off); }

// Indexed table: num (long, key 0), name (8 characters, key 1), grp (word);
// key 2 is grp then num. Free chain in slot 0.
DictDef indexed_def() {
    DictDef d;
    d.org = ORG_INDEX;
    d.tflags = 1;
    int num = d.add_field("num", 2, 4);
    int name = d.add_field("name", 1, 8);
    int grp = d.add_field("grp", 2, 2);
    d.keys = {{num}, {name}, {grp, num}};
    return d;
}
constexpr int NUM = 0, NAME = 4, GRP = 12;

std::vector<uint8_t> irec(const Table& tb, int32_t num, const std::string& name, int grp) {
    auto r = tb.rec();
    set32(r, NUM, num);
    setstr(r, NAME, 8, name);
    set16(r, GRP, grp);
    return r;
}

int32_t insert(Table& tb, const std::vector<uint8_t>& r) {
    auto copy = r;
    int32_t n = dinsert(copy.data(), tb.t);
    EXPECT_GT(n, 0) << "dinsert failed with " << derror();
    return n;
}

using enginetest::Err;
using enginetest::lasterr;

// Record numbers of a full walk of the current key: forward from the lowest
// value (structure lo), or backward from the last entry.
std::vector<int32_t> walk_forward(Table& tb, const std::vector<uint8_t>& lo) {
    std::vector<int32_t> out;
    auto s = lo;
    for (int32_t r = dfindi(s.data(), tb.t); r > 0; r = dfindni(s.data(), tb.t)) out.push_back(r);
    derror();
    return out;
}
std::vector<int32_t> walk_backward(Table& tb) {
    std::vector<int32_t> out;
    auto s = std::vector<uint8_t>(static_cast<std::size_t>(tb.body));
    for (int32_t r = dfindli(s.data(), tb.t); r > 0; r = dfindpi(s.data(), tb.t)) out.push_back(r);
    derror();
    return out;
}

// ---- Hash values ----------------------------------------------------------

TEST(Hash, SelectorsAndTheOneValueWithoutAbsoluteValue) {
    const uint8_t ab[] = {'A', 'B'};
    EXPECT_EQ(dhash(0, ab, 2), 196);
    EXPECT_EQ(dhash(2, ab, 2), 0x862);
    EXPECT_EQ(dhash(1, ab, 2), 0);  // any other selector
    const uint8_t high[] = {0xC1, 0xC2};  // only the low seven bits count
    EXPECT_EQ(dhash(0, high, 2), 196);

    // Sums that reach -2^31 hash to 0 (home slot 1): '@' shifted 25 times,
    // and 1 rotated by 5 bits 19 times (95 = 64 + 31).
    std::vector<uint8_t> k0(26, 0);
    k0[0] = 0x40;
    EXPECT_EQ(dhash(0, k0.data(), 26), 0);
    std::vector<uint8_t> k2(20, 0);
    k2[0] = 1;
    EXPECT_EQ(dhash(2, k2.data(), 20), 0);
    // Other negative sums give their absolute value.
    std::vector<uint8_t> neg(26, 0);
    neg[0] = 0x40;
    neg[25] = 1;  // 0x80000001 -> 0x7FFFFFFF
    EXPECT_EQ(dhash(0, neg.data(), 26), INT32_MAX);
}

// ---- Hashed tables --------------------------------------------------------

// Hashed table of nslots slots on a 4-byte string key; its data file holds
// all slots, never written.
DictDef hashed_def(int nslots, int probe, int tflags = 0) {
    DictDef d;
    d.org = ORG_HASH;
    d.nslots = nslots;
    d.probe = probe;
    d.hashfn = 0;
    d.tflags = tflags;
    int key = d.add_field("key", 1, 4);
    d.add_field("val", 2, 4);
    d.keys = {{key}};
    return d;
}

void prefill(Table& tb, int nslots) {
    tb.close();
    int reclen = tb.body + 1;
    tb.dir.write("T", std::vector<uint8_t>(static_cast<std::size_t>(nslots * reclen), 0));
    tb.open();
}

int homeslot(const std::string& key, int nslots) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(i < static_cast<int>(key.size()) ? key[i] : ' ');
    return dhash(0, b, 4) % nslots + 1;
}

// The n-th (from 0) key of the form "KKxy" with the given home slot.
std::string key_with_home(int home, int nslots, int n) {
    for (int i = 0; i < 26 * 26; ++i) {
        std::string k = {'K', 'K', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
        if (homeslot(k, nslots) == home && n-- == 0) return k;
    }
    return "";
}

std::vector<uint8_t> hrec(const Table& tb, const std::string& key, int32_t val) {
    auto r = tb.rec();
    setstr(r, 0, 4, key);
    set32(r, 4, val);
    return r;
}

TEST(HashedFind, HomeSlotAndLinearCollisionWrapsToSlotOne) {
    Table tb(hashed_def(10, 1));
    prefill(tb, 10);
    // "AB  " hashes (selector 0) to ((0x41*2+0x42)*2+0x20)*2+0x20 = 880: home
    // slot 880 mod 10 + 1 = 1.
    const uint8_t ab[] = {'A', 'B', ' ', ' '};
    EXPECT_EQ(dhash(0, ab, 4), 880);
    EXPECT_EQ(insert(tb, hrec(tb, "AB", 0)), 1);
    auto s = hrec(tb, "AB", 0);
    EXPECT_EQ(dfindk(s.data(), tb.t), 1);
    ASSERT_EQ(dsetpos(1, 0, tb.t), 1);
    ASSERT_GE(ddelete(tb.t), 0);
    EXPECT_EQ(dfindk(s.data(), tb.t), -1);
    derror();

    std::string a = key_with_home(10, 10, 0), b = key_with_home(10, 10, 1);
    ASSERT_FALSE(a.empty());
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(insert(tb, hrec(tb, a, 1)), 10);
    EXPECT_EQ(insert(tb, hrec(tb, b, 2)), 1);  // past the last slot to the first

    s = hrec(tb, b, 0);
    EXPECT_EQ(dfindk(s.data(), tb.t), 1);
    EXPECT_EQ(tb.t->probecnt, 1);  // found after one probe step
    EXPECT_EQ(get32at(s, 4), 2);
    s = hrec(tb, a, 0);
    EXPECT_EQ(dfindk(s.data(), tb.t), 10);
    EXPECT_EQ(tb.t->probecnt, 0);
}

TEST(HashedFind, ProbeLimitEndsASearchThatMeetsNoEmptySlot) {
    Table tb(hashed_def(10, 1));
    prefill(tb, 10);
    ASSERT_EQ(tb.t->probelimit, 6);
    for (int h = 1; h <= 10; ++h) ASSERT_EQ(insert(tb, hrec(tb, key_with_home(h, 10, 0), h)), h);

    // dloc gives up after probelimit steps with 1012 under 14 ...
    auto s = hrec(tb, key_with_home(3, 10, 1), 0);
    clrb(tb.t->recbuf, tb.t->reclen);
    dmove(tb.t, s.data(), 'i');
    EXPECT_EQ(dloc(tb.t, 0, 1), -1);
    EXPECT_EQ(tb.t->probecnt, 6);
    EXPECT_ERR(DERR_PROBELIMIT, DOP_DLOC);
    // ... which dfindk reports as not found.
    EXPECT_EQ(dfindk(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDK);
    EXPECT_EQ(tb.t->currec, -1);
    // An insert of that key finds no slot.
    EXPECT_EQ(dinsert(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_PROBELIMIT, DOP_DINSERT);
}

TEST(HashedFind, QuadraticProbingVisitsHomePlusSquares) {
    Table tb(hashed_def(10, 2));
    prefill(tb, 10);
    std::string k = key_with_home(2, 10, 0);
    auto s = hrec(tb, k, 0);
    ASSERT_EQ(dlfirst(tb.t, s.data(), 0), 2);
    std::vector<int32_t> seq;
    for (int i = 0; i < 4; ++i) seq.push_back(dlnext(tb.t, 0));
    EXPECT_EQ(seq, (std::vector<int32_t>{3, 6, 1, 8}));  // 2 + 1, 4, 9, 16 (mod 10)

    // Records with one home slot take that sequence, and are found on it.
    const std::array<int32_t, 3> slots = {2, 3, 6};
    for (int i = 0; i < 3; ++i) EXPECT_EQ(insert(tb, hrec(tb, key_with_home(2, 10, i), i)), slots[i]);
    s = hrec(tb, key_with_home(2, 10, 2), 0);
    EXPECT_EQ(dfindk(s.data(), tb.t), 6);
    EXPECT_EQ(get32at(s, 4), 2);
}

TEST(HashedFind, SlotBeyondTheEndOfTheFileEndsTheSearch) {
    Table tb(hashed_def(10, 1));  // data file empty: every slot reads as missing
    auto s = hrec(tb, "ZZ", 0);
    EXPECT_EQ(dfindk(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDK);
    int home = homeslot("ZZ", 10);
    EXPECT_EQ(insert(tb, hrec(tb, "ZZ", 5)), home);  // the file grows to the slot
    EXPECT_EQ(dfindk(s.data(), tb.t), home);
}

// ---- Sequential tables ----------------------------------------------------

TEST(SequentialFind, ScanStopsAtANeverWrittenSlotAndAtTheEnd) {
    DictDef d;
    d.org = ORG_SEQ;
    int key = d.add_field("key", 2, 4);
    d.keys = {{key}};
    Table tb(d);
    for (int v : {5, 6, 7}) {
        auto r = tb.rec();
        set32(r, 0, v);
        EXPECT_EQ(insert(tb, r), v - 4);
    }
    auto s = tb.rec();
    set32(s, 0, 7);
    EXPECT_EQ(dfindk(s.data(), tb.t), 3);
    set32(s, 0, 8);
    EXPECT_EQ(dfindk(s.data(), tb.t), -1);  // end of the file
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDK);

    // A never-written record 2 hides record 3 from the scan.
    tb.close();
    auto bytes = tb.dir.read("T");
    std::fill(bytes.begin() + 5, bytes.begin() + 10, 0);
    tb.dir.write("T", bytes);
    tb.open();
    set32(s, 0, 7);
    EXPECT_EQ(dfindk(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDK);
    set32(s, 0, 5);
    EXPECT_EQ(dfindk(s.data(), tb.t), 1);
}

// ---- Key selection --------------------------------------------------------

TEST(KeySelection, Refusals) {
    Table hashed(hashed_def(10, 1));
    EXPECT_EQ(dseti(0, hashed.t), -1);  // no index at all
    EXPECT_ERR(DERR_NOINDEX, DOP_CHECK);

    DictDef d = hashed_def(10, 1);
    d.add_field("other", 2, 4);
    d.keys.push_back({3});
    Table h2(d);
    EXPECT_EQ(dseti(0, h2.t), -1);
    EXPECT_ERR(DERR_KEY0, DOP_DSETI0);
    EXPECT_EQ(dseti(2, h2.t), -1);
    EXPECT_ERR(DERR_BADKEY, DOP_DSETI);
    EXPECT_EQ(dseti(1, h2.t), 8);

    Table ix(indexed_def());
    EXPECT_EQ(dseti(-1, ix.t), -1);
    EXPECT_ERR(DERR_BADKEY, DOP_DSETI);
    EXPECT_EQ(ix.t->curseg, nullptr);
    // A walk is refused until a key is selected again.
    auto s = ix.rec();
    EXPECT_EQ(dfindi(s.data(), ix.t), -1);
    EXPECT_ERR(DERR_BADKEY, DOP_DFINDI);
    EXPECT_EQ(dfindli(s.data(), ix.t), -1);
    EXPECT_ERR(DERR_BADKEY, DOP_DFINDLI);
    EXPECT_EQ(dseti(2, ix.t), 10);
    EXPECT_EQ(dfindi(s.data(), ix.t), -1);  // empty key
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDI);
}

// ---- Indexed tables -------------------------------------------------------

struct IndexedFind : ::testing::Test {
    Table tb{indexed_def()};
    // Records 1..6: num 10..60; names with three "SMITH"; groups.
    void SetUp() override {
        const char* names[] = {"JONES", "SMITH", "BROWN", "SMITH", "ADAMS", "SMITH"};
        const int groups[] = {2, 1, 2, 1, 3, 2};
        for (int i = 0; i < 6; ++i) ASSERT_EQ(insert(tb, irec(tb, 10 * (i + 1), names[i], groups[i])), i + 1);
    }
    std::vector<uint8_t> lo() { return irec(tb, INT32_MIN, "", INT16_MIN); }
};

TEST_F(IndexedFind, AtOrAfterAndFullWalks) {
    dseti(0, tb.t);
    auto s = irec(tb, 35, "", 0);
    EXPECT_EQ(dfindi(s.data(), tb.t), 4);  // 40: the first at or after 35
    EXPECT_EQ(get32at(s, NUM), 40);
    s = irec(tb, 61, "", 0);
    EXPECT_EQ(dfindi(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDI);
    EXPECT_EQ(tb.t->currec, -1);

    EXPECT_EQ(walk_forward(tb, lo()), (std::vector<int32_t>{1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(walk_backward(tb), (std::vector<int32_t>{6, 5, 4, 3, 2, 1}));
    dseti(1, tb.t);  // ADAMS, BROWN, JONES, SMITH x3 by record number
    EXPECT_EQ(walk_forward(tb, lo()), (std::vector<int32_t>{5, 3, 1, 2, 4, 6}));
    EXPECT_EQ(walk_backward(tb), (std::vector<int32_t>{6, 4, 2, 1, 3, 5}));
    dseti(2, tb.t);  // (grp, num)
    EXPECT_EQ(walk_forward(tb, lo()), (std::vector<int32_t>{2, 4, 1, 3, 6, 5}));
}

TEST_F(IndexedFind, EqualKeysComeInRecordNumberOrder) {
    dseti(1, tb.t);
    auto s = irec(tb, 0, "SMITH", 0);
    EXPECT_EQ(dfindi(s.data(), tb.t), 2);
    EXPECT_EQ(dfindni(s.data(), tb.t), 4);
    EXPECT_EQ(dfindni(s.data(), tb.t), 6);
    EXPECT_EQ(get32at(s, NUM), 60);
}

TEST_F(IndexedFind, StepsPastTheEndsFailAndThenNeedACurrentRecord) {
    dseti(0, tb.t);
    auto s = irec(tb, 60, "", 0);
    EXPECT_EQ(dfindi(s.data(), tb.t), 6);
    EXPECT_EQ(dfindni(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDNI);
    EXPECT_EQ(tb.t->currec, -1);
    EXPECT_EQ(dfindni(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NORECNO, DOP_CHECK);
    EXPECT_EQ(dfindpi(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NORECNO, DOP_CHECK);

    s = lo();
    EXPECT_EQ(dfindi(s.data(), tb.t), 1);
    EXPECT_EQ(dfindpi(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDPI);
    // A new find gives a current record again.
    EXPECT_EQ(dfindli(s.data(), tb.t), 6);
    EXPECT_EQ(dfindpi(s.data(), tb.t), 5);
}

TEST_F(IndexedFind, LastOfAnEmptyKeyAndOfAOneEntryKey) {
    Table one(indexed_def());
    auto s = one.rec();
    dseti(1, one.t);
    EXPECT_EQ(dfindli(s.data(), one.t), -1);
    EXPECT_ERR(DERR_NOLAST, DOP_DFINDLI);
    EXPECT_EQ(one.t->currec, -1);
    insert(one, irec(one, 7, "X", 0));
    EXPECT_EQ(dfindli(s.data(), one.t), 1);
    EXPECT_EQ(dfindpi(s.data(), one.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDPI);
}

TEST_F(IndexedFind, WalkGoesOnAfterTheCurrentRecordIsDeleted) {
    dseti(1, tb.t);
    auto s = irec(tb, 0, "JONES", 0);
    ASSERT_EQ(dfindi(s.data(), tb.t), 1);
    ASSERT_EQ(ddelete(tb.t), 1);
    EXPECT_EQ(dfindni(s.data(), tb.t), 2);  // the SMITH after JONES

    ASSERT_EQ(dfindi(s.data(), tb.t), 2);  // JONES is gone: the first SMITH
    ASSERT_EQ(ddelete(tb.t), 2);
    EXPECT_EQ(dfindpi(s.data(), tb.t), 3);  // BROWN, before the deleted entry
}

TEST_F(IndexedFind, EntryInsertedRightAfterTheCurrentIsNext) {
    dseti(0, tb.t);
    auto s = irec(tb, 30, "", 0);
    ASSERT_EQ(dfindi(s.data(), tb.t), 3);
    int32_t r = insert(tb, irec(tb, 31, "NEW", 9));
    EXPECT_EQ(dfindni(s.data(), tb.t), r);
    EXPECT_EQ(dfindni(s.data(), tb.t), 4);
    EXPECT_EQ(dfindpi(s.data(), tb.t), r);
}

TEST_F(IndexedFind, FindByKeyZeroSelectsKeyZero) {
    dseti(2, tb.t);
    auto s = irec(tb, 50, "", 0);
    EXPECT_EQ(dfindk(s.data(), tb.t), 5);
    EXPECT_EQ(tb.t->curkey, 0);
    EXPECT_EQ(dfindni(s.data(), tb.t), 6);  // key 0's entries follow
    s = irec(tb, 55, "", 0);
    EXPECT_EQ(dfindk(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDK);
}

TEST(IndexedFindK, ValuesEqualInTheTreeButNotByteForByteAreNotFound) {
    DictDef d;
    d.org = ORG_INDEX;
    int name = d.add_field("name", 1, 8);
    d.keys = {{name}};
    Table tb(d);
    auto r = tb.rec();
    setstr(r, 0, 8, "AB", '\0');
    insert(tb, r);
    auto s = tb.rec();
    setstr(s, 0, 8, "AB", ' ');
    EXPECT_EQ(dfindk(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDK);
    EXPECT_EQ(dfindi(s.data(), tb.t), 1);  // the B-tree finds it all the same
    setstr(s, 0, 8, "AB", '\0');
    EXPECT_EQ(dfindk(s.data(), tb.t), 1);
}

// ---- Positioning ----------------------------------------------------------

TEST_F(IndexedFind, SetPositionOnARecordAndStepFromIt) {
    EXPECT_EQ(dsetpos(4, 1, tb.t), 4);  // SMITH, record 4
    EXPECT_EQ(tb.t->curkey, 1);
    auto s = tb.rec();
    EXPECT_EQ(dfindni(s.data(), tb.t), 6);
    EXPECT_EQ(dsetpos(0, 1, tb.t), 6);  // 0: the current record
    EXPECT_EQ(dfindpi(s.data(), tb.t), 4);

    EXPECT_EQ(dsetpos(7, 1, tb.t), -1);
    EXPECT_ERR(DERR_NOSLOT, DOP_DSETPOS);
    EXPECT_EQ(dsetpos(-2, 1, tb.t), -1);
    EXPECT_ERR(DERR_NOSLOT, DOP_DSETPOS);
    EXPECT_EQ(dsetpos(1, 3, tb.t), -1);
    EXPECT_ERR(DERR_BADKEY, DOP_DSETPOS);
    EXPECT_EQ(tb.t->currec, 4);  // unchanged by the failures

    ASSERT_EQ(dsetpos(2, 0, tb.t), 2);
    ASSERT_EQ(ddelete(tb.t), 2);
    EXPECT_EQ(dsetpos(2, 0, tb.t), -1);
    EXPECT_EQ(derrval, 2);
    EXPECT_ERR(DERR_INACTIVE, DOP_DSETPOS);
}

TEST_F(IndexedFind, SetPositionFailsWhenTheRecordHasNoEntry) {
    // Take record 3's key 1 entry out behind the engine's back.
    ASSERT_EQ(dsetpos(3, 1, tb.t), 3);
    put32(tb.t->keybuf, 3);
    dgetkey(tb.t, 1, tb.t->keybuf + 4);
    ASSERT_EQ(dxdelkey(tb.t, tb.t->keybuf, 1), 1);
    EXPECT_EQ(dsetpos(3, 1, tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DSETPOS);
    EXPECT_EQ(tb.t->currec, 3);
}

TEST(SetPosition, HashedTableFindsTheRecordAlongTheKeysEntries) {
    DictDef d = hashed_def(10, 1);
    d.keys.push_back({2});  // key 1: val
    Table tb(d);
    prefill(tb, 10);
    int32_t r1 = insert(tb, hrec(tb, "P", 5));
    int32_t r2 = insert(tb, hrec(tb, "Q", 5));
    int32_t r3 = insert(tb, hrec(tb, "R", 6));
    int32_t lo5 = std::min(r1, r2), hi5 = std::max(r1, r2);
    // The second entry with val 5 is reached behind the first one.
    EXPECT_EQ(dsetpos(hi5, 1, tb.t), hi5);
    auto s = tb.rec();
    EXPECT_EQ(dfindni(s.data(), tb.t), r3);
    EXPECT_EQ(dfindpi(s.data(), tb.t), hi5);
    EXPECT_EQ(dfindpi(s.data(), tb.t), lo5);
    // Key 0 of a hashed table: along its probe sequence.
    EXPECT_EQ(dsetpos(r3, 0, tb.t), r3);
    EXPECT_EQ(derror(), 0);  // the refused key selection is not left pending
}

TEST(SetPosition, SequentialTableSetsOnlyTheCurrentRecord) {
    DictDef d;
    d.org = ORG_SEQ;
    int a = d.add_field("a", 2, 4);
    d.keys = {{}, {a}};
    Table tb(d);
    for (int v : {30, 10, 20}) {
        auto r = tb.rec();
        set32(r, 0, v);
        insert(tb, r);
    }
    dseti(1, tb.t);
    auto s = tb.rec();
    set32(s, 0, 10);
    ASSERT_EQ(dfindi(s.data(), tb.t), 2);
    EXPECT_EQ(dsetpos(1, 1, tb.t), 1);
    EXPECT_EQ(tb.t->currec, 1);
    EXPECT_EQ(dfindni(s.data(), tb.t), 3);  // the walk goes on from record 2's entry
}

// ---- Trees of several levels ----------------------------------------------

// An indexed table whose 80-byte key gives pages of four entries.
DictDef long_def() {
    DictDef d;
    d.org = ORG_INDEX;
    int k = d.add_field("k", 1, 80);
    d.add_field("n", 2, 4);
    d.keys = {{k}};
    return d;
}

std::vector<uint8_t> lrec(const Table& tb, int v) {
    auto r = tb.rec();
    char buf[16];
    std::snprintf(buf, sizeof buf, "K%05d", v);
    setstr(r, 0, 80, buf);
    set32(r, 80, v);
    return r;
}

TEST(DeepTree, WalksCrossPagesBothWays) {
    Table tb(long_def());
    ASSERT_EQ(tb.t->maxent, 4);
    std::vector<int32_t> fwd;
    // Values in a scattered order, so that splits and rotations happen all over.
    for (int i = 0; i < 200; ++i) {
        int v = (i * 37) % 200;
        insert(tb, lrec(tb, v));
    }
    for (int v = 0; v < 200; ++v) fwd.push_back((v * 173) % 200 + 1);  // 37 * 173 = 1 mod 200
    auto lo = lrec(tb, 0);
    setstr(lo, 0, 80, "");
    EXPECT_EQ(walk_forward(tb, lo), fwd);
    std::vector<int32_t> back(fwd.rbegin(), fwd.rend());
    EXPECT_EQ(walk_backward(tb), back);

    // Delete every other entry while walking: each step goes on from the
    // deleted entry's place.
    auto s = lo;
    std::vector<int32_t> seen;
    for (int32_t r = dfindi(s.data(), tb.t); r > 0; r = dfindni(s.data(), tb.t)) {
        seen.push_back(r);
        if (seen.size() % 2 == 1) {
            ASSERT_EQ(ddelete(tb.t), r);
        }
    }
    derror();
    EXPECT_EQ(seen, fwd);
    std::vector<int32_t> left;
    for (std::size_t i = 1; i < fwd.size(); i += 2) left.push_back(fwd[i]);
    EXPECT_EQ(walk_forward(tb, lo), left);
}

// ---- Damaged index files --------------------------------------------------

// The tree of the long key after inserting 10, 20, 30, 40, 50: root with 30,
// leaves 10, 20 and 40, 50.
struct Damaged : ::testing::Test {
    Table tb{long_def()};
    int32_t root = 0, left = 0, right = 0;
    std::vector<uint8_t> idx, data;

    void SetUp() override {
        for (int v : {10, 20, 30, 40, 50}) insert(tb, lrec(tb, v));
        tb.close();
        idx = tb.dir.read("T.I");
        root = get32(idx.data());
        left = child(root, 0);
        right = child(root, 1);
        ASSERT_EQ(count(root), 1);
        ASSERT_EQ(count(left), 2);
        ASSERT_EQ(count(right), 2);
    }
    uint8_t* page(int32_t p) { return idx.data() + p * DPAGE; }
    int count(int32_t p) { return get16(page(p)); }
    int32_t child(int32_t p, int i) { return get32(page(p) + 2 + 4 * i); }
    void setchild(int32_t p, int i, int32_t c) { put32(page(p) + 2 + 4 * i, static_cast<uint32_t>(c)); }
    uint8_t* entry(int32_t p, int i) { return page(p) + 6 + 4 * 4 + 84 * i; }
    void save() {
        tb.dir.write("T.I", idx);
        tb.open();
    }
    std::vector<uint8_t> key(int v) { return lrec(tb, v); }
};

TEST_F(Damaged, DescentsReportBadPagesWithError1037) {
    struct Case {
        const char* what;
        void (*spoil)(Damaged&);
        int32_t badpage;  // -1: the root
    };
    const Case cases[] = {
        {"child is the root itself", [](Damaged& d) { d.setchild(d.root, 1, d.root); }, -1},
        {"child is page 1", [](Damaged& d) { d.setchild(d.root, 1, 1); }, -1},
        {"child is negative", [](Damaged& d) { d.setchild(d.root, 1, -7); }, -1},
        {"child beyond the file", [](Damaged& d) { d.setchild(d.root, 1, 1000); }, 1000},
        {"child missing in an inner page", [](Damaged& d) { d.setchild(d.root, 1, 0); }, -1},
        {"count above maxent", [](Damaged& d) { put16(d.page(d.root), 5); }, -1},
        {"count negative (a free page)", [](Damaged& d) { put16(d.page(d.root), 0xFFFF); }, -1},
        {"root slot names page 1", [](Damaged& d) { put32(d.idx.data(), 1); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto saved = idx;
        c.spoil(*this);
        save();
        auto s = key(45);
        EXPECT_EQ(dfindi(s.data(), tb.t), -1);
        EXPECT_EQ(derrval, c.badpage == -1 ? root : c.badpage);
        EXPECT_EQ(std::string(derrname, strnlen(derrname, 40)), tb.base.substr(0, 40));
        EXPECT_ERR(DERR_INDEXDAMAGED, DOP_DFINDI);
        EXPECT_EQ(tb.t->currec, -1);
        s = key(45);
        EXPECT_EQ(dfindk(s.data(), tb.t), -1);
        EXPECT_ERR(DERR_INDEXDAMAGED, DOP_DFINDK);
        tb.close();
        idx = saved;
    }
}

TEST_F(Damaged, LastEntryThroughACycleOfPages) {
    setchild(right, 0, root);  // the right leaf turns into an inner page
    for (int i = 1; i <= 2; ++i) setchild(right, i, root);
    save();
    auto s = key(0);
    EXPECT_EQ(dfindli(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_INDEXDAMAGED, DOP_DFINDLI);
}

TEST_F(Damaged, EntryNamingNoRecord) {
    put32(entry(left, 1), 0);  // 20's record number
    save();
    auto s = key(15);
    EXPECT_EQ(dfindi(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_INDEXDAMAGED, DOP_DFINDI);
}

// An entry whose record number was changed by one byte, or whose key bytes
// are no longer its record's (in an order the tree still keeps), names the
// wrong record. Every find that reaches it reports the damaged index (1037
// under its own operation, the table's name, the entry's page) instead of
// handing over the record it names: before, the forward walk met record 4
// twice and record 2 never, and ended as if the table ended there.
TEST_F(Damaged, EntryNamingTheWrongRecord) {
    const int reclen = long_def().record_length();
    struct Case {
        const char* what;
        void (*spoil)(Damaged&, int reclen);
        int value;  // the key value of the spoilt entry, as dfindk looks for it
    };
    const Case cases[] = {
        {"record number of another record", [](Damaged& d, int) { d.entry(d.left, 1)[0] = 4; }, 20},
        {"record number beyond the data file", [](Damaged& d, int) { d.entry(d.left, 1)[1] = 1; }, 20},
        {"record deleted", [](Damaged& d, int n) { d.data[static_cast<std::size_t>(n)] = 'd'; }, 20},
        {"key bytes of a value between its neighbours",
         [](Damaged& d, int) { std::memcpy(d.entry(d.left, 1) + 4, "K00025", 6); }, 25},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto saved = idx;
        data = tb.dir.read("T");
        const auto saveddata = data;
        c.spoil(*this, reclen);  // the entry is record 2's: the left leaf's second
        tb.dir.write("T", data);
        save();
        auto expect_damage = [&](int op) {
            EXPECT_EQ(derrval, left);
            EXPECT_EQ(std::string(derrname, strnlen(derrname, 40)), tb.base.substr(0, 40));
            EXPECT_ERR(DERR_INDEXDAMAGED, op);
            EXPECT_EQ(tb.t->currec, -1);
        };
        auto s = key(0);
        ASSERT_EQ(dfindi(s.data(), tb.t), 1);
        EXPECT_EQ(dfindni(s.data(), tb.t), -1);
        expect_damage(9);
        ASSERT_EQ(dfindli(s.data(), tb.t), 5);
        ASSERT_EQ(dfindpi(s.data(), tb.t), 4);
        ASSERT_EQ(dfindpi(s.data(), tb.t), 3);
        EXPECT_EQ(dfindpi(s.data(), tb.t), -1);
        expect_damage(34);
        s = key(15);
        EXPECT_EQ(dfindi(s.data(), tb.t), -1);
        expect_damage(6);
        s = key(c.value);
        EXPECT_EQ(dfindk(s.data(), tb.t), -1);
        expect_damage(7);
        tb.close();
        idx = saved;
        tb.dir.write("T", saveddata);
    }
}

// Positioning on a record whose entry carries other key bytes: the entry
// found is record 2's own, but not for record 2's key.
TEST_F(Damaged, PositionOnARecordWhoseEntryCarriesAnotherKey) {
    std::memcpy(entry(left, 1) + 4, "K00025", 6);
    save();
    EXPECT_EQ(dsetpos(2, 0, tb.t), -1);
    EXPECT_EQ(derrval, left);
    EXPECT_ERR(DERR_INDEXDAMAGED, DOP_DSETPOS);
    EXPECT_EQ(dsetpos(1, 0, tb.t), 1);  // the other records are positioned on as ever
    EXPECT_EQ(dsetpos(4, 0, tb.t), 4);
}

// The index file is changed under an open handle (the engine keeps no copy
// of it beyond the position's page).
TEST_F(Damaged, StepThatGoesBackwardsInKeyOrder) {
    save();
    auto s = key(10);
    ASSERT_EQ(dfindi(s.data(), tb.t), 1);
    std::memcpy(entry(left, 1) + 4, "K00005", 6);  // the leaf: 10, then 05
    tb.dir.write("T.I", idx);
    EXPECT_EQ(dfindni(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_INDEXDAMAGED, DOP_DFINDNI);
}

// A page whose entries are out of order, hold one entry twice, or lie
// beyond a separator above them, as found on disk before the open: a walk in
// either direction meets a step that does not move on in key order (or a
// descent into a page out of order with its parent) and ends with 1037
// under the find that met it, never with "no further entry" (1009) as if
// the table ended there.
TEST_F(Damaged, WalksOverAPageOutOfOrderReportDamage) {
    struct Case {
        const char* what;
        void (*spoil)(Damaged&);
    };
    const Case cases[] = {
        {"leaf entries swapped",
         [](Damaged& d) {
             std::vector<uint8_t> e0(d.entry(d.left, 0), d.entry(d.left, 0) + 84);
             std::memcpy(d.entry(d.left, 0), d.entry(d.left, 1), 84);
             std::memcpy(d.entry(d.left, 1), e0.data(), 84);
         }},
        {"one entry twice", [](Damaged& d) { std::memcpy(d.entry(d.right, 1), d.entry(d.right, 0), 84); }},
        {"a leaf entry above its separator", [](Damaged& d) { std::memcpy(d.entry(d.left, 1) + 4, "K00035", 6); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto saved = idx;
        c.spoil(*this);
        save();
        auto s = key(0);
        int32_t r = dfindi(s.data(), tb.t);
        for (int steps = 0; r > 0 && steps < 10; ++steps) r = dfindni(s.data(), tb.t);
        EXPECT_EQ(r, -1);
        Err e = lasterr();
        EXPECT_EQ(e.no, DERR_INDEXDAMAGED);
        EXPECT_TRUE(e.op == DOP_DFINDI || e.op == DOP_DFINDNI) << e.op;  // dfindi, dfindni
        r = dfindli(s.data(), tb.t);
        for (int steps = 0; r > 0 && steps < 10; ++steps) r = dfindpi(s.data(), tb.t);
        EXPECT_EQ(r, -1);
        e = lasterr();
        EXPECT_EQ(e.no, DERR_INDEXDAMAGED);
        EXPECT_TRUE(e.op == DOP_DFINDLI || e.op == DOP_DFINDPI) << e.op;  // dfindli, dfindpi
        tb.close();
        idx = saved;
    }
}

TEST_F(Damaged, StepFromTheRootThroughACycle) {
    save();
    auto s = key(20);
    ASSERT_EQ(dfindi(s.data(), tb.t), 2);  // the last entry of the left leaf
    setchild(root, 0, root);
    tb.dir.write("T.I", idx);
    EXPECT_EQ(dfindni(s.data(), tb.t), -1);  // leaves the leaf: down from the root
    EXPECT_EQ(derrval, root);
    EXPECT_ERR(DERR_INDEXDAMAGED, DOP_DFINDNI);
    EXPECT_EQ(dsetpos(2, 0, tb.t), -1);
    EXPECT_ERR(DERR_INDEXDAMAGED, DOP_DSETPOS);
}

TEST_F(Damaged, PageThatCannotBeReadWhileStepping) {
    save();
    auto s = key(10);
    ASSERT_EQ(dfindi(s.data(), tb.t), 1);
    dos_setfault(DosFault::read, 1);
    EXPECT_EQ(dfindni(s.data(), tb.t), -1);
    dos_setfault(DosFault::read, 0);
    EXPECT_EQ(derrval, left);
    EXPECT_ERR(DERR_INDEXDAMAGED, DOP_DFINDNI);
    EXPECT_EQ(dfindi(s.data(), tb.t), 1);  // nothing is left broken
    EXPECT_EQ(dfindni(s.data(), tb.t), 2);
}

}  // namespace
