// The shared lock file of a program built with lockon and writeon on (as
// phonemig is): which lock files are used, registration and its counts,
// record-lock offsets and their release, the write lock and sequence
// numbers, and the coordination of real processes on one data directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/le.h"
#include "dos/testing/dostest.h"
#include "tests/support/tabfixture.h"

// The table layer's switches: the shared lock file, changes allowed (as phonemig).
[[maybe_unused]] const bool layer_setup = (tblsetup(true, true), true);

using namespace tabfix;

namespace {

// ---- Child processes ------------------------------------------------------

// One end of the pipes between the test and a child process. Every wait is
// bounded: a peer that does not answer within the timeout counts as failed.
struct Chan {
    int in = -1, out = -1;
    bool send(const void* p, std::size_t n) const {
        return write(out, p, n) == static_cast<ssize_t>(n);
    }
    bool recv(void* p, std::size_t n, int timeout_ms = 20000) const {
        auto* b = static_cast<uint8_t*>(p);
        for (std::size_t got = 0; got < n;) {
            pollfd pfd{in, POLLIN, 0};
            if (poll(&pfd, 1, timeout_ms) <= 0) return false;
            ssize_t r = read(in, b + got, n - got);
            if (r <= 0) return false;
            got += static_cast<std::size_t>(r);
        }
        return true;
    }
    bool put(char c) const { return send(&c, 1); }
    char get() const {
        char c = 0;
        return recv(&c, 1) ? c : '\0';
    }
};

// Runs fn in a forked process; its result is the child's exit status. The
// parent must hold no lock context when it forks: the child would share its
// lock file's open description and with it the locks.
class Child {
public:
    explicit Child(const std::function<int(Chan&)>& fn) {
        EXPECT_EQ(lklist, nullptr) << "fork with a lock context open";
        int up[2], down[2];
        if (pipe(up) != 0 || pipe(down) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(up[0]);
            close(down[1]);
            Chan c{down[0], up[1]};
            _exit(fn(c));
        }
        close(up[1]);
        close(down[0]);
        chan_ = Chan{up[0], down[1]};
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(chan_.in);
        close(chan_.out);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    const Chan& chan() const { return chan_; }
    // The exit status, or -1 when the child does not end within 20 seconds.
    int wait() {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int st = 0;
        while (pid_ > 0) {
            pid_t r = waitpid(pid_, &st, WNOHANG);
            if (r == pid_) {
                pid_ = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            if (std::chrono::steady_clock::now() > until) return -1;
            usleep(1000);
        }
        return -1;
    }

private:
    pid_t pid_ = -1;
    Chan chan_;
};

// In a child: fail with code unless cond holds.
#define CHILD_CHECK(cond, code) \
    do {                        \
        if (!(cond)) return (code); \
    } while (0)

// ---- Lock files -----------------------------------------------------------

std::vector<LockEntry> tables(int n) {
    std::vector<LockEntry> v;
    for (int i = 0; i < n; ++i) v.push_back({"T" + std::to_string(i)});
    return v;
}

// A second, separate open of a lock file: its locks conflict with the
// layer's, as another process's would.
class Prober {
public:
    explicit Prober(const std::string& dpath) {
        fd_ = dos_open((dpath + "ORVELLO.LOK").c_str(), DOS_O_RDWR);
        EXPECT_GE(fd_, 0);
    }
    ~Prober() { dos_close(fd_); }
    // Whether someone else holds the byte at offset.
    bool held(int32_t offset) const {
        int rc = dos_lock(fd_, offset, 1, true);
        if (rc == 0) dos_lock(fd_, offset, 1, false);
        return rc == DOSERR_LOCKED;
    }

private:
    int fd_ = -1;
};

class Locked : public ::testing::Test {
protected:
    DataDir data;
    void SetUp() override {
        data.fill("ITEMS", 5);  // before the lock file exists
        data.lockfile({0, {{"ITEMS"}, {"OTHER"}}, {}});
    }
    void TearDown() override { expect_clean(); }
    int use() const { return data.lock().use; }
    int share(int i) const { return data.lock().entries.at(static_cast<std::size_t>(i)).share; }
};

}  // namespace

// ---- Which lock files are used -------------------------------------------

TEST_F(Locked, UnusableLockFilesMeanNoLocking) {
    auto header = [](int n, int use, int entries) {
        LockDef l{use, {}, n};
        for (int i = 0; i < entries; ++i) l.entries.push_back({i == 0 ? "ITEMS" : "OTHER"});
        return lockfile_bytes(l);
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"empty file", {}},
        {"short header", {1, 0, 0}},
        {"negative N", header(-1, 0, 2)},
        {"N most negative", header(-32768, 0, 2)},
        {"N one beyond the file", header(3, 0, 2)},
        {"N far beyond the file", header(30000, 0, 2)},
        {"locked out", header(2, -1, 2)},
    };
    for (const Case& c : cases) {
        data.dir.write("ORVELLO.LOK", c.bytes);
        Desc d(data.dpath(), "ITEMS");
        EXPECT_EQ(d.cmd('o'), 0) << c.what;
        EXPECT_EQ(d.td.lctx, nullptr) << c.what;
        EXPECT_EQ(lklist, nullptr) << c.what;
        d.td.recno = 1;
        EXPECT_EQ(d.cmd('x', 1), 0) << c.what;  // nothing to lock
        EXPECT_EQ(d.cmd('c'), 0) << c.what;
        EXPECT_EQ(data.dir.read("ORVELLO.LOK"), c.bytes) << c.what;  // never written
    }
    // A file that holds its N entries exactly is used.
    data.dir.write("ORVELLO.LOK", header(2, 0, 2));
    ASSERT_EQ(data.dir.read("ORVELLO.LOK").size(), 4u + 2 * 18);
    Desc d(data.dpath(), "ITEMS");
    EXPECT_EQ(d.cmd('o'), 0);
    EXPECT_NE(d.td.lctx, nullptr);
    EXPECT_EQ(use(), 1);
    EXPECT_EQ(share(0), 1);
    EXPECT_EQ(d.cmd('c'), 0);
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(share(0), 0);
}

TEST_F(Locked, NoLockFileAndUnlistedTables) {
    std::remove(data.lockpath().c_str());
    Desc a(data.dpath(), "ITEMS");
    EXPECT_EQ(a.cmd('o'), 0);
    EXPECT_EQ(lklist, nullptr);
    EXPECT_EQ(a.cmd('c'), 0);

    data.lockfile({0, {{"OTHER"}}, {}});
    Desc b(data.dpath(), "ITEMS");  // not listed
    EXPECT_EQ(b.cmd('o'), 0);
    EXPECT_EQ(b.td.lctx, nullptr);
    EXPECT_EQ(lklist, nullptr);  // the context was dropped again
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(b.cmd('c'), 0);
}

TEST_F(Locked, NamesAreReadBoundedAndMatchedWithoutCase) {
    data.lockfile({0, {{"ABCDEFGHIJKLM"}, {"occur"}, {"ITEMS"}}, {}});
    struct Case {
        const char* name;
        int found;
    } cases[] = {
        {"OCCUR", 13}, {"Occur", 13}, {"items", 26}, {"ABCDEFGHIJKL", 0},
        {"ABCDEFGHIJKLM", -1}, {"OCCU", -1}, {"OCCURX", -1}, {"", -1},
    };
    for (const Case& c : cases) {
        Desc d(data.dpath(), c.name);
        EXPECT_EQ(lkfind(&d.td), c.found) << c.name;
        lkdrop(lkcur);  // a lookup alone registers nothing
        EXPECT_EQ(lklist, nullptr);
    }
    EXPECT_EQ(use(), 0);
}

// The share count is one byte: at 255 no further user can be counted, so
// the open is refused rather than the count wrapped to 0; the refusal gives
// the use count back. A lock-out set while a table is open survives its
// close: the use count is lowered only from a positive value.
TEST_F(Locked, ShareCountLimitAndLockOutWhileOpen) {
    data.lockfile({0, {{"ITEMS", 255}, {"OTHER"}}, {}});
    Desc full(data.dpath(), "ITEMS");
    EXPECT_EQ(full.cmd('o'), TBL_INUSE);
    EXPECT_EQ(full.td.isopen, 0);
    EXPECT_EQ(share(0), 255);
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(lklist, nullptr);

    data.lockfile({0, {{"ITEMS"}, {"OTHER"}}, {}});
    Desc d(data.dpath(), "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    EXPECT_EQ(use(), 1);
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'L'), 0);
    EXPECT_EQ(d.cmd('c'), 0);
    EXPECT_EQ(use(), -1);
    EXPECT_EQ(share(0), 0);
    EXPECT_EQ(lklist, nullptr);
}

