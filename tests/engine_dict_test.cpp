// The dictionary reader and its lookups: loading a well-formed dictionary,
// field and key lookups, subscripts, alignment, and the refusal of every
// kind of malformed file without reading past a structure or leaking.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dos/le.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "tests/support/tempdir.h"

namespace {

// Gives each test its own temporary directory and makes it the current one, so the bare name "T"
// resolves there. The order of the two members matters: cd is built from dir.path(), and being
// declared last it is destroyed first, while the directory still exists.
class DictTest : public ::testing::Test {
protected:
    TempDir dir;
    ChDir cd{dir.path()};

    // Takes any error a test leaves pending, so that the next test starts with none.
    void TearDown() override { derror(); }

    // Writes the bytes as T.D but opens "T", since dt_open supplies the extension itself. Each
    // call replaces the previous file. A non-null result belongs to the test, which must hand it
    // to dtclose.
    DDICT* load(const std::vector<uint8_t>& bytes) {
        dir.write("T.D", bytes);
        return dt_open("T", "r");
    }
};

// The baseline most tests alter. Keys name fields by number counted from 1, so {1, 3} means name
// followed by when. "amount" is 12 bytes in 3 elements, 4 bytes each.
DictDef sample() {
    DictDef d;
    d.org = 5;
    d.tflags = 1;
    d.nslots = 77;
    d.add_field("name", 1, 30);
    d.add_field("amount", 2, 12, 3);
    d.add_field("when", 4, 4);
    d.keys = {{3}, {1, 3}};
    return d;
}

TEST_F(DictTest, LoadsHeaderFieldsAndKeys) {
    DictDef s = sample();
    // 5 is binary 101, so after loading flag0 and flag2 must be 1 and flag1 must be 0.
    s.fields[0].flags = 5;
    s.fields[0].w16 = 111;
    s.fields[0].w30 = -222;
    DDICT* d = load(dict_bytes(s));
    ASSERT_NE(d, nullptr);
    const uint8_t* h = dtfindh(d);
    EXPECT_EQ(get32(h + DH_NSLOTS), 77);
    // The record is one byte longer than its fields together, 47 against 46. Field offsets leave
    // that byte out: the first field is at offset 0.
    EXPECT_EQ(get16(h + DH_RECLEN), 1 + 30 + 12 + 4);
    EXPECT_EQ(get16(h + DH_HDRLEN), 1);
    EXPECT_EQ(get16(h + DH_ORG), 5);
    EXPECT_EQ(get16(h + DH_TFLAGS), 1);
    EXPECT_EQ(d->nfields, 3);
    EXPECT_EQ(d->maxkey, 1);
    for (int i = 20; i < DHDRMAX; ++i) EXPECT_EQ(h[i], 0) << i;

    DFIELD* f = dtfindn(d, 1);
    ASSERT_NE(f, nullptr);
    EXPECT_STREQ(f->name, "name");
    EXPECT_EQ(f->type, 1);
    EXPECT_EQ(f->length, 30);
    EXPECT_EQ(f->offset, 0);
    EXPECT_EQ(f->dim, 1);
    EXPECT_EQ(f->elsize, 30);
    EXPECT_EQ(f->flag0, 1);
    EXPECT_EQ(f->flag1, 0);
    EXPECT_EQ(f->flag2, 1);
    EXPECT_EQ(f->w16, 111);
    EXPECT_EQ(f->w30, -222);

    // Field numbers run from 1 to nfields, so 0 and 4 are the nearest misses on either side of the
    // three fields. Keys, in contrast, count from 0.
    EXPECT_EQ(dtfindn(d, 0), nullptr);
    EXPECT_EQ(dtfindn(d, 4), nullptr);
    ASSERT_NE(dtfindn(d, 3), nullptr);
    EXPECT_STREQ(dtfindn(d, 3)->name, "when");

    DKEY* k = dtfindk(d, 1);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->fld[0], 1);
    EXPECT_EQ(k->fld[1], 3);
    // Unused segments must be 0, which cannot be mistaken for a field because field numbers start
    // at 1.
    for (int i = 2; i < DSEGMAX; ++i) EXPECT_EQ(k->fld[i], 0);
    EXPECT_EQ(dtfindk(d, 2), nullptr);
    EXPECT_EQ(dtfindk(d, -1), nullptr);
    EXPECT_EQ(derror(), 0);
    dtclose(d);
}

