// What the tools rely on from either host part of dos/ (POSIX, Windows), run
// by both builds through dos.h alone: positional transfers that leave the
// DOS position alone and read 0 at the end, locks that belong to a handle
// (refused through another, never counted against their own), holds that
// cover no data, a table file being read that others can still cut, the
// read-only attribute, a replace while a reader has the old file open,
// names found in any case and DOS_DRIVE_X.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// A variable of the environment for one test.
class EnvVar {
public:
    EnvVar(const char* name, const std::string& value) : name_(name) { put(value.c_str()); }
    ~EnvVar() { put(nullptr); }
    EnvVar(const EnvVar&) = delete;
    EnvVar& operator=(const EnvVar&) = delete;

private:
    void put(const char* value) {
#ifdef _WIN32
        _putenv_s(name_, value ? value : "");
#else
        if (value) setenv(name_, value, 1);
        else unsetenv(name_);
#endif
    }
    const char* name_;
};

// A file of n bytes 0, 1, 2 ... open twice, through handles a and b.
struct TwoHandles {
    TempDir dir;
    std::string path;
    int a = -1, b = -1;
    explicit TwoHandles(int n = 100) {
        std::string bytes;
        for (int i = 0; i < n; ++i) bytes += char(i);
        dir.write("FILE", bytes);
        path = dir.file("FILE");
        a = dos_open(path.c_str(), DOS_O_RDWR);
        b = dos_open(path.c_str(), DOS_O_RDWR);
    }
    ~TwoHandles() {
        dos_close(a);
        dos_close(b);
        dos_setlasterror(0);
    }
};

TEST(DosHost, PositionalTransfersLeaveThePositionAlone) {
    TwoHandles f;
    ASSERT_GE(f.a, 0);
    char buf[8] = {};
    ASSERT_EQ(dos_seek(f.a, 10, DOS_SEEK_SET), 10);
    EXPECT_EQ(dos_pread(f.a, buf, 4, 50), 4);
    EXPECT_EQ(buf[0], 50);
    EXPECT_EQ(dos_pwrite(f.a, "\x7f", 1, 60), 1);
    ASSERT_EQ(dos_read(f.a, buf, 2), 2);  // still at 10
    EXPECT_EQ(buf[0], 10);
    EXPECT_EQ(dos_seek(f.a, 0, DOS_SEEK_CUR), 12);
    // At and past the end a read moves nothing; across it, what is there.
    EXPECT_EQ(dos_pread(f.a, buf, 4, 100), 0);
    EXPECT_EQ(dos_pread(f.a, buf, 4, 5000), 0);
    EXPECT_EQ(dos_pread(f.a, buf, 8, 98), 2);
    ASSERT_EQ(dos_seek(f.a, 0, DOS_SEEK_END), 100);
    EXPECT_EQ(dos_read(f.a, buf, 4), 0);
    // The other handle sees the write at once.
    EXPECT_EQ(dos_pread(f.b, buf, 1, 60), 1);
    EXPECT_EQ(buf[0], 0x7f);
}

TEST(DosHost, ZeroLengthWriteSetsTheLength) {
    TwoHandles f;
    DOSREGS in{}, out{};
    in.bx = static_cast<uint16_t>(f.a);
    ASSERT_EQ(dos_seek(f.a, 30, DOS_SEEK_SET), 30);
    dos_setax(in, 0x40, 0);
    EXPECT_EQ(doscall(0x21, &in, &out), 0);
    EXPECT_EQ(dos_filelength(f.b), 30);
    EXPECT_EQ(dos_truncate(f.a, 45), 0);
    EXPECT_EQ(dos_filelength(f.b), 45);
    EXPECT_EQ(dos_seek(f.a, 0, DOS_SEEK_CUR), 30);
}

