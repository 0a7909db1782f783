// Positional transfers served from shared mappings: which opens are mapped,
// that a mapped transfer gives exactly what the plain host call gives (also
// when a second process extends or cuts the file in between), that it makes
// no host call, and that the test build's faults and lost-write model see
// it as they see host transfers.
//
// Each mapped handle has a twin: the same file content opened with
// DOS_NOMAP set, whose transfers are plain host calls, as before mappings
// existed. Every step is made on both and must give the same count, the
// same error and the same bytes on disk.
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/testing/dostest.h"
#include "engine/engine.h"
#include "formats/dict.h"
#include "tests/support/childhold.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// n bytes that differ from offset to offset and from seed to seed.
Bytes pattern(std::size_t n, unsigned seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + seed * 31 + i / 251) | 1);
    return b;
}

// DOS_NOMAP as given (null: unset) for the life of the object.
class NoMap {
public:
    explicit NoMap(const char* value) {
        if (const char* v = std::getenv("DOS_NOMAP")) old_ = v;
        set(value);
    }
    ~NoMap() { set(old_ ? old_->c_str() : nullptr); }
    NoMap(const NoMap&) = delete;
    NoMap& operator=(const NoMap&) = delete;

private:
    static void set(const char* value) {
        if (value) setenv("DOS_NOMAP", value, 1);
        else unsetenv("DOS_NOMAP");
    }
    std::optional<std::string> old_;
};

// Whether the platform maps files in dir: a file system local to this host.
bool mapped_here(const std::string& dir) {
    struct statfs st;
    return statfs(dir.c_str(), &st) == 0 && dos_islocalfs(static_cast<unsigned long>(st.f_type));
}

class DosMap : public ::testing::Test {
protected:
    void SetUp() override {
        if (!mapped_here(tmp_.path()))
            GTEST_SKIP() << tmp_.path() << " is on a file system whose files are never mapped";
    }
    void TearDown() override {
        dos_setfault(DosFault::none, 0);
        dos_trackflushes(false);
        dos_setlasterror(0);
    }

    TempDir tmp_;
    ChDir cd_{tmp_.path()};
    NoMap mapping_on_{nullptr};
};

// ---- Which files are mapped -----------------------------------------------------