// maxkey is the highest key number, not a count: a single key gives 0, and key 1 is already out of
// range.
TEST_F(DictTest, MaxkeyZeroHasOnlyKeyZero) {
    DictDef s = sample();
    s.keys = {{1}};
    DDICT* d = load(dict_bytes(s));
    ASSERT_NE(d, nullptr);
    EXPECT_NE(dtfindk(d, 0), nullptr);
    EXPECT_EQ(dtfindk(d, 1), nullptr);
    dtclose(d);
}

TEST_F(DictTest, ShortKeyRecordEndsTheList) {
    DictDef s = sample();
    s.keys = {{1, 2, 3}};  // a 6-byte key record
    DDICT* d = load(dict_bytes(s));
    ASSERT_NE(d, nullptr);
    const DKEY* k = dtfindk(d, 0);
    EXPECT_EQ(k->fld[2], 3);
    for (int i = 3; i < DSEGMAX; ++i) EXPECT_EQ(k->fld[i], 0);
    dtclose(d);
}

// Eight segments of two bytes make the 16-byte record; 17 bytes are refused among the malformed
// cases. The short key after it must still be found.
TEST_F(DictTest, RecordsAtTheirLargestSizeAreAccepted) {
    DictDef s = sample();
    s.hdrsize = DHDRMAX;
    s.keys = {{1, 2, 3, 1, 2, 3, 1, 2}, {3}};  // a 16-byte key record
    DDICT* d = load(dict_bytes(s));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dtfindk(d, 0)->fld[7], 2);
    dtclose(d);
}

TEST_F(DictTest, NullDictionaryLookups) {
    EXPECT_EQ(dtfindh(nullptr), nullptr);
    EXPECT_EQ(dtfindn(nullptr, 1), nullptr);
    EXPECT_EQ(dtfindk(nullptr, 0), nullptr);
    EXPECT_EQ(dtfind(nullptr, "x"), nullptr);
    EXPECT_EQ(dtclose(nullptr), 0);
}

TEST_F(DictTest, FindByNameAndSubscript) {
    DictDef s;
    s.add_field("pad", 7, 10);
    s.add_field("amount", 2, 12, 3);  // offset 10, element size 4
    s.fields[1].type = 4;
    s.add_field("abcdefghijklmnopq", 1, 2);  // stored as its first 15 characters
    DDICT* d = load(dict_bytes(s));
    ASSERT_NE(d, nullptr);

    DFIELD* f = dtfind(d, "amount");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->length, 12);
    EXPECT_EQ(f->dim, 3);

    // Subscripts count from 1: element 2 lies at 10 + (2 - 1) * 4 = 14 and element 3 at 18. The
    // result describes a single element, hence length 4 and dim 1.
    f = dtfind(d, "amount[2]");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->length, 4);
    EXPECT_EQ(f->offset, 14);
    EXPECT_EQ(f->dim, 1);
    f = dtfind(d, "amount[ +3]");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->offset, 18);

    // Subscripts outside 1 to 3, an unclosed or empty bracket and a number too large for 32 bits
    // all fail. Names must match in full and in case, so "amoun" does not find "amount".
    for (const char* bad : {"amount[4]", "amount[0]", "amount[2", "amount[-1]", "amount[]",
                            "amount[99999999999]", "Amount", "amoun", "nosuch"})
        EXPECT_EQ(dtfind(d, bad), nullptr) << bad;

    // Only the stored name is cut to 15 characters. The name asked for is not, so the 16-character
    // form misses.
    EXPECT_NE(dtfind(d, "abcdefghijklmno"), nullptr);
    EXPECT_EQ(dtfind(d, "abcdefghijklmnop"), nullptr);

    // The 200-byte work buffer: a name that does not fit is refused.
    std::string longname(199, 'x');
    EXPECT_EQ(dtfind(d, longname.c_str()), nullptr);
    std::string huge(5000, 'y');
    huge += "[1]";
    EXPECT_EQ(dtfind(d, huge.c_str()), nullptr);
    dtclose(d);
}