TEST(DosHost, LocksBelongToTheirHandle) {
    TwoHandles f;
    ASSERT_GE(f.b, 0);
    ASSERT_EQ(dos_lock(f.a, 10, 5, true), 0);
    EXPECT_EQ(dos_lock(f.b, 12, 1, true), DOSERR_LOCKED);
    EXPECT_EQ(dos_lock(f.b, 15, 5, true), 0);  // the next byte on is free
    DOSLOCKSPAN span{};
    EXPECT_EQ(dos_lockheld(f.b, 0, 12, &span), 1);
    EXPECT_LE(span.offset, 11);
    EXPECT_EQ(dos_lockheld(f.a, 10, 5), 0);  // its own lock never counts
    EXPECT_EQ(dos_lockheld(f.a, 0, 10), 0);
    // Letting go of a range not held is no error; letting go of the held one frees it.
    EXPECT_EQ(dos_lock(f.a, 40, 2, false), 0);
    EXPECT_EQ(dos_lock(f.a, 10, 5, false), 0);
    EXPECT_EQ(dos_lock(f.b, 12, 1, true), 0);
    EXPECT_EQ(dos_lockheld(f.a, 10, 5), 1);
    // Ranges past the end of the file lock as any other.
    EXPECT_EQ(dos_lock(f.a, 1 << 20, 8, true), 0);
    EXPECT_EQ(dos_lock(f.b, (1 << 20) + 4, 1, true), DOSERR_LOCKED);
}

TEST(DosHost, LengthZeroReachesEveryOffsetATransferNames) {
    TwoHandles f;
    ASSERT_EQ(dos_lock(f.a, 20, 0, true), 0);
    EXPECT_EQ(dos_lock(f.b, 19, 1, true), 0);
    for (int32_t at : {20, 5000, 0x7FFFFFF0}) {
        SCOPED_TRACE(at);
        EXPECT_EQ(dos_lock(f.b, at, 1, true), DOSERR_LOCKED);
        EXPECT_EQ(dos_lockheld(f.b, at, 1), 1);
    }
    EXPECT_EQ(dos_lock(f.a, 20, 0, false), 0);
    EXPECT_EQ(dos_lockheld(f.b, 20, 0), 0);
}

TEST(DosHost, HoldsCoverNoData) {
    TwoHandles f;
    ASSERT_EQ(dos_hold(f.a, true), 0);
    EXPECT_EQ(dos_holdheld(f.b), 1);
    EXPECT_EQ(dos_hold(f.b, true), DOSERR_LOCKED);
    char buf[100];
    EXPECT_EQ(dos_pread(f.b, buf, sizeof buf, 0), 100);  // a reader of the data meets no hold
    EXPECT_EQ(dos_lockheld(f.b, 0, 100), 0);
    EXPECT_EQ(dos_hold(f.a, false), 0);
    EXPECT_EQ(dos_holdheld(f.b), 0);
}

