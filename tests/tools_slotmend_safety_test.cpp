// slotmend in a shared, hostile setting, as real processes: another run (or
// another process) holding the work file, many runs at once, links planted
// where slotmend writes, damaged indexes, a reader of its output that goes
// away, and a DOS_TODAY that names no day. In every case DAYBAR.BAR is the
// old file byte for byte or the complete new one, and nothing outside the
// data directory is written.
//
// The data directory is the sample one (mksample, fixed seed, today 20
// December 2026: about 560 entries in the default window).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/le.h"
#include "engine/engine.h"
#include "formats/index.h"
#include "tests/support/badstdout.h"
#include "tests/support/damage.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

const std::string kExe = ORV_TOOL_SLOTMEND;
const std::string kToday = "DOS_TODAY=2026-12-20";
const std::string kHead = "Rebuilding Appointment Bar Graph\n  on DATA\\\n";
const std::string kCreateMsg = "DATA\\SAVE\\DAYBAR.BAR ... error creating daybar file.\n";
const std::string kReadMsg = "DATA\\OCCUR ... error reading for DAYBAR rebuild\n";
const std::vector<uint8_t> kOld(40000, 0xEE);  // a DAYBAR.BAR from before

// Runs write through to the disk; on a busy disk that costs more than all
// the rest. Unless TMPDIR says where to work, use a memory file system.
const bool kScratch = [] {
    if (std::getenv("TMPDIR") == nullptr && access("/dev/shm", W_OK | X_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
    return true;
}();

RunResult run(const TempDir& d, const std::vector<std::string>& env = {kToday}) {
    return run_tool(kExe, {"DATA"}, d.path(), "", env);
}

// The sample directory, and what a clean run on it prints and builds; each
// test copies it into a directory of its own.
struct Sample {
    TempDir master;
    RunResult clean;
    std::vector<uint8_t> newbar;

    Sample() {
        RunResult made = run_tool(ORV_TOOL_MKSAMPLE, {master.file("DATA")}, master.path(), "", {kToday});
        EXPECT_EQ(made.status, 0) << made.out << made.err;
        master.write("DATA/DAYBAR.BAR", kOld);
        TempDir d;
        copy_in(d);
        clean = run(d);
        EXPECT_EQ(clean.status, 0);
        EXPECT_EQ(clean.err, "");
        newbar = d.read("DATA/DAYBAR.BAR");
        EXPECT_EQ(newbar.size(), 33308u);
    }
    void copy_in(const TempDir& d) const {
        fs::copy(master.file("DATA"), d.file("DATA"), fs::copy_options::recursive);
    }
};

const Sample& sample() {
    static const Sample s;
    return s;
}

// ---- Two runs, or another process, at once -------------------------------

// While another process holds the lock on SAVE\DAYBAR.BAR (a run in the
// middle of its work), a second run is refused and changes nothing: not
// DAYBAR.BAR, not the first run's work file, and no DAYBAR.$$$ appears.
TEST(SlotmendConcurrent, ARunWhileTheWorkFileIsHeldIsRefused) {
    TempDir d;
    sample().copy_in(d);
    const std::vector<uint8_t> work(33308, 0x5A);  // the first run's bar graph, half built
    d.write("DATA/SAVE/DAYBAR.BAR", work);
    int h = dos_open(d.file("DATA/SAVE/DAYBAR.BAR").c_str(), DOS_O_RDWR);
    ASSERT_GE(h, 0);
    ASSERT_EQ(dos_lock(h, 0, 0, true), 0);

    RunResult r = run(d);
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.out, kHead + kCreateMsg);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
    EXPECT_EQ(d.read("DATA/SAVE/DAYBAR.BAR"), work);
    EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
    EXPECT_EQ(dos_close(h), 0);

    // Once the holder is gone, a run goes through.
    r = run(d);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sample().newbar);
    EXPECT_FALSE(d.exists("DATA/SAVE"));
}

// A started process whose standard output and error go to files.
pid_t spawn(const std::string& cwd, const std::string& out, const std::string& err) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(127);
    setenv("DOS_TODAY", "2026-12-20", 1);
    execl(kExe.c_str(), kExe.c_str(), "DATA", static_cast<char*>(nullptr));
    _exit(127);
}