// Alignment never goes beyond an even offset: type 3 with 8-byte elements moves from 5 to 6, not
// to 8. Types 1, 6, 7 and 9 may stay at an odd offset, type 1 even with an even size of 30, while
// the unlisted type 99 with size 2 is still rounded up.
TEST(Align, TypesAndOffsets) {
    struct Case { int off, type, elsize, want; };
    for (Case c : {Case{5, 2, 2, 6}, Case{5, 1, 30, 5}, Case{5, 4, 4, 6}, Case{6, 8, 4, 6},
                   Case{5, 6, 1, 5}, Case{5, 7, 9, 5}, Case{5, 3, 8, 6}, Case{5, 9, 1, 5},
                   Case{7, 99, 2, 8}, Case{0, 2, 2, 0}})
        EXPECT_EQ(dalign(c.off, c.type, c.elsize), c.want) << c.off << " " << c.type << " " << c.elsize;
    EXPECT_EQ(align(5, 1), 5);
    EXPECT_EQ(align(5, 0), 5);
    EXPECT_EQ(align(5, 2), 6);
    EXPECT_EQ(align(5, 4), 6);
    EXPECT_EQ(align(6, 4), 6);
}

// ---- malformed files --------------------------------------------------

struct Corrupt {
    const char* what;
    std::vector<uint8_t> bytes;
    int err;
};

// Replaces one 16-bit header value and leaves the rest as in the sample. The cast stores -1 as
// 0xFFFF. The offset is not checked, so both bytes must lie inside the header record.
std::vector<uint8_t> header_with(int at, int value) {
    std::vector<uint8_t> h = dict_header_record(sample());
    put16(h.data() + at, static_cast<uint16_t>(value));
    return h;
}

