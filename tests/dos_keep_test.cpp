// What a hold lets the process keep of a file (dos_keep): nothing without
// one, so that every read sees another process's last write; with one, reads
// that give exactly what the plain host calls give, in pieces read ahead
// once (and block by block for a file larger than what may be kept), writes
// of any handle of the process seen by every other, cuts and growth as the
// file has them; for a file held exclusively, its length without asking
// the host and one commit at the flush point instead of one per growth; and
// another handle's lock over bytes a piece would read ahead but the caller
// did not ask for never refuses the caller's read.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/testing/dostest.h"
#include "tests/support/childhold.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 13 + seed * 71 + i / 509) | 1);
    return b;
}

// Writes bytes at off of the host file path with the host's own calls, as
// another program would.
void host_write(const std::string& path, const Bytes& bytes, off_t off) {
    other_process([&] {
        const int fd = ::open(path.c_str(), O_WRONLY);
        if (fd < 0 || ::pwrite(fd, bytes.data(), bytes.size(), off) != static_cast<ssize_t>(bytes.size())) _exit(1);
        ::close(fd);
    });
}

uint64_t hostreads() { return dos_counts().reads; }

class DosKeep : public ::testing::Test {
protected:
    void TearDown() override {
        for (const char* name : {"F", "G"})
            if (tmp_.exists(name)) dos_keep(name, DOS_KEEP_NONE);
        for (int h : handles_) dos_close(h);
        dos_setenforce(false);
        dos_setfault(DosFault::none, 0);
        dos_setlasterror(0);
    }
    int open(const char* name, unsigned flags = DOS_O_RDWR) {
        const int h = dos_open(name, flags);
        EXPECT_GE(h, 0) << name;
        handles_.push_back(h);
        return h;
    }
    Bytes read(int h, uint32_t n, int32_t off) {
        Bytes b(n);
        const int32_t got = dos_pread(h, b.data(), n, off);
        b.resize(got < 0 ? 0 : static_cast<std::size_t>(got));
        return b;
    }

    TempDir tmp_;
    ChDir cd_{tmp_.path()};
    std::vector<int> handles_;
};

TEST_F(DosKeep, NothingIsKeptWithoutAKeepNorAfterIt) {
    const Bytes was = pattern(300000, 1), now = pattern(512, 2);
    tmp_.write("F", was);
    const int h = open("F");
    EXPECT_EQ(read(h, 512, 4096), Bytes(was.begin() + 4096, was.begin() + 4608));
    host_write(tmp_.file("F"), now, 4096);
    EXPECT_EQ(read(h, 512, 4096), now) << "another process's write, read without a keep";

    ASSERT_EQ(dos_keep("F", DOS_KEEP_STILL), 0);
    EXPECT_EQ(dos_kept(h), DOS_KEEP_STILL);
    EXPECT_EQ(read(h, 512, 4096), now);
    ASSERT_EQ(dos_keep("F", DOS_KEEP_NONE), 0);
    EXPECT_EQ(dos_kept(h), DOS_KEEP_NONE);
    const Bytes later = pattern(512, 3);
    host_write(tmp_.file("F"), later, 4096);
    EXPECT_EQ(read(h, 512, 4096), later) << "another process's write, read after the keep was let go";
}

// A file that fits in what may be kept is read a piece of 256 KiB at a
// time, each piece once, whatever the order of the reads in it; a file
// larger than that is read block by block as asked, nothing ahead.
TEST_F(DosKeep, ReadsComeFromPiecesReadOnce) {
    const Bytes b = pattern(600000, 4);
    tmp_.write("F", b);
    const int h = open("F", DOS_O_RDONLY);
    ASSERT_EQ(dos_keep("F", DOS_KEEP_STILL), 0);
    dos_resetcounts();
    for (int32_t page : {300, 7, 600, 0, 128, 1000}) {
        const int32_t off = page * 512;
        EXPECT_EQ(read(h, 512, off), Bytes(b.begin() + off, b.begin() + off + 512)) << page;
    }
    EXPECT_EQ(hostreads(), 2u) << "the pieces at 0 and at 256 KiB";
    EXPECT_EQ(read(h, 1000, 599500), Bytes(b.begin() + 599500, b.end())) << "a read cut short by the end";
    EXPECT_EQ(read(h, 100, 600000), Bytes()) << "at the end";
    EXPECT_EQ(hostreads(), 3u);

    // Sparse: 40 MiB that cost nothing on the disk.
    tmp_.write("G", pattern(8192, 5));
    const int g = open("G");
    ASSERT_EQ(dos_truncate(g, 40 << 20), 0);
    ASSERT_EQ(dos_keep("G", DOS_KEEP_STILL), 0);
    dos_resetcounts();
    EXPECT_EQ(read(g, 512, 20 << 20), Bytes(512, 0));
    EXPECT_EQ(read(g, 512, (20 << 20) + 3584), Bytes(512, 0)) << "the same 4 KiB block";
    EXPECT_EQ(hostreads(), 1u);
    EXPECT_EQ(read(g, 512, (20 << 20) + 4096), Bytes(512, 0)) << "the next block: read on its own";
    EXPECT_EQ(hostreads(), 2u);
}

