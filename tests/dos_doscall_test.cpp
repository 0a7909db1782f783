// int 21h through the register block: results in the registers DOS uses,
// carry and AX on failure, the output block fully written, address tokens
// and their bounds. Also the int 10h video services, which print nothing
// when standard output is not a terminal.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "tests/support/tempdir.h"

namespace {

// Registers not set by a test are zero, so a seek needs CX only when the high word of its offset
// is not 0.
DOSREGS regs(uint8_t ah, uint8_t al) {
    DOSREGS r{};
    dos_setax(r, ah, al);
    return r;
}

// The output block starts out as garbage so that every member must be written.
DOSREGS call(const DOSREGS& in) {
    DOSREGS out;
    std::memset(&out, 0xA5, sizeof out);
    // The return value and cflag must agree. EXPECT is used because ASSERT macros return without a
    // value and so cannot stand in a function that returns one.
    int carry = doscall(0x21, &in, &out);
    EXPECT_EQ(carry, out.cflag);
    return out;
}

class DosCall : public ::testing::Test {
protected:
    // The file is stored in upper case and is 10 bytes long; the tests open it in either case and
    // rely on that length.
    DosCall() : cd_(tmp_.path()) { tmp_.write("ORVELLO.LOK", "0123456789"); }
    ~DosCall() override { dos_setlasterror(0); }

    // Opens with 3Dh AL=42h, as the lock file is opened.
    int open42(const char* name) {
        // In AL=42h the low bits ask for read and write access and the high digit 4 denies nothing
        // to other openers, so the lock test can hold two handles on the same file.
        DOSREGS in = regs(0x3D, 0x42);
        // A 16-bit register cannot hold a host pointer, so dos_addr registers the address and
        // returns a token for it. For a plain string the registered length includes the NUL.
        in.dx = dos_addr(name);
        DOSREGS out = call(in);
        EXPECT_EQ(out.cflag, 0);
        return out.cflag ? -1 : out.ax;
    }
    void close3e(int h) {
        DOSREGS in = regs(0x3E, 0);
        in.bx = static_cast<uint16_t>(h);
        EXPECT_EQ(call(in).cflag, 0);
    }
    // tmp_ must stay declared before cd_: the constructor passes its path to cd_, and members are
    // destroyed in reverse order, so cd_ goes first.
    TempDir tmp_;
    ChDir cd_;
};

TEST_F(DosCall, CurrentDriveInAl) {
    // AL goes in as 0x77 to show that the result replaces it, while the other registers get
    // distinct values to show that they come back unchanged.
    DOSREGS in = regs(0x19, 0x77);
    in.bx = 1;
    in.cx = 2;
    in.dx = 3;
    in.si = 4;
    in.di = 5;
    DOSREGS out = call(in);
    EXPECT_EQ(out.cflag, 0);
    EXPECT_EQ(out.ax, 0x1902);  // AH kept, AL = 2 (C)
    EXPECT_EQ(out.bx, 1);
    EXPECT_EQ(out.cx, 2);
    EXPECT_EQ(out.dx, 3);
    EXPECT_EQ(out.si, 4);
    EXPECT_EQ(out.di, 5);
}

TEST_F(DosCall, DateInCxDhDlAndWeekdayInAl) {
    std::time_t now = std::time(nullptr);
    std::tm before{};
    localtime_r(&now, &before);
    DOSREGS out = call(regs(0x2A, 0));
    now = std::time(nullptr);
    std::tm after{};
    localtime_r(&now, &after);
    ASSERT_EQ(out.cflag, 0);
    // CX holds the full year, DH the month from 1 and DL the day, so 5 March gives DX = 0x0305.
    // The tm fields count years from 1900 and months from 0, hence the additions.
    bool as_before = out.cx == before.tm_year + 1900 && (out.dx >> 8) == before.tm_mon + 1 &&
                     (out.dx & 0xFF) == before.tm_mday && dos_al(out) == before.tm_wday;
    bool as_after = out.cx == after.tm_year + 1900 && (out.dx >> 8) == after.tm_mon + 1 &&
                    (out.dx & 0xFF) == after.tm_mday && dos_al(out) == after.tm_wday;
    EXPECT_TRUE(as_before || as_after);  // midnight may pass between the calls
}

TEST_F(DosCall, MakeAndRemoveDirectory) {
    DOSREGS in = regs(0x39, 0);
    in.dx = dos_addr("save");
    EXPECT_EQ(call(in).cflag, 0);
    EXPECT_TRUE(tmp_.exists("SAVE"));
    // The directory exists by now, and making it again reports access denied rather than a code of
    // its own.
    in.dx = dos_addr("SAVE");
    DOSREGS out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_ACCESS);
    in = regs(0x3A, 0);
    in.dx = dos_addr("Save");
    EXPECT_EQ(call(in).cflag, 0);
    EXPECT_FALSE(tmp_.exists("SAVE"));
    // The same block can be used twice because call does not change it and its token is still
    // registered. A missing directory gives path not found, not file not found.
    out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_NOPATH);
}