TEST_F(Locked, AdminWithLockon) {
    EXPECT_EQ(lkadmin((data.dpath() + "NOWHERE/").c_str(), 'C'), 0);
    struct Case {
        int use, result;
    } cases[] = {{3, 0}, {0, 0}, {-1, -1}, {-4, -1}};
    for (const Case& c : cases) {
        data.lockfile({c.use, {{"ITEMS"}}, {}});
        EXPECT_EQ(lkadmin(data.dpath().c_str(), 'C'), c.result) << c.use;
    }
    data.lockfile({2, {{"ITEMS"}}, {}});
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'Q'), 0);
    EXPECT_EQ(use(), 2);
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'L'), 0);
    EXPECT_EQ(use(), -1);
    Desc d(data.dpath(), "ITEMS");
    EXPECT_EQ(d.cmd('o'), 0);  // locked out: the directory is used without locks
    EXPECT_EQ(lklist, nullptr);
    EXPECT_EQ(d.cmd('c'), 0);
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'U'), 0);
    EXPECT_EQ(use(), 0);
    data.dir.write("ORVELLO.LOK", std::vector<uint8_t>{5, 0});
    EXPECT_EQ(lkadmin(data.dpath().c_str(), 'L'), 0);
    EXPECT_EQ(data.dir.read("ORVELLO.LOK"), (std::vector<uint8_t>{5, 0}));
}

// ---- Record-lock offsets ------------------------------------------------

TEST(LockOffsets, BitsOfN) {
    struct Case {
        int n, bits;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {4, 3}, {7, 3}, {8, 4},
                 {15, 4}, {16, 5}, {19, 5}, {31, 5}, {32, 6}, {32767, 15}};
    for (const Case& c : cases) EXPECT_EQ(lkbits(c.n), c.bits) << c.n;
    LCTX c{};
    c.nentries = 19;
    c.entrybits = 5;
    EXPECT_EQ(lkrecoff(&c, 2, 5), 508);  // 4 + 342 + ((5 << 5) | 2)
}

TEST_F(Locked, RecordLockLiesAtItsOffset) {
    data.lockfile({0, tables(19), {}});
    Desc d(data.dpath(), "T2");
    ASSERT_EQ(lkreg(&d.td, 0), 0);
    ASSERT_NE(lkcur, nullptr);
    EXPECT_EQ(lkcur->entrybits, 5);
    Prober other(data.dpath());
    EXPECT_EQ(lkrec(&d.td, 5), 0);
    EXPECT_TRUE(other.held(508));
    EXPECT_FALSE(other.held(507));
    EXPECT_FALSE(other.held(509));
    // Twice: one range, one entry; one unlock releases it.
    EXPECT_EQ(lkrec(&d.td, 5), 0);
    EXPECT_EQ(lkcur->nheld, 1);
    EXPECT_EQ(lkunrec(&d.td, 5), 0);
    EXPECT_EQ(lkcur->nheld, 0);
    EXPECT_FALSE(other.held(508));
    EXPECT_EQ(lkunrec(&d.td, 5), 0);  // not held: nothing to do
    EXPECT_EQ(lkunreg(&d.td), 0);
    EXPECT_EQ(use(), 0);
}

TEST_F(Locked, FreeAllReleasesOnlyItsOwnTable) {
    const int32_t recs[] = {1, 2, 1000};
    for (int n = 1; n <= 40; ++n) {
        data.lockfile({0, tables(n), {}});
        Desc a(data.dpath(), "T0");
        Desc b(data.dpath(), "T" + std::to_string(n - 1));
        ASSERT_EQ(lkreg(&a.td, 0), 0);
        bool two = n > 1;
        if (two) {
            ASSERT_EQ(lkreg(&b.td, 0), 0);
        }
        for (int32_t r : recs) {
            ASSERT_EQ(lkrec(&a.td, r), 0) << n;
            if (two) {
                ASSERT_EQ(lkrec(&b.td, r), 0) << n;
            }
        }
        const LCTX* c = lkcur;
        Prober other(data.dpath());
        EXPECT_EQ(lkfreeall(&a.td), 0) << n;
        EXPECT_EQ(c->nheld, two ? 3 : 0) << n;
        for (int32_t r : recs) {
            EXPECT_FALSE(other.held(lkrecoff(c, 0, r))) << n << " record " << r;
            if (two) {
                EXPECT_TRUE(other.held(lkrecoff(c, n - 1, r))) << n << " record " << r;
            }
        }
        if (two) {
            EXPECT_EQ(lkunreg(&b.td), 0);
        }
        EXPECT_EQ(lkunreg(&a.td), 0);
        ASSERT_EQ(lklist, nullptr) << n;
        EXPECT_EQ(use(), 0) << n;
    }
}

TEST_F(Locked, HeldLockTableHolds3NLocks) {
    data.lockfile({0, {{"ITEMS"}}, {}});  // N = 1: three record locks
    Desc d(data.dpath(), "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    for (int32_t r = 1; r <= 3; ++r) {
        d.td.recno = r;
        EXPECT_EQ(d.cmd('l'), 0) << r;
    }
    d.td.recno = 4;
    EXPECT_EQ(d.cmd('l'), TBL_INUSE);
    EXPECT_EQ(d.td.recno, 4);
    EXPECT_EQ(lkrec(&d.td, 4), LK_HELDFULL);  // the table is full: no DOS code, no "nothing to lock"
    d.td.recno = 2;
    EXPECT_EQ(d.cmd('l'), 0);  // held already
    EXPECT_EQ(d.cmd('k'), 0);
    EXPECT_EQ(d.td.lctx->nheld, 0);
    d.td.recno = 4;
    EXPECT_EQ(d.cmd('l'), 0);
    EXPECT_EQ(d.cmd('n'), 0);
    EXPECT_EQ(d.cmd('c'), 0);
}