int waitfor(pid_t pid) {
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

std::string slurp(const TempDir& d, const std::string& rel) {
    std::vector<uint8_t> b = d.read(rel);
    return std::string(b.begin(), b.end());
}

// Pairs of runs started together on one directory: one of them (or both,
// one after the other) rebuilds it; one that finds the work file taken is
// refused with its message. DAYBAR.BAR ends as the complete new file every
// time, and nothing is left behind.
TEST(SlotmendConcurrent, PairsOfRunsAlwaysLeaveAWholeBarGraph) {
    constexpr int kPairs = 60;
    int refused = 0;
    for (int i = 0; i < kPairs; ++i) {
        SCOPED_TRACE(i);
        TempDir d, logs;
        sample().copy_in(d);
        pid_t a = spawn(d.path(), logs.file("a.out"), logs.file("a.err"));
        if (i % 3 == 1) usleep(static_cast<useconds_t>(200 * (i % 7)));  // a few staggered starts
        pid_t b = spawn(d.path(), logs.file("b.out"), logs.file("b.err"));
        ASSERT_GT(a, 0);
        ASSERT_GT(b, 0);
        const int status[2] = {waitfor(a), waitfor(b)};
        const std::string out[2] = {slurp(logs, "a.out"), slurp(logs, "b.out")};
        int done = 0;
        for (int k = 0; k < 2; ++k) {
            EXPECT_EQ(slurp(logs, k == 0 ? "a.err" : "b.err"), "");
            if (status[k] == 0) {
                ++done;
                EXPECT_EQ(out[k], sample().clean.out);
            } else {
                ++refused;
                EXPECT_EQ(status[k], 11);
                EXPECT_EQ(out[k], kHead + kCreateMsg);
            }
        }
        EXPECT_GE(done, 1);
        EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sample().newbar) << "DAYBAR.BAR wrong or cut short";
        EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
        EXPECT_FALSE(d.exists("DATA/SAVE"));
    }
    std::printf("[ pairs    ] %d pairs, %d runs refused\n", kPairs, refused);
}

// ---- Planted links ------------------------------------------------------

struct LinkCase {
    const char* what;
    std::string link;    // under DATA/
    std::string target;  // relative to the link's directory
    int status;
    std::string tail;    // output after the head
};

// A link named like something slotmend writes, cuts or deletes: slotmend
// refuses it (or, for DAYBAR.BAR itself, replaces the link), and what it
// leads to is never written. VICTIM/ lies beside the data directory.
TEST(SlotmendLinks, NothingIsWrittenThroughAPlantedLink) {
    const std::string created = sample().clean.out.substr(kHead.size());
    const LinkCase kCases[] = {
        {"SAVE -> another directory", "SAVE", "../VICTIM", 11, kCreateMsg},
        {"SAVE\\DAYBAR.BAR -> a file elsewhere", "SAVE/DAYBAR.BAR", "../../VICTIM/DAYBAR.BAR", 11, kCreateMsg},
        {"DAYBAR.$$$ -> a file elsewhere", "DAYBAR.$$$", "../VICTIM/DAYBAR.BAR", 12,
         created + "DATA\\DAYBAR.BAR ... unable to copy -- create error.\n"},
        {"DAYBAR.BAR -> a file elsewhere: the link is replaced", "DAYBAR.BAR", "../VICTIM/DAYBAR.BAR", 0, created},
    };
    const std::vector<uint8_t> victim(5000, 0x77);
    for (const LinkCase& c : kCases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        sample().copy_in(d);
        d.write("VICTIM/DAYBAR.BAR", victim);
        fs::path link = d.file("DATA/" + c.link);
        fs::create_directories(link.parent_path());
        fs::remove(link);  // DAYBAR.BAR: the link stands in for the old file
        fs::create_symlink(c.target, link);

        RunResult r = run(d);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, kHead + c.tail);
        EXPECT_TRUE(d.exists("VICTIM/DAYBAR.BAR") && d.read("VICTIM/DAYBAR.BAR") == victim)
            << "written through the link";
        EXPECT_EQ(std::distance(fs::directory_iterator(d.file("VICTIM")), fs::directory_iterator{}), 1);
        if (c.status == 0) {
            EXPECT_FALSE(fs::is_symlink(d.file("DATA/DAYBAR.BAR")));
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sample().newbar);
        } else {
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
            EXPECT_TRUE(fs::is_symlink(link)) << "the planted link is left alone";
        }
    }
}

// ---- Damaged indexes --------------------------------------------------------

// Key 0 of OCCUR in data directory dir: a leaf in the middle of the tree
// (so in the middle of the calendar), found by descending through the
// middle child of each page, and the file offset of its middle entry.
struct Leaf {
    int32_t page = 0;
    int count = 0;
    int32_t entry = 0;  // e[count / 2]: record number (4 bytes), date, start, seq
    int entlen = 0;
};

