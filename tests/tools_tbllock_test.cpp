// End-to-end tests of tbllock: lock files made by the writer, bytes held by
// a second process, and what the tool shows of them; --unlock and --clear
// refused while any byte is held and done once nothing is; a stale share
// count cleared lets phonemig's exclusive open succeed; files it cannot use.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "dos/dos.h"
#include "formats/lockfile.h"
#include "tests/support/childhold.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"
#include "tools/toolversion.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TOOL_TBLLOCK;

// A child process that opens the file on its own, locks the ranges and
// holds them until the object goes (its locks end with it).
struct Holder : ChildHold {
    // The handle is opened inside the callback, so the locks belong to the process that runs it.
    // Its result is true when the open and each lock worked, and a test should assert ok() before
    // it trusts the locks.
    Holder(const std::string& path, const std::vector<std::pair<int32_t, int32_t>>& ranges)
        : ChildHold([&] {
              const int h = dos_open(path.c_str(), DOS_O_RDWR);
              bool ok = h >= 0;
              // The && chain stops locking at the first failure, and a failed open (h below 0)
              // means dos_lock is never called with a bad handle.
              for (const auto& [off, len] : ranges) ok = ok && dos_lock(h, off, len, true) == 0;
              return ok;
          }) {}
    bool ok() const { return held(); }
};

// The share counts (1, 0, 2) and sequence numbers (17, 3, 0) differ between tables, so a value
// shown or changed in the wrong row makes a comparison fail.
LockDef three() {
    LockDef l;
    l.use = 2;
    l.entries = {{"OCCUR", 1, 17}, {"DIRECTRY", 0, 3}, {"NEWDIR", 2, 0}};
    return l;
}

// N = 3: two bits for the entry in a record lock, which starts at 58.
int32_t reclock(int entry, int32_t r) { return 58 + ((r << 2) | entry); }

struct Dir {
    TempDir dir;
    // EXPECT rather than ASSERT, because ASSERT returns from the function and gtest does not allow
    // that in a constructor.
    Dir() { EXPECT_TRUE(write_lockfile(file(), three())); }
    std::string file() const { return dir.file("ORVELLO.LOK"); }
    // args is taken by value so the directory can be put in front: {"--unlock"} runs as the path
    // followed by --unlock.
    RunResult run(std::vector<std::string> args) const {
        args.insert(args.begin(), dir.path());
        return run_tool(kExe, args, dir.path());
    }
    LockDef lock() const { return read_lockfile(file()).value(); }
};

TEST(TblLock, ShowsWhatOthersHold) {
    Dir d;
    RunResult idle = d.run({});
    EXPECT_EQ(idle.status, 0) << idle.err;
    EXPECT_EQ(idle.out,
              "ORVELLO.LOK: 3 tables, use count 2\n"
              "header lock: free\n"
              "table         share    seq  exclusive  write  share-lock  record locks\n"
              "OCCUR             1     17  -          -      -           0\n"
              "DIRECTRY          0      3  -          -      -           0\n"
              "NEWDIR            2      0  -          -      -           0\n");
    Holder other(d.file(), {{0, 4},                 // the header
                            {4 + 18 * 1 + 14, 1},   // DIRECTRY held exclusively
                            {4 + 15, 1},            // OCCUR's write lock
                            {4 + 18 * 2 + 13, 1},   // NEWDIR's share count being changed: not read
                            {reclock(0, 9), 1}, {reclock(0, 5), 1}, {reclock(2, 2), 1},
                            {10, 1}});              // a byte of OCCUR's name: no lock of the layer's
    ASSERT_TRUE(other.ok());
    const auto before = d.dir.read("ORVELLO.LOK");
    RunResult r = d.run({});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "ORVELLO.LOK: 3 tables, use count 2\n"
              "header lock: held\n"
              "table         share    seq  exclusive  write  share-lock  record locks\n"
              "OCCUR             1     17  -          held   -           2 (5, 9)\n"
              "DIRECTRY          0      3  held       -      -           0\n"
              "NEWDIR         busy      0  -          -      held        1 (2)\n"
              "other lock: bytes 10 to 10\n");
    EXPECT_EQ(d.dir.read("ORVELLO.LOK"), before);
    // Asking took nothing: the holder's bytes are still its own, and free ones free.
    int h = dos_open(d.file().c_str(), DOS_O_RDWR);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos_lock(h, 36, 1, true), DOSERR_LOCKED);
    EXPECT_EQ(dos_lock(h, 4 + 14, 1, true), 0);
    dos_close(h);
}

