// The platform on a shared volume: transfers over a range another handle
// locked (the test build's enforce switch, which makes the host behave as
// SMB does) fail as a lock violation; holds lie past every DOS offset, so
// they exclude each other and refuse no reader; where byte-range locks
// reach, by file-system type; which file a name leads to after a replace;
// renames that fail as they do on FUSE file systems.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/testing/dostest.h"
#include "tests/support/childhold.h"
#include "tests/support/tempdir.h"

namespace {

// Runs the test with the enforce switch on and the working directory in a
// fresh directory holding a 4 KiB file T.DAT.
class Enforced : public ::testing::Test {
protected:
    Enforced() : cd_(tmp_.path()) {
        tmp_.write("T.DAT", std::string(4096, 'x'));
        dos_setenforce(true);
    }
    ~Enforced() override {
        dos_setenforce(false);
        dos_setlasterror(0);
    }
    TempDir tmp_;
    ChDir cd_;
};

// A second process holding a lock of [offset, offset + length) of T.DAT
// through a handle opened with flags.
struct Other : ChildHold {
    Other(int64_t offset, int64_t length, unsigned flags = DOS_O_RDWR)
        : ChildHold([=] {
              const int h = dos_open("T.DAT", flags);
              return h >= 0 && dos_lock64(h, offset, length, true) == 0;
          }) {}
};

// Whether a read and a write of n bytes at off through h go through; a
// refused one must say lock violation.
struct Moves {
    bool read, write;
};
Moves tryat(int h, int32_t off, uint32_t n) {
    char buf[256] = {};
    if (n > sizeof buf) return {false, false};
    const int32_t r = dos_pread(h, buf, n, off);
    const bool readok = r == static_cast<int32_t>(n);
    EXPECT_TRUE(readok || (r == -1 && dos_lasterror() == DOSERR_LOCKED)) << r << " " << dos_lasterror();
    const int32_t w = dos_pwrite(h, buf, n, off);
    const bool writeok = w == static_cast<int32_t>(n);
    EXPECT_TRUE(writeok || (w == -1 && dos_lasterror() == DOSERR_LOCKED)) << w << " " << dos_lasterror();
    return {readok, writeok};
}

TEST_F(Enforced, ALockedRangeRefusesOtherHandlesTransfersOnly) {
    for (unsigned map : {0u, unsigned{DOS_O_MAP}}) {
        SCOPED_TRACE(map);
        const int h = dos_open("T.DAT", DOS_O_RDWR | map);
        ASSERT_GE(h, 0);
        {
            Other writer(100, 10);  // an exclusive lock, as DOS takes them
            ASSERT_TRUE(writer.held());
            Moves in = tryat(h, 105, 2), across = tryat(h, 90, 20), before = tryat(h, 0, 100), after = tryat(h, 110, 50);
            EXPECT_FALSE(in.read || in.write || across.read || across.write);
            EXPECT_TRUE(before.read && before.write && after.read && after.write);
            char c;
            ASSERT_EQ(dos_seek(h, 104, DOS_SEEK_SET), 104);
            EXPECT_EQ(dos_read(h, &c, 1), -1);  // sequential transfers meet it as well
            EXPECT_EQ(dos_lasterror(), DOSERR_LOCKED);
            EXPECT_EQ(dos_write(h, &c, 1), -1);
            EXPECT_EQ(dos_lasterror(), DOSERR_LOCKED);
        }
        {
            // A lock through a handle open for reading is shared: others
            // still read, nobody writes.
            Other reader(100, 10, DOS_O_RDONLY);
            ASSERT_TRUE(reader.held());
            Moves m = tryat(h, 100, 10);
            EXPECT_TRUE(m.read);
            EXPECT_FALSE(m.write);
        }
        Moves freed = tryat(h, 100, 10);
        EXPECT_TRUE(freed.read && freed.write);
        dos_close(h);
    }
}

// SMB locks belong to a handle: a second handle of this very process is
// refused by the first one's lock, and a handle is never refused by its own.
TEST_F(Enforced, OurOwnSecondHandleIsAnotherUser) {
    const int first = dos_open("T.DAT", DOS_O_RDWR);
    const int second = dos_open("T.DAT", DOS_O_RDONLY);
    ASSERT_GE(first, 0);
    ASSERT_GE(second, 0);
    ASSERT_EQ(dos_lock(first, 0, 0, true), 0);  // the whole file, the old way of holding it
    char buf[8];
    EXPECT_EQ(dos_pread(second, buf, 8, 0), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_LOCKED);
    EXPECT_EQ(dos_pread(first, buf, 8, 0), 8);
    ASSERT_EQ(dos_lock(first, 0, 0, false), 0);
    // A hold lies past every offset a transfer can name.
    ASSERT_EQ(dos_hold(first, true), 0);
    EXPECT_EQ(dos_pread(second, buf, 8, 0), 8);
    EXPECT_EQ(dos_pread(second, buf, 8, 4088), 8);
    EXPECT_EQ(dos_holdheld(second), 1);
    EXPECT_EQ(dos_holdheld(first), 0);  // its own hold does not count
    dos_close(second);
    dos_close(first);
}

TEST_F(Enforced, HoldsExcludeEachOtherAndTheOldWholeFileLock) {
    const int h = dos_open("T.DAT", DOS_O_RDWR);
    ASSERT_GE(h, 0);
    {
        Other holder(DOS_HOLDAT, 1);
        ASSERT_TRUE(holder.held());
        EXPECT_EQ(dos_hold(h, true), DOSERR_LOCKED);
        EXPECT_EQ(dos_holdheld(h), 1);
        Moves m = tryat(h, 0, 64);  // the data stays free to every reader and writer
        EXPECT_TRUE(m.read && m.write);
    }
    {
        Other oldway(0, 0);  // a run of an earlier version holds the whole file
        ASSERT_TRUE(oldway.held());
        EXPECT_EQ(dos_hold(h, true), DOSERR_LOCKED);
    }
    EXPECT_EQ(dos_holdheld(h), 0);
    EXPECT_EQ(dos_hold(h, true), 0);
    EXPECT_EQ(dos_hold(h, false), 0);
    dos_close(h);
}

TEST(DosShare, ATransferIsRefusedOnlyWhileTheSwitchIsOn) {
    TempDir tmp;
    ChDir cd(tmp.path());
    tmp.write("T.DAT", std::string(64, 'x'));
    const int a = dos_open("T.DAT", DOS_O_RDWR), b = dos_open("T.DAT", DOS_O_RDWR);
    ASSERT_GE(a, 0);
    ASSERT_GE(b, 0);
    ASSERT_EQ(dos_lock(a, 0, 8, true), 0);
    char buf[8];
    EXPECT_EQ(dos_pread(b, buf, 8, 0), 8);  // a local disk enforces nothing
    dos_setenforce(true);
    EXPECT_EQ(dos_pread(b, buf, 8, 0), -1);
    dos_setenforce(false);
    dos_close(a);
    dos_close(b);
}

// ---- Where locks reach ---------------------------------------------------------

TEST(DosLockReach, ByTypeAndOptions) {
    struct Case {
        unsigned long magic;
        const char* type;
        const char* options;
        bool reach;
    };
    const Case cases[] = {
        {0xEF53, "ext4", "rw,relatime", true},
        {0x01021994, "tmpfs", "rw", true},
        {0x794C7630, "overlay", "rw,lowerdir=/a", true},
        {0xFF534D42, "cifs", "rw,vers=3.1.1", true},
        {0xFE534D42, "smb3", "rw", true},
        {0x6969, "nfs", "rw,vers=3,local_lock=none", true},
        {0x6969, "nfs4", "rw,vers=4.2", true},
        {0x6969, "nfs", "rw,vers=3,nolock", false},
        {0x6969, "nfs", "rw,vers=3,local_lock=all", false},
        {0x6969, "nfs", "rw,local_lock=posix", false},
        {0x6969, "nfs", "rw,local_lock=flock", true},  // flock locks are not ours
        {0x65735546, "fuse.sshfs", "rw", false},
        {0x65735546, "fuse.smbnetfs", "rw", false},
        {0x65735546, "", "", false},
        {0x65735546, "fuseblk", "rw", true},  // a disk of this host
        {0x65735546, "fuse.fuse-overlayfs", "rw", true},  // a container's own layers
        {0x01021997, "9p", "rw,trans=virtio", false},
        {0x12345678, "mystery", "rw", false},
        {0xEF53, "", "", true},  // no mount table: the type alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.options);
        EXPECT_EQ(dos_reachtype(c.magic, c.type, c.options), c.reach);
    }
}

// The environment of one case, put back afterwards.
class Env {
public:
    Env(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~Env() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }

private:
    const char* name_;
    std::string old_;
    bool had_ = false;
};

TEST(DosLockReach, WhatTheHostReportsAndWhatTheUserSays) {
    TempDir tmp;
    ChDir cd(tmp.path());
    tmp.mkdir("DATA");
    struct Case {
        const char* fstype;  // DOS_FSTYPE
        const char* locks;   // DOS_LOCKS
        int reach;
        const char* fs;
    };
    const Case cases[] = {
        {"fuse.sshfs", nullptr, 0, "fuse.sshfs"},
        {"fuse.sshfs", "local", 1, "fuse.sshfs"},
        {"fuse.sshfs", "yes", 0, "fuse.sshfs"},  // only "local" says it
        {"nfs,vers=3,nolock", nullptr, 0, "nfs (nolock)"},
        {"nfs4,vers=4.2", nullptr, 1, "nfs4"},
        {"9p", nullptr, 0, "9p"},
        {"cifs", nullptr, 1, "cifs"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.fstype) + " " + (c.locks ? c.locks : "-"));
        Env type("DOS_FSTYPE", c.fstype), locks("DOS_LOCKS", c.locks);
        std::string fs;
        EXPECT_EQ(dos_lockreach("data", fs), c.reach);
        EXPECT_EQ(fs, c.fs);
    }
    Env none("DOS_FSTYPE", nullptr);
    std::string fs;
    EXPECT_EQ(dos_lockreach("data", fs), 1);  // the test directory is on a local disk
    EXPECT_FALSE(fs.empty());
    EXPECT_EQ(dos_lockreach("missing\\data", fs), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
}

// ---- Identities and renames -------------------------------------------------

TEST(DosShare, AnIdentityFollowsTheFileAcrossAReplace) {
    TempDir tmp;
    ChDir cd(tmp.path());
    tmp.write("OLD", "old");
    tmp.write("NEW", "new");
    DOSFILEID oldid, newid, open, now;
    ASSERT_EQ(dos_pathid("old", &oldid), 0);
    const int h = dos_open("new", DOS_O_RDONLY);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_fileid(h, &open), 0);
    ASSERT_EQ(dos_pathid("new", &newid), 0);
    EXPECT_EQ(open, newid);
    EXPECT_FALSE(oldid == newid);
    dos_close(h);
    ASSERT_EQ(dos_replace("new", "old"), 0);
    ASSERT_EQ(dos_pathid("old", &now), 0);
    EXPECT_EQ(now, newid);
    EXPECT_EQ(dos_pathid("new", &now), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOFILE);
}

