// Many thousands of B-tree insertions and deletions with heavy duplication
// (few key values, many record numbers), checked after every batch against a
// model, std::set of (key, record number), and with the invariant checker.
// Page sizes run from two entries a page to fifty, so that splits, rotations
// both ways, borrowing both ways, merges and root changes all happen often.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos/le.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "tests/support/tablecheck.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Item = std::pair<int, int32_t>;  // key value, record number

struct KeyKind {
    const char* name;
    int type;    // 1: the value in five digits, blank-padded string; 2: 16-bit integer
    int length;  // key bytes
    int maxent;  // pages this key gets
};

void PrintTo(const KeyKind& k, std::ostream* os) { *os << k.name; }

class BtreeRandomTest : public ::testing::TestWithParam<KeyKind> {
protected:
    TempDir dir;
    ChDir cd{dir.path()};
    DTAB* t = nullptr;

    void SetUp() override {
        DictDef d;
        d.org = 5;
        d.add_field("k", GetParam().type, GetParam().length);
        d.keys = {{1}};
        create_table(dir.path(), "R", d);
        t = dopen("R", "u");
        ASSERT_NE(t, nullptr);
        derror();
        dxselect(t, 0);
        ASSERT_EQ(t->maxent, GetParam().maxent);
    }
    void TearDown() override {
        if (t != nullptr) {
            EXPECT_EQ(dclose(t), 1);
        }
        derror();
        EXPECT_EQ(dxnheld(), 0);
    }

    Bytes ent(const Item& it) const {
        Bytes e(static_cast<std::size_t>(t->entlen), 0);
        put32(e.data(), static_cast<uint32_t>(it.second));
        if (GetParam().type == 2) {
            put16(e.data() + 4, static_cast<uint16_t>(it.first));
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%05d", it.first);
            std::memcpy(e.data() + 4, buf, 5);
        }
        return e;
    }
    Item item(const Bytes& e) const {
        const int v = GetParam().type == 2 ? get16(e.data() + 4)
                                           : std::atoi(reinterpret_cast<const char*>(e.data()) + 4);
        return {v, get32(e.data())};
    }
    std::vector<Item> tree() const {
        std::vector<Item> out;
        for (const Bytes& e : btentries("R", 0)) out.push_back(item(e));
        return out;
    }
    void verify(const std::set<Item>& model, int op) {
        const std::string problems = check_report("R", {.records = false});
        ASSERT_EQ(problems, "") << "after operation " << op;
        ASSERT_EQ(tree(), std::vector<Item>(model.begin(), model.end()))
            << "after operation " << op;
        ASSERT_EQ(dxnheld(), 0);
    }
};

TEST_P(BtreeRandomTest, MatchesTheModel) {
    const uint32_t seed = 20240611u + static_cast<uint32_t>(GetParam().length);
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const bool signedkeys = GetParam().type == 2;
    std::uniform_int_distribution<int> keyval(signedkeys ? -6 : 0, signedkeys ? 6 : 11);
    std::uniform_int_distribution<int32_t> recno(1, 400);
    std::uniform_int_distribution<int> pct(0, 99);
    std::set<Item> model;
    constexpr int OPS = 24000;
    constexpr int BATCH = 300;
    for (int op = 1; op <= OPS; ++op) {
        // Phases of growth and shrinkage: the tree grows tall, then shrinks
        // back to a few pages, three times over.
        const int phase = op * 6 / OPS;
        const int insertpct = phase % 2 == 0 ? 70 : 30;
        Item it{keyval(rng), recno(rng)};
        const bool present = model.count(it) != 0;
        if (pct(rng) < insertpct) {
            ASSERT_EQ(dxinsert(t, ent(it).data()), present ? -1 : 1) << "insert at " << op;
            model.insert(it);
        } else {
            // Mostly delete what is there; now and then what is not.
            if (!model.empty() && pct(rng) < 85) {
                auto at = model.lower_bound(it);
                if (at == model.end()) at = model.begin();
                it = *at;
            }
            const bool there = model.count(it) != 0;
            ASSERT_EQ(dxdelete(t, ent(it).data()), there ? 1 : -2) << "delete at " << op;
            model.erase(it);
        }
        if (op % BATCH == 0) verify(model, op);
        if (HasFatalFailure()) return;
    }
    // Draining everything leaves an empty key with every page on the free list.
    for (const Item& it : std::vector<Item>(model.begin(), model.end()))
        ASSERT_EQ(dxdelete(t, ent(it).data()), 1);
    model.clear();
    verify(model, OPS);
    EXPECT_EQ(btroot("R", 0), 0);
}

INSTANTIATE_TEST_SUITE_P(
    PageSizes, BtreeRandomTest,
    ::testing::Values(KeyKind{"two_per_page", 1, 245, 2}, KeyKind{"four_per_page", 1, 80, 4},
                      KeyKind{"six_per_page", 1, 60, 6}, KeyKind{"entries_of_19_bytes", 1, 15, 22},
                      KeyKind{"short_integers", 2, 2, 50}),
    [](const ::testing::TestParamInfo<KeyKind>& i) { return std::string(i.param.name); });

}  // namespace
