// End-to-end tests of tblreset: the built program run on a temporary data
// directory; which data files are cut to length zero (or created), which keep
// their contents, the exit status, and that nothing at all is printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "engine/format.h"
#include "formats/lockfile.h"
#include "tests/support/badstdout.h"
#include "tests/support/childhold.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

const std::string kExe = ORV_TOOL_TBLRESET;
const std::string kTestExe = ORV_TESTTOOL_TBLRESET;  // reads DOS_FAULT

const std::vector<std::string> kMail = {"MAILTOCO", "MAILNOTE", "MAILENCL", "ORVNGRUP"};
const std::vector<std::string> kMeet = {"MEETINGS", "ATTENDEE", "MEETNOTE"};
const std::vector<std::string> kAll = {"MAILTOCO", "MAILNOTE", "MAILENCL", "ORVNGRUP",
                                       "MEETINGS", "ATTENDEE", "MEETNOTE", "NEWTOCO"};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::string kRecords = "some records of a table";

// Gives every table of kAll a non-empty data file, index and dictionary under
// dir (a path relative to the temporary directory, "" or ending in '/').
void populate(const TempDir& d, const std::string& dir) {
    for (const auto& t : kAll) {
        d.write(dir + t, kRecords);
        d.write(dir + t + ".i", "index pages of " + t);
        d.write(dir + t + ".d", "dictionary of " + t);
    }
    d.write(dir + "ORVELLO.LOK", "lock file");
}

uintmax_t size_of(const TempDir& d, const std::string& rel) { return fs::file_size(d.file(rel)); }

std::string content(const TempDir& d, const std::string& rel) {
    const auto b = d.read(rel);
    return std::string(b.begin(), b.end());
}

// The index file of an emptied table: a new index, two pages of zeros.
const std::string kFreshIndex(DNEWINDEX, '\0');

// Every table in `emptied` has a zero-length data file and a new index; every
// other table of kAll still holds its records and its index byte for byte;
// dictionaries and the lock file are untouched.
void expect_emptied(const TempDir& d, const std::string& dir, const std::set<std::string>& emptied) {
    for (const auto& t : kAll) {
        SCOPED_TRACE(dir + t);
        EXPECT_EQ(content(d, dir + t), emptied.count(t) ? "" : kRecords);
        EXPECT_EQ(content(d, dir + t + ".i"), emptied.count(t) ? kFreshIndex : "index pages of " + t);
        EXPECT_EQ(content(d, dir + t + ".d"), "dictionary of " + t);
    }
    EXPECT_EQ(content(d, dir + "ORVELLO.LOK"), "lock file");
}

std::set<std::string> listing(const TempDir& d, const std::string& dir = "") {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(d.file(dir))) names.insert(e.path().filename().string());
    return names;
}

RunResult run(const TempDir& d, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}) {
    RunResult r = run_tool(kExe, args, d.path(), "", env);
    EXPECT_EQ(r.out, "") << "tblreset prints nothing";
    EXPECT_EQ(r.err, "");
    return r;
}

// Command lines against a fully populated data directory at `dir`.
struct SetCase {
    const char* what;
    std::string dir;  // where the data directory lies, relative to the work directory
    std::vector<std::string> args;
    std::vector<std::string> emptied;
};

const SetCase kSets[] = {
    {"no argument: mail and meeting files here", "", {}, kMail + kMeet},
    {"empty prefix", "", {""}, kMail + kMeet},
    {"second argument: meeting files and NEWTOCO", "", {"", "x"}, kMeet + std::vector<std::string>{"NEWTOCO"}},
    {"further arguments are ignored", "", {"", "x", "y"}, kMeet + std::vector<std::string>{"NEWTOCO"}},
    {"prefix with backslash", "DATA/U1/", {"DATA\\U1\\"}, kMail + kMeet},
    {"prefix with slash", "DATA/U1/", {"DATA/U1/"}, kMail + kMeet},
    {"prefix names found without regard to case", "DATA/U1/", {"data\\u1\\", "1"},
     kMeet + std::vector<std::string>{"NEWTOCO"}},
};

TEST(TblresetTest, EmptiesTheFilesOfTheChosenSet) {
    for (const SetCase& c : kSets) {
        SCOPED_TRACE(c.what);
        TempDir d;
        populate(d, c.dir);
        RunResult r = run(d, c.args);
        EXPECT_EQ(r.status, 0);
        expect_emptied(d, c.dir, std::set<std::string>(c.emptied.begin(), c.emptied.end()));
    }
}