// Two errors are told apart: DERR_DICT for a value that cannot be right, DERR_DICTSHORT for
// records that end too early. A file too short for its version word counts as the first kind.
std::vector<Corrupt> corrupt_cases() {
    DictDef s = sample();
    std::vector<uint8_t> good = dict_bytes(s);
    std::vector<uint8_t> f1 = dict_field_record(s.fields[0]);
    std::vector<Corrupt> c;
    // Skips the good file's two version bytes and keeps everything after them, so only the version
    // can cause the refusal.
    c.push_back({"version 3", DictBuilder().word(3).bytes({good.begin() + 2, good.end()}).data(), DERR_DICT});
    c.push_back({"empty file", {}, DERR_DICT});
    c.push_back({"one byte", {2}, DERR_DICT});
    c.push_back({"header 101 bytes", DictBuilder().word(2).record(std::vector<uint8_t>(101, 0)).data(), DERR_DICT});
    c.push_back({"header length -1", DictBuilder().word(2).record(-1, std::vector<uint8_t>(40, 0)).data(), DERR_DICT});
    c.push_back({"header length 0", DictBuilder().word(2).record(0, {}).data(), DERR_DICTSHORT});
    c.push_back({"no header", DictBuilder().word(2).data(), DERR_DICTSHORT});
    c.push_back({"header cut short", DictBuilder().word(2).word(20).bytes(std::vector<uint8_t>(10, 0)).data(), DERR_DICTSHORT});
    c.push_back({"field 33 bytes",
                 DictBuilder().word(2).record(dict_header_record(s)).record(std::vector<uint8_t>(33, 'a')).data(), DERR_DICT});
    // A hundred bytes follow, yet the error is the short one: a zero length counts as a missing
    // record.
    c.push_back({"field length 0",
                 DictBuilder().word(2).record(dict_header_record(s)).record(0, {}).bytes(std::vector<uint8_t>(100, 1)).data(),
                 DERR_DICTSHORT});
    c.push_back({"fields missing", DictBuilder().word(2).record(dict_header_record(s)).record(f1).data(), DERR_DICTSHORT});
    {
        DictBuilder b;
        b.word(2).record(dict_header_record(s));
        for (const auto& f : s.fields) b.record(dict_field_record(f));
        c.push_back({"keys missing", b.data(), DERR_DICTSHORT});
        b.record(dict_key_record({3}));
        c.push_back({"second key missing", b.data(), DERR_DICTSHORT});
        // Copies b so that each bad second key follows the same valid start: version, header,
        // three fields and one key.
        DictBuilder b2 = b;
        c.push_back({"key 17 bytes", b2.record(std::vector<uint8_t>(17, 0)).data(), DERR_DICT});
        DictBuilder b3 = b;
        c.push_back({"key record cut short", b3.word(4).bytes({1}).data(), DERR_DICTSHORT});
    }
    c.push_back({"nfields -1", DictBuilder().word(2).record(header_with(DH_NFIELDS, -1)).data(), DERR_DICT});
    c.push_back({"nfields beyond the file",
                 DictBuilder().word(2).record(header_with(DH_NFIELDS, 30000)).bytes(std::vector<uint8_t>(100, 0)).data(),
                 DERR_DICT});
    c.push_back({"maxkey -1", DictBuilder().word(2).record(header_with(DH_MAXKEY, -1)).data(), DERR_DICT});
    c.push_back({"maxkey 127", DictBuilder().word(2).record(header_with(DH_MAXKEY, 127)).data(), DERR_DICT});
    c.push_back({"maxkey 32767", DictBuilder().word(2).record(header_with(DH_MAXKEY, 32767)).data(), DERR_DICT});
    {
        DictDef m = sample();
        // 126 passes the count check where 127 does not, so this load fails only when the third
        // key record is missing.
        m.maxkey = 126;  // a legal count, but the file holds two key records
        c.push_back({"maxkey 126, two keys", dict_bytes(m), DERR_DICTSHORT});
    }
    for (std::size_t cut : {good.size() - 1, good.size() - 3, std::size_t{30}})
        c.push_back({"truncated", std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(cut)), DERR_DICTSHORT});
    return c;
}

TEST_F(DictTest, MalformedFilesAreRefused) {
    for (const Corrupt& c : corrupt_cases()) {
        SCOPED_TRACE(c.what);
        derror();
        EXPECT_EQ(load(c.bytes), nullptr);
        EXPECT_EQ(derrop, DOP_DTOPEN);
        EXPECT_EQ(derror(), c.err);
    }
}

TEST_F(DictTest, TrailingBytesAreIgnored) {
    std::vector<uint8_t> b = dict_bytes(sample());
    // Read as a record length, 0xFFFF would be -1 and refused. The load succeeds because reading
    // stops after maxkey + 1 keys.
    b.insert(b.end(), {0xFF, 0xFF, 0x12});
    DDICT* d = load(b);
    ASSERT_NE(d, nullptr);
    dtclose(d);
}

TEST_F(DictTest, OpenFailures) {
    EXPECT_EQ(dt_open("NOSUCH", "r"), nullptr);
    EXPECT_EQ(derrop, DOP_DTOPEN);
    EXPECT_EQ(derrval, 2);
    EXPECT_STREQ(derrname, "NOSUCH");
    EXPECT_EQ(derror(), DERR_OPEN);

    // The file is valid, so the refusal of "w" can only come from the mode.
    dir.write("T.D", dict_bytes(sample()));
    EXPECT_EQ(dt_open("T", "w"), nullptr);
    EXPECT_EQ(derror(), DERR_DICTMODE);
    EXPECT_EQ(derrop, DOP_DTOPEN);

    // A name that fills DOS_PATHMAX leaves no room for its terminator, and is reported as
    // DERR_DICTMEM, not as a failed open.
    std::string longname(DOS_PATHMAX, 'a');
    EXPECT_EQ(dt_open(longname.c_str(), "r"), nullptr);
    EXPECT_EQ(derror(), DERR_DICTMEM);
    EXPECT_EQ(derrop, DOP_DTOPEN);
}

}  // namespace