TEST_F(Locked, ClosingReleasesTheTablesLocksAndRegistration) {
    Desc a(data.dpath(), "ITEMS"), b(data.dpath(), "OTHER");
    ASSERT_EQ(a.cmd('o'), 0);
    ASSERT_EQ(b.cmd('o'), 0);
    EXPECT_EQ(a.td.lctx, b.td.lctx);  // one context per directory
    EXPECT_EQ(use(), 1);
    EXPECT_EQ(share(0), 1);
    EXPECT_EQ(share(1), 1);
    a.td.recno = 2;
    ASSERT_EQ(a.cmd('x', 1), 0);
    b.td.recno = 2;
    ASSERT_EQ(b.cmd('l'), 0);
    LCTX* c = a.td.lctx;
    EXPECT_EQ(c->nheld, 2);
    EXPECT_EQ(a.cmd('c'), 0);
    EXPECT_EQ(c->nheld, 1);  // OTHER's lock stays
    EXPECT_EQ(share(0), 0);
    EXPECT_EQ(use(), 1);
    EXPECT_EQ(b.cmd('c'), 0);
    EXPECT_EQ(use(), 0);
}

TEST_F(Locked, ChangesReleaseTheRecordLock) {
    Desc d(data.dpath(), "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    d.td.recno = 2;
    ASSERT_EQ(d.cmd('x', 1), 0);
    EXPECT_EQ(d.td.lctx->nheld, 1);
    d.set("key2", "new");
    EXPECT_EQ(d.cmd('u'), 0);
    EXPECT_EQ(d.td.lctx->nheld, 0);
    d.td.recno = 3;
    ASSERT_EQ(d.cmd('x', 1), 0);
    EXPECT_EQ(d.cmd('d'), 0);
    EXPECT_EQ(d.td.lctx->nheld, 0);
    d.set("key7", "w");
    EXPECT_EQ(d.cmd('w'), 0);
    EXPECT_EQ(d.td.recno, 6);
    Prober other(data.dpath());
    EXPECT_FALSE(other.held(4 + 15));  // ITEMS's write lock is let go
    EXPECT_EQ(d.cmd('c'), 0);
}

TEST_F(Locked, FailedOpenReleasesTheRegistration) {
    data.lockfile({0, {{"ITEMS"}, {"NOSUCH"}}, {}});
    Desc d(data.dpath(), "NOSUCH");
    EXPECT_EQ(d.cmd('o'), DERR_OPEN);
    EXPECT_EQ(d.td.isopen, 0);
    EXPECT_EQ(d.td.lctx, nullptr);
    EXPECT_EQ(lklist, nullptr);
    EXPECT_EQ(share(1), 0);
    EXPECT_EQ(use(), 0);
}

TEST_F(Locked, ContextsOfTwoDirectories) {
    DataDir second;
    second.lockfile({0, {{"ITEMS"}}, {}});
    Desc a(data.dpath(), "ITEMS"), b(second.dpath(), "ITEMS");
    ASSERT_EQ(a.cmd('o'), 0);
    ASSERT_EQ(b.cmd('o'), 0);
    ASSERT_NE(a.td.lctx, b.td.lctx);
    EXPECT_EQ(lkcur, b.td.lctx);
    a.td.recno = 1;
    EXPECT_EQ(a.cmd('x', 1), 0);
    EXPECT_EQ(lkcur, a.td.lctx);  // switched for the command
    EXPECT_EQ(a.td.lctx->nheld, 1);
    EXPECT_EQ(b.td.lctx->nheld, 0);
    EXPECT_EQ(lklist, a.td.lctx);  // creation order
    EXPECT_EQ(lklist->next, b.td.lctx);
    EXPECT_EQ(a.cmd('c'), 0);
    EXPECT_EQ(b.cmd('c'), 0);
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(second.lock().use, 0);
}

TEST_F(Locked, SequenceNumbersFromTheLockFile) {
    data.lockfile({0, {{"ITEMS", 0, 65534}, {"OTHER"}}, {}});
    Desc d(data.dpath(), "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    d.td.recno = 3;
    EXPECT_EQ(d.cmd('t'), 2);      // 65534 is -2: its absolute value
    EXPECT_EQ(d.cmd('t'), 1);      // 65535
    EXPECT_EQ(d.cmd('t'), 0);      // wrapped
    EXPECT_EQ(d.cmd('t'), 1);
    EXPECT_EQ(d.td.recno, 3);
    EXPECT_EQ(tblstat, 0);
    EXPECT_EQ(data.lock().entries[0].seq, 2);
    EXPECT_EQ(d.cmd('c'), 0);
    // Without an open table the counter is taken all the same, and the lock
    // file is let go again.
    EXPECT_EQ(d.cmd('t'), 2);
    EXPECT_EQ(lklist, nullptr);
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(data.lock().entries[0].seq, 3);
}

// ---- Processes on one data directory -------------------------------------

TEST_F(Locked, ExclusiveOpenAgainstSharedUsers) {
    const std::string dp = data.dpath();
    {
        Child shared([&](Chan& c) {
            Desc d(dp, "ITEMS");
            CHILD_CHECK(d.cmd('o') == 0, 10);
            c.put('o');
            CHILD_CHECK(c.get() == 'c', 11);
            CHILD_CHECK(d.cmd('c') == 0, 12);
            return 0;
        });
        ASSERT_EQ(shared.chan().get(), 'o');
        EXPECT_EQ(use(), 1);
        EXPECT_EQ(share(0), 1);
        Desc ex(dp, "ITEMS");
        EXPECT_EQ(ex.cmd('o', 1), TBL_INUSE);
        EXPECT_EQ(ex.td.isopen, 0);
        EXPECT_EQ(ex.td.lctx, nullptr);
        EXPECT_EQ(lklist, nullptr);
        EXPECT_EQ(share(0), 1);  // unchanged by the refusal
        EXPECT_EQ(use(), 1);     // and so is the use count
        Desc sh(dp, "ITEMS");
        EXPECT_EQ(sh.cmd('o'), 0);  // shared use is still open to all
        EXPECT_EQ(share(0), 2);
        EXPECT_EQ(use(), 2);
        EXPECT_EQ(sh.cmd('c'), 0);
        shared.chan().put('c');
        EXPECT_EQ(shared.wait(), 0);
        EXPECT_EQ(share(0), 0);
        EXPECT_EQ(use(), 0);
    }
    {
        Child other([&](Chan& c) {
            CHILD_CHECK(c.get() == 'g', 20);
            Desc d(dp, "ITEMS");
            CHILD_CHECK(d.cmd('o') == TBL_INUSE, 21);
            CHILD_CHECK(d.cmd('o', 1) == TBL_INUSE, 22);
            Desc o(dp, "OTHER");  // another table of the directory is free
            CHILD_CHECK(o.cmd('o', 1) == 0, 23);
            CHILD_CHECK(o.cmd('c') == 0, 24);
            return 0;
        });
        Desc ex(dp, "ITEMS");
        ASSERT_EQ(ex.cmd('o', 1), 0);
        EXPECT_EQ(share(0), 0);
        EXPECT_EQ(use(), 1);
        other.chan().put('g');
        EXPECT_EQ(other.wait(), 0);
        EXPECT_EQ(share(0), 0);
        EXPECT_EQ(ex.cmd('c'), 0);
    }
    EXPECT_EQ(share(0), 0);
    EXPECT_EQ(share(1), 0);
    EXPECT_EQ(use(), 0);
}

TEST_F(Locked, RecordLockHeldByAnotherProcess) {
    const std::string dp = data.dpath();
    Child holder([&](Chan& c) {
        Desc d(dp, "ITEMS");
        CHILD_CHECK(d.cmd('o') == 0, 10);
        d.td.recno = 1;
        CHILD_CHECK(d.cmd('x', 1) == 0, 11);
        c.put('l');
        CHILD_CHECK(c.get() == 'n', 12);
        CHILD_CHECK(d.cmd('n') == 0, 13);
        c.put('n');
        CHILD_CHECK(c.get() == 'c', 14);
        CHILD_CHECK(d.cmd('c') == 0, 15);
        return 0;
    });
    ASSERT_EQ(holder.chan().get(), 'l');
    Desc d(dp, "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);

    d.td.recno = 1;
    std::memset(d.buf, 0, sizeof d.buf);
    EXPECT_EQ(d.cmd('x', 1), TBL_INUSE);
    EXPECT_EQ(d.td.recno, 1);
    EXPECT_EQ(d.key(), "key1");  // read all the same
    d.set("key1", "");
    EXPECT_EQ(d.cmd('f', 2), TBL_INUSE);
    EXPECT_EQ(d.td.recno, 1);
    d.td.recno = 1;
    EXPECT_EQ(d.cmd('l'), TBL_INUSE);
    EXPECT_EQ(d.cmd('n'), 0);  // not held here: nothing to release

    // Lock mode 2 makes 21 attempts where any other mode makes one.
    dos_resetcounts();
    EXPECT_NE(lkretry(&d.td, 1, 1), 0);
    uint64_t once = dos_counts().locks;
    dos_resetcounts();
    EXPECT_NE(lkretry(&d.td, 1, 2), 0);
    uint64_t mode2 = dos_counts().locks;
    EXPECT_GT(once, 0u);
    EXPECT_EQ(mode2, 21 * once);

    // Other records are free; a read-only descriptor never locks.
    d.td.recno = 2;
    EXPECT_EQ(d.cmd('x', 1), 0);
    EXPECT_EQ(d.cmd('n'), 0);
    Desc ro(dp, "ITEMS", "r");
    ASSERT_EQ(ro.cmd('o'), 0);
    ro.td.recno = 1;
    EXPECT_EQ(ro.cmd('x', 2), 0);
    EXPECT_EQ(ro.cmd('l'), 0);
    EXPECT_EQ(ro.cmd('c'), 0);

    holder.chan().put('n');
    ASSERT_EQ(holder.chan().get(), 'n');
    d.td.recno = 1;
    EXPECT_EQ(d.cmd('l', 2), 0);
    EXPECT_EQ(d.cmd('n'), 0);
    holder.chan().put('c');
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(d.cmd('c'), 0);
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(share(0), 0);
}

TEST_F(Locked, SequenceNumbersAreUniqueAcrossProcesses) {
    data.lockfile({0, {{"ITEMS", 0, 1000}, {"OTHER"}}, {}});
    const std::string dp = data.dpath();
    constexpr int PER = 400;
    auto taker = [&](Chan& c) {
        Desc d(dp, "ITEMS");
        CHILD_CHECK(d.cmd('o') == 0, 10);
        c.put('o');
        CHILD_CHECK(c.get() == 'g', 11);
        int16_t v[PER];
        for (int16_t& x : v) x = d.cmd('t');
        CHILD_CHECK(c.send(v, sizeof v), 12);
        CHILD_CHECK(d.cmd('c') == 0, 13);
        return 0;
    };
    // The opens one after the other (an opener briefly holds the exclusive
    // byte), then both take their numbers at the same time.
    Child a(taker);
    ASSERT_EQ(a.chan().get(), 'o');
    Child b(taker);
    ASSERT_EQ(b.chan().get(), 'o');
    a.chan().put('g');
    b.chan().put('g');
    std::multiset<int> seen;
    for (Child* c : {&a, &b}) {
        int16_t v[PER];
        ASSERT_TRUE(c->chan().recv(v, sizeof v));
        seen.insert(v, v + PER);
    }
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);
    std::set<int> unique(seen.begin(), seen.end());
    EXPECT_EQ(unique.size(), seen.size());
    EXPECT_EQ(*unique.begin(), 1000);
    EXPECT_EQ(*unique.rbegin(), 1000 + 2 * PER - 1);
    EXPECT_EQ(data.lock().entries[0].seq, 1000 + 2 * PER);
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(share(0), 0);
}

TEST_F(Locked, WriteLockSerialisesChanges) {
    const std::string dp = data.dpath();
    constexpr int PER = 60;
    auto inserter = [&](char tag) {
        return [&, tag](Chan& c) {
            Desc d(dp, "ITEMS");
            CHILD_CHECK(d.cmd('o') == 0, 10);
            c.put('o');
            CHILD_CHECK(c.get() == 'g', 11);
            for (int i = 0; i < PER; ++i) {
                d.set(std::string(1, tag) + std::to_string(100 + i), std::string(1, tag));
                CHILD_CHECK(d.cmd('w') == 0, 12);  // then read it back locked, and update it
                CHILD_CHECK(d.cmd('x', 1) == 0, 13);
                d.set(std::string(1, tag) + std::to_string(100 + i), std::string(2, tag));
                CHILD_CHECK(d.cmd('u') == 0, 14);
            }
            CHILD_CHECK(d.cmd('c') == 0, 15);
            return 0;
        };
    };
    Child a(inserter('a'));
    ASSERT_EQ(a.chan().get(), 'o');
    Child b(inserter('b'));
    ASSERT_EQ(b.chan().get(), 'o');
    a.chan().put('g');
    b.chan().put('g');
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.wait(), 0);

    // Every record is there once, in both indexes.
    for (int16_t key = 0; key <= 1; ++key) {
        Desc d(dp, "ITEMS");
        d.td.keyno = key;
        ASSERT_EQ(d.cmd('o'), 0);
        std::set<std::string> keys;
        std::set<int32_t> recs;
        d.set("", "");
        for (int16_t st = d.cmd('p'); st == 0; st = d.cmd('r')) {
            keys.insert(d.key());
            recs.insert(d.td.recno);
            if (d.key()[0] != 'k') {
                EXPECT_EQ(d.data(), std::string(2, d.key()[0]));
            }
        }
        EXPECT_EQ(tblstat, DERR_NOTFOUND);
        EXPECT_EQ(keys.size(), 5u + 2 * PER) << "key " << key;
        EXPECT_EQ(recs.size(), 5u + 2 * PER);
        EXPECT_EQ(*recs.rbegin(), 5 + 2 * PER);
        EXPECT_EQ(d.cmd('c'), 0);
    }
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(share(0), 0);
}

TEST_F(Locked, ChangeWaitsForTheWriteLock) {
    const std::string dp = data.dpath();
    Child holder([&](Chan& c) {
        Desc d(dp, "ITEMS");
        CHILD_CHECK(d.cmd('o') == 0, 10);
        CHILD_CHECK(lkwait(&d.td) == 0, 11);
        c.put('w');
        CHILD_CHECK(c.get() == 'r', 12);
        CHILD_CHECK(lkwdone(&d.td) == 0, 13);
        CHILD_CHECK(d.cmd('c') == 0, 14);
        return 0;
    });
    ASSERT_EQ(holder.chan().get(), 'w');
    Desc d(dp, "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    EXPECT_EQ(lkwait(&d.td), DOSERR_LOCKED);  // held by the other process
    Desc o(dp, "OTHER");
    ASSERT_EQ(o.cmd('o'), 0);
    EXPECT_EQ(lkwait(&o.td), 0);  // each table has its own write lock
    EXPECT_EQ(lkwdone(&o.td), 0);
    EXPECT_EQ(o.cmd('c'), 0);
    // 'w' waits until the holder lets go; it is told to right away.
    holder.chan().put('r');
    d.set("key9", "late");
    EXPECT_EQ(d.cmd('w'), 0);
    EXPECT_EQ(d.td.recno, 6);
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(d.cmd('c'), 0);
    EXPECT_EQ(use(), 0);
}

// ---- Waits, counts outside the rule, whole-table work ----------------------

// Another process holds a lock byte for about half a second while this one
// waits for it: the wait pauses between attempts (growing to a few
// milliseconds), so the attempts stay a few per millisecond of waiting at
// most, where retrying at once makes thousands. Counted by the host's lock
// calls (three per attempt: lock, the unlock that tells the range is not
// ours, lock again), bounded by the time actually waited.
TEST_F(Locked, WaitsForAnotherProcessBackOff) {
    struct Case {
        const char* what;
        int byte;    // offset inside ITEMS's entry held by the other process
        int letter;  // the command that waits for it
    };
    const Case cases[] = {
        {"write lock, waited for by an insert", LKE_WRITE, 'w'},
        {"share-count byte, waited for by an open", LKE_SHARE, 'o'},
    };
    const std::string dp = data.dpath();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t at = 4 + 18 * 0 + c.byte;
        Child holder([&](Chan& ch) {
            int fd = dos_open((dp + "ORVELLO.LOK").c_str(), DOS_O_RDWR);
            CHILD_CHECK(fd >= 0 && dos_lock(fd, at, 1, true) == 0, 10);
            ch.put('h');
            CHILD_CHECK(ch.get() == 'g', 11);
            usleep(500 * 1000);
            CHILD_CHECK(dos_lock(fd, at, 1, false) == 0, 12);
            dos_close(fd);
            return 0;
        });
        ASSERT_EQ(holder.chan().get(), 'h');
        Desc d(dp, "ITEMS");
        if (c.letter == 'w') {
            ASSERT_EQ(d.cmd('o'), 0);
        }
        d.set("key9", "late");
        dos_resetcounts();
        auto t0 = std::chrono::steady_clock::now();
        holder.chan().put('g');
        EXPECT_EQ(d.cmd(c.letter), 0);
        const uint64_t locks = dos_counts().locks;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        EXPECT_GE(waited, 400);  // the command did wait for the holder
        // At most one attempt per 5 ms of waiting once the pauses have grown,
        // and a dozen quicker ones before: three lock calls each, and a few
        // for the command itself.
        EXPECT_LT(locks, 3 * static_cast<uint64_t>(waited / 5 + 16) + 20) << "waited " << waited << " ms";
        EXPECT_EQ(holder.wait(), 0);
        EXPECT_EQ(d.cmd('c'), 0);
    }
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(share(0), 0);
}

// A use count below -1 is not one the rule allows (-1 is the lock-out): the
// file is not used, as a short header is not. At 32767 one more user cannot
// be counted: the open is refused as at a full share count, and nothing
// changes.
TEST_F(Locked, UseCountsOutsideTheRule) {
    for (int use_count : {-2, -32768}) {
        SCOPED_TRACE(use_count);
        data.lockfile({use_count, {{"ITEMS"}, {"OTHER"}}, {}});
        const auto before = data.dir.read("ORVELLO.LOK");
        Desc d(data.dpath(), "ITEMS");
        EXPECT_EQ(d.cmd('o'), 0);
        EXPECT_EQ(d.td.lctx, nullptr);
        EXPECT_EQ(lklist, nullptr);
        EXPECT_EQ(d.cmd('c'), 0);
        EXPECT_EQ(data.dir.read("ORVELLO.LOK"), before);
    }
    data.lockfile({32767, {{"ITEMS"}, {"OTHER"}}, {}});
    const auto before = data.dir.read("ORVELLO.LOK");
    for (int16_t exclusive : {0, 1}) {
        Desc d(data.dpath(), "ITEMS");
        EXPECT_EQ(d.cmd('o', exclusive), TBL_INUSE);
        EXPECT_EQ(d.td.isopen, 0);
        EXPECT_EQ(lklist, nullptr);
        EXPECT_EQ(data.dir.read("ORVELLO.LOK"), before);
    }
    data.lockfile({32766, {{"ITEMS"}, {"OTHER"}}, {}});
    Desc d(data.dpath(), "ITEMS");
    EXPECT_EQ(d.cmd('o'), 0);  // the last count there is room for
    EXPECT_EQ(use(), 32767);
    Desc o(data.dpath(), "OTHER");
    EXPECT_EQ(o.cmd('o'), 0);  // this process is counted once already
    EXPECT_EQ(o.cmd('c'), 0);
    EXPECT_EQ(d.cmd('c'), 0);
    EXPECT_EQ(use(), 32766);
}

// While another process changes the table, its index can be without a tree
// beside a record for a moment (the last record's entries go before its
// slot is marked deleted). An open that meets this is not told "damaged":
// it waits for the change (the table's write lock) and looks again. Without
// a change under way the same index is damage (1037).
TEST_F(Locked, OpenLooksAgainAfterAChangeUnderWay) {
    const std::string dp = data.dpath();
    const std::vector<uint8_t> good = data.dir.read("ITEMS.I");
    Child writer([&](Chan& c) {
        Desc d(dp, "ITEMS");
        CHILD_CHECK(d.cmd('o') == 0, 10);
        CHILD_CHECK(lkwait(&d.td) == 0, 11);  // a change under way
        std::vector<uint8_t> empty = good;
        std::memset(empty.data(), 0, 8);  // both roots: no tree at all
        data.dir.write("ITEMS.I", empty);
        c.put('w');
        usleep(200 * 1000);  // the other open meets the index so
        data.dir.write("ITEMS.I", good);
        CHILD_CHECK(lkwdone(&d.td) == 0, 12);
        CHILD_CHECK(d.cmd('c') == 0, 13);
        return 0;
    });
    ASSERT_EQ(writer.chan().get(), 'w');
    Desc d(dp, "ITEMS");
    EXPECT_EQ(d.cmd('o'), 0);
    EXPECT_EQ(writer.wait(), 0);
    d.set("", "");
    EXPECT_EQ(d.cmd('p'), 0);
    EXPECT_EQ(d.key(), "key1");
    EXPECT_EQ(d.cmd('c'), 0);

    std::vector<uint8_t> empty = good;
    std::memset(empty.data(), 0, 8);
    data.dir.write("ITEMS.I", empty);
    Desc e(dp, "ITEMS");
    EXPECT_EQ(e.cmd('o'), DERR_INDEXDAMAGED);
    EXPECT_EQ(e.td.isopen, 0);
    EXPECT_EQ(data.dir.read("ITEMS.I"), empty);
    data.dir.write("ITEMS.I", good);
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(share(0), 0);
}

// Emptying an open table through the layer, and the exclusive host lock on
// a data file for directories where the lock file gives no exclusive use.
TEST_F(Locked, EmptyAndExclusiveHostLock) {
    const std::string dp = data.dpath();
    Desc none(dp, "ITEMS");
    EXPECT_EQ(tblempty(&none.td), TBL_NOTOPEN);
    EXPECT_EQ(tblexcl(&none.td), TBL_NOTOPEN);
    EXPECT_EQ(tblwlock(&none.td), TBL_NOTOPEN);
    EXPECT_FALSE(tblfits(&none.td, RECSIZE));

    std::remove(data.lockpath().c_str());  // no registration to be had
    // The other process is started first: a child forked later would share
    // this process's open file, and with it the host lock.
    Child other([&](Chan& c) {
        CHILD_CHECK(c.get() == 'g', 10);
        Desc o(dp, "ITEMS");
        CHILD_CHECK(o.cmd('o', 1) == 0, 11);
        CHILD_CHECK(tblexcl(&o.td) == TBL_INUSE, 12);  // held by the parent
        CHILD_CHECK(o.cmd('c') == 0, 13);
        c.put('d');
        CHILD_CHECK(c.get() == 'g', 14);
        CHILD_CHECK(o.cmd('o', 1) == 0, 15);
        CHILD_CHECK(tblexcl(&o.td) == 0, 16);  // let go with the parent's close
        CHILD_CHECK(o.cmd('c') == 0, 17);
        return 0;
    });
    Desc d(dp, "ITEMS");
    ASSERT_EQ(d.cmd('o', 1), 0);
    EXPECT_TRUE(tblfits(&d.td, RECSIZE));
    EXPECT_FALSE(tblfits(&d.td, RECSIZE + 1));
    EXPECT_EQ(tblexcl(&d.td), 0);
    other.chan().put('g');
    ASSERT_EQ(other.chan().get(), 'd');
    EXPECT_EQ(tblempty(&d.td), 0);
    EXPECT_EQ(data.dir.read("ITEMS").size(), 0u);
    EXPECT_EQ(data.dir.read("ITEMS.I"), std::vector<uint8_t>(DNEWINDEX, 0));
    d.set("", "");
    EXPECT_EQ(d.cmd('p'), DERR_NOTFOUND);
    d.set("new", "n");
    EXPECT_EQ(d.cmd('w'), 0);
    EXPECT_EQ(d.td.recno, 1);
    EXPECT_EQ(d.cmd('c'), 0);
    other.chan().put('g');
    EXPECT_EQ(other.wait(), 0);

    // A descriptor opened for reading is not emptied.
    Desc r(dp, "ITEMS", "r");
    ASSERT_EQ(r.cmd('o'), 0);
    EXPECT_EQ(tblempty(&r.td), DERR_NOWRITE);
    EXPECT_EQ(r.cmd('c'), 0);
    EXPECT_EQ(data.dir.read("ITEMS").size(), static_cast<std::size_t>(RECSIZE + 1));
}

// ---- Tables held without the engine ----------------------------------------

// Whether another open of file path can lock it whole: false while a hold
// (or anything else) keeps a lock on it.
bool lockable(const std::string& path) {
    int fd = dos_open(path.c_str(), DOS_O_RDWR);
    if (fd < 0) return false;
    int rc = dos_lock(fd, 0, 0, true);
    dos_close(fd);
    return rc == 0;
}

// An exclusive hold registers the table exclusively (its share count
// untouched, its exclusive byte kept) and locks its data file: other
// processes can neither open it nor hold it until it is released. The
// descriptor stays closed for the commands.
TEST_F(Locked, ExclusiveHoldWithoutTheEngine) {
    const std::string dp = data.dpath();
    Child other([&](Chan& c) {
        CHILD_CHECK(c.get() == 'g', 10);
        Desc o(dp, "ITEMS");
        CHILD_CHECK(o.cmd('o') == TBL_INUSE, 11);
        CHILD_CHECK(tblhold(&o.td, 0) == TBL_INUSE, 12);
        CHILD_CHECK(tblhold(&o.td, 1) == TBL_INUSE, 13);
        CHILD_CHECK(lklist == nullptr, 14);
        c.put('r');
        CHILD_CHECK(c.get() == 'g', 15);
        CHILD_CHECK(o.cmd('o') == 0, 16);  // free again
        CHILD_CHECK(o.cmd('c') == 0, 17);
        return 0;
    });
    Desc d(dp, "ITEMS");
    ASSERT_EQ(tblhold(&d.td, 1), 0);
    EXPECT_TRUE(tblheld(&d.td));
    EXPECT_EQ(d.td.isopen, 0);
    EXPECT_NE(d.td.lctx, nullptr);
    EXPECT_EQ(use(), 1);
    EXPECT_EQ(share(0), 0);
    EXPECT_TRUE(Prober(dp).held(LKHDR + LKE_EXCL));
    EXPECT_FALSE(lockable(data.dir.file("ITEMS")));
    // The handle is the data file's, open for reading and writing.
    const int fd = tblholdfd(&d.td);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dos_filelength(fd), 5 * (RECSIZE + 1));
    EXPECT_EQ(d.cmd('x'), TBL_NOTOPEN);
    EXPECT_EQ(tblhold(&d.td, 1), TBL_NOTOPEN);  // held already
    other.chan().put('g');
    ASSERT_EQ(other.chan().get(), 'r');
    EXPECT_EQ(tblrelease(&d.td), 0);
    EXPECT_FALSE(tblheld(&d.td));
    EXPECT_EQ(tblholdfd(&d.td), -1);
    EXPECT_EQ(d.td.lctx, nullptr);
    EXPECT_EQ(use(), 0);
    EXPECT_TRUE(lockable(data.dir.file("ITEMS")));
    EXPECT_EQ(tblrelease(&d.td), TBL_NOTOPEN);
    other.chan().put('g');
    EXPECT_EQ(other.wait(), 0);
}