TEST_F(DosCall, OpenReadWriteSeekClose) {
    int h = open42("orvello.lok");
    ASSERT_GE(h, 0);
    uint8_t buf[4];
    DOSREGS in = regs(0x3F, 0);
    in.bx = static_cast<uint16_t>(h);
    in.cx = 4;
    in.dx = dos_addr(buf, sizeof buf);
    DOSREGS out = call(in);
    ASSERT_EQ(out.cflag, 0);
    EXPECT_EQ(out.ax, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 4), "0123");

    in = regs(0x42, 0);  // from the start: CX:DX = 0:8
    in.bx = static_cast<uint16_t>(h);
    in.dx = 8;
    out = call(in);
    ASSERT_EQ(out.cflag, 0);
    // The new position comes back as a 32-bit value in DX:AX, though the offset went in as CX:DX.
    EXPECT_EQ(out.dx, 0);
    EXPECT_EQ(out.ax, 8);

    in = regs(0x40, 0);
    in.bx = static_cast<uint16_t>(h);
    // Four of the five registered bytes are sent, so the NUL stays out of the file. Written at
    // position 8, they lengthen it from 10 to 12 bytes.
    in.cx = 4;
    in.dx = dos_addr("WXYZ");  // a read-only name is a valid source; 5 bytes
    out = call(in);
    ASSERT_EQ(out.cflag, 0);
    EXPECT_EQ(out.ax, 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(tmp_.read("ORVELLO.LOK").data()), 12),
              "01234567WXYZ");

    in = regs(0x42, 2);  // from the end: CX:DX = -2
    in.bx = static_cast<uint16_t>(h);
    // The offset is signed: -2 is 0xFFFFFFFE, split into FFFF and FFFE. From a length of 12 it
    // leads to position 10.
    in.cx = 0xFFFF;
    in.dx = 0xFFFE;
    out = call(in);
    ASSERT_EQ(out.cflag, 0);
    EXPECT_EQ(out.ax, 10);
    in = regs(0x42, 0);  // far past the end: CX:DX = 1:2
    in.bx = static_cast<uint16_t>(h);
    // 1:2 is 0x10002, or 65538. Seeking beyond the end is no error, and the high word must come
    // back in DX.
    in.cx = 1;
    in.dx = 2;
    out = call(in);
    ASSERT_EQ(out.cflag, 0);
    EXPECT_EQ(out.dx, 1);
    EXPECT_EQ(out.ax, 2);
    close3e(h);
}

TEST_F(DosCall, WriteOfZeroBytesSetsTheLength) {
    int h = open42("ORVELLO.LOK");
    ASSERT_GE(h, 0);
    DOSREGS in = regs(0x42, 0);
    in.bx = static_cast<uint16_t>(h);
    in.dx = 3;
    ASSERT_EQ(call(in).cflag, 0);
    in = regs(0x40, 0);
    in.bx = static_cast<uint16_t>(h);
    // A count of 0 cuts the file at the current position, here from 10 bytes to 3. No buffer is
    // needed, so DX stays 0.
    in.cx = 0;
    DOSREGS out = call(in);
    EXPECT_EQ(out.cflag, 0);
    EXPECT_EQ(out.ax, 0);
    EXPECT_EQ(tmp_.read("ORVELLO.LOK").size(), 3u);
    close3e(h);
}

