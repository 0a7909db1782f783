// Inserting, updating and deleting records: record numbers from the free
// chain, hashed slots and the clean-up of deleted slots under linear probing,
// the key-0 rule of dupdate, the errors of each operation, and failures in
// the middle of a change (an index that refuses an entry, an I/O that fails)
// that must leave table and index as they were. Emptying a whole table
// through its handles, and its refusal of files reached through links.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "dos/le.h"
#include "dos/testing/dostest.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "tests/support/engineerr.h"
#include "tests/support/enginetable.h"
#include "tests/support/tablecheck.h"
#include "tests/support/tempdir.h"

namespace {

void setstr(std::vector<uint8_t>& r, int off, int len, const std::string& s) {
    for (int i = 0; i < len; ++i)
        r[static_cast<std::size_t>(off + i)] = static_cast<uint8_t>(i < static_cast<int>(s.size()) ? s[i] : ' ');
}
void set32(std::vector<uint8_t>& r, int off, int32_t v) { put32(r.data() + off, static_cast<uint32_t>(v)); }
void set16(std::vector<uint8_t>& r, int off, int v) { put16(r.data() + off, static_cast<uint16_t>(v)); }

using enginetest::Err;
using enginetest::lasterr;

int32_t insert(Table& tb, std::vector<uint8_t> r) {
    int32_t n = dinsert(r.data(), tb.t);
    EXPECT_GT(n, 0) << "dinsert failed with " << derror();
    return n;
}

// Makes record r current (dsetpos on key 0 of any table, through dread).
void current(Table& tb, int32_t r) {
    auto s = tb.rec();
    ASSERT_EQ(dread(s.data(), r, tb.t), r) << derror();
}

std::string problems(Table& tb) { return check_report(tb.base); }

// ---- Indexed table of three keys ------------------------------------------

// num (long, key 0), name (key 1), grp (word); key 2 is grp then num.
DictDef three_keys(int tflags = 1, int namelen = 8) {
    DictDef d;
    d.org = ORG_INDEX;
    d.tflags = tflags;
    int num = d.add_field("num", 2, 4);
    int name = d.add_field("name", 1, namelen);
    int grp = d.add_field("grp", 2, 2);
    d.keys = {{num}, {name}, {grp, num}};
    return d;
}

struct Rec {
    int32_t num;
    std::string name;
    int grp;
};

std::vector<uint8_t> image(const Table& tb, const Rec& r) {
    auto s = tb.rec();
    int namelen = tb.body - 6;
    set32(s, 0, r.num);
    setstr(s, 4, namelen, r.name);
    set16(s, 4 + namelen, r.grp);
    return s;
}

// Record numbers of key k's entries in order.
std::vector<int32_t> walk(Table& tb, int k) {
    std::vector<int32_t> out;
    EXPECT_GT(dseti(k, tb.t), 0);
    auto s = tb.rec();
    for (int i = 0; i < tb.body; ++i) s[static_cast<std::size_t>(i)] = 0x80;  // below every value
    for (int32_t r = dfindi(s.data(), tb.t); r > 0; r = dfindni(s.data(), tb.t)) out.push_back(r);
    derror();
    return out;
}

// Everything a change may touch: the active records and each key's order.
struct State {
    std::map<int32_t, std::vector<uint8_t>> recs;
    std::vector<std::vector<int32_t>> walks;
    bool operator==(const State&) const = default;
};

void PrintTo(const State& st, std::ostream* os) {
    *os << "records";
    for (const auto& [r, img] : st.recs) {
        *os << " " << r << ":";
        for (uint8_t b : img) *os << (b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '.');
    }
    for (std::size_t k = 0; k < st.walks.size(); ++k) {
        *os << "; key walk " << k << ":";
        for (int32_t r : st.walks[k]) *os << " " << r;
    }
}

State state(Table& tb) {
    State st;
    int32_t n = dnrec(tb.t);
    for (int32_t r = 1; r <= n; ++r) {
        auto s = tb.rec();
        if (dread(s.data(), r, tb.t) == r) st.recs[r] = s;
        derror();
    }
    for (int k = 0; k <= tb.t->maxkey; ++k)
        if (dbtreekey(tb.t, k)) st.walks.push_back(walk(tb, k));
    return st;
}

TEST(Insert, FirstRecordWithAndWithoutAChainHead) {
    for (int tflags : {0, 1}) {
        SCOPED_TRACE(tflags);
        Table tb(three_keys(tflags));
        EXPECT_EQ(insert(tb, image(tb, {1, "A", 0})), 1);
        EXPECT_EQ(tb.t->curvalid, 1);
        EXPECT_EQ(tb.t->currec, 1);
        auto bytes = tb.data();
        int reclen = tb.body + 1;
        ASSERT_EQ(bytes.size(), static_cast<std::size_t>(reclen * (1 + tflags)));
        if (tflags) {
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + reclen), std::vector<uint8_t>(reclen, 0));
        }
        EXPECT_EQ(bytes[static_cast<std::size_t>(reclen * tflags)], 'a');
        EXPECT_EQ(problems(tb), "");
    }
}