// Refusals leave nothing held: another process's shared use refuses an
// exclusive hold; without a lock file the host lock alone keeps a second
// holder out, a shared one too (the table is another process's alone); a
// data file that is missing or a link cannot be held.
TEST_F(Locked, HoldsRefused) {
    const std::string dp = data.dpath();
    {
        Child shared([&](Chan& c) {
            Desc o(dp, "ITEMS");
            CHILD_CHECK(o.cmd('o') == 0, 10);
            c.put('o');
            CHILD_CHECK(c.get() == 'c', 11);
            CHILD_CHECK(o.cmd('c') == 0, 12);
            return 0;
        });
        ASSERT_EQ(shared.chan().get(), 'o');
        Desc d(dp, "ITEMS");
        EXPECT_EQ(tblhold(&d.td, 1), TBL_INUSE);
        EXPECT_FALSE(tblheld(&d.td));
        EXPECT_EQ(lklist, nullptr);
        EXPECT_EQ(share(0), 1);
        EXPECT_EQ(use(), 1);
        EXPECT_TRUE(lockable(data.dir.file("ITEMS")));
        shared.chan().put('c');
        EXPECT_EQ(shared.wait(), 0);
    }
    std::remove(data.lockpath().c_str());
    {
        Child second([&](Chan& c) {
            CHILD_CHECK(c.get() == 'g', 20);
            Desc o(dp, "ITEMS");
            CHILD_CHECK(tblhold(&o.td, 1) == TBL_INUSE, 21);
            CHILD_CHECK(tblhold(&o.td, 0) == TBL_INUSE, 22);
            CHILD_CHECK(!tblheld(&o.td), 23);
            return 0;
        });
        Desc d(dp, "ITEMS");
        ASSERT_EQ(tblhold(&d.td, 1), 0);
        EXPECT_EQ(d.td.lctx, nullptr);
        second.chan().put('g');
        EXPECT_EQ(second.wait(), 0);
        EXPECT_EQ(tblrelease(&d.td), 0);
    }
    std::filesystem::create_symlink(data.dir.file("ITEMS"), data.dir.file("LINKED"));
    for (const char* name : {"MISSING", "LINKED"}) {
        Desc d(dp, name);
        EXPECT_EQ(tblhold(&d.td, 1), DERR_OPEN) << name;
        EXPECT_EQ(dos_lasterror(), std::string(name) == "LINKED" ? DOSERR_ACCESS : DOSERR_NOFILE) << name;
        EXPECT_FALSE(tblheld(&d.td)) << name;
    }
}

