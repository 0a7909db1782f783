// The table layer of a program that never calls tblsetup: both switches are
// off, so its tables are opened for reading whatever the descriptor's mode,
// changes do nothing and the lock file is never touched.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/tabfixture.h"

using namespace tabfix;

namespace {

TEST(LayerDefault, ReadOnlyAndWithoutTheLockFile) {
    DataDir data;
    data.lockfile({1, {{"ITEMS", 0, 5}, {"OTHER"}}, {}});
    const std::vector<uint8_t> lock_before = data.dir.read("ORVELLO.LOK");
    const std::vector<uint8_t> items_before = data.dir.read("ITEMS");
    {
        Desc d(data.dpath(), "ITEMS", "u");
        ASSERT_EQ(d.cmd('o', 1), 0);  // an exclusive open registers nothing
        EXPECT_EQ(d.td.dt->modebits, DMODE_R);
        EXPECT_EQ(d.td.lctx, nullptr);
        d.set("key1", "d1");
        EXPECT_EQ(d.cmd('w'), 0);
        EXPECT_EQ(d.cmd('l', 1), 0);
        EXPECT_EQ(d.cmd('c'), 0);
    }
    EXPECT_EQ(data.dir.read("ITEMS"), items_before);
    EXPECT_EQ(data.dir.read("ORVELLO.LOK"), lock_before);
    // lkadmin answers as with lockon off: the use count itself, 1 when positive.
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'C'), 1);
    expect_clean();
}

}  // namespace