TEST(Insert, FreeChainIsLastInFirstOut) {
    for (int org : {ORG_SEQ, ORG_INDEX}) {
        SCOPED_TRACE(org);
        DictDef d = three_keys(1);
        d.org = org;
        Table tb(d);
        for (int i = 1; i <= 6; ++i) ASSERT_EQ(insert(tb, image(tb, {i, "N", i % 2})), i);
        current(tb, 3);
        ASSERT_EQ(ddelete(tb.t), 3);
        current(tb, 5);
        ASSERT_EQ(ddelete(tb.t), 5);
        // Slot 0 names 5, record 5 names 3, record 3 ends the chain.
        auto bytes = tb.data();
        const int reclen = tb.body + 1;
        auto slot = [&](int i) { return bytes.data() + i * reclen; };
        EXPECT_EQ(slot(0)[0], 'a');
        EXPECT_EQ(get32(slot(0) + 1), 5);
        EXPECT_EQ(slot(5)[0], 'd');
        EXPECT_EQ(get32(slot(5) + 1), 3);
        EXPECT_EQ(get32(slot(3) + 1), 0);

        EXPECT_EQ(insert(tb, image(tb, {50, "X", 0})), 5);
        EXPECT_EQ(insert(tb, image(tb, {30, "Y", 0})), 3);
        EXPECT_EQ(insert(tb, image(tb, {70, "Z", 0})), 7);
        EXPECT_EQ(problems(tb), "");
    }
}

TEST(Insert, ChainHeadThatCannotBeRightIsDiscarded) {
    struct Case {
        const char* what;
        int32_t head;
    };
    for (Case c : {Case{"names an active record", 2}, Case{"beyond the record count", 9}}) {
        SCOPED_TRACE(c.what);
        Table tb(three_keys(1));
        for (int i = 1; i <= 3; ++i) insert(tb, image(tb, {i, "N", 0}));
        tb.close();
        auto bytes = tb.data();
        bytes[0] = 'a';
        put32(bytes.data() + 1, static_cast<uint32_t>(c.head));
        tb.dir.write("T", bytes);
        tb.open();
        EXPECT_EQ(insert(tb, image(tb, {4, "N", 0})), 4);
        bytes = tb.data();
        EXPECT_EQ(bytes[0], 0);  // slot 0 cleared: an empty chain
        EXPECT_EQ(get32(bytes.data() + 1), 0);
        EXPECT_EQ(problems(tb), "");
    }
}

TEST(Insert, EqualValuesInEveryKeyAreAllKept) {
    Table tb(three_keys(0));
    EXPECT_EQ(insert(tb, image(tb, {5, "SAME", 1})), 1);
    EXPECT_EQ(insert(tb, image(tb, {5, "SAME", 1})), 2);
    for (int k = 0; k <= 2; ++k) EXPECT_EQ(walk(tb, k), (std::vector<int32_t>{1, 2})) << k;
    EXPECT_EQ(problems(tb), "");
}