Leaf middleleaf(const std::string& dir) {
    Leaf leaf;
    IndexReader ix;
    KeyShape key0;
    EXPECT_TRUE(ix.open(dir + "/OCCUR") && ix.shape(0, key0));
    BtPage pg;
    int32_t p = ix.root(0);
    for (int depth = 0; depth < 8 && ix.page(0, p, pg) && pg.count > 0; ++depth) {
        if (pg.child[0] == 0) {
            leaf.page = p;
            leaf.count = pg.count;
            leaf.entlen = key0.entlen;
            // count, children c[0..maxent], then the entries
            leaf.entry = 512 * p + 2 + 4 * (key0.maxent + 1) + key0.entlen * (pg.count / 2);
            break;
        }
        p = pg.child[static_cast<std::size_t>(pg.count / 2)];
    }
    EXPECT_GT(leaf.count, 2) << "no leaf found";
    return leaf;
}

// Record numbers that a walk of key 0 meets through the engine, in the
// order met; {-1} when the walk ends with an error other than the end of
// the index.
std::vector<int32_t> walked(const std::string& dir) {
    DTAB* t = dopen((dir + "/OCCUR").c_str(), "r");
    if (t == nullptr) {
        derror();
        return {-1};
    }
    std::vector<uint8_t> rec(4096, 0);
    std::vector<int32_t> met;
    for (int32_t r = dfindi(rec.data(), t); r > 0; r = dfindni(rec.data(), t)) met.push_back(r);
    int err = derror();
    dclose(t);
    derror();
    return err == DERR_NOTFOUND ? met : std::vector<int32_t>{-1};
}

// Record numbers of OCCUR's active records, in record order.
std::vector<int32_t> records(const std::string& dir) {
    std::vector<int32_t> all;
    DTAB* t = dopen((dir + "/OCCUR").c_str(), "r");
    if (t == nullptr) return all;
    std::vector<uint8_t> rec(4096, 0);
    auto add = [](void* ctx, int32_t r) {
        static_cast<std::vector<int32_t>*>(ctx)->push_back(r);
        return 0;
    };
    EXPECT_EQ(dscan(rec.data(), t, add, &all), 0);
    dclose(t);
    derror();
    return all;
}

void put16at(const TempDir& d, int32_t off, uint16_t v) {
    std::vector<uint8_t> idx = d.read("DATA/OCCUR.I");
    ASSERT_LE(static_cast<std::size_t>(off) + 2, idx.size());
    put16(&idx[static_cast<std::size_t>(off)], v);
    d.write("DATA/OCCUR.I", idx);
}

struct Damage {
    const char* what;
    void (*apply)(const TempDir& d);
    bool nowalk;  // nothing is found in the index: no entry is listed
    bool stops = false;  // the walk stops at the damage: it lists what a clean run lists first
};

const Damage kDamage[] = {
    {"OCCUR.I emptied", [](const TempDir& d) { d.write("DATA/OCCUR.I", std::vector<uint8_t>{}); }, true},
    {"OCCUR.I missing", [](const TempDir& d) { fs::remove(d.file("DATA/OCCUR.I")); }, true},
    {"OCCUR.I shorter than its header page",
     [](const TempDir& d) { fs::resize_file(d.file("DATA/OCCUR.I"), 300); }, true},
    // The walk drops the leaf's upper half and goes on in order.
    {"one 16-bit value: a leaf's entry count lowered",
     [](const TempDir& d) {
         Leaf l = middleleaf(d.file("DATA"));
         put16at(d, 512 * l.page, static_cast<uint16_t>(l.count / 2));
     },
     false},
    // The entry names the record beside its own (one record twice and
    // another not at all, were it believed); the engine holds the record to
    // the entry, so the walk stops there.
    {"one 16-bit value: an entry's record number made its neighbour's",
     [](const TempDir& d) {
         Leaf l = middleleaf(d.file("DATA"));
         std::vector<uint8_t> idx = d.read("DATA/OCCUR.I");
         const uint8_t* e = &idx[static_cast<std::size_t>(l.entry)];
         ASSERT_EQ(getu16(e + 2), getu16(e + l.entlen + 2)) << "record numbers differ above 16 bits";
         ASSERT_NE(getu16(e), getu16(e + l.entlen));
         put16at(d, l.entry, getu16(e + l.entlen));
     },
     false, true},
    // One byte: the entry names the record beside its own, of another date
    // and time. The engine holds every record a walk reaches to its entry,
    // so the walk stops there, before that record is listed.
    {"one byte: an entry's record number names a neighbouring record",
     [](const TempDir& d) { ASSERT_NE(damage::wrong_record(d.file("DATA/OCCUR"), 0), ""); }, false, true},
};

