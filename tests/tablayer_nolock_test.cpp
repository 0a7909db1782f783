// The table commands of a program built without the shared lock file
// (lockon off, writeon on, as slotmend and remsetup are): every letter and
// its status, suspend and reopen, read-only descriptors, the field list file
// and the process-local sequence counter.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/tabfixture.h"

// The table layer's switches: no shared lock file, changes allowed (as slotmend).
[[maybe_unused]] const bool layer_setup = (tblsetup(false, true), true);

using namespace tabfix;

namespace {

class NoLock : public ::testing::Test {
protected:
    DataDir data;
    void SetUp() override { data.fill("ITEMS", 5); }  // key1..key5 = records 1..5
    void TearDown() override { expect_clean(); }
};

// One step of a script run on one descriptor: set recno (unless KEEP) and
// keyno, put key into the record buffer (unless empty), run the letter, then
// check status, recno and the key found in the buffer (unless empty).
constexpr int32_t KEEP = INT32_MIN;
struct Step {
    int letter;
    int16_t arg;
    int32_t recno;
    int16_t keyno;
    const char* key;
    int16_t status;
    int32_t recno_after;
    const char* key_after;
};

void run(Desc& d, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& s = steps[i];
        if (s.recno != KEEP) d.td.recno = s.recno;
        d.td.keyno = s.keyno;
        if (*s.key) d.set(s.key, "");
        int16_t st = d.cmd(s.letter, s.arg);
        EXPECT_EQ(st, s.status) << "step " << i << " '" << char(s.letter) << "'";
        EXPECT_EQ(tblstat, s.status) << "step " << i;
        EXPECT_EQ(d.td.recno, s.recno_after) << "step " << i << " '" << char(s.letter) << "'";
        if (*s.key_after) {
            EXPECT_EQ(d.key(), s.key_after) << "step " << i;
        }
        EXPECT_EQ(derror(), 0) << "step " << i << ": an error was left pending";
    }
}

}  // namespace

TEST_F(NoLock, EveryLetterOnAClosedDescriptor) {
    Desc d(data.dpath(), "ITEMS");
    for (const char* p = "abdefghijklmnpqrsuvwxyz?"; *p; ++p) {
        d.td.recno = 42;
        EXPECT_EQ(d.cmd(*p), TBL_NOTOPEN) << *p;
        EXPECT_EQ(d.td.recno, 42) << *p;  // unchanged
        EXPECT_EQ(d.td.isopen, 0) << *p;
    }
    EXPECT_EQ(d.cmd('c'), 0);
    EXPECT_EQ(d.td.recno, 42);
    tblseq = 500;
    EXPECT_EQ(d.cmd('t'), 500);  // needs no open table
    EXPECT_EQ(tblstat, 0);
}

TEST_F(NoLock, EveryLetterOnAnOpenDescriptor) {
    Desc d(data.dpath(), "ITEMS");
    run(d, {
        {'o', 0, 0, 0, "", 0, 12, ""},          // dseti's result: key 0's entry length
        {'o', 0, 77, 0, "", 0, 77, ""},         // already open: nothing happens
        {'p', 0, KEEP, 0, "key3", 0, 3, "key3"},
        {'r', 0, KEEP, 0, "", 0, 4, "key4"},
        {'b', 0, KEEP, 0, "", 0, 3, "key3"},
        {'e', 0, KEEP, 0, "", 0, 5, "key5"},
        {'r', 0, KEEP, 0, "", DERR_NOTFOUND, -1, ""},    // no next entry
        {'f', 0, KEEP, 0, "key2", 0, 2, "key2"},
        {'f', 0, KEEP, 0, "nokey", DERR_NOTFOUND, -1, ""},
        {'p', 0, KEEP, 0, "zzz", DERR_NOTFOUND, -1, ""},
        {'g', 0, 3, 0, "", 0, 3, ""},
        {'r', 0, KEEP, 0, "", 0, 4, "key4"},     // on from record 3
        {'x', 0, 2, 0, "", 0, 2, "key2"},
        {'x', 0, -5, 0, "", TBL_BADREC, -1, ""},
        {'x', 0, 0, 0, "", DERR_NOSLOT, -1, ""},       // record 0 goes to the engine
        {'x', 0, 99, 0, "", DERR_NOSLOT, -1, ""},
        {'s', 0, KEEP, 1, "", 0, 12, ""},
        {'p', 0, KEEP, 1, "any", 0, 1, "key1"},  // key 1 is the data field: "" finds d1
        {'s', 0, KEEP, 7, "", DERR_BADKEY, -1, ""},
        {'s', 0, KEEP, 0, "", 0, 12, ""},
        {'k', 0, 3, 0, "", 0, 3, ""},           // no lock file: nothing to release
        {'l', 1, 3, 0, "", 0, 3, ""},
        {'n', 0, 3, 0, "", 0, 3, ""},
        {'a', 0, 3, 0, "", 0, 3, ""},           // unlisted letters: status of recno
        {'q', 0, -2, 0, "", TBL_INUSE, -2, ""},
        {'v', 0, -1, 0, "", 0, -1, ""},         // -1 with no error recorded: 0
        {'Z', 0, 4, 0, "", 0, 4, ""},
        {'c', 0, KEEP, 0, "", 0, 1, ""},
    });
    EXPECT_EQ(d.td.isopen, 0);
    EXPECT_EQ(d.td.dt, nullptr);
    EXPECT_EQ(d.td.lctx, nullptr);
}