TEST(Insert, KeyThatRefusesTheEntryTakesTheOthersOut) {
    Table tb(three_keys(0));
    insert(tb, image(tb, {1, "A", 0}));
    // A stale key 2 entry for record 2, the number the next insert gets.
    tb.t->currec = 2;
    auto img = image(tb, {9, "B", 3});
    std::copy(img.begin(), img.end(), tb.t->recbuf + 1);
    put32(tb.t->keybuf, 2);
    dgetkey(tb.t, 2, tb.t->keybuf + 4);
    ASSERT_EQ(dxaddkey(tb.t, tb.t->keybuf, 2), 1);
    auto before = tb.data();

    EXPECT_EQ(dinsert(img.data(), tb.t), -1);
    Err e = lasterr();
    EXPECT_EQ(e.no, DERR_DISAGREE);
    EXPECT_EQ(e.op, DOP_IXADD);
    EXPECT_EQ(e.val, 2);
    EXPECT_EQ(tb.data(), before);  // the record is not written
    EXPECT_EQ(walk(tb, 0), (std::vector<int32_t>{1}));
    EXPECT_EQ(walk(tb, 1), (std::vector<int32_t>{1}));
    EXPECT_EQ(btentries(tb.base, 2).size(), 2u);  // the stale entry stays
}

// ---- Update ---------------------------------------------------------------

struct Update : ::testing::Test {
    Table tb{three_keys(1)};
    void SetUp() override {
        insert(tb, image(tb, {10, "ALPHA", 1}));
        insert(tb, image(tb, {20, "BETA", 2}));
        insert(tb, image(tb, {30, "GAMMA", 3}));
    }
};

TEST_F(Update, NonKeyChangeTouchesNoIndexPage) {
    DictDef d = three_keys(1);
    d.add_field("note", 1, 6);
    Table t2(d);
    auto img = t2.rec();
    set32(img, 0, 7);
    setstr(img, 4, 8, "X");
    setstr(img, 14, 6, "OLD");
    insert(t2, img);
    auto idx = t2.dir.read("T.I");
    setstr(img, 14, 6, "NEW");
    EXPECT_EQ(dupdate(img.data(), t2.t), 1);
    EXPECT_EQ(t2.dir.read("T.I"), idx);
    auto s = t2.rec();
    ASSERT_EQ(dread(s.data(), 1, t2.t), 1);
    EXPECT_EQ(s, img);
}

