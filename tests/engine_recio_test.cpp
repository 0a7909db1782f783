// Record slot I/O: numbering with and without the chain-head slot, the
// record count, slot reads and writes and their errors, reading records for
// the application with and without a field map.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "dos/le.h"
#include "dos/testing/dostest.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "tests/support/tempdir.h"

namespace {

// Record: status + 3 header bytes, then id (2-byte integer), tag (1 char),
// text (30 bytes), total (4-byte long), pair (two 2-byte integers):
// reclen 4 + 41 = 45.
DictDef layout(int tflags, int org = 1) {
    DictDef d;
    d.org = org;
    // Only organisation 3 gets a fixed slot count; the hashed tests below rely on it being 5,
    // whatever the file length.
    d.nslots = org == 3 ? 5 : 0;
    d.hdrlen = 4;
    d.tflags = tflags;
    // After the name come the type code, the length in bytes and, for arrays, the element count.
    // The length covers the whole field: pair's 4 bytes hold two 2-byte elements, so its second
    // element starts 2 bytes in.
    d.add_field("id", 2, 2);
    d.add_field("tag", 6, 1);
    d.add_field("text", 1, 30);
    d.add_field("total", 4, 4);
    d.add_field("pair", 2, 4, 2);
    d.keys = {{1}};
    return d;
}

constexpr int TOTAL = 4 + 2 + 1 + 30;  // record offset of total
// 37 + 4 for total + 4 for pair = 45. open() asserts that the engine arrives at the same length,
// so a change in layout() must be matched here.
constexpr int RECLEN = TOTAL + 4 + 4;

// Gives each test its own directory as the working directory and at most one open table. open()
// builds the table, the test body works on it through t, and TearDown closes what is left and
// checks that nothing stays registered with the engine.
class RecioTest : public ::testing::Test {
protected:
    TempDir dir;
    // Must stay below dir: it is built from dir.path(), and members are destroyed in reverse
    // order, so this one goes before the directory object does.
    ChDir cd{dir.path()};
    // Null means there is nothing for TearDown to close. A test that closes the table itself must
    // reset this or open another table, or TearDown would close the same handle twice.
    DTAB* t = nullptr;

    // The raw data goes in after the table is created and before it is opened, so the engine
    // starts from exactly these bytes, including partial slots. A failed ASSERT here returns from
    // open() alone; the calling test carries on.
    void open(int tflags, const char* mode = "u", int org = 1, std::vector<uint8_t> data = {}) {
        create_table(dir.path(), "T", layout(tflags, org));
        dir.write("T", data);
        t = dopen("T", mode);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->reclen, RECLEN);
        ASSERT_EQ(derror(), 0);
    }

    void TearDown() override {
        if (t != nullptr) {
            EXPECT_EQ(dclose(t), 1);
        }
        // An injected fault or a pending error left by one test must not reach the next, so both
        // are dealt with even when the test did not use them.
        dos_setfault(DosFault::none, 0);
        derror();
        // Both engine lists must be empty again; a table or file left open shows up here.
        EXPECT_EQ(dtablist, nullptr);
        EXPECT_EQ(dfilelist, nullptr);
    }

    // Fills recbuf as an active record with the given id and text.
    void fill(int id, const char* text) {
        // Clearing first supplies the zero bytes after the text, which is copied without its
        // terminator. The text must fit in 30 bytes, or it would run into total.
        clrb(t->recbuf, t->reclen);
        t->recbuf[0] = 'a';
        put16(t->recbuf + 4, static_cast<uint16_t>(id));
        // The tag and total derive from the id, so a reader can check them from the number alone:
        // id 1 gives tag 'B' and total 1000.
        t->recbuf[6] = static_cast<uint8_t>('A' + id % 26);
        std::memcpy(t->recbuf + 7, text, std::strlen(text));
        put32(t->recbuf + TOTAL, static_cast<uint32_t>(id * 1000));
    }

    // Checks the whole record, header included. Tests use it after a failed transfer to show that
    // no stale or partial bytes stay in the buffer.
    bool recbuf_clear() const {
        for (int i = 0; i < t->reclen; ++i)
            if (t->recbuf[i] != 0) return false;
        return true;
    }
};

