// Keeping every B-tree of a table in step with its records: gathering a key
// from the record buffer, adding and removing all entries of a record, and
// replacing the entries an update changes (with the old one put back when
// the new one cannot be added). The checker compares each key's entries with
// the active records of the data file.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/le.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "tests/support/tablecheck.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Record body (no field map): id (long, 4), name (string, 12), grp (short,
// 2), note (string, 6, in no key). Key 0: id; key 1: grp, id; key 2: name.
constexpr int BODY = 24;

Bytes body(int32_t id, const std::string& name, int grp, const std::string& note = "") {
    Bytes b(BODY, 0);
    put32(b.data(), static_cast<uint32_t>(id));
    std::memcpy(b.data() + 4, name.data(), std::min<std::size_t>(name.size(), 12));
    put16(b.data() + 16, static_cast<uint16_t>(grp));
    std::memcpy(b.data() + 18, note.data(), std::min<std::size_t>(note.size(), 6));
    return b;
}

class RecordKeysTest : public ::testing::Test {
protected:
    TempDir dir;
    ChDir cd{dir.path()};
    DTAB* t = nullptr;

    void SetUp() override {
        DictDef d;
        d.org = 5;
        const int id = d.add_field("id", 4, 4);
        const int name = d.add_field("name", 1, 12);
        const int grp = d.add_field("grp", 2, 2);
        d.add_field("note", 1, 6);
        d.keys = {{id}, {grp, id}, {name}};
        create_table(dir.path(), "P", d);
        t = dopen("P", "u");
        ASSERT_NE(t, nullptr);
        derror();
    }
    void TearDown() override {
        if (t != nullptr) {
            EXPECT_EQ(dclose(t), 1);
        }
        derror();
        EXPECT_EQ(dxnheld(), 0);
    }

    // Adds record n with the given body to every key and writes it.
    void add(int32_t n, Bytes b) {
        clrb(t->recbuf, t->reclen);
        dmove(t, b.data(), 'i');
        t->recbuf[0] = 'a';
        t->currec = n;
        ASSERT_EQ(dxaddall(t), 1) << n;
        ASSERT_EQ(dwrslot(t, n), 1);
    }
    void fill(int count) {
        for (int n = 1; n <= count; ++n)
            add(n, body(1000 + n, "name" + std::to_string(n % 4), n % 3));
    }
    std::string check() { return check_report("P"); }
    Bytes indexbytes() {
        Bytes b(static_cast<std::size_t>(dos_filelength(t->indexfd)));
        dos_pread(t->indexfd, b.data(), static_cast<uint32_t>(b.size()), 0);
        return b;
    }
    std::vector<int32_t> recs(int k) {
        std::vector<int32_t> out;
        for (const Bytes& e : btentries("P", k)) out.push_back(get32(e.data()));
        return out;
    }
};

TEST_F(RecordKeysTest, GathersKeySegmentsFromTheRecord) {
    clrb(t->recbuf, t->reclen);
    Bytes b = body(0x01020304, "SMITH", -2);
    dmove(t, b.data(), 'i');
    uint8_t key[32] = {};
    ASSERT_EQ(dgetkey(t, 1, key), 6);
    EXPECT_EQ(get16(key), -2);
    EXPECT_EQ(get32(key + 2), 0x01020304);
    ASSERT_EQ(dgetkey(t, 2, key), 12);
    EXPECT_EQ(std::memcmp(key, "SMITH\0\0\0\0\0\0\0", 12), 0);
    EXPECT_EQ(dgetkey(t, 3, key), 0);
    EXPECT_EQ(dgetkey(t, -1, key), 0);
}

TEST_F(RecordKeysTest, SegmentBytesOutsideTheRecordReadAsZero) {
    // Only a hand-made handle can carry such a segment (dopen refuses it).
    DTAB h{};
    DSEG segs[DSEGMAX + 1] = {};
    DSEG* keys[1] = {segs};
    uint8_t rec[6] = {'a', 1, 2, 3, 4, 5};
    segs[0] = DSEG{4, 3, 7, 1, 4};  // record bytes 4..7 of a 6-byte record
    h.keysegs = keys;
    h.recbuf = rec;
    h.reclen = 6;
    h.hdrlen = 1;
    uint8_t key[4] = {9, 9, 9, 9};
    ASSERT_EQ(dgetkey(&h, 0, key), 4);
    EXPECT_EQ(Bytes(key, key + 4), Bytes({4, 5, 0, 0}));
}