TEST_F(NoLock, ChangesInsertUpdateDelete) {
    Desc d(data.dpath(), "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    d.set("key6", "new");
    EXPECT_EQ(d.cmd('w'), 0);
    EXPECT_EQ(d.td.recno, 6);

    d.td.recno = 6;
    ASSERT_EQ(d.cmd('x'), 0);
    d.set("key6", "changed");
    EXPECT_EQ(d.cmd('u'), 0);
    EXPECT_EQ(d.td.recno, 6);
    d.td.recno = 6;
    ASSERT_EQ(d.cmd('x'), 0);
    EXPECT_EQ(d.data(), "changed");
    d.set("other", "changed");
    EXPECT_EQ(d.cmd('u'), DERR_KEY0CHANGE);  // key 0 may not change

    d.td.recno = 6;
    ASSERT_EQ(d.cmd('x'), 0);
    EXPECT_EQ(d.cmd('d'), 0);
    EXPECT_EQ(d.cmd('d'), DERR_NOCURRENT);  // no current record any more
    d.td.recno = 6;
    EXPECT_EQ(d.cmd('x'), DERR_INACTIVE);
    d.set("key6", "");
    EXPECT_EQ(d.cmd('f'), DERR_NOTFOUND);
    EXPECT_EQ(d.cmd('c'), 0);
}

TEST_F(NoLock, LargeRecordNumbersAreKeptWhole) {
    Desc d(data.dpath(), "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    d.td.recno = 40000;
    EXPECT_EQ(d.cmd('a'), 0);
    EXPECT_EQ(d.td.recno, 40000);
    d.td.recno = 70000;
    EXPECT_EQ(d.cmd('x'), DERR_NOSLOT);  // beyond the file, asked of the engine as is
    EXPECT_EQ(d.cmd('c'), 0);
}

TEST_F(NoLock, SuspendAndReopen) {
    Desc d(data.dpath(), "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    d.td.recno = 3;
    ASSERT_EQ(d.cmd('x'), 0);
    int32_t saved = d.td.recno;
    EXPECT_EQ(d.cmd('z'), 0);
    EXPECT_EQ(d.td.recno, 1);  // dclose's result
    EXPECT_EQ(d.td.isopen, 1);
    EXPECT_EQ(d.td.dt, nullptr);
    EXPECT_EQ(dtablist, nullptr);

    d.td.recno = saved;
    EXPECT_EQ(d.cmd('y'), 0);
    EXPECT_EQ(d.td.recno, 3);
    EXPECT_EQ(d.cmd('r'), 0);  // the index stands on record 3
    EXPECT_EQ(d.key(), "key4");

    // A record that is gone: the index is selected instead.
    d.td.recno = 2;
    ASSERT_EQ(d.cmd('x'), 0);
    ASSERT_EQ(d.cmd('d'), 0);
    EXPECT_EQ(d.cmd('z'), 0);
    d.td.recno = 2;
    EXPECT_EQ(d.cmd('y'), 0);
    EXPECT_EQ(d.td.recno, 12);
    EXPECT_EQ(derror(), 0);

    // recno <= 0 selects the index too.
    EXPECT_EQ(d.cmd('z'), 0);
    d.td.recno = 0;
    EXPECT_EQ(d.cmd('y'), 0);
    EXPECT_EQ(d.td.recno, 12);

    // 'y' on a descriptor that was not suspended replaces its handle.
    d.td.recno = 4;
    EXPECT_EQ(d.cmd('y'), 0);
    EXPECT_EQ(d.td.recno, 4);
    EXPECT_EQ(dtablist, d.td.dt);
    EXPECT_EQ(dtablist->next, nullptr);

    // 'c' after 'z' reports the engine's refusal of the closed handle and
    // still closes the descriptor.
    EXPECT_EQ(d.cmd('z'), 0);
    EXPECT_EQ(d.cmd('r'), DERR_NOTOPEN);
    EXPECT_EQ(d.cmd('c'), DERR_NOTOPEN);
    EXPECT_EQ(d.td.isopen, 0);
    EXPECT_EQ(d.td.recno, -1);
}

TEST_F(NoLock, FailedOpens) {
    Desc missing(data.dpath(), "NOSUCH");
    EXPECT_EQ(missing.cmd('o'), DERR_OPEN);
    EXPECT_EQ(missing.td.isopen, 0);
    EXPECT_EQ(missing.td.recno, -1);
    EXPECT_EQ(missing.td.dt, nullptr);

    Desc badmode(data.dpath(), "ITEMS", "x");
    EXPECT_EQ(badmode.cmd('o'), DERR_MODE);
    EXPECT_EQ(badmode.td.isopen, 0);

    // A failed index selection leaves the table open with the error.
    Desc badkey(data.dpath(), "ITEMS");
    badkey.td.keyno = 5;
    EXPECT_EQ(badkey.cmd('o'), DERR_BADKEY);
    EXPECT_EQ(badkey.td.isopen, 1);
    EXPECT_EQ(badkey.cmd('c'), 0);

    // A path longer than any the host can have is refused like a missing file.
    Desc deep(std::string(DOS_PATHMAX, 'a') + "/", "ITEMS");
    EXPECT_EQ(deep.cmd('o'), DERR_OPEN);
    EXPECT_EQ(deep.td.isopen, 0);
}

TEST_F(NoLock, ReadOnlyDescriptor) {
    std::vector<uint8_t> before = data.dir.read("ITEMS");
    Desc d(data.dpath(), "ITEMS", "r");
    ASSERT_EQ(d.cmd('o'), 0);
    d.set("key9", "x");
    d.td.recno = 3;
    EXPECT_EQ(d.cmd('w'), 0);
    EXPECT_EQ(d.td.recno, 3);
    EXPECT_EQ(d.cmd('u'), 0);
    EXPECT_EQ(d.cmd('d'), 0);
    d.td.recno = -2;
    EXPECT_EQ(d.cmd('w'), TBL_INUSE);  // the status follows the unchanged recno
    EXPECT_EQ(d.cmd('c'), 0);
    EXPECT_EQ(data.dir.read("ITEMS"), before);
}

TEST_F(NoLock, EmptyDpathIsTheCurrentDirectory) {
    ChDir here(data.dir.path());
    data.dir.write("ITEMS.ORV", std::string("data\0key\0\0", 10));
    Desc d("", "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    d.td.recno = 1;
    ASSERT_EQ(d.cmd('x'), 0);
    EXPECT_EQ(field(d.buf), "d1");  // the field list was found here too
    EXPECT_EQ(d.cmd('c'), 0);
}

TEST_F(NoLock, SequenceCounterWithoutLockFile) {
    // Listed or not, without lockon the lock file is not used.
    data.lockfile({0, {{"ITEMS", 0, 300}}, {}});
    Desc d(data.dpath(), "ITEMS");
    tblseq = 0;
    int16_t a = d.cmd('t');
    EXPECT_NE(tblseq, 0);  // seeded from the clock, then counted on
    int16_t b = d.cmd('t');
    EXPECT_EQ(b, static_cast<int16_t>(a + 1));
    tblseq = -8;
    EXPECT_EQ(d.cmd('t'), 8);  // the absolute value
    EXPECT_EQ(tblseq, -7);
    EXPECT_EQ(data.lock().entries[0].seq, 300);
}

TEST_F(NoLock, AdminWithoutLockon) {
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'C'), 0);  // no lock file
    struct Case {
        int use, result;
    } cases[] = {{3, 1}, {1, 1}, {0, 0}, {-1, -1}, {-4, -4}};
    for (const Case& c : cases) {
        data.lockfile({c.use, {{"ITEMS"}}, {}});
        EXPECT_EQ(lkadmin(data.dpath().c_str(), 'C'), c.result) << c.use;
    }
    data.lockfile({5, {{"ITEMS"}}, {}});
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'L'), 0);
    EXPECT_EQ(data.lock().use, -1);
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'U'), 0);
    EXPECT_EQ(data.lock().use, 0);
}