TEST_F(RecioTest, EmptyFileHasNoRecords) {
    open(0);
    EXPECT_EQ(dnrec(t), 0);
    EXPECT_EQ(t->nrec, 0);
    // Non-zero filler, so that the check for a cleared buffer below can't pass merely because the
    // buffer was zero beforehand.
    std::memset(t->recbuf, 0x55, static_cast<std::size_t>(t->reclen));
    EXPECT_EQ(drdslot(t, 1), 0);
    EXPECT_EQ(derrop, DOP_SLOT);
    EXPECT_EQ(derror(), DERR_NOSLOT);
    EXPECT_TRUE(recbuf_clear());
}

TEST_F(RecioTest, PartialLastSlotCountsAndReadsShort) {
    // 45 * 5 / 2 = 112 bytes: two whole slots (90 bytes) and 22 bytes of a third. The third is
    // counted, but reading it is a transfer error, not a missing slot.
    open(0, "u", 1, std::vector<uint8_t>(RECLEN * 5 / 2, 'a'));
    EXPECT_EQ(dnrec(t), 3);
    EXPECT_EQ(drdslot(t, 2), 1);
    EXPECT_EQ(drdslot(t, 3), 0);
    EXPECT_EQ(derrop, DOP_SLOT);
    EXPECT_STREQ(derrname, "T");
    EXPECT_EQ(derror(), DERR_RECIO);
    EXPECT_TRUE(recbuf_clear());
}

TEST_F(RecioTest, ChainHeadSlotShiftsNumbering) {
    // Four slots, of which slot 0 is the chain head, leave three records. Record 1 therefore
    // starts at byte 45, as the file check below shows.
    open(1, "u", 1, std::vector<uint8_t>(RECLEN * 4, 0));
    EXPECT_EQ(dnrec(t), 3);
    fill(1, "first");
    ASSERT_EQ(dwrslot(t, 1), 1);
    std::vector<uint8_t> file = dir.read("T");
    EXPECT_EQ(file[0], 0);
    EXPECT_EQ(file[RECLEN], 'a');
    EXPECT_EQ(get16(file.data() + RECLEN + 4), 1);

    // Slot 0, the chain head, is the engine's own: reachable by slot I/O,
    // never as a record.
    clrb(t->recbuf, t->reclen);
    // An active status makes the refusals below depend on the record number: slot 0 would
    // otherwise pass for a live record.
    t->recbuf[0] = 'a';
    put32(t->recbuf + t->hdrlen, 3);
    ASSERT_EQ(dwrslot(t, 0), 1);
    ASSERT_EQ(drdslot(t, 0), 1);
    EXPECT_EQ(get32(t->recbuf + t->hdrlen), 3);
    uint8_t s[64];
    for (int32_t bad : {0, -1, -5, INT32_MIN}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(dread(s, bad, t), -1);
        EXPECT_EQ(derrop, DOP_SLOT);
        EXPECT_EQ(derror(), DERR_NOSLOT);
        EXPECT_EQ(t->curvalid, 0);
    }
    // The refusals leave the table usable: record 1, written above, is still readable.
    EXPECT_EQ(dread(s, 1, t), 1);
}

TEST_F(RecioTest, ChainHeadEmptyFileCountsZero) {
    open(1);
    // Taking the head slot off an empty file must not give -1, which is what dnrec returns for an
    // error.
    EXPECT_EQ(dnrec(t), 0);
}

TEST_F(RecioTest, NumbersThatNameNoSlot) {
    open(0);
    struct Case { int32_t recno; };
    // The last value tests overflow: INT32_MAX / 45 + 1 = 47721859, a slot that would start at
    // byte 2147483610 but end at 2147483655, beyond the 32-bit signed range.
    for (int32_t r : {0, -1, INT32_MIN, INT32_MAX, INT32_MAX / RECLEN + 1}) {
        SCOPED_TRACE(r);
        std::memset(t->recbuf, 0x55, static_cast<std::size_t>(t->reclen));
        EXPECT_EQ(dseek(t, r, 0), -1);
        // A refused write clears the record buffer as well, so a caller can't retry with the same
        // contents without filling it again.
        EXPECT_EQ(dwrslot(t, r), 0);
        EXPECT_EQ(derrop, DOP_SLOT);
        EXPECT_EQ(derror(), DERR_NOSLOT);
        EXPECT_TRUE(recbuf_clear());
        EXPECT_EQ(drdslot(t, r), 0);
        EXPECT_EQ(derror(), DERR_NOSLOT);
    }
    EXPECT_EQ(dir.read("T").size(), 0u);
    // The last slot that ends below 2^31 is still addressable.
    EXPECT_EQ(dseek(t, (INT32_MAX) / RECLEN, 0), INT32_MAX / RECLEN);
}