// One attempt at the write lock: refused at once while another process
// holds it, had once it is let go; a table the lock file does not list has
// none to take.
TEST_F(Locked, WriteLockTriedOnceWithoutWaiting) {
    const std::string dp = data.dpath();
    Child holder([&](Chan& c) {
        Desc d(dp, "ITEMS");
        CHILD_CHECK(d.cmd('o') == 0, 10);
        CHILD_CHECK(tblwlock(&d.td) == 0, 11);
        c.put('w');
        CHILD_CHECK(c.get() == 'r', 12);
        CHILD_CHECK(tblwunlock(&d.td) == 0, 13);
        c.put('f');
        CHILD_CHECK(c.get() == 'x', 14);
        CHILD_CHECK(d.cmd('c') == 0, 15);
        return 0;
    });
    ASSERT_EQ(holder.chan().get(), 'w');
    Desc d(dp, "ITEMS");
    ASSERT_EQ(tblhold(&d.td, 0), 0);
    EXPECT_EQ(tblwtry(&d.td), TBL_INUSE);
    holder.chan().put('r');
    ASSERT_EQ(holder.chan().get(), 'f');
    EXPECT_EQ(tblwtry(&d.td), 0);
    EXPECT_TRUE(Prober(dp).held(LKHDR + LKE_WRITE));
    EXPECT_EQ(tblwunlock(&d.td), 0);
    EXPECT_EQ(tblrelease(&d.td), 0);
    holder.chan().put('x');
    EXPECT_EQ(holder.wait(), 0);
    Desc none(dp, "ITEMS");
    EXPECT_EQ(tblwtry(&none.td), TBL_NOTOPEN);
    data.lockfile(LockDef{0, {{"OTHER"}}, {}});
    Desc unlisted(dp, "ITEMS");
    ASSERT_EQ(tblhold(&unlisted.td, 0), 0);
    EXPECT_EQ(tblwtry(&unlisted.td), 0);
    EXPECT_EQ(tblwunlock(&unlisted.td), 0);
    EXPECT_EQ(tblrelease(&unlisted.td), 0);
}