TEST_F(RecordKeysTest, AddAllAndDeleteAllFollowTheRecords) {
    dxselect(t, 1);
    fill(40);
    EXPECT_EQ(t->curkey, 1);  // the selection survives
    EXPECT_EQ(check(), "");
    EXPECT_EQ(btentries("P", 0).size(), 40u);
    EXPECT_EQ(btentries("P", 2).size(), 40u);

    for (int32_t n : {12, 1, 40, 13}) {
        ASSERT_EQ(drdslot(t, n), 1);
        t->currec = n;
        ASSERT_EQ(dxdelall(t), 1);
        clrb(t->recbuf, t->reclen);
        t->recbuf[0] = 'd';
        ASSERT_EQ(dwrslot(t, n), 1);
    }
    EXPECT_EQ(check(), "");
    EXPECT_EQ(btentries("P", 1).size(), 36u);
    EXPECT_EQ(t->curkey, 1);
}

TEST_F(RecordKeysTest, EqualKeysOrderByRecordNumber) {
    for (int32_t n : {5, 2, 9}) add(n, body(7, "SAME", 1));
    EXPECT_EQ(recs(2), std::vector<int32_t>({2, 5, 9}));
    EXPECT_EQ(check(), "");
}

TEST_F(RecordKeysTest, UpdateReplacesOnlyChangedEntries) {
    fill(20);
    // Only the note changes: no key's entries change, the index is untouched.
    const Bytes before = indexbytes();
    t->currec = 7;
    Bytes b = body(1007, "name3", 1, "memo");
    ASSERT_EQ(dxupdall(t, b.data()), 1);
    EXPECT_EQ(indexbytes(), before);

    // Name and group change: keys 1 and 2 get new entries, key 0 keeps its own.
    t->currec = 7;
    b = body(1007, "zed", 2);
    ASSERT_EQ(dxupdall(t, b.data()), 1);
    ASSERT_EQ(drdslot(t, 7), 1);
    dmove(t, b.data(), 'i');
    ASSERT_EQ(dwrslot(t, 7), 1);
    EXPECT_EQ(check(), "");
    EXPECT_EQ(recs(2).back(), 7);  // zed sorts after every "name"
}

TEST_F(RecordKeysTest, FailedUpdatePutsTheOldEntryBack) {
    fill(10);
    // The new key 2 entry of record 4 is already present (as if another copy
    // had been left behind): adding it fails, the old entry goes back.
    Bytes e(4 + 12, 0);
    put32(e.data(), 4);
    std::memcpy(e.data() + 4, "NEW", 3);
    ASSERT_EQ(dxaddkey(t, e.data(), 2), 1);
    t->currec = 4;
    Bytes b = body(1004, "NEW", 4 % 3);
    derror();
    EXPECT_EQ(dxupdall(t, b.data()), 0);
    EXPECT_EQ(derror(), DERR_DISAGREE);
    EXPECT_EQ(derrop, DOP_IXADD);
    EXPECT_EQ(derrval, 2);
    // Key 2 holds the old entry (name0) and the planted one.
    ASSERT_EQ(dxdelkey(t, e.data(), 2), 1);
    EXPECT_EQ(check(), "");
}

TEST_F(RecordKeysTest, AddingEntriesTwiceFailsWith1028) {
    fill(5);
    ASSERT_EQ(drdslot(t, 3), 1);
    t->currec = 3;
    dxselect(t, 2);
    EXPECT_EQ(dxaddall(t), 0);
    EXPECT_EQ(derror(), DERR_DISAGREE);
    EXPECT_EQ(derrop, DOP_IXADD);
    EXPECT_EQ(derrval, 0);  // key 0 is the first one tried
    EXPECT_STREQ(derrname, "P");
    EXPECT_EQ(t->curkey, 2);

    t->currec = 6;  // no such record: its entries are nowhere
    EXPECT_EQ(dxdelall(t), 0);
    EXPECT_EQ(derror(), DERR_DISAGREE);
    EXPECT_EQ(derrop, DOP_IXREMOVE);
    EXPECT_EQ(check(), "");
}

TEST_F(RecordKeysTest, DamagedIndexIs1037) {
    fill(5);
    ASSERT_EQ(drdslot(t, 3), 1);
    t->currec = 3;
    uint8_t b[4];
    put32(b, 77777);
    ASSERT_EQ(dos_pwrite(t->indexfd, b, 4, 0), 4);  // key 0's root beyond the file
    EXPECT_EQ(dxdelall(t), 0);
    EXPECT_EQ(derror(), DERR_INDEXDAMAGED);
    EXPECT_EQ(derrop, DOP_IXREMOVE);
    EXPECT_EQ(derrval, 77777);
    EXPECT_STREQ(derrname, "P");
    EXPECT_NE(check_report("P"), "");
}

}  // namespace
