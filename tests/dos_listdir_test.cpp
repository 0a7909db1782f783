// Directory listing through dos/: every entry's name as the host holds it
// (case kept, "." and ".." left out), a directory found by a DOS path in any
// case, and the DOS errors of a path that names no directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "tests/support/tempdir.h"

namespace {

TEST(DosListdir, NamesEveryEntry) {
    TempDir tmp;
    tmp.write("DATA/OCCUR.D", "d");
    tmp.write("DATA/occur", "");
    tmp.mkdir("DATA/SAVE");
    std::filesystem::create_symlink("nowhere", tmp.file("DATA/LINK"));
    std::vector<std::string> names = {"left over"};
    ASSERT_EQ(dos_listdir((tmp.path() + "\\data").c_str(), names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"LINK", "OCCUR.D", "SAVE", "occur"}));
    tmp.mkdir("EMPTY");
    EXPECT_EQ(dos_listdir(tmp.file("EMPTY").c_str(), names), 0);
    EXPECT_TRUE(names.empty());
}

TEST(DosListdir, NoDirectory) {
    TempDir tmp;
    tmp.write("FILE", "x");
    const std::string paths[] = {tmp.file("MISSING"), tmp.file("FILE"), tmp.file("MISSING/DEEPER")};
    for (const std::string& p : paths) {
        SCOPED_TRACE(p);
        std::vector<std::string> names = {"left over"};
        EXPECT_EQ(dos_listdir(p.c_str(), names), -1);
        EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
        EXPECT_TRUE(names.empty());
    }
    dos_setlasterror(0);
}

}  // namespace