// A reset that ended 0 stays done when the system goes down as the run
// ends: the emptied files do not come back with their records.
TEST(TblresetTest, AResetIsOnTheDiskWhenTheSystemGoesDownAsItEnds) {
    TempDir d;
    populate(d, "");
    RunResult r = run_tool(kTestExe, {}, d.path(), "", {"DOS_FAULT=crash:exit"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> emptied = kMail + kMeet;
    expect_emptied(d, "", std::set<std::string>(emptied.begin(), emptied.end()));
}

TEST(TblresetTest, MissingFilesAreCreatedWithUpperCaseNames) {
    TempDir d;
    d.mkdir("U1");
    d.write("U1/mailnote", kRecords);  // found whatever its case, not made twice
    RunResult r = run(d, {"u1\\"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing(d, "U1"), (std::set<std::string>{"MAILTOCO", "mailnote", "MAILENCL", "ORVNGRUP",
                                                        "MEETINGS", "ATTENDEE", "MEETNOTE"}));
    for (const auto& name : listing(d, "U1")) EXPECT_EQ(size_of(d, "U1/" + name), 0u) << name;
}

TEST(TblresetTest, DriveLetterPrefixWithFinalBackslashNamesTheDirectory) {
    TempDir d;
    populate(d, "ORVDATA/U1/");
    RunResult r = run(d, {"C:\\ORVDATA\\U1\\"}, {"DOS_DRIVE_C=" + d.path()});
    EXPECT_EQ(r.status, 0);
    const auto set = kMail + kMeet;
    expect_emptied(d, "ORVDATA/U1/", {set.begin(), set.end()});
}

TEST(TblresetTest, PrefixWithoutSeparatorIsTheFrontOfEachName) {
    TempDir d;
    populate(d, "ORVDATA/U1/");
    const auto before = listing(d, "ORVDATA/U1");
    RunResult r = run(d, {"C:\\ORVDATA\\U1"}, {"DOS_DRIVE_C=" + d.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing(d, "ORVDATA"),
              (std::set<std::string>{"U1", "U1MAILTOCO", "U1MAILNOTE", "U1MAILENCL", "U1ORVNGRUP",
                                     "U1MEETINGS", "U1ATTENDEE", "U1MEETNOTE"}));
    EXPECT_EQ(listing(d, "ORVDATA/U1"), before);
    expect_emptied(d, "ORVDATA/U1/", {});
}

TEST(TblresetTest, PrefixEndingInAColonNamesTheDrive) {
    TempDir d;
    d.mkdir("floppy");
    populate(d, "floppy/");
    RunResult r = run(d, {"A:", "x"}, {"DOS_DRIVE_A=" + d.file("floppy")});
    EXPECT_EQ(r.status, 0);
    expect_emptied(d, "floppy/", {"MEETINGS", "ATTENDEE", "MEETNOTE", "NEWTOCO"});
}

// A read-only data file, or a read-only index (which could not be reset),
// stops the run before that table is cut.
TEST(TblresetTest, ReadOnlyFileStopsTheRunAndLaterFilesAreUntouched) {
    for (const char* file : {"MAILENCL", "MAILENCL.i"}) {
        SCOPED_TRACE(file);
        TempDir d;
        populate(d, "");
        fs::permissions(d.file(file), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        RunResult r = run(d, {});
        EXPECT_EQ(r.status, 9);
        expect_emptied(d, "", {"MAILTOCO", "MAILNOTE"});
    }
}

// A table another process has for itself is not cut: the run stops there
// with 9, as for a file it cannot open. Its holder is a user whose
// registration the lock file counts (or a run that crashed with it, which
// tbllock --clear sets back), or, without a lock file, a host lock on the
// data file.
TEST(TblresetTest, ATableInUseByAnotherProcessStopsTheRun) {
    {
        TempDir d;
        populate(d, "");
        ASSERT_TRUE(write_lockfile(d.file("ORVELLO.LOK"), LockDef{1, {{"MAILNOTE", 1, 0}}, {}}));
        const auto lock = d.read("ORVELLO.LOK");
        RunResult r = run_tool(kExe, {}, d.path());
        EXPECT_EQ(r.status, 9);
        for (const auto& t : kAll) EXPECT_EQ(content(d, t), t == "MAILTOCO" ? "" : kRecords) << t;
        EXPECT_EQ(d.read("ORVELLO.LOK"), lock);
    }
    {
        TempDir d;
        populate(d, "");
        fs::remove(d.file("ORVELLO.LOK"));
        const std::string file = d.file("MAILNOTE");
        ChildHold h([&] {
            const int fd = dos_open(file.c_str(), DOS_O_RDWR);
            return fd >= 0 && dos_lock(fd, 0, 0, true) == 0;
        });
        ASSERT_TRUE(h.held());
        RunResult r = run_tool(kExe, {}, d.path());
        EXPECT_EQ(r.status, 9);
        for (const auto& t : kAll) EXPECT_EQ(content(d, t), t == "MAILTOCO" ? "" : kRecords) << t;
    }
}

// A table without an index file stays without one.
TEST(TblresetTest, AMissingIndexStaysMissing) {
    TempDir d;
    populate(d, "");
    fs::remove(d.file("MAILNOTE.i"));
    RunResult r = run(d, {});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(fs::exists(d.file("MAILNOTE.i")));
    EXPECT_FALSE(fs::exists(d.file("MAILNOTE.I")));
    EXPECT_EQ(content(d, "MAILNOTE"), "");
    EXPECT_EQ(content(d, "MAILTOCO.i"), kFreshIndex);
}

TEST(TblresetTest, ReadOnlyNewtocoFailsAfterTheMeetingFiles) {
    TempDir d;
    populate(d, "");
    fs::permissions(d.file("NEWTOCO"), fs::perms::owner_read);
    RunResult r = run(d, {"", "x"});
    EXPECT_EQ(r.status, 9);
    expect_emptied(d, "", {kMeet.begin(), kMeet.end()});
}

// DOS built the names in 256 bytes; here a deep data directory works too.
TEST(TblresetTest, PrefixLongerThanDosNamesAllowIsUsedWhole) {
    TempDir d;
    std::string dir, prefix;
    for (int i = 0; i < 10; ++i) {
        const std::string part = "LEVEL" + std::to_string(i) + std::string(25, 'X');
        dir += part + "/";
        prefix += part + "\\";
    }
    ASSERT_GT(prefix.size(), 256u);
    populate(d, dir);
    RunResult r = run(d, {prefix, "x"});
    EXPECT_EQ(r.status, 0);
    expect_emptied(d, dir, {"MEETINGS", "ATTENDEE", "MEETNOTE", "NEWTOCO"});
}

// A name that is taken by a directory cannot be opened as a file.
TEST(TblresetTest, DirectoryInPlaceOfADataFileStopsTheRun) {
    TempDir d;
    populate(d, "");
    fs::remove(d.file("ATTENDEE"));
    d.mkdir("ATTENDEE");
    RunResult r = run(d, {});
    EXPECT_EQ(r.status, 9);
    for (const auto& t : kMail + std::vector<std::string>{"MEETINGS"}) EXPECT_EQ(content(d, t), "") << t;
    EXPECT_EQ(content(d, "MEETNOTE"), kRecords);
    EXPECT_EQ(content(d, "NEWTOCO"), kRecords);
}

TEST(TblresetTest, MissingDirectoryFailsAndCreatesNothing) {
    TempDir d;
    RunResult r = run(d, {"NODIR\\"});
    EXPECT_EQ(r.status, 9);
    EXPECT_TRUE(listing(d).empty());
}

// Links planted under a table's name or its index's, leading out of the data directory
// (DATA/ here) to a file that must keep its bytes, or to a name not yet
// there that must not be created. The run stops at the link with status 9:
// the files before it are empty, the ones after it untouched.
struct LinkCase {
    const char* what;
    std::string link;     // the table (or index) whose name is the link
    std::string target;   // as stored in the link, relative to DATA/
    std::vector<std::string> args;
    std::vector<std::string> emptied;  // tables emptied before the link is met
};

const LinkCase kLinks[] = {
    {"mail note to a victim", "MAILNOTE", "../victim", {"DATA\\"}, {"MAILTOCO"}},
    {"mail note to a name not yet there", "MAILNOTE", "../created", {"DATA\\"}, {"MAILTOCO"}},
    {"first file", "MAILTOCO", "../victim", {"DATA\\"}, {}},
    {"NEWTOCO with a second argument", "NEWTOCO", "../victim", {"DATA\\", "x"}, kMeet},
    {"meeting file to another table", "ATTENDEE", "MAILENCL", {"DATA\\", "x"}, {"MEETINGS"}},
    // The table's data file is not cut either: its index is opened first.
    {"an index to a victim", "MAILNOTE.i", "../victim", {"DATA\\"}, {"MAILTOCO"}},
    {"an index to a name not yet there", "MEETNOTE.i", "../created", {"DATA\\", "x"}, {"MEETINGS", "ATTENDEE"}},
};

TEST(TblresetTest, PlantedLinkIsNotFollowedAndStopsTheRun) {
    for (const LinkCase& c : kLinks) {
        SCOPED_TRACE(c.what);
        TempDir d;
        populate(d, "DATA/");
        d.write("victim", kRecords);
        fs::remove(d.file("DATA/" + c.link));
        fs::create_symlink(c.target, d.file("DATA/" + c.link));
        RunResult r = run(d, c.args);
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(content(d, "victim"), kRecords);
        EXPECT_FALSE(fs::exists(fs::symlink_status(d.file("created"))));
        EXPECT_TRUE(fs::is_symlink(d.file("DATA/" + c.link)));
        for (const auto& t : kAll) {
            if (t == c.link) continue;
            const bool empty = std::find(c.emptied.begin(), c.emptied.end(), t) != c.emptied.end();
            EXPECT_EQ(content(d, "DATA/" + t), empty ? "" : kRecords) << t;
        }
    }
}

// The tool prints nothing, so a standard output that cannot be written
// changes nothing: the files are emptied and the status is 0.
TEST(TblresetTest, StandardOutputThatCannotBeWrittenDoesNotMatter) {
    for (BadStdout how : {BadStdout::reader_gone, BadStdout::closed}) {
        TempDir d;
        populate(d, "");
        RunResult r = run_tool_badstdout(kExe, {}, d.path(), how);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        const auto set = kMail + kMeet;
        expect_emptied(d, "", {set.begin(), set.end()});
    }
}

}  // namespace