TEST_F(DosCall, TransfersAreBoundByTheRegisteredBuffer) {
    int h = open42("orvello.lok");
    ASSERT_GE(h, 0);
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    DOSREGS in = regs(0x3F, 0);
    in.bx = static_cast<uint16_t>(h);
    in.cx = 8;
    // The request is refused as a whole, not shortened to the 4 registered bytes, and the file has
    // enough data to fill all 8, so the untouched buffer proves the refusal.
    in.dx = dos_addr(buf, 4);  // only half of it registered
    DOSREGS out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_INVFUNC);
    EXPECT_EQ(std::string(buf, 8), "########");
    in.dx = dos_addr("name");  // read-only: never a destination
    // Two bytes would fit in the five registered, so only the read-only registration can be the
    // cause of this failure.
    in.cx = 2;
    EXPECT_EQ(call(in).cflag, 1);
    in = regs(0x40, 0);
    in.bx = static_cast<uint16_t>(h);
    in.cx = 6;
    in.dx = dos_addr("abc");  // 4 bytes with its NUL
    EXPECT_EQ(call(in).cflag, 1);
    in.dx = 0;  // no token
    EXPECT_EQ(call(in).cflag, 1);
    // A name without its NUL inside the registration is not read past it.
    char unterminated[3] = {'a', 'b', 'c'};
    in = regs(0x3D, 0);
    in.dx = dos_addr(unterminated, sizeof unterminated);
    out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_INVFUNC);
    close3e(h);
}

TEST_F(DosCall, TokensExpireAfterSixteenRegistrations) {
    uint16_t first = dos_addr("orvello.lok");
    EXPECT_NE(first, 0);
    DOSREGS in = regs(0x3D, 0);
    // The block keeps the old token on purpose: it is good for the first call, and the same block
    // is used again once the token has been pushed out.
    in.dx = first;
    DOSREGS out = call(in);
    ASSERT_EQ(out.cflag, 0);
    close3e(out.ax);
    // Sixteen further registrations use up every place, so the first token is refused rather than
    // leading to another name. Callers must therefore register an address shortly before the call
    // that uses it.
    for (int i = 0; i < 16; ++i) EXPECT_NE(dos_addr("x"), 0);
    out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_INVFUNC);
}

TEST_F(DosCall, OpenFailures) {
    DOSREGS in = regs(0x3D, 0x03);  // access 3 does not exist
    in.dx = dos_addr("orvello.lok");
    DOSREGS out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_BADACCESS);
    in = regs(0x3D, 0x40);
    in.dx = dos_addr("missing.lok");
    out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_NOFILE);
    in = regs(0x3E, 0);
    in.bx = 0xFFFF;
    out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_BADHANDLE);
}

TEST_F(DosCall, CurrentDirectoryNeverOverrunsTheBuffer) {
    std::string dir;
    ASSERT_EQ(dos_getcwd(0, dir), 0);
    // The eight spare '#' bytes leave room for the NUL and make any write beyond the path visible.
    std::string buf(dir.size() + 8, '#');
    // Here 0 means the current drive and 3 means C:, counting from 1, whereas function 19h counts
    // from 0 and returns 2 for C:.
    for (uint8_t dl : {0, 3}) {
        DOSREGS in = regs(0x47, 0);
        in.dx = dl;
        in.si = dos_addr(buf.data(), buf.size());
        DOSREGS out = call(in);
        ASSERT_EQ(out.cflag, 0);
        EXPECT_STREQ(buf.c_str(), dir.c_str());
    }
    // The loop has left the path and a NUL in the buffer, so it is refilled to show that the
    // refused call writes nothing at all, not even a part of the path.
    buf.assign(dir.size() + 8, '#');
    DOSREGS in = regs(0x47, 0);
    in.si = dos_addr(buf.data(), dir.size());  // no room for the NUL
    DOSREGS out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_INVFUNC);
    EXPECT_EQ(buf, std::string(dir.size() + 8, '#'));
    in.dx = 17;  // Q: is not mapped
    // The full length is registered again, so the bad drive is the only reason left for failure.
    in.si = dos_addr(buf.data(), buf.size());
    out = call(in);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_BADDRIVE);
}