// ---- The field list file ------------------------------------------------

namespace {

// ITEMS with filler fields for list layouts: "c" and two of lengths 15 and 6
// whose names fill the list file up to its 511th byte.
const std::string F15(15, 'f'), F6(6, 'f');

class FieldList : public ::testing::Test {
protected:
    TempDir dir;
    void SetUp() override {
        DictDef s = items_def();
        s.add_field("c", 1, 1);
        s.add_field(F15, 1, 1);
        s.add_field(F6, 1, 1);
        create_table(dir.path(), "LIST", s);
        Desc d(dir.path() + "/", "LIST");
        ASSERT_EQ(d.cmd('o'), 0);
        std::memset(d.buf, 0, sizeof d.buf);
        std::memcpy(d.buf, "key1", 4);
        std::memcpy(d.buf + 8, "data1", 5);
        d.buf[16] = 'C';
        ASSERT_EQ(d.cmd('w'), 0);
        ASSERT_EQ(d.cmd('c'), 0);
    }
    void TearDown() override { expect_clean(); }

    // Opens LIST with the given list file, reads record 1 into a buffer
    // filled with 0xEE first, and returns the buffer.
    std::vector<uint8_t> read_with(const std::string& list) {
        dir.write("LIST.ORV", list);
        Desc d(dir.path() + "/", "LIST");
        EXPECT_EQ(d.cmd('o'), 0);
        EXPECT_EQ(derror(), 0);  // a list the dictionary lacks leaves no error behind
        std::memset(d.buf, 0xEE, sizeof d.buf);
        d.td.recno = 1;
        EXPECT_EQ(d.cmd('x'), 0);
        EXPECT_EQ(d.cmd('c'), 0);
        return std::vector<uint8_t>(d.buf, d.buf + sizeof d.buf);
    }
};

std::string at(const std::vector<uint8_t>& b, std::size_t off, std::size_t n) {
    return std::string(b.begin() + off, b.begin() + off + n);
}

std::string names(const std::vector<std::string>& list) {
    std::string s;
    for (const std::string& n : list) s += n + '\0';
    return s + '\0';
}

}  // namespace