TEST_F(RecioTest, SeekGivesSlotPlusOneAndChecksTheEnd) {
    open(0, "u", 1, std::vector<uint8_t>(RECLEN * 2, 0));
    EXPECT_EQ(dseek(t, 1, 1), 1);
    EXPECT_EQ(dseek(t, 2, 1), 2);
    // With a non-zero third argument the slot must begin inside the file. Slot 3 would begin at
    // byte 90, exactly the end of these two slots, so it is refused here and accepted on the next
    // line. The refusal records no error.
    EXPECT_EQ(dseek(t, 3, 1), -1);
    EXPECT_EQ(dseek(t, 3, 0), 3);
    EXPECT_EQ(derror(), 0);
}

TEST_F(RecioTest, HashedTableHasFixedSlots) {
    open(0, "u", 3, std::vector<uint8_t>(RECLEN * 3, 0));
    // The count comes from nslots, not from the 135 bytes of the file, and slot 6 is out of range
    // even without the end check.
    EXPECT_EQ(dnrec(t), 5);
    EXPECT_EQ(dseek(t, 5, 0), 5);
    EXPECT_EQ(dseek(t, 6, 0), -1);
    EXPECT_EQ(drdslot(t, 3), 1);
    EXPECT_EQ(drdslot(t, 4), 0);  // past the end of the file
    EXPECT_EQ(derror(), DERR_NOSLOT);
    fill(6, "x");
    // A hashed table can't grow by a write past its last slot, unlike the sequential table in
    // WriteBeyondTheEndExtendsTheFile.
    EXPECT_EQ(dwrslot(t, 6), 0);
    EXPECT_EQ(derror(), DERR_NOSLOT);
}

TEST_F(RecioTest, InactiveSlotIsNotARecord) {
    std::vector<uint8_t> data(RECLEN * 3, 0);
    // Record 1 has status 'd', record 2 has status zero and record 3 is active, so both kinds of
    // inactive slot are covered.
    data[0] = 'd';
    data[RECLEN * 2] = 'a';
    open(0, "r", 1, data);
    uint8_t s[64];
    for (int32_t r : {1, 2}) {
        SCOPED_TRACE(r);
        // A marker value: a failed read must clear curvalid but leave currec as it was.
        t->currec = 9;
        EXPECT_EQ(dread(s, r, t), -1);
        EXPECT_EQ(derrop, DOP_DREAD);
        EXPECT_EQ(derrval, r);
        EXPECT_EQ(derror(), DERR_INACTIVE);
        EXPECT_EQ(t->curvalid, 0);
        EXPECT_EQ(t->currec, 9);
    }
    EXPECT_EQ(dread(s, 3, t), 3);
    EXPECT_EQ(t->curvalid, 1);
    EXPECT_EQ(t->currec, 3);
}

TEST_F(RecioTest, WriteBeyondTheEndExtendsTheFile) {
    open(0);
    EXPECT_EQ(dnrec(t), 0);
    fill(7, "seven");
    ASSERT_EQ(dwrslot(t, 7), 1);
    std::vector<uint8_t> file = dir.read("T");
    ASSERT_EQ(file.size(), static_cast<std::size_t>(RECLEN * 7));
    EXPECT_EQ(file[RECLEN * 6], 'a');
    // The gap must be zeros, since a stray 'a' in a status byte would turn an unwritten slot into
    // a record. Record 7 starts at byte 270 and all before it is checked.
    for (int i = 0; i < RECLEN * 6; ++i) ASSERT_EQ(file[static_cast<std::size_t>(i)], 0) << i;
    EXPECT_EQ(dnrec(t), 7);
}