TEST(DosHost, ReadOnlyAttribute) {
    TempDir dir;
    dir.write("RO", "kept");
    dir.write("NEW", "new");
    const std::string ro = dir.file("RO"), fresh = dir.file("NEW");
    fs::permissions(ro, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    EXPECT_EQ(dos_open(ro.c_str(), DOS_O_RDWR), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(dos_access(ro.c_str(), 2), -1);
    EXPECT_EQ(dos_access(ro.c_str(), 0), 0);
    EXPECT_EQ(dos_unlink(ro.c_str()), -1);
    EXPECT_EQ(dos_replace(fresh.c_str(), ro.c_str()), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    const int h = dos_open(ro.c_str(), DOS_O_RDONLY);
    EXPECT_GE(h, 0);
    dos_close(h);
    EXPECT_EQ(dir.read("RO"), std::vector<uint8_t>({'k', 'e', 'p', 't'}));
    dos_setlasterror(0);
}

// Whether a file another handle has open may be replaced is the host's
// (POSIX always; Windows where the file system lets a file open with
// delete sharing go): either the new file takes the name in one step and
// the reader keeps the old one, or the replace is refused and nothing
// changed. Never neither file under the name.
TEST(DosHost, ReplaceWhileAReaderHasTheOldFile) {
    TempDir dir;
    dir.write("DAYBAR.BAR", "old");
    dir.write("DAYBAR.$$$", "brand new");
    const std::string to = dir.file("DAYBAR.BAR");
    const int reader = dos_open(to.c_str(), DOS_O_RDONLY);
    ASSERT_GE(reader, 0);
    const int rc = dos_replace(dir.file("DAYBAR.$$$").c_str(), to.c_str());
    char buf[16] = {};
    EXPECT_EQ(dos_pread(reader, buf, sizeof buf, 0), 3);  // the reader has the old file either way
    EXPECT_EQ(std::string(buf, 3), "old");
    EXPECT_EQ(dos_samefile(reader, to.c_str()), rc != 0);
    dos_close(reader);
    const std::vector<uint8_t> now = dir.read("DAYBAR.BAR");
    if (rc == 0) {
        EXPECT_FALSE(dir.exists("DAYBAR.$$$"));
        EXPECT_EQ(std::string(now.begin(), now.end()), "brand new");
    } else {
        EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
        EXPECT_EQ(std::string(now.begin(), now.end()), "old");
        EXPECT_TRUE(dir.exists("DAYBAR.$$$"));
    }
    // With the reader gone, the replace is done everywhere.
    if (rc != 0) {
        EXPECT_EQ(dos_replace(dir.file("DAYBAR.$$$").c_str(), to.c_str()), 0);
        const std::vector<uint8_t> after = dir.read("DAYBAR.BAR");
        EXPECT_EQ(std::string(after.begin(), after.end()), "brand new");
    }
    dos_setlasterror(0);
}

// A table file open for its page and slot reads (DOS_O_MAP) never keeps
// anyone from cutting it: the product's clients empty a table, and cut a
// failed insertion's slot off again, while others have its files open. A
// host that served those reads from a view of the file would refuse the
// cut (Windows does while any view of the file is open), leaving the
// client's table as it was, or a slot that was never inserted. Each case
// reads the file to its end and past it, cuts it through the cutter and
// reads again: the cut is made, the reader sees it, and a file made longer
// again is read to its new end.
TEST(DosHost, AFileBeingReadCanStillBeCut) {
    struct Case {
        const char* what;
        unsigned reader;  // how the reader opens the file
        bool reader_cuts;  // the reader cuts it itself, else a second handle
    };
    const Case cases[] = {
        {"another handle cuts a file open for reading", DOS_O_RDONLY | DOS_O_MAP, false},
        {"another handle cuts a file open read-write", DOS_O_RDWR | DOS_O_MAP, false},
        {"the reader cuts its own file", DOS_O_RDWR | DOS_O_MAP, true},
    };
    constexpr int32_t LENGTH = 3 * 4096 + 100;  // pages wholly inside the file, and a last part
    std::vector<uint8_t> bytes(LENGTH);
    for (int32_t i = 0; i < LENGTH; ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 251);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("APPT.DAT", bytes);
        const std::string path = dir.file("APPT.DAT");
        const int r = dos_open(path.c_str(), c.reader);
        const int cutter = c.reader_cuts ? r : dos_open(path.c_str(), DOS_O_RDWR);
        ASSERT_GE(r, 0);
        ASSERT_GE(cutter, 0);
        uint8_t buf[512];
        for (int32_t at : {0, 4096, 2 * 4096}) ASSERT_EQ(dos_pread(r, buf, sizeof buf, at), 512);
        ASSERT_EQ(dos_pread(r, buf, sizeof buf, LENGTH - 50), 50);
        ASSERT_EQ(dos_pread(r, buf, sizeof buf, LENGTH), 0);

        ASSERT_EQ(dos_truncate(cutter, 100), 0) << "DOS error " << dos_lasterror();
        EXPECT_EQ(dos_filelength(r), 100);
        ASSERT_EQ(dos_pread(r, buf, sizeof buf, 0), 100);
        EXPECT_TRUE(std::equal(buf, buf + 100, bytes.begin()));
        EXPECT_EQ(dos_pread(r, buf, sizeof buf, 4096), 0);

        const std::vector<uint8_t> more(2 * 4096, 'z');
        ASSERT_EQ(dos_pwrite(cutter, more.data(), static_cast<uint32_t>(more.size()), 100), 8192);
        ASSERT_EQ(dos_pread(r, buf, sizeof buf, 4096), 512);
        EXPECT_TRUE(std::all_of(buf, buf + 512, [](uint8_t b) { return b == 'z'; }));
        EXPECT_EQ(dos_pread(r, buf, sizeof buf, 100 + 8192 - 12), 12);

        EXPECT_EQ(dos_truncate(cutter, 0), 0) << "DOS error " << dos_lasterror();
        EXPECT_EQ(dos_pread(r, buf, sizeof buf, 0), 0);
        if (cutter != r) dos_close(cutter);
        dos_close(r);
        EXPECT_EQ(dir.read("APPT.DAT").size(), 0u);
    }
    dos_setlasterror(0);
}

TEST(DosHost, NamesInAnyCase) {
    TempDir dir;
    dir.write("Data/Occur", "x");
    const std::string base = dir.path() + "\\DATA";
    int h = dos_open((base + "\\OCCUR").c_str(), DOS_O_RDONLY);
    EXPECT_GE(h, 0);
    DOSFILEID id{}, path_id{};
    EXPECT_EQ(dos_fileid(h, &id), 0);
    EXPECT_EQ(dos_pathid((base + "/occur").c_str(), &path_id), 0);
    EXPECT_EQ(id, path_id);
    dos_close(h);
    // A name the system creates is in upper case, or as given when asked.
    h = dos_open((base + "\\new.d").c_str(), DOS_O_RDWR | DOS_O_CREATE);
    dos_close(h);
    h = dos_open((base + "\\Kept.db").c_str(), DOS_O_RDWR | DOS_O_CREATE | DOS_O_ASGIVEN);
    dos_close(h);
    std::vector<std::string> names;
    ASSERT_EQ(dos_listdir(base.c_str(), names), 0);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Kept.db", "NEW.D", "Occur"}));
    EXPECT_EQ(dos_open((base + "\\MISSING\\X").c_str(), DOS_O_RDONLY), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
    EXPECT_EQ(dos_open((base + "\\MISSING").c_str(), DOS_O_RDONLY), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOFILE);
    dos_setlasterror(0);
}

TEST(DosHost, DriveVariables) {
    TempDir dir;
    dir.write("FLOPPY/ORVHEAD.TXT", "Banner\r\nTwo\r\n");
    EnvVar drive("DOS_DRIVE_A", dir.file("FLOPPY"));
    for (const char* name : {"A:ORVHEAD.TXT", "A:\\orvhead.txt", "a:/ORVHEAD.TXT"}) {
        SCOPED_TRACE(name);
        const int h = dos_open(name, DOS_O_RDONLY);
        ASSERT_GE(h, 0);
        DOSTEXT t;
        dos_textinit(&t, h);
        std::string text;
        for (int c; (c = dos_textchar(&t)) >= 0;) text += char(c);
        EXPECT_EQ(text, "Banner\nTwo\n");
        dos_close(h);
    }
    EXPECT_EQ(dos_open("A:..\\FLOPPY\\ORVHEAD.TXT", DOS_O_RDONLY), -1);  // no climbing above a drive's root
    EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
    std::string cwd = "x";
    EXPECT_EQ(dos_getcwd(1, cwd), 0);
    EXPECT_EQ(cwd, "");
    dos_setlasterror(0);
}

}  // namespace