TEST(TblLock, ChangesAreRefusedWhileAnyByteIsHeld) {
    // One range per kind of place: the header, OCCUR's exclusive byte (18), NEWDIR's write byte
    // (55), a record lock of DIRECTRY (58 + 281 = 339), and an offset far beyond the entries.
    const std::vector<std::pair<int32_t, int32_t>> held[] = {
        {{0, 4}}, {{4 + 14, 1}}, {{4 + 18 * 2 + 15, 1}}, {{reclock(1, 70), 1}}, {{4000, 0}}};
    for (const auto& ranges : held) {
        // The first offset differs in each case, so it is enough to name the failing one.
        SCOPED_TRACE(ranges[0].first);
        Dir d;
        const auto before = d.dir.read("ORVELLO.LOK");
        {
            // The inner block ends the holder, and its locks with it, before the run below that
            // must succeed.
            Holder other(d.file(), ranges);
            ASSERT_TRUE(other.ok());
            for (const auto& args : std::vector<std::vector<std::string>>{{"--unlock"}, {"--clear", "OCCUR"}}) {
                RunResult r = d.run(args);
                EXPECT_EQ(r.status, 1) << r.out;
                EXPECT_EQ(r.err, "tbllock: ORVELLO.LOK is in use: another process holds a lock on it; nothing changed\n");
                EXPECT_EQ(d.dir.read("ORVELLO.LOK"), before);
            }
        }
        // The table name matches in any case, "occur" for OCCUR. Share counts are reported before
        // the use count even though --unlock is given first.
        RunResult r = d.run({"--unlock", "--clear", "occur", "--clear", "NEWDIR"});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("\nOCCUR: share count 1 set to 0\nNEWDIR: share count 2 set to 0\nuse count 2 set to 0\n"),
                  std::string::npos)
            << r.out;
        LockDef now = d.lock();
        EXPECT_EQ(now.use, 0);
        EXPECT_EQ(now.entries[0].share, 0);
        // Clearing resets the share count and leaves the sequence number alone.
        EXPECT_EQ(now.entries[0].seq, 17);
        EXPECT_EQ(now.entries[1].share, 0);
        EXPECT_EQ(now.entries[2].share, 0);
        EXPECT_EQ(d.dir.read("ORVELLO.LOK").size(), before.size());
    }
}

TEST(TblLock, AStaleShareCountClearedLetsPhonemigOpenNewdir) {
    TempDir tmp;
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", {"DOS_TODAY=2026-03-15"}).status, 0);
    const std::string lk = tmp.file("DATA/ORVELLO.LOK");
    LockDef l = read_lockfile(lk).value();
    l.entries[2].share = 1;  // NEWDIR: a user that crashed with it open
    l.use = 1;
    // Checked before the file is written: if the sample listed its tables in another order, index
    // 2 would put the stale count on the wrong table.
    ASSERT_EQ(l.entries[2].name, "NEWDIR");
    ASSERT_TRUE(write_lockfile(lk, l));
    RunResult refused = run_tool(ORV_TOOL_PHONEMIG, {"DATA"}, tmp.path());
    // No process has the table open here; the count of 1 in the file is enough for the refusal.
    EXPECT_EQ(refused.status, 13) << refused.out;
    RunResult clear = run_tool(kExe, {"DATA", "--clear", "newdir", "--unlock"}, tmp.path());
    EXPECT_EQ(clear.status, 0) << clear.err;
    EXPECT_NE(clear.out.find("NEWDIR: share count 1 set to 0\nuse count 1 set to 0\n"), std::string::npos) << clear.out;
    RunResult done = run_tool(ORV_TOOL_PHONEMIG, {"DATA"}, tmp.path());
    EXPECT_EQ(done.status, 0) << done.out;
    LockDef after = read_lockfile(lk).value();
    // Read after phonemig's successful run, so this also shows that phonemig leaves both counts at
    // zero when it ends.
    EXPECT_EQ(after.use, 0);
    EXPECT_EQ(after.entries[2].share, 0);
}

