// Regression tests made from the fuzz harnesses' findings (fuzz/): each
// test replays the smallest input that showed a fault, in the form the
// harness fed it, and checks the sound behaviour that replaced the fault.
//
// Built like phonemig (lockon and writeon on), since the lock file's
// findings need the layer's locks.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tests/support/tabfixture.h"

// The table layer's switches: the shared lock file, changes allowed (as phonemig).
[[maybe_unused]] const bool layer_setup = (tblsetup(true, true), true);

using namespace tabfix;

namespace {

int usecount(const DataDir& data) { return data.lock().use; }

}  // namespace

// ---- ORVELLO.LOK (fuzz_lock) ----------------------------------------------

// The file of the finding: two entries, ITEMS and OTHER, use count -1
// (locked out).
const std::vector<uint8_t> kLockedOut = {
    0x02, 0x00, 0xFF, 0xFF,                                            // N 2, use -1
    'I', 'T', 'E', 'M', 'S', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // ITEMS
    'O', 'T', 'H', 'E', 'R', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // OTHER
};

// A table opened while its directory was locked out is used without locks
// for as long as it stays open. Once the lock-out was lifted, a record lock
// on it made a lock context that no descriptor was registered in: closing
// the table left the context behind, with the lock file open and its use
// count raised for good. A table opened after the lift is registered as
// usual, and the early one's changes and close leave its registration alone.
TEST(RegressLock, DescriptorOpenedWhileLockedOutStaysUnlocked) {
    DataDir data;
    data.fill("ITEMS", 3);
    data.dir.write("ORVELLO.LOK", kLockedOut);
    {
        Desc items(data.dpath(), "ITEMS");
        ASSERT_EQ(items.cmd('o'), 0);
        EXPECT_EQ(items.td.lctx, nullptr);
        EXPECT_EQ(lkadmin(data.dpath().c_str(), 'U'), 0);  // the lock-out is lifted
        items.td.recno = 1;
        EXPECT_EQ(items.cmd('l', 1), 0);  // nothing to lock for this descriptor
        EXPECT_EQ(lklist, nullptr);
        items.cmd('t');  // a sequence number of the process's own
        EXPECT_EQ(lklist, nullptr);
        EXPECT_EQ(items.cmd('c'), 0);
        EXPECT_EQ(usecount(data), 0);
        expect_clean();
    }
    Desc early(data.dpath(), "ITEMS");
    data.dir.write("ORVELLO.LOK", kLockedOut);
    ASSERT_EQ(early.cmd('o'), 0);
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'U'), 0);
    Desc late(data.dpath(), "OTHER");
    ASSERT_EQ(late.cmd('o'), 0);
    EXPECT_NE(late.td.lctx, nullptr);
    early.set("key9", "d9");
    EXPECT_EQ(early.cmd('w'), 0);
    early.td.recno = 2;
    EXPECT_EQ(early.cmd('l', 1), 0);
    EXPECT_EQ(early.cmd('c'), 0);
    EXPECT_EQ(usecount(data), 1);
    EXPECT_EQ(lklist, late.td.lctx);
    EXPECT_EQ(lklist->nheld, 0);  // the early table's lock was never taken
    EXPECT_EQ(late.cmd('c'), 0);
    EXPECT_EQ(usecount(data), 0);
    expect_clean();
}