// A hold made while the lock file could not be used (its header's write
// failed) stays without locks for good: a later write lock on it must not
// open a context that nothing drops, which would leave the use count raised.
TEST_F(Locked, AHoldWithoutRegistrationStaysUnlocked) {
    const std::string dp = data.dpath();
    Desc d(dp, "ITEMS");
    dos_setfault(DosFault::write, 1);
    ASSERT_EQ(tblhold(&d.td, 0), 0);
    dos_setfault(DosFault::none, 0);
    EXPECT_EQ(d.td.lctx, nullptr);
    EXPECT_EQ(tblwlock(&d.td), 0);
    EXPECT_EQ(lklist, nullptr);
    EXPECT_EQ(tblwunlock(&d.td), 0);
    EXPECT_EQ(tblrelease(&d.td), 0);
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(share(0), 0);
}

// A shared hold counts the table as used; its write lock keeps another
// process's change waiting until it is let go.
TEST_F(Locked, SharedHoldTakesTheWriteLock) {
    const std::string dp = data.dpath();
    Child writer([&](Chan& c) {
        CHILD_CHECK(c.get() == 'g', 10);
        Desc o(dp, "ITEMS");
        CHILD_CHECK(o.cmd('o') == 0, 11);
        o.set("late", "l");
        c.put('w');
        CHILD_CHECK(o.cmd('w') == 0, 12);  // waits for the write lock
        c.put('d');
        CHILD_CHECK(o.cmd('c') == 0, 13);
        return 0;
    });
    Desc d(dp, "ITEMS");
    ASSERT_EQ(tblhold(&d.td, 0), 0);
    EXPECT_EQ(share(0), 1);
    EXPECT_EQ(tblholdfd(&d.td), -1);
    EXPECT_TRUE(lockable(data.dir.file("ITEMS")));
    ASSERT_EQ(tblwlock(&d.td), 0);
    EXPECT_TRUE(Prober(dp).held(LKHDR + LKE_WRITE));
    writer.chan().put('g');
    ASSERT_EQ(writer.chan().get(), 'w');
    usleep(100 * 1000);
    const std::size_t before = data.dir.read("ITEMS").size();
    EXPECT_EQ(before, 5u * (RECSIZE + 1));  // the change has not been made
    EXPECT_EQ(tblwunlock(&d.td), 0);
    EXPECT_EQ(writer.chan().get(), 'd');
    EXPECT_EQ(writer.wait(), 0);
    EXPECT_EQ(data.dir.read("ITEMS").size(), 6u * (RECSIZE + 1));
    EXPECT_EQ(tblrelease(&d.td), 0);
    EXPECT_EQ(share(0), 0);
    EXPECT_EQ(use(), 0);
}

