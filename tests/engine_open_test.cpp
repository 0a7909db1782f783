// Opening and closing tables: the handle dopen builds, the shared-file list
// and its full-path identity, the checks every operation makes, the
// dictionary checks made at open, and the error record.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "dos/le.h"
#include "dos/testing/dostest.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "tests/support/tempdir.h"

namespace fs = std::filesystem;

namespace {

// Fixture for tests that open real tables. Each test gets its own temporary directory as the
// current directory, so bare names such as "T" resolve there, and TearDown checks that the
// engine's global lists are empty again. A test must therefore close every handle it opened, even
// when its subject is a refused open.
class OpenTest : public ::testing::Test {
protected:
    TempDir dir;
    // Declared after dir because it is built from dir's path; members are destroyed in reverse
    // order, so this one goes before the directory it points into.
    ChDir cd{dir.path()};

    void TearDown() override {
        // Takes an error the test left pending, since the error record is global and would
        // otherwise still be set when the next test calls derror().
        derror();
        EXPECT_EQ(dtablist, nullptr) << "a table was left open";
        EXPECT_EQ(dfilelist, nullptr) << "a shared file was left open";
    }

    // Clears all three write bits of a file in the test directory, so that an open that needs
    // write access is refused while a reading one still works.
    void readonly(const std::string& rel) {
        fs::permissions(dir.file(rel), fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
};

// Counts the entries of the shared-file list, not the handles: an indexed table adds two (data and
// index), and a second open of the same table adds none, only a reference to each.
int count_files() {
    int n = 0;
    for (DFILE* f = dfilelist; f != nullptr; f = f->next) ++n;
    return n;
}

// org 5, two keys: key 0 on "when" (4 bytes), key 1 on name + when.
DictDef indexed() {
    // Key lists hold field numbers counted from 1. Offsets are counted after the record's one-byte
    // header: name at 0, when at 30, count at 34, which makes a record of 1 + 30 + 4 + 2 = 37
    // bytes.
    DictDef d;
    d.org = 5;
    d.add_field("name", 1, 30);
    d.add_field("when", 4, 4);
    d.add_field("count", 2, 2);
    d.keys = {{2}, {1, 2}};
    return d;
}

// A table with the single key 0 on id. With org 1 or 3 that key needs no index file; org 3 also
// gets 10 slots, because a hashed dictionary without slots is refused at open.
DictDef plain(int org = 1) {
    DictDef d;
    d.org = org;
    d.nslots = org == 3 ? 10 : 0;
    d.add_field("id", 2, 2);
    d.add_field("text", 1, 20);
    d.keys = {{1}};
    return d;
}

// Pins the whole state of a fresh handle: the current record number is 1 but not valid, no walk
// position is held, and the data and index handles are those of the shared files.
TEST_F(OpenTest, HandleAfterOpen) {
    create_table(dir.path(), "OCCUR", indexed());
    DTAB* t = dopen("OCCUR", "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(derror(), 0);
    EXPECT_EQ(dtablist, t);
    EXPECT_STREQ(t->name, "OCCUR");
    EXPECT_EQ(t->reclen, 37);
    EXPECT_EQ(t->hdrlen, 1);
    EXPECT_EQ(t->org, 5);
    EXPECT_EQ(t->maxkey, 1);
    EXPECT_EQ(t->modebits, DMODE_R);
    EXPECT_EQ(t->currec, 1);
    EXPECT_EQ(t->curvalid, 0);
    EXPECT_EQ(t->probelimit, 0);
    EXPECT_EQ(t->pospage, 0);
    EXPECT_EQ(t->posslot, -1);
    ASSERT_NE(t->indexfile, nullptr);
    EXPECT_EQ(t->indexfd, t->indexfile->handle);
    EXPECT_EQ(t->datafd, t->datafile->handle);
    EXPECT_NE(t->posbuf, nullptr);
    EXPECT_EQ(t->fieldmap, nullptr);
    // The last key stays selected: name (30) + when (4) + record number.
    EXPECT_EQ(t->curkey, 1);
    EXPECT_EQ(t->entlen, 38);
    EXPECT_EQ(t->curseg, t->keysegs[1]);
    // Segment tables: nine slots per key, the ninth always zero.
    EXPECT_EQ(t->keysegs[1] - t->keysegs[0], 9);
    const DSEG* k1 = t->keysegs[1];
    EXPECT_EQ(k1[0].len, 30);
    EXPECT_EQ(k1[0].off, 0);
    EXPECT_EQ(k1[0].type, 1);
    EXPECT_EQ(k1[1].len, 4);
    EXPECT_EQ(k1[1].off, 30);
    EXPECT_EQ(k1[1].type, 4);
    EXPECT_EQ(k1[1].dim, 1);
    EXPECT_EQ(k1[1].elsize, 4);
    EXPECT_EQ(k1[2].len, 0);
    EXPECT_EQ(t->keysegs[0][0].len, 4);
    EXPECT_EQ(t->keysegs[0][1].len, 0);
    EXPECT_EQ(count_files(), 2);
    EXPECT_EQ(dclose(t), 1);
}

TEST_F(OpenTest, HashedTableFields) {
    create_table(dir.path(), "H", plain(3));
    DTAB* t = dopen("H", "u");
    ASSERT_NE(t, nullptr);
    // The record count is the dictionary's 10 slots although nothing has been inserted.
    EXPECT_EQ(t->nrec, 10);
    EXPECT_EQ(t->probelimit, 6);
    EXPECT_EQ(t->indexfile, nullptr);
    EXPECT_EQ(t->curkey, 0);
    EXPECT_EQ(dclose(t), 1);
}

// An entry is the key's bytes plus a 4-byte record number. Key 0 gives 8 + 4 = 12, key 1 gives 10
// + 4 + 2 + 4 = 20 over its three fields, and key 2 gives 30 + 4 = 34.
TEST_F(OpenTest, KeyGeometry) {
    DictDef d;
    d.org = 5;
    d.add_field("a", 7, 8);
    d.add_field("b", 1, 10);
    d.add_field("c", 4, 4);
    d.add_field("d", 2, 2);
    d.add_field("e", 1, 30);
    d.keys = {{1}, {2, 3, 4}, {5}};
    create_table(dir.path(), "G", d);
    DTAB* t = dopen("G", "r");
    ASSERT_NE(t, nullptr);
    struct Case { int key, entlen, maxent; };
    for (Case c : {Case{0, 12, 30}, Case{1, 20, 20}, Case{2, 34, 12}}) {
        // dxselect returns the entry length and switches the key number, entry length, page
        // capacity and segment pointer together; a walk that used one of them from another key
        // would misread the pages.
        EXPECT_EQ(dxselect(t, c.key), c.entlen);
        EXPECT_EQ(t->curkey, c.key);
        EXPECT_EQ(t->entlen, c.entlen);
        EXPECT_EQ(t->maxent, c.maxent);
        EXPECT_EQ(t->curseg, t->keysegs[c.key]);
    }
    EXPECT_EQ(dxselect(t, 3), -1);  // not a key of the table: nothing changes
    EXPECT_EQ(t->curkey, 2);
    EXPECT_EQ(dclose(t), 1);
}

TEST_F(OpenTest, CloseTwice) {
    create_table(dir.path(), "T", plain());
    DTAB* t = dopen("T", "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(dclose(t), 1);
    // The pointer no longer names an open table, so the second close has to fail in the handle
    // check, which is why the operation recorded is DOP_CHECK.
    EXPECT_EQ(dclose(t), -1);
    EXPECT_EQ(derrop, DOP_CHECK);
    EXPECT_EQ(derror(), DERR_NOTOPEN);
}

TEST_F(OpenTest, MissingDataFile) {
    create_table(dir.path(), "T", plain());
    fs::remove(dir.file("T"));
    EXPECT_EQ(dopen("T", "r"), nullptr);
    EXPECT_EQ(derrop, DOP_DOPEN);
    // The system error number for a missing file, as dostoerrno gives it for DOS error 2.
    EXPECT_EQ(derrval, 2);
    EXPECT_STREQ(derrname, "T");
    EXPECT_EQ(derror(), DERR_OPEN);
}

TEST_F(OpenTest, MissingDictionary) {
    // The empty data file is there so that the dictionary is the only thing missing. The operation
    // code then tells the two failures apart, as both report DERR_OPEN.
    dir.write("T", std::vector<uint8_t>{});
    EXPECT_EQ(dopen("T", "r"), nullptr);
    EXPECT_EQ(derrop, DOP_DTOPEN);
    EXPECT_EQ(derror(), DERR_OPEN);
}

TEST_F(OpenTest, SameTableTwiceSharesFiles) {
    create_table(dir.path(), "OCCUR", indexed());
    DTAB* a = dopen("OCCUR", "u");
    // The lower-case name must find the same shared files. What the handles share is the files and
    // their DOS handles; each keeps its own record buffer, so reading through one does not disturb
    // the record held by the other.
    DTAB* b = dopen("occur", "r");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(dtablist, b);
    EXPECT_EQ(a->datafd, b->datafd);
    EXPECT_EQ(a->datafile, b->datafile);
    EXPECT_EQ(a->indexfile, b->indexfile);
    EXPECT_EQ(a->datafile->refs, 2);
    EXPECT_NE(a->recbuf, b->recbuf);
    EXPECT_EQ(count_files(), 2);
    // Closing one handle only drops a reference. The files stay open until the last handle goes,
    // and b must still be able to ask for its record count.
    EXPECT_EQ(dclose(a), 1);
    EXPECT_EQ(b->datafile->refs, 1);
    EXPECT_EQ(dnrec(b), 0);  // the file is still open for b
    EXPECT_EQ(dclose(b), 1);
}

TEST_F(OpenTest, ReadOnlyFileSharingRules) {
    create_table(dir.path(), "T", plain());
    readonly("T");
    DTAB* r = dopen("T", "r");
    ASSERT_NE(r, nullptr);
    // A read-only file is opened with access 0, and the shared entry keeps that access for as long
    // as it lives.
    EXPECT_EQ(r->datafile->access, 0);
    // An update handle cannot share an entry that was opened without write access. No DOS call
    // failed here, so the value recorded is -1 instead of a system error number, and the reference
    // count must stay at 1.
    EXPECT_EQ(dopen("T", "u"), nullptr);
    EXPECT_EQ(derrop, DOP_DOPEN);
    EXPECT_EQ(derrval, -1);
    EXPECT_EQ(derror(), DERR_OPEN);
    EXPECT_EQ(r->datafile->refs, 1);
    DTAB* r2 = dopen("T", "r");
    ASSERT_NE(r2, nullptr);
    EXPECT_EQ(r2->datafile, r->datafile);
    EXPECT_EQ(dclose(r2), 1);
    EXPECT_EQ(dclose(r), 1);
}

TEST_F(OpenTest, FailedOpenReleasesTheIndexItOpened) {
    create_table(dir.path(), "T", indexed());
    readonly("T");
    DTAB* r = dopen("T", "r");
    ASSERT_NE(r, nullptr);
    // The two files of one table can differ in access: only the data file was made read-only, so
    // the index is still open for reading and writing.
    EXPECT_EQ(r->indexfile->access, 2);
    EXPECT_EQ(r->datafile->access, 0);
    // The data file is refused before the index is opened at all.
    EXPECT_EQ(dopen("T", "u"), nullptr);
    EXPECT_EQ(derrval, -1);
    EXPECT_EQ(derror(), DERR_OPEN);
    EXPECT_EQ(dtablist, r);
    EXPECT_EQ(r->next, nullptr);
    EXPECT_EQ(r->indexfile->refs, 1);
    EXPECT_EQ(r->datafile->refs, 1);
    EXPECT_EQ(count_files(), 2);
    EXPECT_EQ(dclose(r), 1);
}

TEST_F(OpenTest, ReadOpenOfWritableFileIsReadWrite) {
    create_table(dir.path(), "T", plain());
    DTAB* r = dopen("T", "r");
    ASSERT_NE(r, nullptr);
    // Mode "r" limits the handle, not the file: a writable file is opened with access 2 even for a
    // reader, so that the later "u" open can share the entry instead of being refused as it is for
    // a read-only file.
    EXPECT_EQ(r->datafile->access, 2);
    DTAB* u = dopen("T", "u");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->datafile, r->datafile);
    EXPECT_EQ(dclose(u), 1);
    EXPECT_EQ(dclose(r), 1);
}

TEST_F(OpenTest, FullPathIdentifiesTheFile) {
    create_table(dir.file("DATA"), "OCCUR", plain());
    DTAB* a = dopen("data\\occur", "r");
    DTAB* b = dopen("DATA/OCCUR", "r");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->datafile, b->datafile);
    EXPECT_EQ(count_files(), 1);

    // Drive C's root is the host root, so the absolute name of the same file
    // (any case, either separator) is the same entry.
    std::string here = fs::current_path().string();
    std::string abs = "c:" + here + "/Data\\occur";
    DTAB* c = dopen(abs.c_str(), "r");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->datafile, a->datafile);

    // Builds the expected identity: drive letter, upper case, backslashes only. A current
    // directory of /tmp/x, for example, gives C:\TMP\X\DATA\OCCUR.
    std::string want = "C:";
    for (char ch : here + "/DATA/OCCUR") want += ch == '/' ? '\\' : static_cast<char>(std::toupper(ch));
    EXPECT_STREQ(a->datafile->path, want.c_str());
    EXPECT_EQ(a->datafile->refs, 3);
    EXPECT_EQ(dclose(c), 1);
    EXPECT_EQ(dclose(b), 1);
    EXPECT_EQ(dclose(a), 1);
}

TEST_F(OpenTest, DeepDirectoriesAndPathLimit) {
    // A full path far beyond DOS's 80 characters works on the host.
    std::string rel;
    // Joins DIRECTORY0 to DIRECTORY19 with slashes: 10 names of 10 characters, 10 of 11 and 19
    // slashes make 229 characters, above the 200 checked below even before the current directory
    // is put in front.
    for (int i = 0; i < 20; ++i) rel += (i ? "/" : "") + std::string("DIRECTORY") + std::to_string(i);
    create_table(dir.file(rel), "T", plain());
    std::string name = rel + "/T";
    DTAB* t = dopen(name.c_str(), "r");
    ASSERT_NE(t, nullptr);
    EXPECT_GT(std::strlen(t->datafile->path), 200u);
    EXPECT_EQ(dclose(t), 1);

    // A full path that does not fit the host limit is refused, not cut.
    std::string huge(DOS_PATHMAX, 'A');
    // The name alone already has DOS_PATHMAX characters, so no full path built from it can fit.
    EXPECT_EQ(dfopen(huge.c_str(), 0), nullptr);
    EXPECT_EQ(derrop, DOP_DOPEN);
    EXPECT_EQ(derror(), DERR_OPEN);
    // Compared as 40 raw bytes because the error record keeps just the first 40 characters of a
    // name; with a name this long there is no terminator to rely on.
    EXPECT_EQ(std::memcmp(derrname, huge.c_str(), 40), 0);
}

TEST_F(OpenTest, BadMode) {
    create_table(dir.path(), "T", plain());
    EXPECT_EQ(dopen("T", "xyz"), nullptr);
    EXPECT_EQ(derrop, DOP_DOPEN);
    // For a bad mode the record names the mode string, not the table.
    EXPECT_STREQ(derrname, "xyz");
    EXPECT_EQ(derror(), DERR_MODE);
    EXPECT_EQ(dopen("T", ""), nullptr);
    EXPECT_EQ(derror(), DERR_MODE);
}

// The bits given to dcheck are what the caller needs: 1 for reading, 2 for writing (16, used
// further down, for an index). It returns 1 or 0, and a refusal also sets the current record to
// -1.
TEST_F(OpenTest, ModeChecks) {
    create_table(dir.path(), "T", plain());
    struct Case { const char* mode; bool reads, writes; };
    for (Case c : {Case{"r", true, false}, Case{"w", false, true}, Case{"u", true, true}, Case{"a", false, true}}) {
        SCOPED_TRACE(c.mode);
        DTAB* t = dopen("T", c.mode);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(dcheck(t, 1), c.reads ? 1 : 0);
        if (!c.reads) {
            EXPECT_EQ(derror(), DERR_NOREAD);
            // Still readable after derror(), which takes the pending error but leaves the name in
            // place.
            EXPECT_STREQ(derrname, "T");
            EXPECT_EQ(t->currec, -1);
        }
        // A refused read check has just set this to -1; putting it back gives the write check the
        // same starting point in all four modes.
        t->currec = 1;
        EXPECT_EQ(dcheck(t, 2), c.writes ? 1 : 0);
        if (!c.writes) {
            EXPECT_EQ(derror(), DERR_NOWRITE);
        }
        uint8_t buf[64];
        if (!c.reads) {
            // The table is empty, so record 1 does not exist either; the mode must be what is
            // reported, because it is checked first.
            EXPECT_EQ(dread(buf, 1, t), -1);
            EXPECT_EQ(derror(), DERR_NOREAD);
            EXPECT_EQ(t->currec, -1);
        }
        EXPECT_EQ(dclose(t), 1);
    }
}

TEST_F(OpenTest, TableWithoutIndex) {
    for (int org : {1, 3}) {
        create_table(dir.path(), "T", plain(org));
        DTAB* t = dopen("T", "u");
        ASSERT_NE(t, nullptr);
        EXPECT_FALSE(dhasindex(t));
        EXPECT_EQ(t->indexfile, nullptr);
        EXPECT_FALSE(dir.exists("T.I"));
        // Asking for an index on a table that has none is refused by the check itself, before an
        // operation could use the null index file.
        EXPECT_EQ(dcheck(t, 16), 0);
        EXPECT_EQ(derrop, DOP_CHECK);
        EXPECT_EQ(derror(), DERR_NOINDEX);
        EXPECT_EQ(t->curkey, 0);
        EXPECT_EQ(dclose(t), 1);
    }
}

TEST_F(OpenTest, SecondaryKeyGivesAnIndex) {
    DictDef d = plain(1);
    d.keys = {{1}, {2}};
    create_table(dir.path(), "T", d);
    DTAB* t = dopen("T", "r");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(dhasindex(t));
    EXPECT_NE(t->indexfile, nullptr);
    // 17 asks for read access and an index together (1 + 16). The second key is what gives this
    // sequential table an index, as key 0 alone does not.
    EXPECT_EQ(dcheck(t, 17), 1);
    EXPECT_EQ(dclose(t), 1);
}

TEST_F(OpenTest, WriteModeTruncatesAndRecreatesIndex) {
    create_table(dir.path(), "T", indexed());
    // Ten records' worth of bytes (10 * 37) and a filled index, so that both the cut to nothing
    // and the fresh zero pages can be told from files left alone.
    dir.write("T", std::vector<uint8_t>(370, 'a'));
    dir.write("T.I", std::vector<uint8_t>(2048, 7));
    DTAB* t = dopen("T", "w");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(derror(), 0);
    EXPECT_EQ(t->modebits, DMODE_W);
    EXPECT_EQ(dir.read("T").size(), 0u);
    EXPECT_EQ(dir.read("T.I"), std::vector<uint8_t>(DNEWINDEX, 0));
    EXPECT_EQ(dclose(t), 1);
}

TEST_F(OpenTest, WriteModeCreatesMissingDataFile) {
    create_table(dir.path(), "T", plain());
    fs::remove(dir.file("T"));
    DTAB* t = dopen("T", "w");
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(dir.exists("T"));
    EXPECT_EQ(dclose(t), 1);
}

TEST_F(OpenTest, MissingIndexIsCreatedWithPendingError) {
    // The last argument leaves out the index file. The open succeeds and still leaves DERR_OPEN
    // pending, so a caller must judge success by the returned handle and take the error before the
    // next operation.
    create_table(dir.path(), "T", indexed(), false);
    DTAB* t = dopen("T", "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(derrop, DOP_DOPEN);
    EXPECT_EQ(derror(), DERR_OPEN);
    EXPECT_EQ(dir.read("T.I"), std::vector<uint8_t>(DNEWINDEX, 0));
    EXPECT_EQ(dclose(t), 1);
}

TEST_F(OpenTest, ExistingIndexIsNeverRecreatedOver) {
    create_table(dir.path(), "T", indexed());
    std::vector<uint8_t> old(1536, 9);
    dir.write("T.I", old);
    readonly("T.I");
    // An index that exists but cannot be opened for writing must not be treated like a missing
    // one: creating it again would destroy its contents, so the open fails and the bytes are
    // compared.
    EXPECT_EQ(dopen("T", "u"), nullptr);
    EXPECT_EQ(derror(), DERR_OPEN);
    EXPECT_EQ(dir.read("T.I"), old);
    // Reading needs no write access to the index.
    DTAB* t = dopen("T", "r");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->indexfile->access, 0);
    EXPECT_EQ(dclose(t), 1);
}

// Every step of the open that can fail records its error, name and value,
// and leaves no handle and no shared file behind (asan sees any leak).
TEST_F(OpenTest, EveryFailingStepRecordsItsErrorAndCleansUp) {
    // One failing open: setup builds the state and arms any fault, then dopen runs with mode, and
    // the error, operation, name and value it leaves are compared.
    struct Case {
        const char* what;
        std::function<void()> setup;
        const char* mode;
        int err, op;
        const char* name;  // null: not checked
        int32_t val;       // INT32_MIN: not checked
        // False only means that the data file is not compared: setup may have emptied or replaced
        // it, or mode 'w' may already have cut it when a later step fails.
        bool leaves_data;  // the data file keeps its bytes
    };
    // Two records of 37 bytes. They count as active records, which is what turns the missing index
    // into damage instead of a file to be created.
    const std::vector<uint8_t> some(74, 'a');
    // Restores a complete table before each case. remove_all is needed because the last case
    // leaves a directory named T, and the error_code forms keep a file that is already gone from
    // throwing.
    auto fresh = [&] {
        std::error_code ec;
        fs::remove_all(dir.file("T"), ec);
        fs::remove(dir.file("T.I"), ec);
        create_table(dir.path(), "T", indexed());
        dir.write("T", some);
    };
    const std::vector<Case> cases = {
        {"mode x", fresh, "x", DERR_MODE, DOP_DOPEN, "x", 0, true},
        {"'w' on a read-only data file", [&] { fresh(); readonly("T"); }, "w", DERR_CREATE, DOP_DOPEN, "T",
         dostoerrno(DOSERR_ACCESS), true},
        {"data file missing", [&] { fresh(); fs::remove(dir.file("T")); }, "r", DERR_OPEN, DOP_DOPEN, "T",
         dostoerrno(DOSERR_NOFILE), false},
        {"dictionary missing", [&] { fresh(); fs::remove(dir.file("T.D")); }, "r", DERR_OPEN, DOP_DTOPEN, "T",
         dostoerrno(DOSERR_NOFILE), true},
        {"'w' on a read-only index", [&] { fresh(); readonly("T.I"); }, "w", DERR_CREATE, DOP_DOPEN, "T.i",
         dostoerrno(DOSERR_ACCESS), false},
        {"index cannot be written", [&] { fresh(); dos_setfault(DosFault::write, 2); }, "w", DERR_INDEXINIT,
         DOP_DOPEN, "T.i", dostoerrno(DOSERR_WRITEFAULT), false},
        {"missing index cannot be written",
         [&] {
             fresh();
             dir.write("T", std::vector<uint8_t>{});  // no record: the index may be made
             fs::remove(dir.file("T.I"));
             dos_setfault(DosFault::write, 1);
         },
         "r", DERR_INDEXINIT, DOP_DOPEN, "T.i", INT32_MIN, false},
        {"missing index beside records", [&] { fresh(); fs::remove(dir.file("T.I")); }, "r",
         DERR_INDEXDAMAGED, DOP_DOPEN, "T", 0, true},
        {"index header page cannot be read",
         [&] {
             fresh();
             dir.write("T", std::vector<uint8_t>{});
             dos_setfault(DosFault::read, 2);  // the dictionary is read 1st
         },
         "u", DERR_INDEXDAMAGED, DOP_DOPEN, "T", 0, false},
        {"data file is a directory",
         [&] { fresh(); fs::remove(dir.file("T")); fs::create_directory(dir.file("T")); }, "r", DERR_OPEN,
         DOP_DOPEN, "T", dostoerrno(DOSERR_ACCESS), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.setup();
        derror();
        EXPECT_EQ(dopen("T", c.mode), nullptr);
        // Disarmed whether or not it fired, so that a fault left over cannot hit the next case.
        dos_setfault(DosFault::none, 0);
        EXPECT_EQ(derrop, c.op);
        if (c.name != nullptr) {
            EXPECT_STREQ(derrname, c.name);
        }
        if (c.val != INT32_MIN) {
            EXPECT_EQ(derrval, c.val);
        }
        EXPECT_EQ(derror(), c.err);
        EXPECT_EQ(dtablist, nullptr);
        EXPECT_EQ(dfilelist, nullptr);
        if (c.leaves_data) {
            EXPECT_EQ(dir.read("T"), some);
        }
        // Gives write access back, since the next setup rewrites files that this case may have
        // made read-only.
        for (const char* f : {"T", "T.I"})
            if (dir.exists(f)) fs::permissions(dir.file(f), fs::perms::owner_write, fs::perm_options::add);
    }
}

// The full path of a name on a drive whose current directory cannot be
// read (an unmapped letter) is refused with the directory query's error.
TEST_F(OpenTest, CurrentDirectoryThatCannotBeReadIsRefused) {
    if (std::getenv("DOS_DRIVE_B") != nullptr) GTEST_SKIP() << "drive B is mapped";
    // A name without a leading separator needs the drive's current directory to become a full
    // path, so the failure comes before any file is opened and no shared entry may remain.
    EXPECT_EQ(dfopen("B:T", 0), nullptr);
    EXPECT_EQ(derrop, DOP_DOPEN);
    EXPECT_STREQ(derrname, "B:T");
    EXPECT_EQ(derrval, dostoerrno(DOSERR_BADDRIVE));
    EXPECT_EQ(derror(), DERR_OPEN);
    EXPECT_EQ(dfilelist, nullptr);
}

// ---- dictionaries refused at open -------------------------------------

struct BadDict {
    const char* what;
    DictDef tdef;
};

// Each entry starts from the valid indexed() definition and breaks one rule, so a refusal can be
// put down to that rule. New cases should keep the rest of the layout consistent.
std::vector<BadDict> bad_dicts() {
    std::vector<BadDict> v;
    auto with = [&](const char* what, auto change) {
        DictDef d = indexed();
        change(d);
        v.push_back({what, d});
    };
    with("reclen 0", [](DictDef& d) { d.reclen = 0; });
    with("negative reclen", [](DictDef& d) { d.reclen = -5; });
    // The length drops to 36 along with the header, so the fields still fit exactly and only the
    // missing header is wrong.
    with("hdrlen 0", [](DictDef& d) { d.hdrlen = 0; d.reclen = 36; });
    with("hdrlen above reclen", [](DictDef& d) { d.hdrlen = 50; d.reclen = 40; });
    // The key on name and when ends at byte 1 + 30 + 4 = 35, one past a record of 34.
    with("key segment past the record", [](DictDef& d) { d.reclen = 34; });
    with("negative segment offset", [](DictDef& d) { d.fields[1].offset = -2; });
    with("negative segment length", [](DictDef& d) { d.fields[1].length = -4; });
    with("segment offset far out", [](DictDef& d) { d.fields[1].offset = 30000; d.reclen = 37; });
    // Two elements of 4 bytes need 8, but the field's length stays 4.
    with("array elements past the segment",
         [](DictDef& d) { d.fields[1].dim = 2; d.fields[1].elsize = 4; });
    // There are only three fields, so field number 4 does not exist.
    with("key names a missing field", [](DictDef& d) { d.keys = {{2}, {4}}; });
    with("org 2", [](DictDef& d) { d.org = 2; });
    with("hashed without slots", [](DictDef& d) { d.org = 3; d.nslots = 0; });
    // One byte over the longest B-tree key accepted, 245. The two later fields move up to 246 and
    // 250 so that nothing overlaps and only the key length is at fault.
    with("B-tree key 0 of 246 bytes", [](DictDef& d) {
        d.fields[0].length = 246;
        d.fields[0].elsize = 246;
        d.fields[1].offset = 246;
        d.fields[2].offset = 250;
        d.keys = {{1}};
    });
    // The same length limit on key 1: a sequential table keeps that key in a B-tree, though its
    // key 0 may be longer.
    with("B-tree key 1 of 246 bytes on a sequential table", [](DictDef& d) {
        d.org = 1;
        d.fields[0].length = 246;
        d.fields[0].elsize = 246;
        d.fields[1].offset = 246;
        d.fields[2].offset = 250;
        d.keys = {{2}, {1}};
    });
    return v;
}

TEST_F(OpenTest, DictionaryThatBreaksTheRecordIsRefused) {
    for (BadDict& b : bad_dicts()) {
        SCOPED_TRACE(b.what);
        derror();
        create_table(dir.path(), "T", b.tdef);
        EXPECT_EQ(dopen("T", "u"), nullptr);
        // The dictionary itself reads without error and dopen's own checks refuse it, hence
        // DOP_DOPEN. A dictionary file that cannot be parsed gives the same DERR_DICT under
        // DOP_DTOPEN.
        EXPECT_EQ(derrop, DOP_DOPEN);
        EXPECT_EQ(derror(), DERR_DICT);
        EXPECT_EQ(dtablist, nullptr);
        EXPECT_EQ(dfilelist, nullptr);
    }
}

TEST_F(OpenTest, LongKeysThatAreNotBTreesAreAccepted) {
    // Key 0 of a sequential or hashed table is not kept in the index file, so
    // its length is not limited by the page; a B-tree key of 245 bytes fits.
    for (int org : {1, 3, 5}) {
        SCOPED_TRACE(org);
        DictDef d = plain(org);
        // text is the last field, so it can grow without moving another one. Its entry length
        // becomes 249 for the B-tree and 404 for the other two organisations.
        d.fields[1].length = org == 5 ? 245 : 400;
        d.fields[1].elsize = d.fields[1].length;
        d.keys = {{2}};
        create_table(dir.path(), "T", d);
        DTAB* t = dopen("T", "r");
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->entlen, d.fields[1].length + 4);
        if (org == 5) {
            EXPECT_EQ(t->maxent, 2);
        }
        EXPECT_EQ(dclose(t), 1);
        derror();
    }
}

TEST_F(OpenTest, DictionaryErrorOfTheReaderPassesThrough) {
    create_table(dir.path(), "T", plain());
    dir.write("T.D", DictBuilder().word(2).record(101, std::vector<uint8_t>(101, 0)).data());
    EXPECT_EQ(dopen("T", "r"), nullptr);
    EXPECT_EQ(derrop, DOP_DTOPEN);
    EXPECT_EQ(derror(), DERR_DICT);
}

// ---- An index without trees beside records --------------------------------

// Fills T (indexed()) with n records through the engine; with deleted set,
// they are all deleted again, so that the data file holds slots but no
// active record and both trees are empty.
void fill_indexed(int n, bool deleted) {
    DTAB* t = dopen("T", "u");
    ASSERT_NE(t, nullptr) << derror();
    std::vector<uint8_t> rec(36, 0);
    for (int i = 1; i <= n; ++i) {
        // Copies six bytes, so "name1" brings its terminator and "name3000" is cut to "name30".
        // Names can repeat, but the number stored at offset 30 differs for each record and keeps
        // both keys distinct.
        std::memcpy(rec.data(), ("name" + std::to_string(i)).c_str(), 6);
        put32(rec.data() + 30, static_cast<uint32_t>(1000 + i));
        ASSERT_EQ(dinsert(rec.data(), t), i) << derror();
    }
    for (int i = 1; deleted && i <= n; ++i) {
        // ddelete takes no record number: it deletes the current record, so the read has to come
        // first.
        ASSERT_EQ(dread(rec.data(), i, t), i);
        ASSERT_EQ(ddelete(t), i) << derror();
    }
    EXPECT_EQ(dclose(t), 1);
}

// An index file that is missing, shorter than its 512-byte header page, or
// without a single tree (every B-tree key's root slot 0) is damage while the
// data file holds an active record: the open fails with 1037 and writes
// nothing. Without an active record the open goes on as it always did (a
// missing index is made as two zero pages). Mode 'w' starts afresh anyway.
TEST_F(OpenTest, IndexWithoutTreesBesideRecordsIsDamage) {
    struct Spoil {
        const char* what;
        std::function<void()> apply;
    };
    // Each entry damages the index only after the table has been filled, so the data file keeps
    // its slots while the index no longer leads to them.
    const Spoil spoils[] = {
        {"index missing", [&] { fs::remove(dir.file("T.I")); }},
        {"index of 0 bytes", [&] { dir.write("T.I", std::vector<uint8_t>{}); }},
        {"index of 300 bytes", [&] { dir.write("T.I", std::vector<uint8_t>(300, 0)); }},
        {"every root slot 0, pages left", [&] {
             std::vector<uint8_t> idx = dir.read("T.I");
             // Clears the two 4-byte root slots at the start of the header page; the tree pages
             // behind them stay, so the file's size gives no hint of the damage.
             std::memset(idx.data(), 0, 8);  // keys 0 and 1
             dir.write("T.I", idx);
         }},
    };
    for (bool records : {true, false}) {
        for (const Spoil& sp : spoils) {
            SCOPED_TRACE(std::string(sp.what) + (records ? ", with records" : ", records all deleted"));
            std::error_code ec;
            fs::remove(dir.file("T.I"), ec);
            create_table(dir.path(), "T", indexed());
            fill_indexed(30, !records);
            sp.apply();
            // Taken after the damage: the opens below must leave exactly this state, damaged index
            // included.
            const std::vector<uint8_t> data = dir.read("T");
            const bool had = dir.exists("T.I");
            const std::vector<uint8_t> idx = had ? dir.read("T.I") : std::vector<uint8_t>{};
            for (const char* mode : {"r", "u", "a"}) {
                SCOPED_TRACE(mode);
                derror();
                DTAB* t = dopen("T", mode);
                if (records) {
                    EXPECT_EQ(t, nullptr);
                    EXPECT_EQ(derrop, DOP_DOPEN);
                    EXPECT_STREQ(derrname, "T");
                    EXPECT_EQ(derrval, 0);
                    EXPECT_EQ(derror(), DERR_INDEXDAMAGED);
                    EXPECT_EQ(dir.exists("T.I"), had);
                    if (had) {
                        EXPECT_EQ(dir.read("T.I"), idx);
                    }
                } else {
                    ASSERT_NE(t, nullptr) << derror();
                    derror();  // the missing index's 1002
                    // Only a missing index is made anew. One that is present but short, or has no
                    // roots, is accepted as it stands and keeps its bytes.
                    EXPECT_EQ(dir.read("T.I"), had ? idx : std::vector<uint8_t>(DNEWINDEX, 0));
                    EXPECT_EQ(dclose(t), 1);
                    // Puts the damaged state back, since the open may have created the index and
                    // the next mode must meet the same files.
                    fs::remove(dir.file("T.I"), ec);
                    if (had) dir.write("T.I", idx);
                }
                EXPECT_EQ(dir.read("T"), data);
                EXPECT_EQ(dtablist, nullptr);
                EXPECT_EQ(dfilelist, nullptr);
            }
            // Comes last because it empties the data file that the other modes are compared
            // against.
            DTAB* t = dopen("T", "w");
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(dir.read("T").size(), 0u);
            EXPECT_EQ(dir.read("T.I"), std::vector<uint8_t>(DNEWINDEX, 0));
            EXPECT_EQ(dclose(t), 1);
        }
    }
}

// The check costs a normal open one read of the index's header page: the
// reads (by a host call or from a mapping) do not grow with the data file,
// whose records are not looked at while the index has a tree.
TEST_F(OpenTest, NormalOpenDoesNotReadTheRecords) {
    auto reads_of_open = [&] {
        dos_resetcounts();
        DTAB* t = dopen("T", "u");
        // Read before dclose so that only the open is counted; host reads and mapped reads are
        // added because either way of reading would show a scan of the records.
        uint64_t reads = dos_counts().reads + dos_counts().mapreads;
        EXPECT_NE(t, nullptr);
        if (t != nullptr) dclose(t);
        return reads;
    };
    create_table(dir.path(), "T", indexed());
    fill_indexed(3, false);
    const uint64_t few = reads_of_open();
    fs::remove(dir.file("T.I"));
    create_table(dir.path(), "T", indexed());
    fill_indexed(3000, false);
    // 3000 records must cost the same reads as 3; a check that looked through the data file would
    // show up here.
    EXPECT_EQ(reads_of_open(), few);
    // An empty table: the look at the data file is one read that finds nothing.
    create_table(dir.path(), "T", indexed());
    EXPECT_EQ(reads_of_open(), few + 1);
}

// A file the open creates or cuts is not followed through a symbolic link:
// a planted T.I -> victim (missing or not) is neither made nor emptied.
TEST_F(OpenTest, CreatedFilesAreNotFollowedThroughLinks) {
    create_table(dir.path(), "T", indexed(), false);
    dir.write("VICTIM", std::string("keep me"));
    // The link's target does not exist, so the index looks missing and the open tries to create
    // it. Creating through the link would make NOWHERE.
    fs::create_symlink(dir.file("NOWHERE"), dir.file("T.I"));
    EXPECT_EQ(dopen("T", "u"), nullptr);
    EXPECT_EQ(derror(), DERR_CREATE);
    EXPECT_FALSE(dir.exists("NOWHERE"));
    fs::remove(dir.file("T.I"));
    fs::create_symlink(dir.file("VICTIM"), dir.file("T.I"));
    EXPECT_EQ(dopen("T", "w"), nullptr);
    EXPECT_EQ(derror(), DERR_CREATE);
    fs::remove(dir.file("T.I"));
    fs::remove(dir.file("T"));
    fs::create_symlink(dir.file("VICTIM"), dir.file("T"));
    EXPECT_EQ(dopen("T", "w"), nullptr);
    EXPECT_EQ(derror(), DERR_CREATE);
    // Checked once, after both 'w' opens, so it covers the link in place of the index and the link
    // in place of the data file.
    EXPECT_EQ(dir.read("VICTIM"), std::vector<uint8_t>({'k', 'e', 'e', 'p', ' ', 'm', 'e'}));
}

// ---- small pieces ----------------------------------------------------

TEST_F(OpenTest, HandleAndFileBookkeeping) {
    // A handle and a file entry that were never put on the lists: the bookkeeping calls must
    // refuse them by looking them up there, not by trusting the zero-filled contents.
    DTAB stranger{};
    EXPECT_EQ(dhfree(&stranger), -1);
    EXPECT_EQ(dcheck(&stranger, 0), 0);
    EXPECT_EQ(derror(), DERR_NOTOPEN);
    DFILE f{};
    EXPECT_EQ(dffd(&f), -1);
    EXPECT_EQ(dfrelease(12345), -1);

    create_table(dir.path(), "T", plain());
    DTAB* t = dopen("T", "r");
    ASSERT_NE(t, nullptr);
    // Any negative number would mean no current record; the check turns -5 into the usual -1,
    // while 0 further down passes.
    t->currec = -5;
    EXPECT_EQ(dcurchk(t), 0);
    EXPECT_EQ(t->currec, -1);
    EXPECT_EQ(derrop, DOP_CHECK);
    EXPECT_EQ(derror(), DERR_NORECNO);
    t->currec = 0;
    EXPECT_EQ(dcurchk(t), 1);
    EXPECT_EQ(dclose(t), 1);
}

TEST_F(OpenTest, LockPrimitiveGrantsAndKeepsThePosition) {
    create_table(dir.path(), "T", indexed());
    DTAB* t = dopen("T", "u");
    ASSERT_NE(t, nullptr);
    // A position inside the second page, 4 bytes past its start. A lock call that moved the
    // handle's position without putting it back would show when it is asked for after the loop.
    ASSERT_EQ(dos_seek(t->indexfd, 516, DOS_SEEK_SET), 516);
    for (int mode : {1, 0})
        for (int32_t len : {0, 4, 512}) EXPECT_EQ(dlk(t, mode, len), 0);
    EXPECT_EQ(dos_seek(t->indexfd, 0, DOS_SEEK_CUR), 516);
    EXPECT_EQ(dclose(t), 1);
}

TEST(ErrorRecord, TakeAndClear) {
    dseterr(DOP_DOPEN, DERR_OPEN, "ABC", 7);
    EXPECT_EQ(derrflag, 1);
    EXPECT_EQ(derrno, DERR_OPEN);
    EXPECT_EQ(derrop, DOP_DOPEN);
    EXPECT_EQ(derrval, 7);
    EXPECT_EQ(std::memcmp(derrname, "ABC\0\0\0\0\0", 8), 0);
    for (int i = 3; i < 40; ++i) EXPECT_EQ(derrname[i], '\0');
    // The first call returns the number and clears the flag, so the second returns 0.
    EXPECT_EQ(derror(), DERR_OPEN);
    EXPECT_EQ(derrflag, 0);
    EXPECT_EQ(derror(), 0);

    // A later error replaces one not taken; a name keeps exactly 40 characters.
    std::string longname = "0123456789012345678901234567890123456789XYZ";
    dseterr(DOP_SLOT, DERR_NOSLOT, "first", 0);
    dseterr(DOP_DTOPEN, DERR_DICTSHORT, longname.c_str(), 13);
    EXPECT_EQ(std::memcmp(derrname, longname.c_str(), 40), 0);
    EXPECT_EQ(derror(), DERR_DICTSHORT);

    // A null name blanks the whole field, so nothing of the 40 characters from the error before is
    // left behind.
    dseterr(DOP_CHECK, DERR_NOTOPEN, nullptr, 0);
    for (char c : derrname) EXPECT_EQ(c, '\0');
    EXPECT_EQ(derror(), DERR_NOTOPEN);
}

namespace errorpage {

struct Named {
    int value, number;
    const char* name;
};

// The rows of docs/errors.md's two tables whose name has the prefix:
// "| 1009 | `DERR_NOTFOUND` | no such record or index entry | ..." gives
// 1009: DERR_NOTFOUND, "no such record or index entry".
std::map<int, std::pair<std::string, std::string>> rows(const std::string& prefix) {
    std::ifstream page(ORV_SOURCE_DIR "/docs/errors.md");
    EXPECT_TRUE(page) << "docs/errors.md";
    std::map<int, std::pair<std::string, std::string>> out;
    // The third group must end in a character that is neither a blank nor a bar, which drops the
    // padding before the closing bar so that the text can be compared exactly.
    const std::regex row(R"(^\| (\d+) \| `(\w+)` \| ([^|]*[^| ]) \|)");
    for (std::string line; std::getline(page, line);) {
        std::smatch m;
        // rfind with position 0 tests whether the name starts with the prefix; this is how the
        // error and operation tables are kept apart.
        if (std::regex_search(line, m, row) && m[2].str().rfind(prefix, 0) == 0)
            out[std::stoi(m[1])] = {m[2], m[3]};
    }
    return out;
}

}  // namespace errorpage

// #n spells the constant as written here, so the name compared with the page cannot drift from the
// constant whose value is tested.
#define NAMED(n, v) {n, v, #n}

// Every error name stands for the number the tools and users see, every
// number the engine records has a text of its own, and docs/errors.md has
// a row for each under that number, with that name and that text, and for
// no other; the operation codes likewise, by name.
TEST(ErrorRecord, NamesTheirNumbersTextsAndPage) {
    using errorpage::Named;
    const Named errors[] = {
        NAMED(DERR_HANDLEMEM, 1001), NAMED(DERR_OPEN, 1002),       NAMED(DERR_NODICT, 1003),
        NAMED(DERR_CREATE, 1004),    NAMED(DERR_MODE, 1005),       NAMED(DERR_DICT, 1006),
        NAMED(DERR_SEGMEM, 1007),    NAMED(DERR_NOTOPEN, 1008),    NAMED(DERR_NOTFOUND, 1009),
        NAMED(DERR_NOREAD, 1010),    NAMED(DERR_NOLAST, 1011),     NAMED(DERR_PROBELIMIT, 1012),
        NAMED(DERR_NOWRITE, 1013),   NAMED(DERR_NOCURRENT, 1014),  NAMED(DERR_KEY0CHANGE, 1015),
        NAMED(DERR_INACTIVE, 1016),  NAMED(DERR_NOSLOT, 1017),     NAMED(DERR_RECIO, 1018),
        NAMED(DERR_MAPMEM, 1019),    NAMED(DERR_INDEXINIT, 1021),  NAMED(DERR_NOFIELD, 1023),
        NAMED(DERR_NOMEM, 1024),     NAMED(DERR_KEY0, 1025),       NAMED(DERR_BADKEY, 1026),
        NAMED(DERR_NOINDEX, 1027),   NAMED(DERR_DISAGREE, 1028),   NAMED(DERR_NORECNO, 1033),
        NAMED(DERR_DICTMODE, 1034),  NAMED(DERR_DICTMEM, 1035),    NAMED(DERR_DICTSHORT, 1036),
        NAMED(DERR_INDEXDAMAGED, 1037), NAMED(DERR_NOTOPENFILE, 1038), NAMED(DERR_INUSE, 1039),
    };
    auto rows = errorpage::rows("DERR_");
    std::set<std::string> texts;
    for (const Named& n : errors) {
        SCOPED_TRACE(n.name);
        EXPECT_EQ(n.value, n.number);
        const std::string text = derrtext(n.value);
        // 1020 is not an error of the engine, so its text is the fallback; a number that gives the
        // same text has none of its own.
        EXPECT_NE(text, derrtext(1020)) << "no text";
        EXPECT_TRUE(texts.insert(text).second) << "a text shared";
        // Stops the test before rows[...] below, which would quietly add an empty row for a number
        // the page does not have.
        ASSERT_EQ(rows.count(n.number), 1u) << "no row in docs/errors.md";
        EXPECT_EQ(rows[n.number].first, n.name);
        EXPECT_EQ(rows[n.number].second, text);
        // What remains after the loop are rows that no constant in the list accounts for, and each
        // is reported as a failure.
        rows.erase(n.number);
    }
    for (const auto& [number, r] : rows) ADD_FAILURE() << "docs/errors.md names " << number << " " << r.first;
    EXPECT_STREQ(derrtext(1020), "unknown engine error");
    EXPECT_STREQ(derrtext(0), "no error");

    const Named ops[] = {
        NAMED(DOP_CHECK, 0),     NAMED(DOP_DBLIST, 1),     NAMED(DOP_DDELETE, 3),   NAMED(DOP_SLOT, 4),
        NAMED(DOP_DFINDI, 6),    NAMED(DOP_DFINDK, 7),     NAMED(DOP_DFINDNI, 9),   NAMED(DOP_DINSERT, 13),
        NAMED(DOP_DLOC, 14),     NAMED(DOP_DOPEN, 15),     NAMED(DOP_DREAD, 16),    NAMED(DOP_DSETI, 20),
        NAMED(DOP_DSETI0, 21),   NAMED(DOP_SLOTWRITE, 22), NAMED(DOP_DUPDATE, 23),  NAMED(DOP_IXREMOVE, 28),
        NAMED(DOP_IXADD, 29),    NAMED(DOP_DFINDPI, 34),   NAMED(DOP_DFINDLI, 35),  NAMED(DOP_DSETPOS, 38),
        NAMED(DOP_DTOPEN, 39),   NAMED(DOP_DEMPTY, 40),
    };
    auto oprows = errorpage::rows("DOP_");
    // Operation codes have no text function, so only the number and the name are compared with the
    // page.
    for (const Named& o : ops) {
        SCOPED_TRACE(o.name);
        EXPECT_EQ(o.value, o.number);
        ASSERT_EQ(oprows.count(o.number), 1u) << "no row in docs/errors.md";
        EXPECT_EQ(oprows[o.number].first, o.name);
        oprows.erase(o.number);
    }
    for (const auto& [code, r] : oprows) ADD_FAILURE() << "docs/errors.md names operation " << code << " " << r.first;
}

#undef NAMED

// Covers the numbers with a mapping of their own and some without: 0, 19, 33 and -1 all give 6.
TEST(ErrorRecord, DosErrorToSystemErrorNumber) {
    struct Case { int dos, sys; };
    for (Case c : {Case{1, 14}, Case{7, 14}, Case{9, 14}, Case{12, 14}, Case{13, 14}, Case{2, 2}, Case{3, 2},
                   Case{18, 2}, Case{4, 24}, Case{5, 13}, Case{16, 13}, Case{6, 9}, Case{8, 12}, Case{10, 8},
                   Case{11, 8}, Case{14, 6}, Case{15, 6}, Case{17, 18}, Case{0, 6}, Case{19, 6}, Case{33, 6},
                   Case{-1, 6}})
        EXPECT_EQ(dostoerrno(c.dos), c.sys) << c.dos;
    // dsyserr applies the same mapping to the last DOS error, so 5 gives 13. The last error is
    // then reset so that it does not reach a later test.
    dos_setlasterror(5);
    EXPECT_EQ(dsyserr(), 13);
    dos_setlasterror(0);
}

}  // namespace