// A write beyond the record count last computed commits the file (a
// duplicate of its handle is made and closed, so that the new length is
// recorded); a write inside the counted records does not.
TEST_F(RecioTest, GrowthIsCommittedByTheSlotWrite) {
    open(0);
    ASSERT_EQ(dnrec(t), 0);
    fill(3, "three");
    dos_resetcounts();
    ASSERT_EQ(dwrslot(t, 3), 1);
    EXPECT_EQ(dos_counts().other, 2u);  // dup and close of the duplicate
    // This call also refreshes the stored count to 3, which puts the next write, to record 2,
    // inside the counted records.
    ASSERT_EQ(dnrec(t), 3);
    fill(2, "two");
    dos_resetcounts();
    ASSERT_EQ(dwrslot(t, 2), 1);
    EXPECT_EQ(dos_counts().other, 0u);
    // The write may go through either path, so the two counters are added; together they must show
    // exactly one transfer.
    EXPECT_EQ(dos_counts().writes + dos_counts().mapwrites, 1u);
}

TEST_F(RecioTest, ShortTransfersRecordTheirOperation) {
    open(0, "u", 1, std::vector<uint8_t>(RECLEN * 2, 0));
    fill(1, "one");
    dos_setfault(DosFault::shortwrite, 1);
    EXPECT_EQ(dwrslot(t, 1), 0);
    EXPECT_EQ(derrop, DOP_SLOTWRITE);
    EXPECT_STREQ(derrname, "T");
    EXPECT_EQ(derror(), DERR_RECIO);

    dos_setfault(DosFault::read, 1);
    EXPECT_EQ(drdslot(t, 1), 0);
    EXPECT_EQ(derrop, DOP_SLOT);
    // The DOS error code reaches derrval translated to an errno value, while derror() reports the
    // general record I/O error.
    EXPECT_EQ(derrval, dostoerrno(DOSERR_READFAULT));
    EXPECT_EQ(derror(), DERR_RECIO);
    EXPECT_TRUE(recbuf_clear());
}

TEST_F(RecioTest, ReadingNeedsAReadMode) {
    for (const char* mode : {"a", "w"}) {
        SCOPED_TRACE(mode);
        // The slot is filled with 'a' and so is active, which leaves the open mode as the reason
        // for the refusal.
        open(0, mode, 1, std::vector<uint8_t>(RECLEN, 'a'));
        uint8_t s[64];
        EXPECT_EQ(dread(s, 1, t), -1);
        EXPECT_EQ(derror(), DERR_NOREAD);
        EXPECT_EQ(t->currec, -1);
        EXPECT_EQ(dclose(t), 1);
        t = nullptr;
    }
}

TEST_F(RecioTest, FieldMapOffsets) {
    open(0);
    const char* names[] = {"tag", "id", "text", nullptr};
    // The result is the size of the caller's structure. The tag takes byte 0, id moves to the even
    // offset 2, text follows at 4, and 4 + 30 = 34.
    EXPECT_EQ(dblist(names, t), 34);
    ASSERT_NE(t->fieldmap, nullptr);
    struct Want { int len, recoff, structoff, type; };
    Want want[] = {{1, 6, 0, 6}, {2, 4, 2, 2}, {30, 7, 4, 1}};
    for (int i = 0; i < 3; ++i) {
        ASSERT_NE(t->fieldmap[i], nullptr);
        EXPECT_EQ(t->fieldmap[i]->len, want[i].len);
        EXPECT_EQ(t->fieldmap[i]->recoff, want[i].recoff);
        EXPECT_EQ(t->fieldmap[i]->structoff, want[i].structoff);
        EXPECT_EQ(t->fieldmap[i]->type, want[i].type);
    }
    EXPECT_EQ(t->fieldmap[3], nullptr);
    EXPECT_EQ(t->fieldmap[0], &t->fieldmap[0][0]);

    // Subscripts count from 1. pair starts at 37 + 4 = 41, so pair[2] is at 43 with the length of
    // one element.
    const char* elem[] = {"tag", "pair[2]", nullptr};
    EXPECT_EQ(dblist(elem, t), 4);
    EXPECT_EQ(t->fieldmap[1]->len, 2);
    EXPECT_EQ(t->fieldmap[1]->recoff, TOTAL + 4 + 2);
    EXPECT_EQ(t->fieldmap[1]->structoff, 2);

    const char* none[] = {nullptr};
    EXPECT_EQ(dblist(none, t), 0);
}

