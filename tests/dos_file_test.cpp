// File services: opening modes, read-only files (refused even for root),
// append, commit, rename, directories, positional transfers, error codes,
// host-call counters and the fault switch.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/posix/posiximpl.h"
#include "dos/testing/dostest.h"
#include "tests/support/tempdir.h"

namespace {

std::string text_of(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// Runs each test inside its own temporary directory, so relative DOS names resolve there. The last
// error and the fault switch outlive a single test, so both are reset here; doing it in the
// destructor also covers a test that an ASSERT ends early.
class DosFile : public ::testing::Test {
protected:
    DosFile() : cd_(tmp_.path()) { dos_setlasterror(0); }
    ~DosFile() override {
        dos_setfault(DosFault::none, 0);
        dos_setlasterror(0);
    }
    // Declared before cd_ because cd_ is built from its path; destruction runs the other way
    // round, so cd_ goes first.
    TempDir tmp_;
    ChDir cd_;
};

TEST_F(DosFile, CreatedFilesGetUpperCaseNamesAndReadWritePermission) {
    int h = dos_creat("data.dat");
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "abc", 3), 3);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_TRUE(tmp_.exists("DATA.DAT"));
    EXPECT_FALSE(tmp_.exists("data.dat"));
    struct stat st;
    ASSERT_EQ(stat(tmp_.file("DATA.DAT").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & 0200, 0u);
    // Creating it again by another case truncates the same file.
    h = dos_creat("Data.Dat");
    ASSERT_GE(h, 0);
    // The three bytes written above are gone, which shows that this call opened DATA.DAT and
    // emptied it.
    EXPECT_EQ(dos_filelength(h), 0);
    EXPECT_EQ(dos_close(h), 0);
    ASSERT_EQ(dos_mkdir("save"), 0);
    EXPECT_TRUE(tmp_.exists("SAVE"));
}

// A name the user chose keeps its case; finding it stays case-blind, so an
// existing file of another case is the one opened, never a second one.
TEST_F(DosFile, NamesAsGivenKeepTheirCase) {
    // The directory exists in mixed case, so the lookup of "out" must find it and keep its host
    // spelling in every path below.
    tmp_.mkdir("Out");
    int h = dos_open("out\\s.db", DOS_O_RDWR | DOS_O_CREATE | DOS_O_ASGIVEN);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_TRUE(tmp_.exists("Out/s.db"));
    EXPECT_FALSE(tmp_.exists("Out/S.DB"));
    // Even with the create flag and the as-given flag, a match in another case wins over making a
    // new file.
    h = dos_open("OUT\\S.DB", DOS_O_RDWR | DOS_O_CREATE | DOS_O_ASGIVEN);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_write(h, "x", 1), 1);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_FALSE(tmp_.exists("Out/S.DB"));
    EXPECT_EQ(text_of(tmp_.read("Out/s.db")), "x");
    ASSERT_EQ(dos_mkdir("out\\Pics", DOS_O_ASGIVEN), 0);
    EXPECT_TRUE(tmp_.exists("Out/Pics"));
    std::string host;
    // The last argument keeps the new name as typed; without it, as in the next call, the name
    // turns upper case while the existing "Out" stays as it is. The second result also shows that
    // the first call created nothing, or new.Svg would have been found.
    ASSERT_EQ(dos_hostpath("out\\new.Svg", true, host, true), 0);
    EXPECT_EQ(host, "Out/new.Svg");
    ASSERT_EQ(dos_hostpath("out\\new.Svg", true, host), 0);
    EXPECT_EQ(host, "Out/NEW.SVG");
    // A name that is there already, in any case, is refused for a new
    // directory; the parent of an output is not made; the product's own
    // files keep the upper-case rule beside an output named as typed.
    EXPECT_EQ(dos_mkdir("OUT\\PICS", DOS_O_ASGIVEN), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(dos_mkdir("no\\such", DOS_O_ASGIVEN), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
    // No as-given flag here: the existing directory Pics is found without regard to case, and only
    // the new file name is raised to upper case.
    h = dos_open("out\\pics\\occur", DOS_O_RDWR | DOS_O_CREATE);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_TRUE(tmp_.exists("Out/Pics/OCCUR"));
    EXPECT_EQ(dos_flushdir("out\\pics"), 0);
    EXPECT_EQ(dos_flushdir("gone"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
}

// The host lets root write to a file whatever its mode, so the refusal has to come from the
// service looking at the mode itself.
TEST_F(DosFile, ReadOnlyFileRefusesWritingForEveryUser) {
    tmp_.write("RO.DAT", "keep");
    ASSERT_EQ(chmod(tmp_.file("RO.DAT").c_str(), 0444), 0);
    // The braces give all five values one type, which the list needs. The combinations with
    // truncation matter most: the refusal must come before the file is emptied, as the check for
    // "keep" further down proves.
    for (unsigned flags : {unsigned{DOS_O_WRONLY}, unsigned{DOS_O_RDWR}, DOS_O_RDWR | DOS_O_TRUNC,
                           DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC, DOS_O_WRONLY | DOS_O_APPEND}) {
        SCOPED_TRACE(flags);
        EXPECT_EQ(dos_open("ro.dat", flags), -1);
        EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    }
    EXPECT_EQ(dos_creat("ro.dat"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(dos_access("ro.dat", 2), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    // On a POSIX host deleting depends on the directory's permissions, so a plain unlink would
    // succeed here. DOS refuses to delete a read-only file.
    EXPECT_EQ(dos_unlink("ro.dat"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(dos_access("ro.dat", 0), 0);
    EXPECT_EQ(text_of(tmp_.read("RO.DAT")), "keep");  // no truncation happened
    int h = dos_open("RO.DAT", DOS_O_RDONLY);
    ASSERT_GE(h, 0);
    char buf[8] = {};
    EXPECT_EQ(dos_read(h, buf, sizeof buf), 4);
    // The host answers EBADF for this, just as for a closed handle, yet the caller must get
    // DOSERR_ACCESS and not DOSERR_BADHANDLE.
    EXPECT_EQ(dos_write(h, "x", 1), -1);  // handle opened for reading
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(dos_close(h), 0);
}

// Mode 0 asks whether the file exists, mode 2 whether it can be written. A missing last name gives
// DOSERR_NOFILE, a missing directory on the way to it DOSERR_NOPATH.
TEST_F(DosFile, AccessTestsExistenceAndWritability) {
    tmp_.write("RW.DAT", "x");
    EXPECT_EQ(dos_access("rw.dat", 0), 0);
    EXPECT_EQ(dos_access("rw.dat", 2), 0);
    EXPECT_EQ(dos_access("none.dat", 0), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOFILE);
    EXPECT_EQ(dos_access("nodir\\rw.dat", 0), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
}

TEST_F(DosFile, AppendWritesAtTheEnd) {
    tmp_.write("LOG.TXT", "one");
    int h = dos_open("log.txt", DOS_O_WRONLY | DOS_O_APPEND);
    ASSERT_GE(h, 0);
    // The seek succeeds, but in append mode it has no say in where the write goes: "two" lands
    // after "one" instead of over it.
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_SET), 0);
    EXPECT_EQ(dos_write(h, "two", 3), 3);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(text_of(tmp_.read("LOG.TXT")), "onetwo");
}

TEST_F(DosFile, CommitKeepsTheHandleAndItsPlace) {
    int h = dos_creat("C.DAT");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_write(h, "12345", 5), 5);
    EXPECT_EQ(dos_commit(h), 0);
    EXPECT_EQ(dos_flush(h), 0);
    EXPECT_EQ(dos_write(h, "6", 1), 1);  // still open, position unchanged
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_CUR), 6);
    EXPECT_EQ(text_of(tmp_.read("C.DAT")), "123456");
    // The duplicate refers to the same open file but has to be closed separately, so closing h
    // leaves d usable.
    int d = dos_dup(h);
    ASSERT_GE(d, 0);
    EXPECT_NE(d, h);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(dos_seek(d, 0, DOS_SEEK_END), 6);  // the duplicate survives
    EXPECT_EQ(dos_close(d), 0);
    // Nothing has been opened since h was closed, so its number cannot have been taken over by
    // another file and must be refused.
    EXPECT_EQ(dos_commit(h), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_BADHANDLE);
}

TEST_F(DosFile, RenameNeverReplacesAnExistingFile) {
    tmp_.write("A.DAT", "a");
    tmp_.write("B.DAT", "b");
    // A POSIX rename would silently replace the target, so the service has to refuse an existing
    // one itself and leave both files untouched.
    EXPECT_EQ(dos_rename("a.dat", "b.dat"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(text_of(tmp_.read("A.DAT")), "a");
    EXPECT_EQ(text_of(tmp_.read("B.DAT")), "b");
    ASSERT_EQ(dos_rename("a.dat", "new.dat"), 0);
    EXPECT_FALSE(tmp_.exists("A.DAT"));
    EXPECT_EQ(text_of(tmp_.read("NEW.DAT")), "a");
    EXPECT_EQ(dos_rename("gone.dat", "x.dat"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOFILE);
}

TEST_F(DosFile, PositionalTransfersLeaveThePositionAlone) {
    int h = dos_creat("P.DAT");
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_write(h, "abcdef", 6), 6);
    ASSERT_EQ(dos_seek(h, 2, DOS_SEEK_SET), 2);
    // Writing at offset 4 turns the content into "abcdXY" while the position stays at 2. The read
    // of 8 bytes from offset 3 then finds only "dXY", and a read past the end gives 0, not an
    // error.
    EXPECT_EQ(dos_pwrite(h, "XY", 2, 4), 2);
    char buf[8] = {};
    EXPECT_EQ(dos_pread(h, buf, 8, 3), 3);  // short at end of file
    EXPECT_EQ(std::string(buf, 3), "dXY");
    EXPECT_EQ(dos_pread(h, buf, 8, 100), 0);
    EXPECT_EQ(dos_seek(h, 0, DOS_SEEK_CUR), 2);
    // A negative offset is an invalid request and differs from one past the end, which is answered
    // with 0 bytes.
    EXPECT_EQ(dos_pread(h, buf, 1, -1), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_INVFUNC);
    EXPECT_EQ(dos_seek(h, -2, DOS_SEEK_END), 4);
    EXPECT_EQ(dos_seek(h, 0, 7), -1);
    EXPECT_EQ(dos_filelength(h), 6);
    EXPECT_EQ(dos_close(h), 0);
}

TEST_F(DosFile, DirectoriesAndTheirErrors) {
    // The trailing backslash is accepted, both here and when the directory is removed.
    ASSERT_EQ(dos_mkdir("work\\"), 0);
    EXPECT_EQ(dos_mkdir("WORK"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    tmp_.write("WORK/F", "x");
    EXPECT_EQ(dos_rmdir("work"), -1);  // not empty
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    // The host itself would open a directory for reading, so this refusal belongs to the DOS
    // behaviour.
    EXPECT_EQ(dos_open("work", DOS_O_RDONLY), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(dos_unlink("work"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    EXPECT_EQ(dos_unlink("work\\f"), 0);
    EXPECT_EQ(dos_rmdir("Work\\"), 0);
    // For a directory call, a missing last name is DOSERR_NOPATH, where the file calls report
    // DOSERR_NOFILE.
    EXPECT_EQ(dos_rmdir("work"), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
    {
        tmp_.mkdir("HERE");
        ChDir in(tmp_.file("HERE"));
        // Names the current directory by another route and in another case, so comparing the path
        // as text would not be enough to recognise it.
        EXPECT_EQ(dos_rmdir("..\\here"), -1);
        EXPECT_EQ(dos_lasterror(), DOSERR_CURDIR);
    }
}

// Host failures reach the caller as the DOS codes it tests.
TEST_F(DosFile, HostErrorsBecomeDosCodes) {
    EXPECT_EQ(dos_open("missing.dat", DOS_O_RDONLY), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOFILE);
    EXPECT_EQ(dos_open("nodir\\missing.dat", DOS_O_RDWR | DOS_O_CREATE), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_NOPATH);
    // All access bits together form no valid mode, so the call fails with DOSERR_BADACCESS before
    // it matters that x.dat does not exist.
    EXPECT_EQ(dos_open("x.dat", DOS_O_ACCMODE), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_BADACCESS);
    char b;
    EXPECT_EQ(dos_read(-1, &b, 1), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_BADHANDLE);
    EXPECT_EQ(dos_close(9999), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_BADHANDLE);
    // Writes to this Linux device always fail with ENOSPC. On a host without it the open fails and
    // the check is skipped.
    int full = dos_open("\\dev\\full", DOS_O_WRONLY);
    if (full >= 0) {  // disk full on a write is a write fault
        EXPECT_EQ(dos_write(full, "x", 1), -1);
        EXPECT_EQ(dos_lasterror(), DOSERR_WRITEFAULT);
        EXPECT_EQ(dos_close(full), 0);
    }
    // Out of descriptors: too many open files. Run in a child so the limit
    // stays there.
    tmp_.write("F.DAT", "x");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        struct rlimit rl;
        getrlimit(RLIMIT_NOFILE, &rl);
        // Handles opened below are never closed, so 16 attempts are bound to pass a limit of 8.
        rl.rlim_cur = 8;
        setrlimit(RLIMIT_NOFILE, &rl);
        // The child reports through its exit status: 0 for the expected error, 1 if no open
        // failed, 2 if one failed with another code.
        int rc = 1;
        for (int i = 0; i < 16; ++i) {
            if (dos_open("f.dat", DOS_O_RDONLY) < 0) {
                rc = dos_lasterror() == DOSERR_NOHANDLES ? 0 : 2;
                break;
            }
        }
        // Returning instead would run the fixture's destructors in the child, on a directory the
        // parent still uses, and carry on with the remaining tests there.
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The host's answers that cannot be provoked in a test directory, by the
// operation they arise in.
TEST(DosErrorMap, HostErrnoByOperation) {
    using dosimpl::Op;
    struct Case {
        int err;
        Op op;
        int code;
    };
    // The same errno can need different codes: ENOENT is a missing file when opening but a missing
    // path in a path lookup, and EEXIST becomes DOSERR_ACCESS for mkdir, as callers of the
    // directory service expect.
    const Case cases[] = {
        {ENOENT, Op::open, DOSERR_NOFILE},    {ENOENT, Op::path, DOSERR_NOPATH},
        {ENOTDIR, Op::open, DOSERR_NOPATH},   {EACCES, Op::open, DOSERR_ACCESS},
        {EPERM, Op::rename, DOSERR_ACCESS},   {EISDIR, Op::open, DOSERR_ACCESS},
        {EROFS, Op::write, DOSERR_ACCESS},    {EBADF, Op::read, DOSERR_BADHANDLE},
        {EMFILE, Op::open, DOSERR_NOHANDLES}, {ENFILE, Op::open, DOSERR_NOHANDLES},
        {ENOMEM, Op::open, DOSERR_NOMEM},     {EXDEV, Op::rename, DOSERR_NOTSAME},
        {EEXIST, Op::open, DOSERR_EXISTS},    {EEXIST, Op::mkdir, DOSERR_ACCESS},
        {ENOSPC, Op::write, DOSERR_WRITEFAULT}, {EDQUOT, Op::write, DOSERR_WRITEFAULT},
        {EIO, Op::write, DOSERR_WRITEFAULT},  {EIO, Op::read, DOSERR_READFAULT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err);
        EXPECT_EQ(dosimpl::errno_to_dos(c.err, c.op), c.code);
    }
}

TEST(DosErrorText, CodesAreNamedInWords) {
    EXPECT_STREQ(dos_errtext(DOSERR_NOFILE), "file not found");
    EXPECT_STREQ(dos_errtext(DOSERR_BADDRIVE), "no such drive");
    EXPECT_EQ(dos_errphrase(DOSERR_NOFILE), "DOS error 2: file not found");
    EXPECT_EQ(dos_errphrase(DOSERR_BADDRIVE), "DOS error 15: no such drive");
    // Compares only the beginning, so the phrase for a lock violation may carry further words.
    EXPECT_EQ(dos_errphrase(DOSERR_LOCKED).rfind("DOS error 33: lock violation", 0), 0u);
    // An unknown code falls back to the bare word "error", which the next test uses to spot codes
    // without a text.
    EXPECT_STREQ(dos_errtext(4242), "error");
}

// Every code the services can answer has its words: whatever errno a host
// call fails with, in whatever operation, the message never says just
// "error".
TEST(DosErrorText, EveryCodeTheServicesGiveHasWords) {
    using dosimpl::Op;
    // Takes in errno values the mapping may not list, so whatever code it falls back on needs a
    // text as well.
    for (int err = 0; err < 134; ++err) {
        for (Op op : {Op::path, Op::open, Op::read, Op::write, Op::seek, Op::handle, Op::lock, Op::mkdir, Op::rename}) {
            const int code = dosimpl::errno_to_dos(err, op);
            EXPECT_STRNE(dos_errtext(code), "error") << "errno " << err << " gives DOS error " << code;
        }
    }
}

TEST_F(DosFile, CountersCountEveryHostTransfer) {
    int h = dos_creat("N.DAT");
    ASSERT_GE(h, 0);
    // Clears the open counted for creating the file, so that the counts below start from zero.
    dos_resetcounts();
    char buf[4];
    ASSERT_EQ(dos_pwrite(h, "abcd", 4, 0), 4);
    // Overwrites the "a" at position 0 and leaves the position at 1, so the sequential read that
    // follows gets three bytes of the four.
    ASSERT_EQ(dos_write(h, "e", 1), 1);
    ASSERT_EQ(dos_pread(h, buf, 4, 0), 4);
    ASSERT_EQ(dos_read(h, buf, 4), 3);  // from position 1 (the pwrite left it at 0)
    // A read that returns nothing at the end of the file still counts, which makes three reads
    // with the pread. Only the explicit seek adds to seeks; the positional calls do not.
    ASSERT_EQ(dos_read(h, buf, 4), 0);
    ASSERT_EQ(dos_seek(h, 0, DOS_SEEK_SET), 0);
    DOSCOUNTS c = dos_counts();
    EXPECT_EQ(c.writes, 2u);
    EXPECT_EQ(c.reads, 3u);
    EXPECT_EQ(c.seeks, 1u);
    EXPECT_EQ(c.opens, 0u);
    EXPECT_EQ(dos_close(h), 0);
    h = dos_open("n.dat", DOS_O_RDONLY);
    EXPECT_EQ(dos_counts().opens, 1u);
    EXPECT_EQ(dos_close(h), 0);
    dos_resetcounts();
    EXPECT_EQ(dos_counts().opens, 0u);
}

TEST_F(DosFile, FaultSwitchFailsTheChosenCall) {
    int h = dos_creat("F.DAT");
    ASSERT_GE(h, 0);
    char buf[8];
    // The number picks which call fails, with dos_pread and dos_read sharing one count: the pread
    // passes and gets 0 bytes from the empty file, the read after it fails.
    dos_setfault(DosFault::read, 2);
    EXPECT_EQ(dos_pread(h, buf, 1, 0), 0);
    EXPECT_EQ(dos_read(h, buf, 1), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_READFAULT);
    EXPECT_EQ(dos_read(h, buf, 1), 0);  // fires once
    dos_setfault(DosFault::write, 1);
    EXPECT_EQ(dos_write(h, "abcd", 4), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_WRITEFAULT);
    dos_setfault(DosFault::shortwrite, 1);
    // Half of the six bytes are really written. The length of 3 also shows that the failed write
    // before it stored nothing, since "abcd" would have left 4.
    EXPECT_EQ(dos_pwrite(h, "abcdef", 6, 0), 3);
    EXPECT_EQ(dos_filelength(h), 3);
    dos_setfault(DosFault::open, 1);
    EXPECT_EQ(dos_open("f.dat", DOS_O_RDONLY), -1);
    EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
    // Armed and disarmed without a call in between, so the write that follows must succeed.
    dos_setfault(DosFault::write, 1);
    dos_setfault(DosFault::none, 0);  // disarmed
    EXPECT_EQ(dos_write(h, "x", 1), 1);
    EXPECT_EQ(dos_close(h), 0);
}

// DOS_FAULT is read at the first service call of a process: the test runs
// itself again with the variable set and only this child case selected.
TEST(DosFaultEnv, ArmsTheSwitchFromTheEnvironment) {
    // Only the process started below has this variable set. It takes this branch and returns,
    // which keeps it from forking again.
    if (std::getenv("DOS_FAULT_CHILD")) {
        TempDir tmp;
        ChDir cd(tmp.path());
        // Creating a file counts as an open, so "open:2" lets the first through, fails the second
        // and is spent by the third.
        EXPECT_GE(dos_creat("one"), 0);
        EXPECT_EQ(dos_creat("two"), -1);  // DOS_FAULT=open:2
        EXPECT_EQ(dos_lasterror(), DOSERR_ACCESS);
        EXPECT_GE(dos_creat("three"), 0);
        dos_setlasterror(0);
        return;
    }
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // A fork alone would inherit a fault switch that earlier service calls may already have set
    // up; exec starts a fresh process that reads DOS_FAULT anew. Setting the variables in the
    // child leaves the parent's environment unchanged.
    if (pid == 0) {
        setenv("DOS_FAULT", "open:2", 1);
        setenv("DOS_FAULT_CHILD", "1", 1);
        execl("/proc/self/exe", "dos_file_test", "--gtest_filter=DosFaultEnv.*", static_cast<char*>(nullptr));
        // Reached only if exec fails; 127 then fails the status check in the parent.
        _exit(127);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