// ---- What holds let the process keep ----------------------------------------

// The level of what the process may keep of file path (dos_keep), as a
// separate handle of it sees it: what is kept is known by the file.
int keptlevel(const std::string& path) {
    const int fd = dos_open(path.c_str(), DOS_O_RDONLY);
    if (fd < 0) return -1;
    const int level = dos_kept(fd);
    dos_close(fd);
    return level;
}

// Each hold call sets what the process keeps of the table's data and index
// files: its own table (an exclusive registration, or the exclusive host
// lock where the lock file does not list it) DOS_KEEP_OWN, its write lock
// held DOS_KEEP_STILL, and nothing once the holds are gone; a shared open,
// a hold that registers nothing, a write lock that locks nothing keep
// nothing.
TEST_F(Locked, HoldsSetWhatIsKeptOfTheTablesFiles) {
    create_table(data.dir.path(), "THIRD", items_def());  // not in the lock file
    const std::string dp = data.dpath();
    struct Step {
        const char* what;
        std::function<int16_t(Desc&)> call;
        int level;  // of both files afterwards
    };
    const struct {
        const char* table;
        std::vector<Step> steps;
    } cases[] = {
        {"ITEMS",
         {{"open shared", [](Desc& d) { return d.cmd('o'); }, DOS_KEEP_NONE},
          {"write lock", [](Desc& d) { return tblwlock(&d.td); }, DOS_KEEP_STILL},
          {"write lock let go", [](Desc& d) { return tblwunlock(&d.td); }, DOS_KEEP_NONE},
          {"write lock tried", [](Desc& d) { return tblwtry(&d.td); }, DOS_KEEP_STILL},
          {"closed", [](Desc& d) { return d.cmd('c'); }, DOS_KEEP_NONE}}},
        {"ITEMS",
         {{"open exclusive", [](Desc& d) { return d.cmd('o', 1); }, DOS_KEEP_OWN},
          {"write lock", [](Desc& d) { return tblwlock(&d.td); }, DOS_KEEP_OWN},
          {"write lock let go", [](Desc& d) { return tblwunlock(&d.td); }, DOS_KEEP_OWN},
          {"closed", [](Desc& d) { return d.cmd('c'); }, DOS_KEEP_NONE}}},
        {"THIRD",
         {{"open exclusive, not listed", [](Desc& d) { return d.cmd('o', 1); }, DOS_KEEP_NONE},
          {"write lock of a table not listed", [](Desc& d) { return tblwlock(&d.td); }, DOS_KEEP_NONE},
          {"exclusive host lock", [](Desc& d) { return tblexcl(&d.td); }, DOS_KEEP_OWN},
          {"closed", [](Desc& d) { return d.cmd('c'); }, DOS_KEEP_NONE}}},
        {"ITEMS",
         {{"held shared", [](Desc& d) { return tblhold(&d.td, 0); }, DOS_KEEP_NONE},
          {"write lock", [](Desc& d) { return tblwlock(&d.td); }, DOS_KEEP_STILL},
          {"released", [](Desc& d) { return tblrelease(&d.td); }, DOS_KEEP_NONE}}},
        {"THIRD",
         {{"held exclusively", [](Desc& d) { return tblhold(&d.td, 1); }, DOS_KEEP_OWN},
          {"released", [](Desc& d) { return tblrelease(&d.td); }, DOS_KEEP_NONE}}},
    };
    for (const auto& c : cases) {
        Desc d(dp, c.table);
        for (const Step& s : c.steps) {
            SCOPED_TRACE(std::string(c.table) + ": " + s.what);
            ASSERT_EQ(s.call(d), 0);
            EXPECT_EQ(keptlevel(data.dir.file(c.table)), s.level);
            EXPECT_EQ(keptlevel(data.dir.file(std::string(c.table) + ".I")), s.level);
        }
    }
    EXPECT_EQ(use(), 0);
    EXPECT_EQ(share(0), 0);
}