TEST_F(DosCall, LockAndUnlockWithOffsetAndLengthInRegisterPairs) {
    int h = open42("orvello.lok");
    ASSERT_GE(h, 0);
    int other = open42("orvello.lok");  // another owner of locks
    ASSERT_GE(other, 0);
    DOSREGS in = regs(0x5C, 0);
    in.bx = static_cast<uint16_t>(h);
    in.cx = 0x0001;  // offset 0x10002, past the end
    in.dx = 0x0002;
    in.si = 0;  // length 1
    in.di = 1;
    EXPECT_EQ(call(in).cflag, 0);
#ifdef F_OFD_SETLK
    // Open-file-description locks belong to each open of the file, so two handles in one process
    // can conflict. Ordinary POSIX locks belong to the process and would let this second lock
    // through, hence the condition.
    DOSREGS theirs = in;
    theirs.bx = static_cast<uint16_t>(other);
    DOSREGS out = call(theirs);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_LOCKED);
#endif
    // Only AX changes, so the unlock names exactly the region that was locked.
    dos_setax(in, 0x5C, 1);
    EXPECT_EQ(call(in).cflag, 0);
    dos_setax(in, 0x5C, 2);
    DOSREGS bad = call(in);
    EXPECT_EQ(bad.cflag, 1);
    EXPECT_EQ(bad.ax, DOSERR_INVFUNC);
    close3e(other);
    close3e(h);
}

TEST_F(DosCall, UnknownFunctionsAndInterrupts) {
    DOSREGS out = call(regs(0x4E, 0));
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_INVFUNC);
    DOSREGS in = regs(0x19, 0);
    // call() is fixed to interrupt 21h, so the fill is repeated by hand here. Function 19h is
    // valid there, which leaves the interrupt number as the cause of failure.
    std::memset(&out, 0xA5, sizeof out);
    EXPECT_NE(doscall(0x10, &in, &out), 0);
    EXPECT_EQ(out.cflag, 1);
    EXPECT_EQ(out.ax, DOSERR_INVFUNC);
}

// Runs the video services in a child whose standard output is the given
// descriptor, with some text printed between them.
void video_child(int fd) {
    dup2(fd, STDOUT_FILENO);
    std::printf("one\n");
    dos_setcursor(0, 0, 0);
    int attr = dos_readattr(0);
    dos_scrollup(0, attr, 0, 0, 24, 79);
    std::printf("two %d\n", attr);
    // _exit does not flush stdio buffers, so the text must be flushed first. _exit is used so that
    // the child does not return into the test runner.
    std::fflush(stdout);
    _exit(0);
}

std::string drain(int fd) {
    std::string s;
    char buf[256];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<std::size_t>(n));
    return s;
}

TEST(DosVideo, PrintsNothingWhenOutputIsRedirected) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(fds[0]);
        video_child(fds[1]);
    }
    // drain ends only when no write end of the pipe is open, so the parent must close its own copy
    // first. It also reads before waiting, so a child with a full pipe cannot block both
    // processes.
    close(fds[1]);
    std::string out = drain(fds[0]);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(out, "one\ntwo 7\n");
}

TEST(DosVideo, AnsiSequencesOnATerminalInOrderWithText) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) GTEST_SKIP() << "no pseudo-terminal";
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        close(master);
        video_child(slave);
    }
    close(slave);
    int status = 0;
    waitpid(pid, &status, 0);
    std::string out;
    char buf[256];
    int fl = fcntl(master, F_GETFL);
    // The child has finished, so its short output is already waiting. Without O_NONBLOCK the loop
    // could hang once that is used up, as a terminal need not report an end of file.
    fcntl(master, F_SETFL, fl | O_NONBLOCK);
    ssize_t n;
    while ((n = read(master, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    close(master);
    // The terminal turns "\n" into "\r\n".
    EXPECT_EQ(out, "one\r\n\x1b[1;1H\x1b[2Jtwo 7\r\n");
}

}  // namespace
