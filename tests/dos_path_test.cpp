// DOS path names on the host: drive letters, separators, case-blind matching,
// ambiguous names, created names, DOS_DRIVE_X mapping, current drive and
// directory.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "dos/dos.h"
#include "dos/testing/dostest.h"
#include "formats/fileio.h"
#include "tests/support/tempdir.h"

namespace {

// Sets an environment variable for one scope and removes it afterwards.
class EnvVar {
public:
    // setenv copies the value, so a temporary string will do, but only the name's pointer is kept
    // for the destructor: pass a literal or something that outlives this object.
    EnvVar(const char* name, const std::string& value) : name_(name) { setenv(name, value.c_str(), 1); }
    // A value the variable had before is not put back, it is simply gone.
    ~EnvVar() { unsetenv(name_); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    const char* name_;
};

std::string backslashed(std::string s) {
    for (char& c : s) {
        if (c == '/') c = '\\';
    }
    return s;
}

// With no slash in p, rfind gives npos and npos + 1 wraps to 0, so the whole string comes back.
std::string basename_of(const std::string& p) { return p.substr(p.rfind('/') + 1); }

// A data tree with mixed-case names and one pair of names that differ only
// in case.
class DosPath : public ::testing::Test {
protected:
    DosPath() : cd_(tmp_.path()) {
        tmp_.write("Dir/Sub/file.txt", "x");
        tmp_.write("Amb/x", "1");
        // This is a second directory beside "Amb", which needs a host file system that tells case
        // apart.
        tmp_.write("aMB/x", "2");
        tmp_.write("EXACT", "3");
        tmp_.write("exact", "4");
        // Clears any code left by an earlier test, so that a later check of dos_lasterror sees
        // only this test's failures.
        dos_setlasterror(0);
    }
    // Order matters: tmp_ is built before cd_ takes its path, and cd_ is destroyed first.
    TempDir tmp_;
    ChDir cd_;
};

struct Case {
    const char* dos;
    bool create;
    int rc;
    const char* host;  // relative to the working directory when rc == 0
};

TEST_F(DosPath, MapsRelativeNamesCaseBlind) {
    // With create set, only the last part may be missing, and it comes out in upper case while
    // existing parts keep the host's spelling: "dir\newfile.dat" gives "Dir/NEWFILE.DAT", but
    // "nodir\NEW" fails with DOSERR_NOPATH.
    const Case cases[] = {
        {"dir\\sub\\FILE.TXT", false, 0, "Dir/Sub/file.txt"},
        {"DIR/SUB/file.txt", false, 0, "Dir/Sub/file.txt"},
        {"dir/sub\\file.TXT", false, 0, "Dir/Sub/file.txt"},
        {"C:dir\\sub", false, 0, "Dir/Sub"},
        {"c:DIR\\", false, 0, "Dir"},
        {"C:", false, 0, "."},
        {"dir\\\\sub\\", false, 0, "Dir/Sub"},
        {".\\dir\\.\\sub\\..\\sub\\file.txt", false, 0, "Dir/Sub/file.txt"},
        {"EXACT", false, 0, "EXACT"},  // exact match wins over its case twin
        {"exact", false, 0, "exact"},
        {"Exact", false, DOSERR_ACCESS, nullptr},  // two candidates: refused
        {"amb\\x", false, DOSERR_ACCESS, nullptr},
        {"AMB\\new", true, DOSERR_ACCESS, nullptr},
        {"dir\\missing", false, DOSERR_NOFILE, nullptr},
        {"dir\\missing\\x", false, DOSERR_NOPATH, nullptr},
        {"nodir\\NEW", true, DOSERR_NOPATH, nullptr},
        {"dir\\sub\\file.txt\\x", false, DOSERR_NOPATH, nullptr},
        {"dir\\newfile.dat", true, 0, "Dir/NEWFILE.DAT"},
        {"dir\\sub\\file.txt", true, 0, "Dir/Sub/file.txt"},  // existing name kept
        {"dir\\Save\\", true, 0, "Dir/SAVE"},
        {"", false, DOSERR_NOFILE, nullptr},
        {"Q:\\x", false, DOSERR_BADDRIVE, nullptr},
        {"q:x", true, DOSERR_BADDRIVE, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dos);
        // A filler value, so a call that returns 0 without setting host fails the comparison.
        std::string host = "unchanged";
        EXPECT_EQ(dos_hostpath(c.dos, c.create, host), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(host, c.host);
        } else {
            // The failure code must arrive both ways, as the return value and as the last error.
            EXPECT_EQ(dos_lasterror(), c.rc);
        }
    }
    dos_setlasterror(0);
}

// dos_mkdirs makes every missing directory of a path, in upper case, and
// passes those that are there by their own names.
TEST_F(DosPath, MakesEveryMissingDirectoryOnTheWay) {
    const struct {
        const char* dos;
        int rc;            // 0, or the DOS error
        const char* made;  // a directory there afterwards (rc 0)
    } cases[] = {
        {"dir\\sub\\new1\\new2", 0, "Dir/Sub/NEW1/NEW2"},
        {"dir/SUB/new1/New3/", 0, "Dir/Sub/NEW1/NEW3"},
        {"dir\\sub", 0, "Dir/Sub"},
        {"fresh\\a\\b", 0, "FRESH/A/B"},
        {"dir\\sub\\file.txt", 0, nullptr},  // there already, as a file
        {"dir\\sub\\file.txt\\x", DOSERR_NOPATH, nullptr},
        {"amb\\y", DOSERR_ACCESS, nullptr},
        {"Q:\\x", DOSERR_BADDRIVE, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.dos);
        EXPECT_EQ(dos_mkdirs(c.dos), c.rc == 0 ? 0 : -1);
        if (c.rc != 0) {
            EXPECT_EQ(dos_lasterror(), c.rc);
        }
        if (c.made != nullptr) {
            EXPECT_TRUE(std::filesystem::is_directory(c.made)) << c.made;
        }
    }
    EXPECT_FALSE(std::filesystem::exists("Dir/Sub/file.txt/x"));
    EXPECT_FALSE(std::filesystem::exists("AMB/Y"));
    dos_setlasterror(0);
}

// A directory some hundred levels deep is made, and found again, in one walk
// from the root: the host calls grow with the depth, not with its square
// (asking for each directory on the way looked every level up from the root
// again, which took tens of seconds at a few hundred levels).
TEST_F(DosPath, ADeepDirectoryIsMadeInOneWalk) {
    std::string deep;
    constexpr int kLevels = 200;
    for (int i = 0; i < kLevels; ++i) deep += "d" + std::to_string(i) + "\\";
    for (int pass = 0; pass < 2; ++pass) {  // made, then there already
        SCOPED_TRACE(pass);
        dos_resetcounts();
        ASSERT_TRUE(fmt_mkdirs(deep));
        const DOSCOUNTS c = dos_counts();
        EXPECT_LE(c.reads + c.writes + c.seeks + c.opens + c.locks + c.other, 8u * kLevels);
    }
    std::string host;
    ASSERT_EQ(dos_hostpath((deep + "file").c_str(), true, host), 0);
    EXPECT_EQ(std::count(host.begin(), host.end(), '/'), kLevels);
    EXPECT_EQ(host.substr(0, 8), "D0/D1/D2");
}

TEST_F(DosPath, AbsoluteNamesStartAtTheHostRoot) {
    std::string dospath = backslashed(tmp_.path());  // "\tmp\orvtest.XXXXXX"
    std::string host;
    ASSERT_EQ(dos_hostpath((dospath + "\\dir\\SUB").c_str(), false, host), 0);
    EXPECT_EQ(host, tmp_.path() + "/Dir/Sub");
    ASSERT_EQ(dos_hostpath(("C:" + dospath + "\\DIR").c_str(), false, host), 0);
    EXPECT_EQ(host, tmp_.path() + "/Dir");
    ASSERT_EQ(dos_hostpath("C:\\", false, host), 0);
    EXPECT_EQ(host, "/");
    // The root has no parent, so ".." there is an error and does not stay at the root as it would
    // on the host.
    EXPECT_EQ(dos_hostpath("\\..", false, host), DOSERR_NOPATH);
    // ".." may leave the working directory: it is not a drive's root.
    ASSERT_EQ(dos_hostpath(("..\\" + basename_of(tmp_.path()) + "\\dir").c_str(), false, host), 0);
    // The leading ".." is kept in the result, not resolved to an absolute path.
    EXPECT_EQ(host, "../" + basename_of(tmp_.path()) + "/Dir");
    dos_setlasterror(0);
}

TEST_F(DosPath, MappedDriveHasItsRootAsCurrentDirectory) {
    // The trailing slash checks that the joined host path still has a single separator.
    EnvVar a("DOS_DRIVE_A", tmp_.file("Dir") + "/");
    std::string host;
    ASSERT_EQ(dos_hostpath("A:sub\\FILE.TXT", false, host), 0);
    EXPECT_EQ(host, tmp_.path() + "/Dir/Sub/file.txt");
    ASSERT_EQ(dos_hostpath("a:\\SUB", false, host), 0);
    EXPECT_EQ(host, tmp_.path() + "/Dir/Sub");
    EXPECT_EQ(dos_hostpath("A:..\\x", false, host), DOSERR_NOPATH);  // above the root
    std::string dir = "?";
    // Drives count from 1 here, so 1 is A and 2 is B; the mapped root itself is reported as an
    // empty string.
    EXPECT_EQ(dos_getcwd(1, dir), 0);
    EXPECT_EQ(dir, "");
    EXPECT_EQ(dos_getcwd(2, dir), DOSERR_BADDRIVE);  // B stays unmapped
    dos_setlasterror(0);
}

TEST_F(DosPath, MappedDriveCReplacesTheWorkingDirectory) {
    EnvVar c("DOS_DRIVE_C", tmp_.file("Dir"));
    std::string host;
    // A name without a drive goes to C, the current drive, so the mapping applies to it too.
    ASSERT_EQ(dos_hostpath("sub", false, host), 0);
    EXPECT_EQ(host, tmp_.path() + "/Dir/Sub");
    ASSERT_EQ(dos_hostpath("C:\\SUB\\file.txt", false, host), 0);
    EXPECT_EQ(host, tmp_.path() + "/Dir/Sub/file.txt");
    std::string dir = "?";
    EXPECT_EQ(dos_getcwd(0, dir), 0);
    EXPECT_EQ(dir, "");
}

TEST_F(DosPath, CurrentDriveAndDirectoryAsDosReportsThem) {
    // This call counts from 0 for A, so 2 is C, whereas dos_getcwd takes 3 for C and 0 for the
    // current drive.
    EXPECT_EQ(dos_getdrive(), 2);
    std::string expect;
    // Builds the expected form without the leading separator: "/tmp/ab" becomes "TMP\AB".
    // Subtracting 32 turns 'a' (97) into 'A' (65), and other characters stay as they are.
    for (char ch : tmp_.path().substr(1)) {
        expect += ch == '/' ? '\\' : static_cast<char>(ch >= 'a' && ch <= 'z' ? ch - 32 : ch);
    }
    std::string dir;
    ASSERT_EQ(dos_getcwd(0, dir), 0);
    EXPECT_EQ(dir, expect);
    ASSERT_EQ(dos_getcwd(3, dir), 0);
    EXPECT_EQ(dir, expect);
    // Z would be 26, so 27 is the first number past the last letter.
    EXPECT_EQ(dos_getcwd(27, dir), DOSERR_BADDRIVE);
    EXPECT_EQ(dos_getcwd(-1, dir), DOSERR_BADDRIVE);
    // The reported directory leads back to the same place.
    std::string host;
    // The reported directory has no leading backslash, so "C:\" supplies it; the upper-case parts
    // then find their way back by case-blind matching.
    ASSERT_EQ(dos_hostpath(("C:\\" + dir + "\\DIR").c_str(), false, host), 0);
    EXPECT_EQ(host, tmp_.path() + "/Dir");
}

}  // namespace