// An index that lost entries (or all of them), or names a record in the
// place of another, while the records are all there: the walk does not
// meet exactly the records the data file holds for the window, which is a
// read error; DAYBAR.BAR stays byte for byte as it was.
TEST(SlotmendDamagedIndex, AWalkThatMissesRecordsIsAReadError) {
    for (const Damage& dmg : kDamage) {
        SCOPED_TRACE(dmg.what);
        TempDir d;
        sample().copy_in(d);
        const std::vector<int32_t> all = records(d.file("DATA"));
        ASSERT_GT(all.size(), 500u);
        dmg.apply(d);
        if (HasFatalFailure()) return;

        RunResult r = run(d);
        EXPECT_EQ(r.status, 14);
        if (dmg.nowalk) {
            EXPECT_EQ(r.out, kHead + kReadMsg);
        } else {
            EXPECT_TRUE(r.out.starts_with(kHead + "\n  DAYBAR starting date is 11/01/26\n\n")) << r.out;
            EXPECT_TRUE(r.out.ends_with(kReadMsg)) << r.out;
        }
        if (dmg.stops) {
            // What was listed is what a clean run lists first, in the same
            // order: no entry out of place, none twice.
            const std::string listed = r.out.substr(0, r.out.size() - kReadMsg.size());
            EXPECT_TRUE(sample().clean.out.starts_with(listed)) << listed;
        }
        EXPECT_EQ(r.err, index_hint("slotmend", "DATA", "OCCUR"));
        EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
        EXPECT_FALSE(d.exists("DATA/SAVE"));
        EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
        // The damage is real: a walk of the index does not meet every
        // record once (or the engine reports the damage).
        std::vector<int32_t> met = walked(d.file("DATA"));
        std::sort(met.begin(), met.end());
        EXPECT_NE(met, all);
    }
}

// ---- Signals ------------------------------------------------------------------

// SIGINT, SIGTERM or SIGHUP in the middle of the walk (the output held up in
// a full pipe): the run stops after the entry it is on, deletes its work
// file and SAVE\, says so and ends with 128 + the signal; DAYBAR.BAR is as it
// was. A signal ignored from the start (nohup) stays ignored.
TEST(SlotmendSignals, ATerminationSignalLeavesTheOldBarGraphAndNoWorkFiles) {
    const struct {
        const char* what;
        int sig;
        bool ignored;
    } cases[] = {{"SIGINT", SIGINT, false}, {"SIGTERM", SIGTERM, false}, {"SIGHUP", SIGHUP, false},
                 {"SIGHUP ignored from the start", SIGHUP, true}};
    const std::string stopped = "Interrupted, DAYBAR.BAR is left as it was\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir d;
        sample().copy_in(d);
        RunResult r = run_signalled(kExe, {"DATA"}, d.path(), c.sig, c.ignored, {kToday});
        EXPECT_EQ(r.err, "");
        EXPECT_FALSE(d.exists("DATA/SAVE"));
        EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
        if (c.ignored) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, sample().clean.out);
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sample().newbar);
            continue;
        }
        EXPECT_EQ(r.status, 128 + c.sig);
        ASSERT_TRUE(r.out.ends_with(stopped)) << r.out;
        EXPECT_TRUE(sample().clean.out.starts_with(r.out.substr(0, r.out.size() - stopped.size())));
        EXPECT_LT(r.out.size(), sample().clean.out.size() + stopped.size());
        EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
    }
}

// ---- Standard output that goes away ----------------------------------------

// The rebuild is finished all the same; the run then ends as one ended by
// SIGPIPE (141), without a word.
TEST(SlotmendOutput, AReaderThatGoesAwayDoesNotStopTheRebuild) {
    ASSERT_GT(sample().clean.out.size(), 8192u) << "output must outgrow the stdio buffer";
    TempDir d;
    sample().copy_in(d);
    RunResult r = run_tool_badstdout(kExe, {"DATA"}, d.path(), BadStdout::reader_gone, "", {kToday});
    EXPECT_EQ(r.status, 141);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), sample().newbar);
    EXPECT_FALSE(d.exists("DATA/SAVE"));
    EXPECT_FALSE(d.exists("DATA/DAYBAR.$$$"));
}

// ---- Today ------------------------------------------------------------------

// A DOS_TODAY that names no real day is refused before anything is done,
// even when a start date makes today's date unnecessary.
TEST(SlotmendToday, ADosTodayThatIsNoDayIsRefused) {
    for (const std::string v : {"garbage", "2026-13-01", "2026-02-30", "2026-2-3", ""}) {
        for (bool withdate : {false, true}) {
            SCOPED_TRACE(v + (withdate ? ", with a start date" : ""));
            TempDir d;
            sample().copy_in(d);
            std::vector<std::string> args{"DATA"};
            if (withdate) args.push_back("12/01/26");
            RunResult r = run_tool(kExe, args, d.path(), "", {"DOS_TODAY=" + v});
            EXPECT_EQ(r.status, 9);
            EXPECT_EQ(r.out, "DOS_TODAY is not a valid date (YYYY-MM-DD): " + v + "\n");
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(d.read("DATA/DAYBAR.BAR"), kOld);
            EXPECT_FALSE(d.exists("DATA/SAVE"));
        }
    }
}

}  // namespace
