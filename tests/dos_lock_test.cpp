// Byte-range locks between processes: a range held by another process is
// refused with 33 and granted once released; ranges beyond the end of file
// and to-the-end ranges; locks that outlive the closing of another
// descriptor of the same file.
#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/posix/posiximpl.h"
#include "dos/testing/dostest.h"
#include "tests/support/tempdir.h"

namespace {

// A child process that opens the file on its own, locks one range, reports
// through a pipe and holds the lock until told to release it, then reports
// again and waits to be told to end.
class Holder {
public:
    Holder(const std::string& dospath, int32_t offset, int32_t length) {
        if (pipe(up_) != 0 || pipe(down_) != 0) return;
        pid_ = fork();
        if (pid_ == 0) run(dospath, offset, length);
        close(up_[1]);
        close(down_[0]);
    }
    ~Holder() {
        if (pid_ <= 0) return;
        tell('q');
        int status = 0;
        waitpid(pid_, &status, 0);
        close(up_[0]);
        close(down_[1]);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    // The child's report: 'L' locked, 'U' unlocked, anything else a failure.
    char hear() {
        char c = '?';
        return read(up_[0], &c, 1) == 1 ? c : '?';
    }
    void tell(char c) {
        if (write(down_[1], &c, 1) != 1) pid_ = -1;
    }

private:
    [[noreturn]] void run(const std::string& dospath, int32_t offset, int32_t length) {
        close(up_[0]);
        close(down_[1]);
        int h = dos_open(dospath.c_str(), DOS_O_RDWR);
        char c = (h >= 0 && dos_lock(h, offset, length, true) == 0) ? 'L' : 'F';
        if (write(up_[1], &c, 1) != 1) _exit(1);
        while (read(down_[0], &c, 1) == 1 && c != 'q') {
            if (c == 'u') {
                char r = dos_lock(h, offset, length, false) == 0 ? 'U' : 'F';
                if (write(up_[1], &r, 1) != 1) _exit(1);
            }
        }
        _exit(0);
    }

    int up_[2] = {-1, -1};
    int down_[2] = {-1, -1};
    pid_t pid_ = -1;
};

class DosLock : public ::testing::Test {
protected:
    DosLock() : cd_(tmp_.path()) {
        tmp_.write("ORVELLO.LOK", std::string(40, '\0'));
        h_ = dos_open("orvello.lok", DOS_O_RDWR);
    }
    ~DosLock() override {
        if (h_ >= 0) dos_close(h_);
        dos_setlasterror(0);
    }
    TempDir tmp_;
    ChDir cd_;
    int h_ = -1;
};

TEST_F(DosLock, RangeHeldByAnotherProcessIsRefusedUntilReleased) {
    ASSERT_GE(h_, 0);
    Holder other("orvello.lok", 10, 4);
    ASSERT_EQ(other.hear(), 'L');
    EXPECT_EQ(dos_lock(h_, 10, 4, true), DOSERR_LOCKED);
    EXPECT_EQ(dos_lasterror(), DOSERR_LOCKED);
    EXPECT_EQ(dos_lock(h_, 13, 1, true), DOSERR_LOCKED);  // overlapping
    EXPECT_EQ(dos_lock(h_, 0, 0, true), DOSERR_LOCKED);   // to the end covers it
    EXPECT_EQ(dos_lock(h_, 14, 1, true), 0);              // adjacent is free
    EXPECT_EQ(dos_lock(h_, 14, 1, false), 0);
    // Unlocking what this process does not hold succeeds on the host and
    // leaves the other process's lock in place.
    EXPECT_EQ(dos_lock(h_, 10, 4, false), 0);
    EXPECT_EQ(dos_lock(h_, 10, 4, true), DOSERR_LOCKED);
    other.tell('u');
    ASSERT_EQ(other.hear(), 'U');
    EXPECT_EQ(dos_lock(h_, 10, 4, true), 0);
    EXPECT_EQ(dos_lock(h_, 10, 4, true), 0);  // own range again
    EXPECT_EQ(dos_lock(h_, 10, 4, false), 0);
}

TEST_F(DosLock, RangesBeyondTheEndOfFile) {
    ASSERT_GE(h_, 0);
    const int32_t far = 4 + 18 * 19 + ((5 << 5) | 2);  // a record lock past the end
    Holder other("ORVELLO.LOK", far, 1);
    ASSERT_EQ(other.hear(), 'L');
    EXPECT_EQ(dos_lock(h_, far, 1, true), DOSERR_LOCKED);
    EXPECT_EQ(dos_lock(h_, far + 1, 1, true), 0);
    EXPECT_EQ(dos_lock(h_, far + 1, 1, false), 0);
    EXPECT_EQ(dos_filelength(h_), 40);  // locking never extends the file
}

TEST_F(DosLock, LengthZeroReachesPastAnyEnd) {
    ASSERT_GE(h_, 0);
    Holder other("orvello.lok", 100, 0);
    ASSERT_EQ(other.hear(), 'L');
    EXPECT_EQ(dos_lock(h_, 99, 1, true), 0);
    EXPECT_EQ(dos_lock(h_, 1 << 30, 1, true), DOSERR_LOCKED);
    EXPECT_EQ(dos_lock(h_, 99, 1, false), 0);
}

// Classic POSIX locks would vanish here: this process closes another
// descriptor of the locked file.
TEST_F(DosLock, ClosingAnotherDescriptorKeepsTheLock) {
    ASSERT_GE(h_, 0);
    ASSERT_EQ(dos_lock(h_, 0, 4, true), 0);
    int other = dos_open("orvello.lok", DOS_O_RDONLY);
    ASSERT_GE(other, 0);
    EXPECT_EQ(dos_close(other), 0);
    Holder child("orvello.lok", 0, 4);
    EXPECT_EQ(child.hear(), 'F');
    EXPECT_EQ(dos_lock(h_, 0, 4, false), 0);
}

#ifdef F_OFD_SETLK
// Locks belong to the open file, as DOS locks belong to the handle: a second
// open in the same process is another owner.
TEST_F(DosLock, TwoOpensOfOneFileAreTwoOwners) {
    ASSERT_GE(h_, 0);
    int second = dos_open("orvello.lok", DOS_O_RDWR);
    ASSERT_GE(second, 0);
    ASSERT_EQ(dos_lock(h_, 0, 4, true), 0);
    EXPECT_EQ(dos_lock(second, 2, 1, true), DOSERR_LOCKED);
    int dup = dos_dup(h_);  // a duplicate shares the owner
    ASSERT_GE(dup, 0);
    EXPECT_EQ(dos_lock(dup, 2, 1, true), 0);
    EXPECT_EQ(dos_close(dup), 0);
    EXPECT_EQ(dos_lock(h_, 0, 4, false), 0);
    EXPECT_EQ(dos_lock(second, 2, 1, true), 0);
    EXPECT_EQ(dos_close(second), 0);
}
#endif

// Asking whether a range is held takes no lock and sees only other owners:
// another process's range (and where it lies), nothing beside it, nothing
// of this handle's own; after the asking the range is still the other's.
TEST_F(DosLock, AskingWhetherARangeIsHeldTakesNothing) {
    ASSERT_GE(h_, 0);
    DOSLOCKSPAN span{-1, -1};
    EXPECT_EQ(dos_lockheld(h_, 0, 0, &span), 0);
    EXPECT_EQ(span.offset, -1);  // untouched when nothing is held
    Holder other("orvello.lok", 20, 3);
    ASSERT_EQ(other.hear(), 'L');
    struct Case {
        int32_t offset, length;
        int held;
    };
    const Case cases[] = {{20, 1, 1}, {22, 1, 1}, {19, 1, 0}, {23, 1, 0}, {0, 0, 1}, {0, 20, 0}, {21, 100, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        span = {-1, -1};
        EXPECT_EQ(dos_lockheld(h_, c.offset, c.length, &span), c.held);
        if (c.held) {
            EXPECT_EQ(span.offset, 20);
            EXPECT_EQ(span.length, 3);
        }
    }
    EXPECT_EQ(dos_lock(h_, 30, 1, true), 0);
    EXPECT_EQ(dos_lockheld(h_, 30, 1), 0);  // its own lock is no other owner's
    EXPECT_EQ(dos_lock(h_, 30, 1, false), 0);
    EXPECT_EQ(dos_lock(h_, 20, 1, true), DOSERR_LOCKED);  // still the other's
    other.tell('u');
    ASSERT_EQ(other.hear(), 'U');
    EXPECT_EQ(dos_lockheld(h_, 0, 0), 0);
}

TEST_F(DosLock, AskingOnAReadOnlyHandleSeesWriters) {
    int ro = dos_open("orvello.lok", DOS_O_RDONLY);
    ASSERT_GE(ro, 0);
    Holder other("orvello.lok", 1000, 1);  // a record lock past the end
    ASSERT_EQ(other.hear(), 'L');
    EXPECT_EQ(dos_lockheld(ro, 4, 0), 1);
    EXPECT_EQ(dos_lockheld(ro, 4, 996), 0);
    EXPECT_EQ(dos_lockheld(-1, 0, 1), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_BADHANDLE);
    EXPECT_EQ(dos_close(ro), 0);
}

#ifdef F_OFD_SETLK
// A lock is one host call, its type (a write lock, or a read lock on a
// handle opened for reading) known from the open: a read lock shares its
// range with other readers and keeps writers out.
TEST_F(DosLock, ALockIsOneHostCallOfTheTypeTheOpenAllows) {
    ASSERT_GE(h_, 0);
    const struct {
        unsigned access;
        bool dup;
        bool shared;  // another reader may lock the range too
    } cases[] = {
        {DOS_O_RDWR, false, false},
        {DOS_O_RDONLY, false, true},
        {DOS_O_RDONLY, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.access) + (c.dup ? " dup" : ""));
        int opened = dos_open("orvello.lok", c.access);
        ASSERT_GE(opened, 0);
        int h = c.dup ? dos_dup(opened) : opened;
        dos_resetcounts();
        ASSERT_EQ(dos_lock(h, 20, 4, true), 0);
        const DOSCOUNTS n = dos_counts();
        EXPECT_EQ(n.locks, 1u);
        EXPECT_EQ(n.reads + n.writes + n.seeks + n.opens + n.other, 0u);
        int reader = dos_open("orvello.lok", DOS_O_RDONLY);
        EXPECT_EQ(dos_lock(reader, 21, 1, true), c.shared ? 0 : DOSERR_LOCKED);
        EXPECT_EQ(dos_close(reader), 0);
        EXPECT_EQ(dos_lock(h_, 21, 1, true), DOSERR_LOCKED);  // a writer is kept out
        EXPECT_EQ(dos_lock(h, 20, 4, false), 0);
        if (c.dup) {
            EXPECT_EQ(dos_close(h), 0);
        }
        EXPECT_EQ(dos_close(opened), 0);
    }
}
#endif

TEST_F(DosLock, BadHandle) {
    EXPECT_EQ(dos_lock(-1, 0, 1, true), DOSERR_BADHANDLE);
    EXPECT_EQ(dos_lock(9999, 0, 1, true), DOSERR_BADHANDLE);
}

// The lock-file layer goes on without locks on code 1 and waits on any other
// code, so the host's "cannot lock here" answers must all become 1.
TEST(DosLockErrors, HostRefusalsBecomeDosCodes) {
    struct Case {
        int err;
        int code;
    };
    const Case cases[] = {{EAGAIN, DOSERR_LOCKED},  {EACCES, DOSERR_LOCKED},  {ENOLCK, DOSERR_INVFUNC},
                          {EINVAL, DOSERR_INVFUNC}, {EOPNOTSUPP, DOSERR_INVFUNC}, {EBADF, DOSERR_BADHANDLE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(dosimpl::errno_to_dos(c.err, dosimpl::Op::lock), c.code);
    }
}

}  // namespace