TEST_F(Update, KeyTwoChangeMovesItsEntry) {
    current(tb, 1);
    EXPECT_EQ(dupdate(image(tb, {10, "ALPHA", 9}).data(), tb.t), 1);
    EXPECT_EQ(tb.t->currec, 1);
    EXPECT_EQ(walk(tb, 2), (std::vector<int32_t>{2, 3, 1}));
    EXPECT_EQ(walk(tb, 1), (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(problems(tb), "");
}

TEST_F(Update, KeyZeroChangeIsRefused) {
    State before = state(tb);
    auto bytes = tb.data();
    current(tb, 2);
    EXPECT_EQ(dupdate(image(tb, {21, "ZETA", 2}).data(), tb.t), -1);
    EXPECT_ERR(DERR_KEY0CHANGE, DOP_DUPDATE);
    EXPECT_EQ(tb.data(), bytes);
    EXPECT_EQ(state(tb), before);
}

TEST_F(Update, NeedsAnActiveCurrentRecord) {
    auto s = image(tb, {10, "X", 0});
    tb.close();
    tb.open();  // after an open there is no valid current record
    EXPECT_EQ(dupdate(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOCURRENT, DOP_DUPDATE);
    current(tb, 1);
    ASSERT_EQ(ddelete(tb.t), 1);
    EXPECT_EQ(dupdate(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOCURRENT, DOP_DUPDATE);
    EXPECT_EQ(ddelete(tb.t), -1);
    EXPECT_ERR(DERR_NOCURRENT, DOP_DDELETE);
    // The record deleted behind the handle's back.
    current(tb, 2);
    tb.t->recbuf[0] = 'd';
    dwrslot(tb.t, 2);
    EXPECT_EQ(dupdate(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_INACTIVE, DOP_DUPDATE);
    EXPECT_EQ(ddelete(tb.t), -1);
    EXPECT_ERR(DERR_INACTIVE, DOP_DDELETE);
}

// The old entries are put back, the failing key's too: an entry that was
// missing when the change began comes back, and index and records agree.
TEST_F(Update, FailureAtALaterKeyPutsTheEarlierKeysBack) {
    State before = state(tb);
    // Record 2's key 2 entry is missing, so replacing it fails after key 1
    // was already changed.
    current(tb, 2);
    put32(tb.t->keybuf, 2);
    dgetkey(tb.t, 2, tb.t->keybuf + 4);
    ASSERT_EQ(dxdelkey(tb.t, tb.t->keybuf, 2), 1);
    auto bytes = tb.data();
    current(tb, 2);
    EXPECT_EQ(dupdate(image(tb, {20, "ZETA", 7}).data(), tb.t), -1);
    Err e = lasterr();
    EXPECT_EQ(e.no, DERR_DISAGREE);
    EXPECT_EQ(e.op, DOP_IXREMOVE);
    EXPECT_EQ(e.val, 2);
    EXPECT_EQ(tb.data(), bytes);
    EXPECT_EQ(state(tb), before);  // key 1 still has BETA
    EXPECT_EQ(problems(tb), "");
}

// ---- Delete ---------------------------------------------------------------

TEST_F(Update, DeleteWhoseEntryIsMissingPutsTheOthersBack) {
    State before = state(tb);
    current(tb, 3);
    put32(tb.t->keybuf, 3);
    dgetkey(tb.t, 1, tb.t->keybuf + 4);
    ASSERT_EQ(dxdelkey(tb.t, tb.t->keybuf, 1), 1);
    auto bytes = tb.data();
    current(tb, 3);
    EXPECT_EQ(ddelete(tb.t), -1);
    Err e = lasterr();
    EXPECT_EQ(e.no, DERR_DISAGREE);
    EXPECT_EQ(e.op, DOP_IXREMOVE);
    EXPECT_EQ(e.val, 1);
    EXPECT_EQ(tb.data(), bytes);
    EXPECT_EQ(state(tb), before);  // the missing entry is back as well
    EXPECT_EQ(problems(tb), "");
    EXPECT_EQ(tb.t->curvalid, 1);
}

TEST_F(Update, DeleteKeepsTheCurrentRecordNumber) {
    current(tb, 2);
    EXPECT_EQ(ddelete(tb.t), 2);
    EXPECT_EQ(tb.t->currec, 2);
    EXPECT_EQ(tb.t->curvalid, 0);
    for (int k = 0; k <= 2; ++k) EXPECT_EQ(walk(tb, k).size(), 2u);
    EXPECT_EQ(problems(tb), "");
}

// ---- Hashed tables --------------------------------------------------------

DictDef hashed(int probe, int tflags = 0) {
    DictDef d;
    d.org = ORG_HASH;
    d.nslots = 10;
    d.probe = probe;
    d.tflags = tflags;
    int key = d.add_field("key", 1, 4);
    d.add_field("val", 2, 4);
    d.keys = {{key}};
    return d;
}

int homeslot(const std::string& key) {
    uint8_t b[4];
    for (int i = 0; i < 4; ++i) b[i] = static_cast<uint8_t>(i < static_cast<int>(key.size()) ? key[i] : ' ');
    return dhash(0, b, 4) % 10 + 1;
}

std::string key_with_home(int home, int n) {
    for (int i = 0; i < 26 * 26; ++i) {
        std::string k = {'K', 'K', static_cast<char>('A' + i / 26), static_cast<char>('A' + i % 26)};
        if (homeslot(k) == home && n-- == 0) return k;
    }
    return "";
}

struct Hashed {
    Table tb;
    int reclen;
    explicit Hashed(int probe, int tflags = 0) : tb(hashed(probe, tflags)), reclen(tb.body + 1) {
        tb.close();  // all slots present and never written (slot 0 too with tflags)
        tb.dir.write("T", std::vector<uint8_t>(static_cast<std::size_t>((10 + tflags) * reclen), 0));
        tb.open();
    }
    int32_t put(const std::string& key, int32_t val = 0) {
        auto s = tb.rec();
        setstr(s, 0, 4, key);
        set32(s, 4, val);
        return insert(tb, s);
    }
    // Status bytes of slots 1..10.
    std::string statuses() {
        auto bytes = tb.data();
        std::string out;
        int first = tb.t->tflags & 1 ? 1 : 0;
        for (int i = 0; i < 10; ++i) {
            uint8_t st = bytes[static_cast<std::size_t>((first + i) * reclen)];
            out += st == 0 ? '.' : static_cast<char>(st);
        }
        return out;
    }
    int32_t del(int32_t slot) {
        current(tb, slot);
        return ddelete(tb.t);
    }
    int32_t find(const std::string& key) {
        auto s = tb.rec();
        setstr(s, 0, 4, key);
        int32_t r = dfindk(s.data(), tb.t);
        derror();
        return r;
    }
};

TEST(HashedDelete, RunBeforeANeverWrittenSlotIsEmptied) {
    Hashed h(1);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(h.put(key_with_home(4, i), i), 4 + i);
    EXPECT_EQ(h.statuses(), "...aaa....");
    EXPECT_EQ(h.del(5), 6);  // slot 6 is in use: 5 stays deleted
    EXPECT_EQ(h.statuses(), "...ada....");
    EXPECT_EQ(h.find(key_with_home(4, 2)), 6);  // still found past the deleted slot
    EXPECT_EQ(h.del(6), 4);  // slot 7 never written: 6 and 5 are emptied
    EXPECT_EQ(h.statuses(), "...a......");
    EXPECT_EQ(h.find(key_with_home(4, 0)), 4);
}

TEST(HashedDelete, CleanUpWalkWrapsFromSlotOneToTheLast) {
    Hashed h(1);
    ASSERT_EQ(h.put(key_with_home(9, 0)), 9);
    ASSERT_EQ(h.put(key_with_home(9, 1)), 10);
    ASSERT_EQ(h.put(key_with_home(9, 2)), 1);
    EXPECT_EQ(h.del(10), 1);  // the slot after 10 is 1, in use
    EXPECT_EQ(h.statuses(), "a.......ad");
    EXPECT_EQ(h.del(1), 9);  // slot 2 never written: 1, then 10, emptied
    EXPECT_EQ(h.statuses(), "........a.");
}

TEST(HashedDelete, QuadraticProbingLeavesDeletedSlots) {
    Hashed h(2);
    ASSERT_EQ(h.put(key_with_home(2, 0)), 2);
    ASSERT_EQ(h.put(key_with_home(2, 1)), 3);
    EXPECT_EQ(h.del(3), 3);
    EXPECT_EQ(h.statuses(), ".ad.......");
}

TEST(HashedInsert, DeletedSlotsAreReusedOnlyWithTableFlagBitZero) {
    for (int tflags : {0, 1}) {
        SCOPED_TRACE(tflags);
        Hashed h(2, tflags);
        std::string a = key_with_home(2, 0), b = key_with_home(2, 1), c = key_with_home(2, 2);
        ASSERT_EQ(h.put(a), 2);
        ASSERT_EQ(h.put(b), 3);
        ASSERT_EQ(h.put(c), 6);
        ASSERT_EQ(h.del(2), 2);
        // A second record with c's key: the deleted slot 2 with bit 0 set,
        // even though c itself lies further along; else behind c (2+9 = 1).
        EXPECT_EQ(h.put(c, 1), tflags ? 2 : 1);
        // A new key: slot 2 again with bit 0 (now taken: the next never-written
        // one), else the first never-written slot of the sequence.
        EXPECT_EQ(h.put(key_with_home(2, 3)), tflags ? 1 : 8);
    }
}

// ---- Failures in the middle of a change -----------------------------------

// Runs change on a copy of a table's files for every n from 1 to the number
// of calls of that kind the change makes, with the n-th call failing
// (prepare runs before, without faults).
//
// A change that fails must leave the data file byte for byte as it was and
// the keys as they were (the index may have pages moved onto the free list);
// one that succeeds, the records and keys of the change without fault, with
// the same data file unless cleanup is set (a hashed delete whose clean-up
// walk was cut short), and the index must be sound either way.
//
// One failing call never leaves a tree unsound: a B-tree change that writes
// several pages (split, merge) puts back what it wrote when a later transfer
// fails, so the index must pass the checker after every fault.
template <typename Prepare, typename Change>
void each_fault(Table& tb, DosFault kind, Prepare prepare, Change change, bool cleanup = false) {
    tb.close();
    const auto data0 = tb.dir.read("T"), idx0 = tb.dir.read("T.I");
    auto restore = [&] {
        tb.close();
        tb.dir.write("T", data0);
        tb.dir.write("T.I", idx0);
        tb.open();
        prepare(tb);
    };
    restore();
    const State before = state(tb);
    prepare(tb);
    dos_resetcounts();
    ASSERT_GT(change(tb), 0) << derror();
    DOSCOUNTS c = dos_counts();
    const uint64_t calls = kind == DosFault::read ? c.reads + c.mapreads : c.writes + c.mapwrites;
    const State after = state(tb);
    const auto data1 = tb.dir.read("T");
    ASSERT_NE(before, after);
    ASSERT_GT(calls, 0u);

    int failed = 0;
    for (uint64_t n = 1; n <= calls; ++n) {
        SCOPED_TRACE(testing::Message() << "fault at call " << n << " of " << calls);
        restore();
        dos_setfault(kind, n);
        int32_t r = change(tb);
        dos_setfault(kind, 0);
        int err = derror();
        const std::string report = problems(tb);
        const bool sound = report.empty();
        EXPECT_EQ(report, "");
        const State now = state(tb);
        if (r < 0) {
            ++failed;
            EXPECT_NE(err, 0);
            EXPECT_EQ(tb.dir.read("T"), data0);
            EXPECT_EQ(now.recs, before.recs);
            if (sound) {
                EXPECT_EQ(now, before);
            }
        } else {
            if (!cleanup) {
                EXPECT_EQ(tb.dir.read("T"), data1);
            }
            EXPECT_EQ(now.recs, after.recs);
            if (sound) {
                EXPECT_EQ(now, after);
            }
        }
    }
    EXPECT_GT(failed, 0);
}

void nothing(Table&) {}

// Tables of two sizes: six records, every key one leaf page, so that each
// index change writes one page; forty records with 60-byte names, trees of
// two or three levels whose changes split, rotate and merge pages. Record 5
// is deleted (the head of the free chain).
struct Faults : ::testing::TestWithParam<std::tuple<DosFault, bool>> {
    DosFault kind = std::get<0>(GetParam());
    bool big = std::get<1>(GetParam());
    Table tb{three_keys(1, big ? 60 : 8)};
    int n = big ? 40 : 6;
    void SetUp() override {
        for (int i = 1; i <= n; ++i)
            ASSERT_EQ(insert(tb, image(tb, {i * 10, "NAME" + std::to_string((i * 7) % n), i % 4})), i);
        current(tb, 5);
        ASSERT_EQ(ddelete(tb.t), 5);
    }
};

TEST_P(Faults, InsertFromTheChain) {
    each_fault(tb, kind, nothing, [](Table& t) { return dinsert(image(t, {55, "NAME3", 2}).data(), t.t); });
}

TEST_P(Faults, InsertAtTheEnd) {
    ASSERT_EQ(insert(tb, image(tb, {50, "NAME5", 1})), 5);  // takes 5 off the chain
    each_fault(tb, kind, nothing, [](Table& t) { return dinsert(image(t, {415, "NAME0", 3}).data(), t.t); });
}

TEST_P(Faults, UpdateOfTwoKeys) {
    each_fault(
        tb, kind, [](Table& t) { current(t, 2); },
        [](Table& t) { return dupdate(image(t, {20, "NAME99", 0}).data(), t.t); });
}

TEST_P(Faults, Delete) {
    each_fault(
        tb, kind, [](Table& t) { current(t, 3); }, [](Table& t) { return ddelete(t.t); });
}

std::string fault_name(const testing::TestParamInfo<std::tuple<DosFault, bool>>& i) {
    DosFault k = std::get<0>(i.param);
    std::string s = k == DosFault::write ? "write" : k == DosFault::shortwrite ? "shortwrite" : "read";
    return s + (std::get<1>(i.param) ? "_deep" : "_leaf");
}

INSTANTIATE_TEST_SUITE_P(Kinds, Faults,
                         ::testing::Combine(::testing::Values(DosFault::write, DosFault::shortwrite,
                                                              DosFault::read),
                                            ::testing::Bool()),
                         fault_name);

// A hashed table with a secondary key (so that it has an index file): the
// insert, and the delete whose clean-up walk empties two slots.
DictDef hashed_keyed() {
    DictDef d = hashed(1);
    d.keys.push_back({2});
    return d;
}

TEST(HashedFaults, InsertAndDeleteWithTheCleanUpWalk) {
    for (DosFault kind : {DosFault::write, DosFault::shortwrite, DosFault::read}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Table tb(hashed_keyed());
        tb.close();
        tb.dir.write("T", std::vector<uint8_t>(static_cast<std::size_t>(10 * (tb.body + 1)), 0));
        tb.open();
        for (int i = 0; i < 3; ++i) {
            auto s = tb.rec();
            setstr(s, 0, 4, key_with_home(4, i));
            set32(s, 4, i);
            ASSERT_EQ(insert(tb, s), 4 + i);
        }
        current(tb, 5);
        ASSERT_EQ(ddelete(tb.t), 6);
        each_fault(tb, kind, nothing, [](Table& t) {
            auto s = t.rec();
            setstr(s, 0, 4, key_with_home(7, 0));
            set32(s, 4, 9);
            return dinsert(s.data(), t.t);
        });
        each_fault(
            tb, kind, [](Table& t) { current(t, 6); }, [](Table& t) { return ddelete(t.t); }, true);
    }
}

// ---- Emptying a table (dempty) ---------------------------------------------

// A table of 40 records in trees of several levels, emptied through its open
// handle: the data file is cut to nothing, the index is two zero pages, the
// handle has no current record and no position, and the table takes new
// records (numbered from the start again) in sound trees.
TEST(Empty, CutsTheDataFileAndResetsTheIndex) {
    Table tb(three_keys());
    for (int i = 0; i < 40; ++i) insert(tb, image(tb, {100 + i, "n" + std::to_string(i), i % 3}));
    current(tb, 7);
    auto s = tb.rec();
    ASSERT_GT(dfindi(s.data(), tb.t), 0);
    ASSERT_GT(tb.dir.read("T.I").size(), 1024u);
    ASSERT_EQ(dempty(tb.t), 1);
    EXPECT_EQ(derror(), 0);
    EXPECT_EQ(tb.data().size(), 0u);
    EXPECT_EQ(tb.dir.read("T.I"), std::vector<uint8_t>(DNEWINDEX, 0));
    EXPECT_EQ(tb.t->currec, -1);
    EXPECT_EQ(tb.t->pospage, 0);
    EXPECT_EQ(dfindni(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NORECNO, DOP_CHECK);
    EXPECT_EQ(dfindi(s.data(), tb.t), -1);
    EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDI);
    EXPECT_EQ(insert(tb, image(tb, {5, "again", 1})), 1);
    EXPECT_EQ(problems(tb), "");
    tb.close();
    tb.open();
    ASSERT_NE(tb.t, nullptr);
    EXPECT_EQ(walk(tb, 1), std::vector<int32_t>{1});
}

// Nothing is cut unless the table may be written and both names still lead
// to the open files: a name that is (now) a symbolic link, or that another
// process replaced, refuses the empty with 1038 and every file as it was.
TEST(Empty, RefusedForReadOnlyTablesAndForNamesThatLeadElsewhere) {
    namespace fs = std::filesystem;
    Table tb(three_keys());
    for (int i = 0; i < 5; ++i) insert(tb, image(tb, {i, "x", 0}));
    tb.close();
    const auto data = tb.data(), idx = tb.dir.read("T.I");
    tb.dir.write("VICTIM", std::string("not a table"));
    const auto victim = tb.dir.read("VICTIM");

    DTAB* r = dopen(tb.base.c_str(), "r");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(dempty(r), -1);
    EXPECT_ERR(DERR_NOWRITE, DOP_CHECK);
    EXPECT_EQ(dclose(r), 1);

    struct Case {
        const char* what;
        const char* moved;  // the file whose name is made to lead elsewhere
        bool link;          // a link to VICTIM, else a new file in its place
    };
    const Case cases[] = {
        {"data file name replaced by a link", "T", true},
        {"index file name replaced by a link", "T.I", true},
        {"data file replaced by another file", "T", false},
        {"index file replaced by another file", "T.I", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        tb.open();
        ASSERT_NE(tb.t, nullptr);
        const std::string name = tb.dir.file(c.moved), aside = name + ".ASIDE";
        fs::rename(name, aside);
        if (c.link)
            fs::create_symlink(tb.dir.file("VICTIM"), name);
        else
            tb.dir.write(c.moved, std::string("other"));
        EXPECT_EQ(dempty(tb.t), -1);
        Err e = lasterr();
        EXPECT_EQ(e.no, DERR_NOTOPENFILE);
        EXPECT_EQ(e.op, DOP_DEMPTY);
        tb.close();
        fs::remove(name);
        fs::rename(aside, name);
        EXPECT_EQ(tb.data(), data);
        EXPECT_EQ(tb.dir.read("T.I"), idx);
        EXPECT_EQ(tb.dir.read("VICTIM"), victim);
    }
}

// A failed reset of the index is reported. The data file is cut first, so
// what is left is never records beside an index without trees (which the
// open takes for damage): it is an empty table whose index is cut short,
// which opens, finds nothing and takes records again in sound trees.
TEST(Empty, FailedResetLeavesAnEmptyTableThatWorks) {
    for (DosFault kind : {DosFault::write, DosFault::shortwrite}) {
        SCOPED_TRACE(static_cast<int>(kind));
        Table tb(three_keys());
        for (int i = 0; i < 12; ++i) insert(tb, image(tb, {i, "y", 0}));
        dos_setfault(kind, 1);
        EXPECT_EQ(dempty(tb.t), -1);
        dos_setfault(DosFault::none, 0);
        Err e = lasterr();
        EXPECT_EQ(e.no, DERR_INDEXINIT);
        EXPECT_EQ(e.op, DOP_DEMPTY);
        EXPECT_EQ(tb.data().size(), 0u);
        EXPECT_LT(tb.dir.read("T.I").size(), 1024u);
        tb.close();
        tb.open();
        ASSERT_NE(tb.t, nullptr) << "an emptied table must open";
        for (int k = 0; k <= 2; ++k) EXPECT_EQ(walk(tb, k), std::vector<int32_t>{}) << k;
        EXPECT_EQ(insert(tb, image(tb, {1, "z", 0})), 1);
        EXPECT_EQ(problems(tb), "");
    }
}

// The emptying is on the disk when dempty returns: a crash of the system
// after it, with a record added since and never flushed, leaves the empty
// table with a fresh index, neither the old records nor the old trees.
TEST(Empty, AnEmptiedTableStaysEmptyOverACrash) {
    Table tb(three_keys());
    for (int i = 0; i < 12; ++i) insert(tb, image(tb, {i, "y", 0}));
    dos_trackflushes(true);
    ASSERT_EQ(dempty(tb.t), 1);
    EXPECT_EQ(insert(tb, image(tb, {1, "z", 0})), 1);
    dos_crashfiles();
    dos_trackflushes(false);
    tb.close();
    EXPECT_EQ(tb.data().size(), 0u);
    EXPECT_EQ(tb.dir.read("T.I"), std::vector<uint8_t>(DNEWINDEX, 0));
    tb.open();
    ASSERT_NE(tb.t, nullptr);
    for (int k = 0; k <= 2; ++k) EXPECT_EQ(walk(tb, k), std::vector<int32_t>{}) << k;
    EXPECT_EQ(problems(tb), "");
}

}  // namespace