TEST_F(RecioTest, FieldMapUnknownNameKeepsEarlierFields) {
    open(0);
    // Mapping stops at the unknown name: id and text stay mapped, the null entry follows them, and
    // total is not reached.
    const char* names[] = {"id", "text", "nosuch", "total", nullptr};
    EXPECT_EQ(dblist(names, t), -1);
    EXPECT_EQ(derrop, DOP_DBLIST);
    EXPECT_STREQ(derrname, "nosuch");
    EXPECT_EQ(derror(), DERR_NOFIELD);
    ASSERT_NE(t->fieldmap, nullptr);
    EXPECT_NE(t->fieldmap[0], nullptr);
    EXPECT_NE(t->fieldmap[1], nullptr);
    EXPECT_EQ(t->fieldmap[2], nullptr);

    // pair has two elements, so subscript 3 is reported like an unknown field name.
    const char* sub[] = {"pair[3]", nullptr};
    EXPECT_EQ(dblist(sub, t), -1);
    EXPECT_EQ(derror(), DERR_NOFIELD);
}

TEST_F(RecioTest, FieldMapNeedsADictionary) {
    open(0);
    DDICT* d = t->dict;
    t->dict = nullptr;
    const char* names[] = {"id", nullptr};
    EXPECT_EQ(dblist(names, t), -1);
    // Put back before any check can fail, so that the table is closed with its dictionary in
    // place.
    t->dict = d;
    EXPECT_EQ(derrop, DOP_DBLIST);
    EXPECT_STREQ(derrname, "T");
    EXPECT_EQ(derror(), DERR_NODICT);
    EXPECT_EQ(t->fieldmap, nullptr);
}

TEST_F(RecioTest, FieldMapOutsideTheRecordIsRefused) {
    DictDef d = layout(0);
    // The offset counts from the end of the 4-byte header: 4 + 25 + 30 = 59 against a record of
    // 45.
    d.fields[2].offset = 25;  // text would end 14 bytes past the record
    d.reclen = RECLEN;
    create_table(dir.path(), "T", d);
    t = dopen("T", "r");
    ASSERT_NE(t, nullptr);
    const char* names[] = {"id", "text", nullptr};
    EXPECT_EQ(dblist(names, t), -1);
    EXPECT_EQ(derror(), DERR_NOFIELD);
    // One bad field doesn't spoil the table; a map that leaves it out still works.
    const char* ok[] = {"id", nullptr};
    EXPECT_EQ(dblist(ok, t), 2);
}