TEST_F(FieldList, TwoNamesInTheirOrder) {
    std::vector<uint8_t> b = read_with(names({"data", "key"}));
    EXPECT_EQ(at(b, 0, 8), std::string("data1\0\0\0", 8));
    EXPECT_EQ(at(b, 8, 8), std::string("key1\0\0\0\0", 8));
    EXPECT_EQ(b[16], 0xEE);  // nothing after the last field
}

TEST_F(FieldList, ANameTheDictionaryLacks) {
    std::vector<uint8_t> b = read_with(names({"data", "nosuch", "key"}));
    EXPECT_EQ(at(b, 0, 5), "data1");  // mapped before the bad name
    EXPECT_EQ(b[8], 0xEE);
}

TEST_F(FieldList, OnlyTheFirst511BytesAreRead) {
    // data, 31 names of 15 letters and one of 6 fill bytes 0..507; "key"
    // takes 508..510 and an 'X' at 511 would make it "keyX", a name the
    // dictionary lacks. The file is 600 bytes long.
    std::string list = std::string("data") + '\0';
    for (int i = 0; i < 31; ++i) list += F15 + '\0';
    list += F6 + '\0';
    ASSERT_EQ(list.size(), 508u);
    list += "keyX";
    list.resize(600, '\0');
    std::vector<uint8_t> b = read_with(list);
    EXPECT_EQ(at(b, 0, 5), "data1");
    EXPECT_EQ(at(b, 40, 4), "key1");  // 8 + 32 filler bytes, then key
}

TEST_F(FieldList, AtMost99Names) {
    std::vector<std::string> list(99, "c");
    list.push_back("key");  // the 100th name is not used
    std::vector<uint8_t> b = read_with(names(list));
    EXPECT_EQ(b[0], 'C');
    EXPECT_EQ(b[98], 'C');
    EXPECT_EQ(b[99], 0xEE);
}

TEST_F(FieldList, EmptyListOrNoFile) {
    std::vector<uint8_t> b = read_with(std::string(2, '\0'));
    EXPECT_EQ(at(b, 0, 4), "key1");  // the full record layout
    EXPECT_EQ(b[16], 'C');
    b = read_with("");
    EXPECT_EQ(at(b, 0, 4), "key1");
}

// What the engine copies into the buffer is what the list lays out, or
// without a list the whole record body: the size a tool weighs its buffer
// against (tblstructsize), and tblfits's rule on it.
TEST_F(FieldList, StructureSizeFollowsTheList) {
    struct Case {
        const char* name;
        std::string list;
        int32_t size;
    } cases[] = {
        {"no list", "", 19},  // key 8, data 8, c, F15 and F6 a byte each
        {"two fields", names({"data", "key"}), 16},
        {"one byte", names({"c"}), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write("LIST.ORV", c.list);
        Desc d(dir.path() + "/", "LIST");
        EXPECT_EQ(tblstructsize(&d.td), -1);  // not open
        EXPECT_FALSE(tblfits(&d.td, c.size));
        ASSERT_EQ(d.cmd('o'), 0);
        EXPECT_EQ(tblstructsize(&d.td), c.size);
        // Exactly the record body without a list; inside the buffer with one.
        EXPECT_TRUE(tblfits(&d.td, c.size));
        EXPECT_EQ(tblfits(&d.td, c.size + 1), !c.list.empty());
        EXPECT_FALSE(tblfits(&d.td, c.size - 1));
        EXPECT_EQ(d.cmd('c'), 0);
    }
}
