// dos_replace: a file put in the place of another in one step (what a copy
// over a file that DOS clients read uses), with the target's permission
// bits, its case-blind name, and the targets DOS would not let a copy
// overwrite.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "dos/dos.h"
#include "tests/support/tempdir.h"

namespace {

std::string text(const TempDir& t, const std::string& name) {
    std::vector<uint8_t> v = t.read(name);
    return std::string(v.begin(), v.end());
}

mode_t mode_of(const TempDir& t, const std::string& name) {
    struct stat st;
    EXPECT_EQ(stat(t.file(name).c_str(), &st), 0) << name;
    return st.st_mode & 07777;
}

class DosReplace : public ::testing::Test {
protected:
    DosReplace() : cd_(tmp_.path()) { dos_setlasterror(0); }
    ~DosReplace() override { dos_setlasterror(0); }
    TempDir tmp_;
    ChDir cd_;
};

TEST_F(DosReplace, TakesTheTargetsPlaceAndPermissions) {
    tmp_.write("DAYBAR.BAR", "old contents");
    ASSERT_EQ(chmod(tmp_.file("DAYBAR.BAR").c_str(), 0660), 0);
    tmp_.write("DAYBAR.$$$", "new");
    ASSERT_EQ(chmod(tmp_.file("DAYBAR.$$$").c_str(), 0600), 0);
    EXPECT_EQ(dos_replace("daybar.$$$", "daybar.bar"), 0);
    EXPECT_EQ(text(tmp_, "DAYBAR.BAR"), "new");
    EXPECT_EQ(mode_of(tmp_, "DAYBAR.BAR"), 0660u);
    EXPECT_FALSE(tmp_.exists("DAYBAR.$$$"));
    EXPECT_FALSE(tmp_.exists("daybar.bar"));  // the existing name was found, not a second one made
}

TEST_F(DosReplace, AMissingTargetIsCreatedInUpperCase) {
    tmp_.mkdir("DATA");
    tmp_.write("DATA/X.$$$", "new");
    EXPECT_EQ(dos_replace("data\\x.$$$", "data\\x.bar"), 0);
    EXPECT_EQ(text(tmp_, "DATA/X.BAR"), "new");
    EXPECT_FALSE(tmp_.exists("DATA/X.$$$"));
}

TEST_F(DosReplace, RefusesWhatACopyCouldNotOverwrite) {
    struct Case {
        const char* what;
        int error;
    } cases[] = {{"read-only target", DOSERR_ACCESS}, {"directory", DOSERR_ACCESS},
                 {"two names by case", DOSERR_ACCESS}, {"missing source", DOSERR_NOFILE}};
    tmp_.write("RO.BAR", "keep");
    ASSERT_EQ(chmod(tmp_.file("RO.BAR").c_str(), 0444), 0);
    tmp_.mkdir("DIR.BAR");
    tmp_.write("TWO.BAR", "a");
    tmp_.write("two.bar", "b");
    const char* targets[] = {"RO.BAR", "DIR.BAR", "Two.Bar", "NEW.BAR"};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(cases[i].what);
        if (i < 3) tmp_.write("NEW.$$$", "new");
        EXPECT_EQ(dos_replace(i < 3 ? "NEW.$$$" : "NONE.$$$", targets[i]), -1);
        EXPECT_EQ(dos_lasterror(), cases[i].error);
    }
    EXPECT_EQ(text(tmp_, "RO.BAR"), "keep");
    EXPECT_EQ(text(tmp_, "TWO.BAR"), "a");
    EXPECT_EQ(text(tmp_, "two.bar"), "b");
    EXPECT_EQ(text(tmp_, "NEW.$$$"), "new");  // the source stays where it was
}

}  // namespace