// Writes a table slot by slot and reads it back by number, as the whole
// record body and through a field map.
TEST_F(RecioTest, RoundTrip) {
    for (int tflags : {0, 1}) {
        SCOPED_TRACE(tflags);
        open(tflags);
        const char* texts[] = {"alpha", "beta", "gamma", "delta", "epsilon"};
        for (int r = 1; r <= 5; ++r) {
            fill(r, texts[r - 1]);
            ASSERT_EQ(dwrslot(t, r), 1);
        }
        EXPECT_EQ(dir.read("T").size(), static_cast<std::size_t>(RECLEN * (5 + tflags)));
        EXPECT_EQ(dnrec(t), 5);

        // Reading backwards makes every read find its own position instead of following on from
        // the one before.
        for (int r = 5; r >= 1; --r) {
            uint8_t body[RECLEN - 4];
            // The filler shows that the zero found after the text was copied from the record and
            // was not already in the buffer.
            std::memset(body, 0xEE, sizeof body);
            ASSERT_EQ(dread(body, r, t), r);
            EXPECT_EQ(t->currec, r);
            EXPECT_EQ(t->curvalid, 1);
            EXPECT_EQ(get16(body), r);
            EXPECT_EQ(body[2], 'A' + r);
            EXPECT_EQ(std::memcmp(body + 3, texts[r - 1], std::strlen(texts[r - 1])), 0);
            EXPECT_EQ(body[3 + std::strlen(texts[r - 1])], 0);
            EXPECT_EQ(get32(body + TOTAL - 4), r * 1000);
        }

        // With total first, no gaps are needed: offsets 0, 4 and 5. The size is 35, with no
        // padding added at the end.
        const char* names[] = {"total", "tag", "text", nullptr};
        ASSERT_EQ(dblist(names, t), 4 + 1 + 30);
        for (int r = 1; r <= 5; ++r) {
            uint8_t s[35];
            std::memset(s, 0xEE, sizeof s);
            ASSERT_EQ(dread(s, r, t), r);
            EXPECT_EQ(get32(s), r * 1000);
            EXPECT_EQ(s[4], 'A' + r);
            EXPECT_EQ(std::memcmp(s + 5, texts[r - 1], std::strlen(texts[r - 1])), 0);
        }

        // Into the record buffer through the map: only mapped bytes change.
        uint8_t s[35] = {};
        put32(s, 4242);
        s[4] = 'Z';
        std::memcpy(s + 5, "new", 3);
        // The id is not in the map, so its 9 must survive the move, while total (9000), tag ('J')
        // and the start of the text are replaced.
        fill(9, "old");
        dmove(t, s, 'i');
        EXPECT_EQ(get32(t->recbuf + TOTAL), 4242);
        EXPECT_EQ(t->recbuf[6], 'Z');
        EXPECT_EQ(std::memcmp(t->recbuf + 7, "new", 3), 0);
        EXPECT_EQ(get16(t->recbuf + 4), 9);

        EXPECT_EQ(dclose(t), 1);
        t = nullptr;
    }
}

TEST_F(RecioTest, MoveWithoutMapIsTheWholeBody) {
    open(0);
    uint8_t s[RECLEN - 4];
    // Distinct non-zero bytes 1 to 41 expose a shifted copy or one that touches the header. 'i'
    // moves into the record buffer and 'f' out of it.
    for (int i = 0; i < RECLEN - 4; ++i) s[i] = static_cast<uint8_t>(i + 1);
    clrb(t->recbuf, t->reclen);
    dmove(t, s, 'i');
    for (int i = 0; i < 4; ++i) EXPECT_EQ(t->recbuf[i], 0);
    for (int i = 0; i < RECLEN - 4; ++i) EXPECT_EQ(t->recbuf[4 + i], i + 1);
    uint8_t back[RECLEN - 4] = {};
    dmove(t, back, 'f');
    EXPECT_EQ(std::memcmp(back, s, sizeof s), 0);
}

TEST_F(RecioTest, ClosedHandleRefused) {
    open(0);
    EXPECT_EQ(dclose(t), 1);
    DTAB* gone = t;
    t = nullptr;
    EXPECT_EQ(dnrec(gone), -1);
    EXPECT_EQ(derror(), DERR_NOTOPEN);
    const char* names[] = {"id", nullptr};
    EXPECT_EQ(dblist(names, gone), -1);
    EXPECT_EQ(derror(), DERR_NOTOPEN);
}

}  // namespace

namespace {

// What a scan met: record numbers and the id field of each.
struct Seen {
    std::vector<int32_t> recs;
    std::vector<int> ids;
    // Record numbers start at 1, so the default 0 lets the scan run to its end.
    int32_t stopat = 0;  // the record at which the scan is asked to stop
};

// Scan callback: zero continues, and a non-zero value ends the scan. The record is noted before
// the test, so the one that stops it is included.
int note(void* ctx, int32_t recno) {
    auto* seen = static_cast<Seen*>(ctx);
    seen->recs.push_back(recno);
    return recno == seen->stopat ? 7 : 0;
}

// A data file of slots with the given statuses; each active slot's id is its
// slot number.
std::vector<uint8_t> slots(const std::string& statuses) {
    std::vector<uint8_t> data(RECLEN * statuses.size(), 0);
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        data[RECLEN * i] = statuses[i] == '.' ? 0 : static_cast<uint8_t>(statuses[i]);
        // Slots count from 0 here: record r holds id r - 1 in a table without a chain head, and id
        // r in one with it.
        put16(data.data() + RECLEN * i + 4, static_cast<uint16_t>(i));
    }
    return data;
}

}  // namespace