// The same steps on a kept file and on a twin that is not: every read, cut,
// write (through either of two handles of the kept file) and length must be
// the same, and so must the files at the end. Reads and writes cross blocks,
// the end of the file and holes past it.
TEST_F(DosKeep, KeptTransfersGiveWhatPlainOnesGive) {
    for (int level : {int{DOS_KEEP_STILL}, int{DOS_KEEP_OWN}}) {
        SCOPED_TRACE(level);
        const Bytes start = pattern(70000, 6);
        tmp_.write("F", start);
        tmp_.write("G", start);
        const int k1 = open("F"), k2 = open("F"), p = open("G");
        ASSERT_EQ(dos_keep("F", level), 0);
        uint64_t s = 0x5EED + static_cast<uint64_t>(level);
        auto next = [&s](uint64_t n) {
            s = s * 6364136223846793005ull + 1442695040888963407ull;
            return (s >> 33) % n;
        };
        for (int step = 0; step < 3000; ++step) {
            SCOPED_TRACE(step);
            const int kh = next(2) ? k1 : k2;
            const int32_t off = static_cast<int32_t>(next(90000));
            const uint32_t n = static_cast<uint32_t>(1 + next(next(8) == 0 ? 20000 : 600));
            switch (next(10)) {
                case 0: {
                    const int32_t len = static_cast<int32_t>(next(90000));
                    ASSERT_EQ(dos_truncate(kh, len), dos_truncate(p, len));
                    break;
                }
                case 1:
                    ASSERT_EQ(dos_filelength(kh), dos_filelength(p));
                    break;
                case 2: case 3: case 4: {
                    const Bytes w = pattern(n, static_cast<unsigned>(step));
                    ASSERT_EQ(dos_pwrite(kh, w.data(), n, off), dos_pwrite(p, w.data(), n, off));
                    break;
                }
                default:
                    ASSERT_EQ(read(kh, n, off), read(p, n, off));
                    break;
            }
        }
        ASSERT_EQ(dos_keep("F", DOS_KEEP_NONE), 0);
        EXPECT_EQ(tmp_.read("F"), tmp_.read("G"));
        for (int h : handles_) dos_close(h);
        handles_.clear();
    }
}

// A file the process has for itself: its length without a host call, and
// the new length committed once, at the flush point (or when the keep is
// lowered), however often the file grew.
TEST_F(DosKeep, AnOwnFileIsCommittedOnceAtTheFlushPoint) {
    tmp_.write("F", pattern(1000, 7));
    const int h = open("F");
    ASSERT_EQ(dos_keep("F", DOS_KEEP_OWN), 0);
    dos_resetcounts();
    const Bytes rec = pattern(100, 8);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(dos_pwrite(h, rec.data(), 100, dos_filelength(h)), 100);
        ASSERT_EQ(dos_commit(h), 0);
    }
    EXPECT_EQ(dos_filelength(h), 3000);
    EXPECT_EQ(dos_counts().other, 0u) << "no length asked, no duplicate made and closed";
    ASSERT_EQ(dos_flush(h), 0);
    EXPECT_EQ(dos_counts().other, 1u) << "the flush";

    // Lowering the keep makes the commit still due, once; after a flush
    // none is due. (dos_keep itself looks the name up.)
    auto lowering = [&](bool due) {
        ASSERT_EQ(dos_keep("F", DOS_KEEP_OWN), 0);
        ASSERT_EQ(dos_pwrite(h, rec.data(), 100, dos_filelength(h)), 100);
        ASSERT_EQ(dos_commit(h), 0);
        ASSERT_EQ(dos_commit(h), 0);
        if (!due) {
            ASSERT_EQ(dos_flush(h), 0);
        }
        dos_resetcounts();
        ASSERT_EQ(dos_keep("F", DOS_KEEP_STILL), 0);
    };
    lowering(false);
    const uint64_t lookup = dos_counts().other;
    lowering(true);
    EXPECT_EQ(dos_counts().other, lookup + 2) << "one duplicate, made and closed";
    dos_resetcounts();
    ASSERT_EQ(dos_commit(h), 0);
    EXPECT_EQ(dos_counts().other, 2u) << "kept still, a commit is made at once";
    EXPECT_EQ(tmp_.read("F").size(), 3200u);
}

// Where the file system refuses a transfer over a range another handle has
// locked (SMB), a piece read ahead over such a range must not refuse the
// read the caller made, which does not touch it; a read of the locked
// bytes themselves is refused, as without keeping.
TEST_F(DosKeep, AnotherHandlesLockOutsideTheReadNeverRefusesIt) {
    const Bytes b = pattern(300000, 9);
    tmp_.write("F", b);
    const int h = open("F"), other = open("F");
    ASSERT_EQ(dos_lock(other, 100000, 10, true), 0);
    dos_setenforce(true);
    ASSERT_EQ(dos_keep("F", DOS_KEEP_STILL), 0);
    EXPECT_EQ(read(h, 512, 0), Bytes(b.begin(), b.begin() + 512));
    EXPECT_EQ(read(h, 512, 4096), Bytes(b.begin() + 4096, b.begin() + 4608));
    Bytes buf(512);
    EXPECT_EQ(dos_pread(h, buf.data(), 512, 99840), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_LOCKED);
}

}  // namespace