TEST(DosShare, RenamesFailAsOnFuse) {
    TempDir tmp;
    ChDir cd(tmp.path());
    struct Case {
        DosFault kind;
        bool targetleft;
    };
    for (const Case c : {Case{DosFault::rename, true}, Case{DosFault::renamelost, false}}) {
        tmp.write("T", "old");
        tmp.write("W", "new");
        dos_setfault(c.kind, 1);
        EXPECT_EQ(dos_replace("w", "t"), -1);
        EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
        dos_setfault(DosFault::none, 0);
        EXPECT_EQ(tmp.exists("T"), c.targetleft);
        EXPECT_EQ(tmp.read("W"), std::vector<uint8_t>({'n', 'e', 'w'}));
        EXPECT_EQ(dos_replace("w", "t"), 0);  // the fault fell on one rename only
    }
}

// Where locks are enforced, a file this process has open cannot be renamed
// (as on Windows and FUSE mounts): closed, it can.
TEST_F(Enforced, AnOpenFileIsNotRenamed) {
    tmp_.write("W", "new");
    for (const char* open : {"w", "t.dat"}) {
        SCOPED_TRACE(open);
        const int h = dos_open(open, DOS_O_RDONLY);
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos_replace("w", "t.dat"), -1);
        EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
        dos_close(h);
    }
    EXPECT_EQ(dos_replace("w", "t.dat"), 0);
    EXPECT_EQ(tmp_.read("T.DAT"), std::vector<uint8_t>({'n', 'e', 'w'}));
}

}  // namespace