TEST_F(RecioTest, ScanMeetsEveryActiveRecordInSlotOrder) {
    struct Case {
        const char* name;
        int tflags, org;
        std::string statuses;
        std::vector<int32_t> recs;
    };
    // 2000 slots of 45 bytes span two blocks of the scan.
    std::string many(2000, 'a');
    // Index 1500 is record 1501, which is why that number is left out of the expected list.
    many[1500] = 'd';
    std::vector<int32_t> manyrecs;
    for (int32_t r = 1; r <= 2000; ++r)
        if (r != 1501) manyrecs.push_back(r);
    // In "aada" slot 0 is skipped although marked active, and slots 1 and 3 remain. In "a.aaaaa"
    // slots 6 and 7 are active but lie beyond nslots 5, so the scan ends at record 5.
    const Case cases[] = {
        {"sequential", 0, 1, "ada.a", {1, 3, 5}},
        {"chain head not a record", 1, 1, "aada", {1, 3}},
        {"hashed up to nslots", 0, 3, "a.aaaaa", {1, 3, 4, 5}},
        {"empty", 0, 1, "", {}},
        {"two blocks", 0, 1, many, manyrecs},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open(c.tflags, "r", c.org, slots(c.statuses));
        // Shows that a scan leaves the application's current record alone.
        t->currec = 2;
        Seen seen;
        uint8_t s[64];
        EXPECT_EQ(dscan(s, t, note, &seen), 0);
        EXPECT_EQ(seen.recs, c.recs);
        EXPECT_EQ(t->currec, 2);
        EXPECT_EQ(derror(), 0);
        EXPECT_EQ(dclose(t), 1);
        t = nullptr;
    }
}

TEST_F(RecioTest, ScanHandsOverEachRecordAndStopsWhenAsked) {
    open(0, "r", 1, slots("aaaa"));
    struct Ids {
        DTAB* t;
        uint8_t s[64];
        std::vector<int> ids;
    } ids{t, {}, {}};
    // A lambda without captures can be passed as a plain function pointer, so its state travels
    // through ctx. The scan fills the buffer before each call, and the callback reads the id from
    // it.
    auto take = [](void* ctx, int32_t recno) {
        auto* p = static_cast<Ids*>(ctx);
        p->ids.push_back(get16(p->s));  // the record body starts with id
        return recno == 3 ? 9 : 0;
    };
    // The callback's own non-zero value comes back as the scan's result. Record 4 is not visited,
    // and records 1 to 3 carry ids 0 to 2.
    EXPECT_EQ(dscan(ids.s, t, take, &ids), 9);
    EXPECT_EQ(ids.ids, (std::vector<int>{0, 1, 2}));
}

TEST_F(RecioTest, ScanReportsAnActiveRecordCutShortAndAFailedRead) {
    std::vector<uint8_t> data = slots("aa");
    // Leaves 42 of the second slot's 45 bytes. Its status byte is still 'a', so the scan can't
    // pass over it as inactive; record 1 is handed over before the error.
    data.resize(data.size() - 3);
    open(0, "r", 1, data);
    Seen seen;
    uint8_t s[64];
    EXPECT_EQ(dscan(s, t, note, &seen), -1);
    EXPECT_EQ(seen.recs, (std::vector<int32_t>{1}));
    EXPECT_EQ(derrop, DOP_SLOT);
    EXPECT_EQ(derror(), DERR_RECIO);
    dos_setfault(DosFault::read, 1);
    EXPECT_EQ(dscan(s, t, note, &seen), -1);
    EXPECT_EQ(derror(), DERR_RECIO);
    EXPECT_EQ(dclose(t), 1);
    // A scan needs a read mode just as dread does, even though this file holds an active record.
    open(0, "a", 1, slots("a"));
    EXPECT_EQ(dscan(s, t, note, &seen), -1);
    EXPECT_EQ(derror(), DERR_NOREAD);
}
