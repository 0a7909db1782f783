// The table commands of a program built with writeon off: tables are opened
// for reading whatever the descriptor's mode, changes do nothing, and the
// lock file is left alone even with lockon on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tabfixture.h"

// The table layer's switches: the shared lock file, no changes.
[[maybe_unused]] const bool layer_setup = (tblsetup(true, false), true);

using namespace tabfix;

namespace {

class ReadOnly : public ::testing::Test {
protected:
    DataDir data;
    void SetUp() override {
        // One record, inserted through the engine itself (this program's
        // table layer cannot insert any): the tests read by record number.
        DTAB* t = dopen(data.dir.file("ITEMS").c_str(), "u");
        ASSERT_NE(t, nullptr);
        uint8_t rec[RECSIZE];
        setrec(rec, "key1", "d1");
        ASSERT_EQ(dinsert(rec, t), 1);
        ASSERT_EQ(dclose(t), 1);
        data.lockfile({0, {{"ITEMS", 0, 77}, {"OTHER"}}, {}});
        lock_before = data.dir.read("ORVELLO.LOK");
    }
    void TearDown() override { expect_clean(); }
    std::vector<uint8_t> lock_before;
};

}  // namespace

TEST_F(ReadOnly, OpensForReadingAndChangesNothing) {
    std::vector<uint8_t> before = data.dir.read("ITEMS");
    Desc d(data.dpath(), "ITEMS", "u");
    ASSERT_EQ(d.cmd('o'), 0);
    EXPECT_EQ(d.td.dt->modebits, DMODE_R);  // opened with "r"
    EXPECT_STREQ(d.td.mode, "u");           // the descriptor keeps its mode
    EXPECT_EQ(d.td.lctx, nullptr);
    EXPECT_EQ(lklist, nullptr);

    d.td.recno = 1;
    EXPECT_EQ(d.cmd('x', 1), 0);  // read, not locked
    EXPECT_EQ(d.key(), "key1");
    d.set("key2", "x");
    struct Case {
        int letter;
        int32_t recno;
        int16_t status;
    } cases[] = {
        {'w', 1, 0}, {'u', 1, 0}, {'d', 1, 0}, {'w', -2, TBL_INUSE}, {'l', 1, 0},
        {'n', 1, 0}, {'k', 1, 0},
    };
    for (const Case& c : cases) {
        d.td.recno = c.recno;
        EXPECT_EQ(d.cmd(c.letter), c.status) << char(c.letter);
        EXPECT_EQ(d.td.recno, c.recno) << char(c.letter);
    }
    // The process's own counter, not the lock file's.
    tblseq = 40;
    EXPECT_EQ(d.cmd('t'), 40);
    EXPECT_EQ(d.cmd('t'), 41);
    EXPECT_EQ(d.cmd('c'), 0);

    EXPECT_EQ(data.dir.read("ITEMS"), before);
    EXPECT_EQ(data.dir.read("ORVELLO.LOK"), lock_before);
}

TEST_F(ReadOnly, ExclusiveOpenIsNotRegistered) {
    Desc a(data.dpath(), "ITEMS"), b(data.dpath(), "ITEMS");
    EXPECT_EQ(a.cmd('o', 1), 0);
    EXPECT_EQ(b.cmd('o', 1), 0);  // nothing registered, nothing refused
    EXPECT_EQ(lkreg(&a.td, 1), 0);
    EXPECT_EQ(lkrec(&a.td, 1), 0);
    EXPECT_EQ(lkwait(&a.td), 0);
    EXPECT_EQ(lkretry(&a.td, 1, 2), 0);
    EXPECT_EQ(lklist, nullptr);
    EXPECT_EQ(a.cmd('c'), 0);
    EXPECT_EQ(b.cmd('c'), 0);
    EXPECT_EQ(data.dir.read("ORVELLO.LOK"), lock_before);
}

TEST_F(ReadOnly, AdminStillWorks) {
    // lkadmin follows lockon alone.
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'C'), 0);
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'L'), 0);
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'C'), -1);
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'U'), 0);
    EXPECT_EQ(data.dir.read("ORVELLO.LOK"), lock_before);
}