TEST(TblLock, FilesItCannotUse) {
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;  // empty: no lock file
        std::vector<std::string> args;
        int status;
        const char* needle;
    };
    LockDef longer = three();
    // n is set apart from the entries: five would need 4 + 5 * 18 = 94 bytes, while the three
    // present end at 58.
    longer.n = 5;  // five entries said, three there
    LockDef negative = three();
    negative.n = -1;
    // Status 3 is for a lock file that is absent or malformed, 4 for a sound one that does not
    // list the table asked for.
    const Case cases[] = {
        {"no lock file", {}, {}, 3, "cannot open"},
        {"a short header", {3, 0}, {}, 3, "shorter than its 4-byte header"},
        {"too short for N", lockfile_bytes(longer), {}, 3, "too short for its entry count"},
        {"a negative N", lockfile_bytes(negative), {"--unlock"}, 3, "entry count is negative"},
        {"a table not listed", lockfile_bytes(three()), {"--clear", "MAILTOCO"}, 4, "lists no table MAILTOCO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        if (!c.bytes.empty()) d.write("ORVELLO.LOK", c.bytes);
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), d.path());
        RunResult r = run_tool(kExe, args, d.path());
        EXPECT_EQ(r.status, c.status);
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
        if (!c.bytes.empty()) {
            // The file must stay byte for byte the same, also in the cases that pass --unlock or
            // --clear.
            EXPECT_EQ(d.read("ORVELLO.LOK"), c.bytes);
        }
    }
}

// A lock file that can be read but not written (read-only, as on a
// read-only mount) is shown as ever; a change asked of it is not written
// (5), and the file keeps its bytes.
TEST(TblLock, AReadOnlyLockFileIsShownAndNotChanged) {
    Dir d;
    const auto before = d.dir.read("ORVELLO.LOK");
    const RunResult shown = d.run({});
    ASSERT_EQ(shown.status, 0);
    fs::permissions(d.file(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    for (const auto& args : std::vector<std::vector<std::string>>{{"--unlock"}, {"--clear", "OCCUR"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = d.run(args);
        EXPECT_EQ(r.status, 5);
        EXPECT_EQ(r.out, shown.out);
        EXPECT_EQ(r.err, "tbllock: " + d.file() + " cannot be opened for writing (DOS error 5); nothing changed\n");
        EXPECT_EQ(d.dir.read("ORVELLO.LOK"), before);
    }
}

TEST(TblLock, ALinkPlantedAsTheLockFileIsNotWritten) {
    TempDir d;
    // The target is a valid lock file, so the refusal below comes from the link and not from bad
    // contents.
    ASSERT_TRUE(write_lockfile(d.file("ELSEWHERE"), three()));
    fs::create_symlink(d.file("ELSEWHERE"), d.file("ORVELLO.LOK"));
    const auto before = d.read("ELSEWHERE");
    RunResult shown = run_tool(kExe, {d.path()}, d.path());  // reading through it is fine
    EXPECT_EQ(shown.status, 0);
    RunResult r = run_tool(kExe, {d.path(), "--unlock"}, d.path());
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(d.read("ELSEWHERE"), before);
}

TEST(TblLock, UsageHelpAndVersion) {
    // In turn: no path, two paths, --clear without a table, an unknown option, and an option
    // without a path. Each must end with status 2 and the usage text on stderr.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"A", "B"}, {"A", "--clear"}, {"A", "--bogus"}, {"--unlock"}}) {
        RunResult r = run_tool(kExe, args, ".");
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: tbllock PATH [--unlock] [--clear TABLE]...\n"), std::string::npos) << r.err;
    }
    RunResult h = run_tool(kExe, {"--help"}, ".");
    EXPECT_EQ(h.status, 0);
    // rfind with position 0 matches at the start alone, so the help text must open stdout, whereas
    // usage errors leave stdout empty.
    EXPECT_EQ(h.out.rfind("Usage: tbllock PATH", 0), 0u);
    RunResult v = run_tool(kExe, {"--version"}, ".");
    EXPECT_EQ(v.out, std::string("tbllock (") + ORV_PACKAGE + ") " + ORV_VERSION + "\n");
}

}  // namespace