TEST(DosMapTypes, OnlyFileSystemsLocalToThisHostAreMapped) {
    const struct {
        unsigned long type;
        bool local;
        const char* name;
    } cases[] = {
        {0xEF53, true, "ext2/3/4"},      {0x58465342, true, "xfs"},      {0x9123683E, true, "btrfs"},
        {0x01021994, true, "tmpfs"},     {0xF2F52010, true, "f2fs"},     {0x4D44, true, "vfat"},
        {0x6969, false, "nfs"},          {0x517B, false, "smb"},         {0xFF534D42, false, "cifs"},
        {0xFE534D42, false, "smb2"},     {0x65735546, false, "fuse"},    {0x01021997, false, "9p"},
        {0x794C7630, false, "overlay"},  {0x00C36400, false, "ceph"},    {0, false, "none"},
        {0x12345678, false, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(dos_islocalfs(c.type), c.local) << c.name;
}

TEST_F(DosMap, TableFilesAreMappedWhereAskedAndAllowed) {
    tmp_.write("F.DAT", pattern(10000, 1));
    const struct {
        unsigned flags;
        const char* nomap;  // DOS_NOMAP, null: unset
        int want;
        const char* what;
    } cases[] = {
        {DOS_O_RDWR | DOS_O_MAP, nullptr, 2, "read-write: reads and writes"},
        {DOS_O_RDONLY | DOS_O_MAP, nullptr, 1, "read-only: reads"},
        {DOS_O_WRONLY | DOS_O_MAP, nullptr, 0, "write-only: nothing to map for"},
        {DOS_O_RDWR | DOS_O_APPEND | DOS_O_MAP, nullptr, 1, "appending writes go to the end: reads only"},
        {DOS_O_RDWR, nullptr, 0, "not asked"},
        {DOS_O_RDWR | DOS_O_MAP, "1", 0, "DOS_NOMAP=1"},
        {DOS_O_RDWR | DOS_O_MAP, "yes", 0, "DOS_NOMAP=yes"},
        {DOS_O_RDWR | DOS_O_MAP, "0", 2, "DOS_NOMAP=0"},
        {DOS_O_RDWR | DOS_O_MAP, "", 2, "DOS_NOMAP empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        NoMap env(c.nomap);
        int h = dos_open("f.dat", c.flags);
        ASSERT_GE(h, 0);
        EXPECT_EQ(dos_mapped(h), c.want);
        int d = dos_dup(h);
        EXPECT_EQ(dos_mapped(d), 0);  // a duplicate reads plainly
        EXPECT_EQ(dos_close(d), 0);
        EXPECT_EQ(dos_mapped(h), c.want);
        EXPECT_EQ(dos_close(h), 0);
        EXPECT_EQ(dos_mapped(h), 0);
    }
}

// ---- The same results as plain calls ------------------------------------------

// One step made on the mapped handle and on its plain twin.
struct Step {
    enum Kind { read, write, cut, othercut, othergrow, fault } kind;
    int32_t off;        // read, write: offset; cuts and growth: the new length
    uint32_t n;         // read, write: bytes; fault: the call it falls on
    DosFault what = DosFault::none;
    const char* why = "";
};

class Twins {
public:
    // Both files length bytes long, opened with access (DOS_O_RDWR or
    // DOS_O_RDONLY).
    Twins(const TempDir& d, std::size_t length, unsigned access) : dir_(d), access_(access) {
        dir_.write("M.DAT", pattern(length, 0));
        dir_.write("P.DAT", pattern(length, 0));
        mapped_ = dos_open("m.dat", access | DOS_O_MAP);
        NoMap off("1");
        plain_ = dos_open("p.dat", access | DOS_O_MAP);
    }
    ~Twins() {
        dos_close(mapped_);
        dos_close(plain_);
    }
    Twins(const Twins&) = delete;
    Twins& operator=(const Twins&) = delete;

    bool ready() const {
        return dos_mapped(mapped_) == (access_ == DOS_O_RDWR ? 2 : 1) && plain_ >= 0 && dos_mapped(plain_) == 0;
    }

    void step(const Step& s, unsigned seed) {
        SCOPED_TRACE(s.why);
        switch (s.kind) {
            case Step::read: {
                Bytes a(s.n, 0xEE), b(s.n, 0xEE);
                const int32_t got = compare([&](int h) { return dos_pread(h, (h == mapped_ ? a : b).data(), s.n, s.off); });
                // The bytes read (those beyond a short count are not defined).
                a.resize(static_cast<std::size_t>(got > 0 ? got : 0));
                b.resize(a.size());
                EXPECT_EQ(a, b);
                break;
            }
            case Step::write: {
                const Bytes w = pattern(s.n, seed);
                compare([&](int h) { return dos_pwrite(h, w.data(), s.n, s.off); });
                break;
            }
            case Step::cut: compare([&](int h) { return dos_truncate(h, s.off); }); break;
            case Step::othercut:
                for (const char* f : {"M.DAT", "P.DAT"})
                    other_process([&] {
                        if (truncate(dir_.file(f).c_str(), s.off) != 0) _exit(1);
                    });
                break;
            case Step::othergrow:
                for (const char* f : {"M.DAT", "P.DAT"}) {
                    other_process([&] {
                        int fd = open(dir_.file(f).c_str(), O_RDWR);
                        struct stat st;
                        fstat(fd, &st);
                        const Bytes more = pattern(static_cast<std::size_t>(s.off - st.st_size), seed);
                        if (pwrite(fd, more.data(), more.size(), st.st_size) != static_cast<ssize_t>(more.size()))
                            _exit(1);
                        close(fd);
                    });
                }
                break;
            case Step::fault: break;  // armed before each transfer by compare
        }
        fault_ = s.kind == Step::fault ? s : Step{};
        EXPECT_EQ(dir_.read("M.DAT"), dir_.read("P.DAT"));
    }

private:
    // op on each handle (the armed fault, if any, before each): the same
    // result, and for a failure the same DOS error.
    int32_t compare(const std::function<int32_t(int)>& op) {
        int32_t got[2];
        int err[2];
        for (int k = 0; k < 2; ++k) {
            if (fault_.kind == Step::fault) dos_setfault(fault_.what, fault_.n);
            dos_setlasterror(0);
            got[k] = op(k == 0 ? mapped_ : plain_);
            err[k] = dos_lasterror();
            dos_setfault(DosFault::none, 0);
        }
        EXPECT_EQ(got[0], got[1]);
        if (got[1] < 0) {
            EXPECT_EQ(err[0], err[1]);
        }
        return got[1];
    }

    const TempDir& dir_;
    unsigned access_;
    int mapped_ = -1, plain_ = -1;
    Step fault_{};
};

// A process that only reads: another one extends the file and cuts it
// anywhere, inside a page or at a page boundary, down to nothing.
TEST_F(DosMap, AReaderSeesWhatPlainReadsSee) {
    const Step steps[] = {
        {Step::read, 0, 512, {}, "inside"},
        {Step::read, 4096, 512, {}, "inside, on a page boundary"},
        {Step::read, 20000, 512, {}, "into the end"},
        {Step::read, 20480, 512, {}, "from the last bytes"},
        {Step::read, 30000, 10, {}, "beyond the end"},
        {Step::read, 100, 0, {}, "no bytes"},
        {Step::othergrow, 65536, 0, {}, "another process extends the file"},
        {Step::read, 45000, 512, {}, "in what it added"},
        {Step::read, 65000, 1000, {}, "over its new end"},
        {Step::read, 50000, 512, {}, "in what it added, now seen"},
        {Step::othercut, 10000, 0, {}, "another process cuts the file inside a page"},
        {Step::read, 9728, 512, {}, "over the new end, in the page that stayed"},
        {Step::read, 30000, 512, {}, "in a page that went"},
        {Step::read, 8192, 512, {}, "inside the new length, in its last page"},
        {Step::read, 0, 512, {}, "at the start"},
        {Step::othergrow, 40000, 0, {}, "the file grows again"},
        {Step::read, 30000, 512, {}, "where a page went and came back"},
        {Step::othercut, 8192, 0, {}, "another process cuts the file at a page boundary"},
        {Step::read, 20000, 512, {}, "in a page that went"},
        {Step::read, 4096, 512, {}, "the last page left"},
        {Step::read, 8000, 512, {}, "over the new end"},
        {Step::othercut, 0, 0, {}, "another process empties the file"},
        {Step::read, 0, 512, {}, "nothing left"},
        {Step::othergrow, 12000, 0, {}, "and fills it again"},
        {Step::read, 0, 12000, {}, "the whole file"},
        {Step::fault, 0, 1, DosFault::read, "a read that fails"},
        {Step::read, 0, 512, {}, "fails"},
        {Step::write, 0, 512, {}, "a write on a handle opened for reading"},
    };
    Twins t(tmp_, 20580, DOS_O_RDONLY);
    ASSERT_TRUE(t.ready());
    dos_resetcounts();
    unsigned seed = 1;
    for (const Step& s : steps) t.step(s, ++seed);
    EXPECT_GT(dos_counts().mapreads, 5u);  // the mapped twin was served from its mapping
}

// A process that reads and writes: its own writes inside the file, at its
// end and beyond, into a hole, its own cut; another process extends the
// file and cuts back what it added, as a failed change does; the faults.
TEST_F(DosMap, AWriterSeesWhatPlainCallsGive) {
    const Step steps[] = {
        {Step::write, 1000, 600, {}, "inside"},
        {Step::write, 20000, 1000, {}, "extending the file"},
        {Step::read, 20000, 1000, {}, "what it wrote at the end"},
        {Step::write, 20800, 200, {}, "again at the end"},
        {Step::write, 40000, 100, {}, "beyond the end: a hole before it"},
        {Step::read, 20500, 20000, {}, "over the hole"},
        {Step::write, 30000, 100, {}, "into the hole"},
        {Step::othergrow, 65536, 0, {}, "another process extends the file"},
        {Step::read, 45000, 512, {}, "in what it added"},
        {Step::read, 65000, 1000, {}, "over its new end"},
        {Step::write, 50000, 512, {}, "into what it added"},
        {Step::othergrow, 90000, 0, {}, "another process extends the file"},
        {Step::read, 80000, 512, {}, "in what it added"},
        {Step::read, 89000, 1000, {}, "over its new end"},
        {Step::othercut, 70000, 0, {}, "and cuts back what it added, inside a page"},
        {Step::read, 80000, 512, {}, "in a page that went"},
        {Step::read, 69800, 512, {}, "over the new end, in the page that stayed"},
        {Step::write, 69900, 200, {}, "over the new end"},
        {Step::othergrow, 80000, 0, {}, "another process extends the file"},
        {Step::read, 75000, 512, {}, "in what it added"},
        {Step::othercut, 73728, 0, {}, "and cuts back to a page boundary"},
        {Step::write, 76000, 100, {}, "in a page that went"},
        {Step::othercut, 73728, 0, {}, "cut back there again"},
        {Step::write, 73000, 1000, {}, "across the new end"},
        {Step::othercut, 73728, 0, {}, "cut back there again"},
        {Step::write, 69000, 200, {}, "below the new end"},
        {Step::cut, 5000, 0, {}, "this process cuts the file"},
        {Step::read, 4608, 512, {}, "over its new end"},
        {Step::write, 4000, 200, {}, "across a page boundary"},
        {Step::read, 3000, 2000, {}, "what it wrote"},
        {Step::fault, 0, 1, DosFault::read, "a read that fails"},
        {Step::read, 0, 512, {}, "fails"},
        {Step::fault, 0, 1, DosFault::write, "a write that fails"},
        {Step::write, 1000, 600, {}, "fails"},
        {Step::fault, 0, 1, DosFault::shortwrite, "a disk that fills"},
        {Step::write, 1000, 600, {}, "half of it"},
        {Step::read, 0, 5000, {}, "the whole file"},
    };
    Twins t(tmp_, 20580, DOS_O_RDWR);
    ASSERT_TRUE(t.ready());
    dos_resetcounts();
    unsigned seed = 1;
    for (const Step& s : steps) t.step(s, ++seed);
    EXPECT_GT(dos_counts().mapreads, 3u);
    EXPECT_GT(dos_counts().mapwrites, 3u);
}

// ---- No host calls ----------------------------------------------------------------

TEST_F(DosMap, MappedTransfersMakeNoHostCall) {
    tmp_.write("F.DAT", pattern(65536, 3));
    int h = dos_open("f.dat", DOS_O_RDWR | DOS_O_MAP);
    ASSERT_EQ(dos_mapped(h), 2);
    uint8_t buf[512];
    const Bytes w = pattern(512, 4);
    ASSERT_EQ(dos_pwrite(h, w.data(), 512, 1024), 512);  // the first looks for holes once
    dos_resetcounts();
    for (int32_t off : {0, 512, 4095, 30000, 60000}) {
        EXPECT_EQ(dos_pread(h, buf, sizeof buf, off), 512);
        EXPECT_EQ(dos_pwrite(h, w.data(), sizeof buf, off), 512);
    }
    DOSCOUNTS c = dos_counts();
    EXPECT_EQ(c.reads + c.writes + c.seeks + c.opens + c.locks + c.other, 0u);
    EXPECT_EQ(c.mapreads, 5u);
    EXPECT_EQ(c.mapwrites, 5u);
    // The file's last page, which this process did not write, and beyond:
    // host calls.
    dos_resetcounts();
    EXPECT_EQ(dos_pread(h, buf, sizeof buf, 65536 - 512), 512);
    EXPECT_EQ(dos_pwrite(h, w.data(), sizeof buf, 65536), 512);
    c = dos_counts();
    EXPECT_EQ(c.reads, 1u);
    EXPECT_EQ(c.writes, 1u);
    EXPECT_EQ(c.mapreads + c.mapwrites, 0u);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(tmp_.read("F.DAT").size(), 65536u + 512);
}

// A block that is not allocated yet (a hole) could need space when written:
// a write there is a host call, which reports a full disk as an error.
TEST_F(DosMap, AWriteIntoAHoleIsAHostCall) {
    tmp_.write("F.DAT", pattern(4096, 3));
    ASSERT_EQ(truncate(tmp_.file("F.DAT").c_str(), 65536), 0);  // a hole from 4096 on
    const Bytes more = pattern(4096, 4);
    {
        int fd = open(tmp_.file("F.DAT").c_str(), O_WRONLY);
        ASSERT_EQ(pwrite(fd, more.data(), more.size(), 61440), 4096);  // data at the end again
        close(fd);
    }
    int h = dos_open("f.dat", DOS_O_RDWR | DOS_O_MAP);
    ASSERT_EQ(dos_mapped(h), 2);
    const Bytes w = pattern(100, 5);
    const struct {
        int32_t off;
        bool mapped;
        const char* what;
    } cases[] = {
        {100, true, "below the hole"},
        {30000, false, "into the hole"},
        {30100, false, "into the hole again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        dos_resetcounts();
        EXPECT_EQ(dos_pwrite(h, w.data(), 100, c.off), 100);
        EXPECT_EQ(dos_counts().mapwrites, c.mapped ? 1u : 0u);
        EXPECT_EQ(dos_counts().writes, c.mapped ? 0u : 1u);
    }
    EXPECT_EQ(dos_close(h), 0);
}

// A find in a table of many pages makes no host call once the table is
// open: every page and slot it reads comes from the mappings. (The records
// looked for are the first ones written, and their pages lie below the
// index file's last page, which is read plainly.)
TEST_F(DosMap, AFindInATableMakesNoHostCall) {
    DictDef d;
    d.org = 5;
    int key = d.add_field("key", 4, 4);
    d.add_field("body", 1, 60);
    d.keys = {{key}};
    create_table(tmp_.path(), "T", d);
    DTAB* t = dopen("T", "u");
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(dos_mapped(t->indexfd), 2);
    uint8_t rec[64] = {};
    for (uint32_t i = 0; i < 3000; ++i) {
        const uint32_t k = (i * 7919u) % 3000u;  // every key once, in no order
        std::memcpy(rec, &k, 4);
        ASSERT_GT(dinsert(rec, t), 0);
    }
    dos_resetcounts();
    for (uint32_t i = 0; i < 31; ++i) {
        const uint32_t k = (i * 7919u) % 3000u;
        std::memcpy(rec, &k, 4);
        ASSERT_GT(dfindk(rec, t), 0) << k;
    }
    const DOSCOUNTS c = dos_counts();
    EXPECT_EQ(c.reads + c.writes + c.seeks + c.opens + c.locks + c.other, 0u);
    EXPECT_GT(c.mapreads, 3u * 31);  // header slot, pages, record slot
    EXPECT_EQ(dclose(t), 1);
}

// ---- SIGBUS that is not a mapped transfer's -------------------------------------

// With a mapping in place (and so the SIGBUS handler), a SIGBUS of anything
// else still ends the process as it does where nothing is mapped (killed by
// the signal; under a sanitizer, its report and abort).
TEST_F(DosMap, ASigbusNotOfAMappedTransferStillEndsTheProcess) {
    tmp_.write("F.DAT", pattern(8192, 5));
    tmp_.write("G.DAT", pattern(100, 6));
    const std::function<void()> cases[] = {
        [] { kill(getpid(), SIGBUS); },
        [&] {  // a mapping of this test's own, touched beyond the file's end
            int fd = open(tmp_.file("G.DAT").c_str(), O_RDONLY);
            auto* p = static_cast<volatile const char*>(mmap(nullptr, 8192, PROT_READ, MAP_SHARED, fd, 0));
            if (p != MAP_FAILED) (void)p[4096];
        },
    };
    // The status of a process that reads F.DAT (mapped or not) and then
    // meets the SIGBUS.
    auto end_of = [](const std::function<void()>& raise_it, const char* nomap) {
        pid_t pid = fork();
        if (pid == 0) {
            NoMap env(nomap);
            int h = dos_open("f.dat", DOS_O_RDONLY | DOS_O_MAP);
            uint8_t buf[16];
            if (dos_mapped(h) != (nomap ? 0 : 1) || dos_pread(h, buf, sizeof buf, 0) != 16) _exit(2);
            raise_it();
            _exit(0);
        }
        int status = -1;
        if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
        return status;
    };
    for (const auto& raise_it : cases) {
        const int mapped = end_of(raise_it, nullptr);
        EXPECT_TRUE(WIFSIGNALED(mapped)) << mapped;
        EXPECT_EQ(mapped, end_of(raise_it, "1"));
    }
}

// ---- Lost writes ------------------------------------------------------------------

// A write through a mapping is lost at a crash unless the file was flushed
// after it, as a write call is.
TEST_F(DosMap, ACrashLosesAMappedWriteThatWasNotFlushed) {
    const Bytes before = pattern(16384, 7);
    const Bytes w = pattern(512, 8);
    for (bool flush : {false, true}) {
        SCOPED_TRACE(flush ? "flushed" : "not flushed");
        tmp_.write("F.DAT", before);
        int h = dos_open("f.dat", DOS_O_RDWR | DOS_O_MAP);
        ASSERT_EQ(dos_mapped(h), 2);
        dos_trackflushes(true);
        dos_resetcounts();
        ASSERT_EQ(dos_pwrite(h, w.data(), 512, 2048), 512);
        EXPECT_EQ(dos_counts().mapwrites, 1u);
        EXPECT_EQ(dos_counts().writes, 0u);
        if (flush) {
            ASSERT_EQ(dos_flush(h), 0);
        }
        dos_crashfiles();
        Bytes want = before;
        if (flush) std::copy(w.begin(), w.end(), want.begin() + 2048);
        EXPECT_EQ(tmp_.read("F.DAT"), want);
        dos_trackflushes(false);
        EXPECT_EQ(dos_close(h), 0);
    }
}

}  // namespace