// A table held exclusively is changed by nobody else and looked at by
// nobody until the hold ends: its changes take no write-lock byte each, its
// length is not asked of the host before every insert nor committed after
// every one; what the process wrote is all there once it lets go. A table
// opened shared takes the write lock for every change, as ever.
TEST_F(Locked, AnOwnTableChangesWithoutAWriteLockEach) {
    const std::string dp = data.dpath();
    const struct {
        const char* what;
        int16_t arg;
        bool locks;
    } cases[] = {{"registered exclusively", 1, false}, {"registered shared", 0, true}};
    int n = 5;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Desc d(dp, "ITEMS");
        ASSERT_EQ(d.cmd('o', c.arg), 0);
        dos_resetcounts();
        for (int i = 0; i < 20; ++i) {
            d.set("new" + std::to_string(n + i), "n");
            ASSERT_EQ(d.cmd('w'), 0);
        }
        const DOSCOUNTS k = dos_counts();
        if (c.locks) {
            EXPECT_GE(k.locks, 40u) << "the write lock taken and let go for each";
        } else {
            EXPECT_EQ(k.locks, 0u);
            EXPECT_EQ(k.other, 0u) << "no length asked, no commit made";
        }
        ASSERT_EQ(d.cmd('c'), 0);
        n += 20;
        EXPECT_EQ(data.dir.read("ITEMS").size(), static_cast<std::size_t>(n) * (RECSIZE + 1));
        Desc r(dp, "ITEMS", "r");
        ASSERT_EQ(r.cmd('o'), 0);
        int found = 0;
        r.set("", "");
        for (int16_t st = r.cmd('p'); st == 0; st = r.cmd('r')) ++found;
        EXPECT_EQ(found, n);
        ASSERT_EQ(r.cmd('c'), 0);
    }
    EXPECT_EQ(use(), 0);
}

// Under its write lock a table's reads come from what was read before (in
// the plain mode; with mappings they make no host call at all); once the
// lock is let go, a change another process made meanwhile is seen at once.
TEST_F(Locked, WhatAWriteLockKeptGoesWithIt) {
    const std::string dp = data.dpath();
    Child writer([&](Chan& c) {
        CHILD_CHECK(c.get() == 'g', 10);
        Desc o(dp, "ITEMS");
        CHILD_CHECK(o.cmd('o') == 0, 11);
        o.set("key0", "late");
        CHILD_CHECK(o.cmd('w') == 0, 12);  // waits for the write lock
        CHILD_CHECK(o.cmd('c') == 0, 13);
        c.put('d');
        return 0;
    });
    Desc d(dp, "ITEMS");
    ASSERT_EQ(d.cmd('o'), 0);
    auto walk = [&d] {
        std::vector<std::string> keys;
        d.set("", "");
        for (int16_t st = d.cmd('p'); st == 0; st = d.cmd('r')) keys.push_back(d.key() + "=" + d.data());
        return keys;
    };
    const std::vector<std::string> five = walk();
    ASSERT_EQ(five.size(), 5u);
    ASSERT_EQ(tblwlock(&d.td), 0);
    EXPECT_EQ(walk(), five);
    dos_resetcounts();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(walk(), five);
    EXPECT_LE(dos_counts().reads, 0u) << "every page and slot kept from the walk before";
    writer.chan().put('g');
    usleep(100 * 1000);
    EXPECT_EQ(walk(), five);  // the writer waits for the lock
    ASSERT_EQ(tblwunlock(&d.td), 0);
    ASSERT_EQ(writer.chan().get(), 'd');
    EXPECT_EQ(writer.wait(), 0);
    std::vector<std::string> six = five;
    six.insert(six.begin(), "key0=late");
    EXPECT_EQ(walk(), six);
    ASSERT_EQ(d.cmd('c'), 0);
    EXPECT_EQ(use(), 0);
}