// Record -1 of a table: its lock offset, computed in 32 bits, wrapped to
// 4 + 18N - 2^b + entry, an entry's own lock byte. With N = 2 (b = 2),
// record -1 of entry 0 fell on byte 36, the exclusive byte of entry 1, and
// of entry 1 on byte 37, its write-lock byte: every other open of that table
// was refused, and every other change of it waited for ever (the harness
// saw the wait as a hang). Records that have no range beyond the file are
// not locked. The second spelling of the directory gives this process a
// second open of the lock file, which is locked out as another process is.
TEST(RegressLock, WrappedRecordLockLeavesTheEntriesAlone) {
    DataDir data;
    data.fill("ITEMS", 2);
    data.lockfile({0, {{"OTHER"}, {"ITEMS"}}, {}});
    const std::string again = data.dir.path() + "/./";
    {
        Desc other(data.dpath(), "OTHER");
        Desc items(data.dpath(), "ITEMS");
        ASSERT_EQ(other.cmd('o'), 0);
        ASSERT_EQ(items.cmd('o'), 0);
        other.td.recno = -1;
        EXPECT_EQ(other.cmd('l', 1), 0);
        items.td.recno = -1;
        EXPECT_EQ(items.cmd('l', 1), 0);
        EXPECT_EQ(lklist->nheld, 0);

        // The entry bytes are free for a second open of the file.
        int h = dos_open(data.lockpath().c_str(), DOS_O_RDWR);
        ASSERT_GE(h, 0);
        for (int32_t at : {36, 37}) {
            EXPECT_EQ(dos_lock(h, at, 1, true), 0) << at;
            EXPECT_EQ(dos_lock(h, at, 1, false), 0) << at;
        }
        dos_close(h);
        Desc second(again, "ITEMS");
        EXPECT_EQ(second.cmd('o'), 0);  // the exclusive byte is free
        second.set("key7", "d7");
        EXPECT_EQ(second.cmd('w'), 0);  // the write-lock byte is free
        EXPECT_EQ(second.cmd('c'), 0);
        EXPECT_EQ(other.cmd('c'), 0);
        EXPECT_EQ(items.cmd('c'), 0);
    }
    EXPECT_EQ(usecount(data), 0);
    expect_clean();
}

// ---- Short records (fuzz_table) ---------------------------------------------

// The finding: an indexed table with a free chain (tflags 1) whose record
// length equals its header length (3 and 3): no field bytes at all. Its
// first insert wrote the empty chain head, a 4-byte record number at
// hdrlen, past the end of the 3-byte record buffer. A chain needs room for
// its links, so such a dictionary is refused as malformed.
TEST(RegressShortRecords, FreeChainWithoutRoomForALinkIsRefused) {
    TempDir dir;
    ChDir cd(dir.path());
    for (int body : {0, 1, 3}) {
        DictDef d;
        d.org = 5;
        d.tflags = 1;
        d.hdrlen = 3;
        d.reclen = 3 + body;
        d.keys = {{}};
        create_table(dir.path(), "SHORT", d);
        EXPECT_EQ(dopen("SHORT", "u"), nullptr) << body;
        EXPECT_EQ(derror(), DERR_DICT) << body;
    }
    DictDef d;
    d.org = 1;
    d.tflags = 1;
    d.add_field("link", 4, 4);
    create_table(dir.path(), "FOUR", d);
    DTAB* t = dopen("FOUR", "u");
    ASSERT_NE(t, nullptr);
    uint8_t body[4] = {1, 2, 3, 4};
    EXPECT_EQ(dinsert(body, t), 1);
    EXPECT_EQ(ddelete(t), 1);
    EXPECT_EQ(dinsert(body, t), 1);  // taken back off the chain
    EXPECT_EQ(dclose(t), 1);
    EXPECT_EQ(derror(), 0);
}

// Without a free chain a deleted slot's image still carries a link of 0 at
// hdrlen; for a record of fewer than 4 field bytes it was written past the
// record buffer (seen by the sanitizer build). Only the record's own bytes
// reach the file.
TEST(RegressShortRecords, DeleteOfAOneByteRecordStaysInItsSlot) {
    TempDir dir;
    ChDir cd(dir.path());
    DictDef d;
    d.org = 1;
    int flag = d.add_field("flag", 6, 1);
    d.keys = {{}, {flag}};
    create_table(dir.path(), "TINY", d);
    DTAB* t = dopen("TINY", "u");
    ASSERT_NE(t, nullptr);
    for (uint8_t v : {'x', 'y'}) EXPECT_GT(dinsert(&v, t), 0);
    ASSERT_EQ(dread(nullptr, 1, t), 1);
    EXPECT_EQ(ddelete(t), 1);
    EXPECT_EQ(dclose(t), 1);
    EXPECT_EQ(derror(), 0);
    EXPECT_EQ(dir.read("TINY"), (std::vector<uint8_t>{'d', 0, 'a', 'y'}));
}
