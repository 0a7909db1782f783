// A table another user holds a range of, on a volume that enforces
// byte-range locks (SMB; the test build's enforce switch): every operation
// that meets the locked range fails with 1039, the table in use by another
// user, never with a read fault or a damaged index, and leaves the files as
// they were; the same operation goes through once the lock is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/testing/dostest.h"
#include "engine/engine.h"
#include "tests/support/childhold.h"
#include "tests/support/enginetable.h"

namespace {

DictDef def() {
    DictDef d;
    d.org = 5;
    int key = d.add_field("key", 1, 8);
    d.add_field("data", 1, 8);
    d.keys = {{key}};
    return d;
}

void setkey(std::vector<uint8_t>& s, int i) {
    std::memset(s.data(), 0, s.size());
    const std::string k = "key" + std::to_string(100 + i);
    std::memcpy(s.data(), k.data(), k.size());
}

// The operations tried, each on the open table t (dopen opens its own).
enum class Op { open, read, walk, insert, scan };
const char* name(Op o) {
    switch (o) {
    case Op::open: return "open";
    case Op::read: return "read";
    case Op::walk: return "walk";
    case Op::insert: return "insert";
    default: return "scan";
    }
}

int32_t run(Op o, Table& tb) {
    std::vector<uint8_t> s = tb.rec();
    switch (o) {
    case Op::open: {
        DTAB* t = dopen(tb.base.c_str(), "r");
        if (t == nullptr) return -1;
        dclose(t);
        return 1;
    }
    case Op::read: return dread(s.data(), 2, tb.t);
    case Op::walk: {
        if (dseti(0, tb.t) < 0) return -1;
        int32_t r = dfindi(s.data(), tb.t);
        while (r > 0) r = dfindni(s.data(), tb.t);
        return derrno == DERR_NOTFOUND ? (derror(), 1) : -1;
    }
    case Op::insert: setkey(s, 999); return dinsert(s.data(), tb.t);
    default: return dscan(s.data(), tb.t, [](void*, int32_t) { return 0; }, nullptr) == 0 ? 1 : -1;
    }
}

struct Case {
    const char* what;
    const char* suffix;  // the file: "" data, ".i" index, ".d" dictionary
    int64_t off, len;    // the range held (len 0: to the end)
    std::vector<Op> meet;  // the operations that must meet it
};

TEST(EngineInUse, ALockedRangeIsAnotherUserNeverDamage) {
    const int32_t reclen = def().record_length();
    const Case cases[] = {
        {"record 2's slot", "", reclen, reclen, {Op::read, Op::walk, Op::scan}},
        {"the index header", ".i", 0, 512, {Op::open, Op::walk, Op::insert}},
        {"the tree pages", ".i", 1024, 0, {Op::walk, Op::insert}},
        {"the dictionary", ".d", 0, 0, {Op::open}},
    };
    for (const Case& c : cases) {
        for (Op o : {Op::open, Op::read, Op::walk, Op::insert, Op::scan}) {
            SCOPED_TRACE(std::string(c.what) + ": " + name(o));
            Table tb(def());
            std::vector<uint8_t> s = tb.rec();
            for (int i = 1; i <= 60; ++i) {
                setkey(s, i);
                ASSERT_EQ(dinsert(s.data(), tb.t), i);
            }
            const std::string file = tb.file(c.suffix);
            const auto data = tb.dir.read(tb.name), index = tb.dir.read(tb.name + ".I");
            dos_setenforce(true);
            {
                ChildHold other([&] {
                    const int h = dos_open(file.c_str(), DOS_O_RDWR);
                    return h >= 0 && dos_lock64(h, c.off, c.len, true) == 0;
                });
                ASSERT_TRUE(other.held());
                const bool meets = std::find(c.meet.begin(), c.meet.end(), o) != c.meet.end();
                const int32_t r = run(o, tb);
                const int err = derror();
                if (meets) {
                    EXPECT_EQ(r, -1);
                    EXPECT_EQ(err, DERR_INUSE) << derrtext(err);
                    EXPECT_EQ(derrval, DOSERR_LOCKED);
                    EXPECT_EQ(tb.dir.read(tb.name), data);
                    EXPECT_EQ(tb.dir.read(tb.name + ".I"), index);
                } else {
                    EXPECT_GT(r, 0) << derrtext(err);
                }
            }
            EXPECT_GT(run(o, tb), 0) << derrtext(derror());  // the user let go
            dos_setenforce(false);
        }
    }
}

// A failure of the same operation that no lock caused stays what it is.
TEST(EngineInUse, OtherFailuresAreNotTakenForAUser) {
    Table tb(def());
    std::vector<uint8_t> s = tb.rec();
    setkey(s, 1);
    ASSERT_EQ(dinsert(s.data(), tb.t), 1);
    dos_setenforce(true);
    dos_setfault(DosFault::read, 1);
    EXPECT_EQ(dread(s.data(), 1, tb.t), -1);
    EXPECT_EQ(derror(), DERR_RECIO);
    dos_setfault(DosFault::none, 0);
    dos_setenforce(false);
    EXPECT_STREQ(derrtext(DERR_INUSE), "in use by another user (a range of its files is locked)");
}

}  // namespace
