// End-to-end tests of ovlsplit: the built program run in a temporary
// directory holding VUVEZE.OVL / VUVEZE.OV1 / VUVEZE.OV2; exact standard
// output, exit status and the resulting pieces. Write and read faults come
// from the DOS layer's fault switch (DOS_FAULT=kind:n in the environment).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "tests/support/badstdout.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TOOL_OVLSPLIT;
const std::string kTestExe = ORV_TESTTOOL_OVLSPLIT;  // reads DOS_FAULT
const std::string kOne = "Writing output file ONE:";
const std::string kTwo = "Writing output file TWO:";
const std::string kRebuild = "\nRebuilding OVERLAY file.\n";
constexpr long long kMaxBlocks = 2147483647LL / 1024;  // where a huge count is clamped

// Bytes that differ from block to block, so a misplaced block shows.
Bytes pattern(size_t n, unsigned seed) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i * 7 + i / 1024 + seed) & 0xFF);
    return b;
}

Bytes slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(std::min(from, b.size())),
                 b.begin() + static_cast<long>(std::min(to, b.size())));
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The progress lines of the first piece: one per step, also past the end
// (where the same line repeats: built once, as a clamped count makes millions).
std::string one_progress(long long blocks, long long size) {
    std::string s;
    long long step = 1;
    for (; step <= blocks && (step - 1) * 1024 < size; ++step)
        s += kOne + std::to_string(std::min(step * 1024, size)) + "\r";
    const std::string last = kOne + std::to_string(size) + "\r";
    s.reserve(s.size() + static_cast<size_t>(std::max(0LL, blocks - step + 1)) * last.size());
    for (; step <= blocks; ++step) s += last;
    return s;
}

// The progress lines of the second piece: one per block actually copied.
std::string two_progress(long long copied, long long size) {
    std::string s;
    for (long long total = 0; copied + total < size;) {
        total += std::min(1024LL, size - copied - total);
        s += kTwo + std::to_string(total) + "\r";
    }
    return s;
}

// Everything a successful split prints (no line feed after the TWO line).
std::string split_output(long long blocks, long long size) {
    long long copied = std::clamp(blocks * 1024, 0LL, size);
    return one_progress(blocks, size) + "\n" + two_progress(copied, size);
}

std::set<std::string> listing(const TempDir& d) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(d.path())) names.insert(e.path().filename().string());
    return names;
}

void make_readonly(const TempDir& d, const std::string& name) {
    fs::permissions(d.file(name), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// A run that arms the fault switch (env holds DOS_FAULT) runs the test build.
RunResult run(const TempDir& d, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {}) {
    RunResult r = run_tool(env.empty() ? kExe : kTestExe, args, d.path(), "", env);
    EXPECT_EQ(r.err, "") << "nothing may go to standard error";
    return r;
}

TEST(OvlsplitTest, ThreeBlocksOf5000BytesPrintsExactProgress) {
    TempDir d;
    const Bytes ovl = pattern(5000, 1);
    d.write("VUVEZE.OVL", ovl);
    RunResult r = run(d, {"3"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Writing output file ONE:1024\rWriting output file ONE:2048\r"
              "Writing output file ONE:3072\r\n"
              "Writing output file TWO:1024\rWriting output file TWO:1928\r");
    EXPECT_EQ(d.read("VUVEZE.OV1"), slice(ovl, 0, 3072));
    EXPECT_EQ(d.read("VUVEZE.OV2"), slice(ovl, 3072, 5000));
}

TEST(OvlsplitTest, CountBeyondTheFileRepeatsTheTotalAndPrintsNoTwoLine) {
    TempDir d;
    const Bytes ovl = pattern(5000, 2);
    d.write("VUVEZE.OVL", ovl);
    RunResult r = run(d, {"7"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Writing output file ONE:1024\rWriting output file ONE:2048\r"
              "Writing output file ONE:3072\rWriting output file ONE:4096\r"
              "Writing output file ONE:5000\rWriting output file ONE:5000\r"
              "Writing output file ONE:5000\r\n");
    EXPECT_EQ(d.read("VUVEZE.OV1"), ovl);
    EXPECT_TRUE(d.read("VUVEZE.OV2").empty());
}

// How the block count is read, and what each split does with 5000 bytes; every
// case is run once as a split and once as split-then-join.
struct CountCase {
    const char* arg;
    long long blocks;  // the count the argument stands for
};

const CountCase kCounts[] = {
    {"3", 3},
    {"5", 5},  // exactly to the end (4 full blocks and 904 bytes)
    {"4", 4},
    {"7", 7},
    {"0", 0},
    {"-2", 0},
    {"abc", 0},
    {"", 0},
    {"-", 0},
    {"- 3", 0},  // nothing may come between sign and digits
    {" \t 3", 3},
    {"+3", 3},
    {"3blocks", 3},
    {"0002", 2},
    {"99999999999999999999999999", kMaxBlocks},
    {"-99999999999999999999999999", 0},
};

TEST(OvlsplitTest, BlockCountConversionAndSplitThenJoin) {
    const Bytes ovl = pattern(5000, 3);
    for (const CountCase& c : kCounts) {
        SCOPED_TRACE(std::string("count '") + c.arg + "'");
        const size_t cut = static_cast<size_t>(std::clamp(c.blocks * 1024, 0LL, 5000LL));
        TempDir d;
        d.write("VUVEZE.OVL", ovl);

        // An argument that begins with '-' and is no number would be an
        // option: after "--" it is a count like any other.
        const std::string arg = c.arg;
        const bool option = arg.size() > 1 && arg[0] == '-' && !std::isdigit(static_cast<unsigned char>(arg[1]));
        std::vector<std::string> args = {arg};
        if (option) args.insert(args.begin(), "--");
        RunResult split = run(d, args);
        EXPECT_EQ(split.status, 0);
        EXPECT_TRUE(split.out == split_output(c.blocks, 5000))
            << "output of " << split.out.size() << " bytes differs";
        EXPECT_EQ(d.read("VUVEZE.OV1"), slice(ovl, 0, cut));
        EXPECT_EQ(d.read("VUVEZE.OV2"), slice(ovl, cut, 5000));

        args.push_back("anything");
        RunResult both = run(d, args);
        EXPECT_EQ(both.status, 0);
        EXPECT_TRUE(both.out == split_output(c.blocks, 5000) + kRebuild)
            << "output of " << both.out.size() << " bytes differs";
        EXPECT_EQ(d.read("VUVEZE.OV1"), ovl);
        EXPECT_EQ(d.read("VUVEZE.OV2"), slice(ovl, cut, 5000));
        EXPECT_EQ(d.read("VUVEZE.OVL"), ovl);
    }
}

TEST(OvlsplitTest, FurtherArgumentsAreIgnored) {
    TempDir d;
    const Bytes ovl = pattern(3000, 4);
    d.write("VUVEZE.OVL", ovl);
    RunResult r = run(d, {"1", "x", "y", "z"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, split_output(1, 3000) + kRebuild);
    EXPECT_EQ(d.read("VUVEZE.OV1"), ovl);
}

TEST(OvlsplitTest, JoinAppendsTheSecondPieceEachTimeItRuns) {
    TempDir d;
    const Bytes a = pattern(1500, 5), b = pattern(2100, 6);
    d.write("VUVEZE.OV1", a);
    d.write("VUVEZE.OV2", b);

    RunResult first = run(d, {});
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.out, kRebuild);
    EXPECT_EQ(d.read("VUVEZE.OV1"), concat(a, b));

    RunResult second = run(d, {});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.out, kRebuild);
    EXPECT_EQ(d.read("VUVEZE.OV1"), concat(concat(a, b), b));
    EXPECT_EQ(d.read("VUVEZE.OV2"), b);
    EXPECT_EQ(listing(d), (std::set<std::string>{"VUVEZE.OV1", "VUVEZE.OV2"}));
}

TEST(OvlsplitTest, EmptyOverlaySplitsIntoTwoEmptyPieces) {
    TempDir d;
    d.write("VUVEZE.OVL", Bytes{});
    RunResult r = run(d, {"2", "x"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Writing output file ONE:0\rWriting output file ONE:0\r\n" + kRebuild);
    EXPECT_TRUE(d.read("VUVEZE.OV1").empty());
    EXPECT_TRUE(d.read("VUVEZE.OV2").empty());
}

TEST(OvlsplitTest, NamesAreFoundWithoutRegardToCaseAndCreatedInUpperCase) {
    TempDir d;
    const Bytes ovl = pattern(2500, 7);
    d.write("vuveze.ovl", ovl);
    RunResult r = run(d, {"2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(listing(d), (std::set<std::string>{"vuveze.ovl", "VUVEZE.OV1", "VUVEZE.OV2"}));
    EXPECT_EQ(d.read("VUVEZE.OV1"), slice(ovl, 0, 2048));
}

// Failures: what exists beforehand, the command line, an optional fault, and
// what must be printed and left behind. Sizes of -1 mean "does not exist".
// With a 5000-byte VUVEZE.OVL and count 3, the split writes blocks 1-3 to
// VUVEZE.OV1 and 4-5 to VUVEZE.OV2, and reads 1-3 for ONE and 4-6 for TWO;
// a following join writes 6-7 and reads 7-9. A short write puts down half.
struct FailCase {
    const char* what;
    std::map<std::string, size_t> before;  // file -> size
    const char* readonly;                  // a file made read-only, or ""
    std::vector<std::string> args;
    const char* fault;  // DOS_FAULT value, or ""
    std::string out;
    std::map<std::string, long> after;
};

const std::string kSplit3 = split_output(3, 5000);
const std::string kOne3 = one_progress(3, 5000);

const FailCase kFailures[] = {
    {"no overlay file", {}, "", {"3"}, "", "Cannot open VUVEZE.OVL for READING.\n",
     {{"VUVEZE.OV1", -1}, {"VUVEZE.OV2", -1}}},
    {"no overlay file, no join either", {{"VUVEZE.OV1", 100}, {"VUVEZE.OV2", 50}}, "", {"3", "x"}, "",
     "Cannot open VUVEZE.OVL for READING.\n", {{"VUVEZE.OV1", 100}, {"VUVEZE.OV2", 50}}},
    {"first piece read-only", {{"VUVEZE.OVL", 5000}, {"VUVEZE.OV1", 100}}, "VUVEZE.OV1", {"3"}, "",
     "Cannot open VUVEZE.OV1 for WRITING.\n", {{"VUVEZE.OV1", 100}, {"VUVEZE.OV2", -1}}},
    {"second piece read-only", {{"VUVEZE.OVL", 5000}, {"VUVEZE.OV2", 100}}, "VUVEZE.OV2", {"3"}, "",
     "Cannot open VUVEZE.OV2 for WRITING.\n", {{"VUVEZE.OV1", 0}, {"VUVEZE.OV2", 100}}},
    {"join without first piece", {{"VUVEZE.OV2", 100}}, "", {}, "",
     kRebuild + "Cannot open VUVEZE.OV1 for WRITING.\n", {{"VUVEZE.OV1", -1}, {"VUVEZE.OV2", 100}}},
    {"join, first piece read-only", {{"VUVEZE.OV1", 300}, {"VUVEZE.OV2", 100}}, "VUVEZE.OV1", {}, "",
     kRebuild + "Cannot open VUVEZE.OV1 for WRITING.\n", {{"VUVEZE.OV1", 300}}},
    {"join without second piece", {{"VUVEZE.OV1", 300}}, "", {}, "",
     kRebuild + "Cannot open VUVEZE.OV2 for READING.\n", {{"VUVEZE.OV1", 300}, {"VUVEZE.OV2", -1}}},
    {"short write to first piece", {{"VUVEZE.OVL", 5000}}, "", {"3"}, "shortwrite:2",
     kOne + "1024\r" + "WRITE error:VUVEZE.OV1.\n", {{"VUVEZE.OV1", 1536}, {"VUVEZE.OV2", 0}}},
    {"failed write to first piece", {{"VUVEZE.OVL", 5000}}, "", {"3"}, "write:1",
     "WRITE error:VUVEZE.OV1.\n", {{"VUVEZE.OV1", 0}, {"VUVEZE.OV2", 0}}},
    {"short write to second piece", {{"VUVEZE.OVL", 5000}}, "", {"3"}, "shortwrite:4",
     kOne3 + "\n" + "WRITE error:VUVEZE.OV2.\n", {{"VUVEZE.OV1", 3072}, {"VUVEZE.OV2", 512}}},
    {"short last write to second piece", {{"VUVEZE.OVL", 5000}}, "", {"3", "x"}, "shortwrite:5",
     kOne3 + "\n" + kTwo + "1024\r" + "WRITE error:VUVEZE.OV2.\n",
     {{"VUVEZE.OV1", 3072}, {"VUVEZE.OV2", 1024 + 452}}},
    {"failed write to second piece", {{"VUVEZE.OVL", 5000}}, "", {"3"}, "write:4",
     kOne3 + "\n" + "WRITE error:VUVEZE.OV2.\n", {{"VUVEZE.OV1", 3072}, {"VUVEZE.OV2", 0}}},
    {"short write in the join after a split", {{"VUVEZE.OVL", 5000}}, "", {"3", "x"}, "shortwrite:6",
     kSplit3 + kRebuild + "WRITE error:VUVEZE.OV1.\n", {{"VUVEZE.OV1", 3072 + 512}, {"VUVEZE.OV2", 1928}}},
    {"short write in a join", {{"VUVEZE.OV1", 300}, {"VUVEZE.OV2", 100}}, "", {}, "shortwrite:1",
     kRebuild + "WRITE error:VUVEZE.OV1.\n", {{"VUVEZE.OV1", 350}}},
    {"failed write in a join", {{"VUVEZE.OV1", 300}, {"VUVEZE.OV2", 1500}}, "", {}, "write:2",
     kRebuild + "WRITE error:VUVEZE.OV1.\n", {{"VUVEZE.OV1", 1324}}},
    {"read error in the first piece", {{"VUVEZE.OVL", 5000}}, "", {"3"}, "read:1",
     "READ error:VUVEZE.OVL.\n", {{"VUVEZE.OV1", 0}, {"VUVEZE.OV2", 0}}},
    {"read error at the start of the second piece", {{"VUVEZE.OVL", 5000}}, "", {"3"}, "read:4",
     kOne3 + "\n" + "READ error:VUVEZE.OVL.\n", {{"VUVEZE.OV1", 3072}, {"VUVEZE.OV2", 0}}},
    {"read error inside the second piece", {{"VUVEZE.OVL", 5000}}, "", {"3", "x"}, "read:5",
     kOne3 + "\n" + kTwo + "1024\r" + "READ error:VUVEZE.OVL.\n",
     {{"VUVEZE.OV1", 3072}, {"VUVEZE.OV2", 1024}}},
    {"read error in a join", {{"VUVEZE.OV1", 300}, {"VUVEZE.OV2", 1500}}, "", {}, "read:2",
     kRebuild + "READ error:VUVEZE.OV2.\n", {{"VUVEZE.OV1", 1324}}},
};

// What the pieces would hold after a run of the command line that met no
// failure, given the files before it (a split by the first argument, a join
// appending the second piece to the first).
std::map<std::string, Bytes> finished_pieces(const std::map<std::string, Bytes>& before,
                                             const std::vector<std::string>& args) {
    std::map<std::string, Bytes> out = before;
    if (!args.empty()) {
        if (!before.count("VUVEZE.OVL")) return out;
        const Bytes& ovl = before.at("VUVEZE.OVL");
        const size_t cut = std::min(static_cast<size_t>(std::max(0, std::stoi(args[0]))) * 1024, ovl.size());
        out["VUVEZE.OV1"] = slice(ovl, 0, cut);
        out["VUVEZE.OV2"] = slice(ovl, cut, ovl.size());
        if (args.size() == 1) return out;
    }
    if (out.count("VUVEZE.OV1") && out.count("VUVEZE.OV2"))
        out["VUVEZE.OV1"] = concat(out["VUVEZE.OV1"], out["VUVEZE.OV2"]);
    return out;
}

TEST(OvlsplitTest, FailuresPrintTheirMessageAndEndWithStatus9) {
    for (const FailCase& c : kFailures) {
        SCOPED_TRACE(c.what);
        TempDir d;
        unsigned seed = 10;
        for (const auto& [name, size] : c.before) d.write(name, pattern(size, seed++));
        if (*c.readonly) make_readonly(d, c.readonly);
        std::vector<std::string> env;
        if (*c.fault) env.push_back(std::string("DOS_FAULT=") + c.fault);

        std::map<std::string, Bytes> before;
        for (const auto& [name, size] : c.before) before[name] = d.read(name);
        const std::map<std::string, Bytes> whole = finished_pieces(before, c.args);

        RunResult r = run(d, c.args, env);
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.out, c.out);
        for (const auto& [name, size] : c.after) {
            if (size < 0) {
                EXPECT_FALSE(d.exists(name)) << name;
                continue;
            }
            ASSERT_TRUE(d.exists(name)) << name;
            const Bytes got = d.read(name);
            EXPECT_EQ(got.size(), static_cast<size_t>(size)) << name;
            // A piece is left as it was, or holds the start of what a whole
            // run would have made of it, byte for byte.
            const bool kept = before.count(name) && got == before.at(name);
            const bool started = whole.count(name) && got == slice(whole.at(name), 0, got.size());
            EXPECT_TRUE(kept || started) << name << " holds bytes of neither";
        }
    }
}


// ---- Hostile names and streams ------------------------------------------------

// The run happens in work/ of the temporary directory, so that a link can
// lead out of it to a file that must stay untouched.
RunResult run_in_work(const TempDir& d, const std::vector<std::string>& args) {
    RunResult r = run_tool(kExe, args, d.file("work"), "");
    EXPECT_EQ(r.err, "");
    return r;
}

// A name planted in the directory: a symbolic link (to target, as stored in
// the link) or a second name of an existing file (hard).
struct Planted {
    std::string name;
    std::string target;
    bool hard;
};

struct LinkCase {
    const char* what;
    std::map<std::string, size_t> files;  // real files before, relative to the temporary directory
    std::vector<Planted> planted;
    std::vector<std::string> args;
    std::string out;
    std::vector<std::string> emptied;  // files of `files` the run may cut to 0 (a piece)
    std::vector<std::string> absent;   // names that must not exist afterwards
};

const LinkCase kLinks[] = {
    {"first piece a link to the overlay", {{"work/VUVEZE.OVL", 5000}},
     {{"work/VUVEZE.OV1", "VUVEZE.OVL", false}}, {"3"}, "Cannot open VUVEZE.OV1 for WRITING.\n", {},
     {"work/VUVEZE.OV2"}},
    {"second piece a link to the overlay", {{"work/VUVEZE.OVL", 5000}},
     {{"work/VUVEZE.OV2", "VUVEZE.OVL", false}}, {"3", "x"}, "Cannot open VUVEZE.OV2 for WRITING.\n", {}, {}},
    {"first piece a link out of the directory", {{"work/VUVEZE.OVL", 5000}, {"victim", 700}},
     {{"work/VUVEZE.OV1", "../victim", false}}, {"3", "x"}, "Cannot open VUVEZE.OV1 for WRITING.\n", {}, {}},
    {"first piece a link to a file not yet there", {{"work/VUVEZE.OVL", 5000}},
     {{"work/VUVEZE.OV1", "../created", false}}, {"3"}, "Cannot open VUVEZE.OV1 for WRITING.\n", {},
     {"created"}},
    {"first piece a second name of the overlay", {{"work/VUVEZE.OVL", 5000}},
     {{"work/VUVEZE.OV1", "work/VUVEZE.OVL", true}}, {"3"}, "Cannot open VUVEZE.OV1 for WRITING.\n", {}, {}},
    {"overlay a link to the first piece", {{"work/VUVEZE.OV1", 5000}},
     {{"work/VUVEZE.OVL", "VUVEZE.OV1", false}}, {"3"}, "Cannot open VUVEZE.OV1 for WRITING.\n", {}, {}},
    {"second piece a second name of the first", {{"work/VUVEZE.OVL", 5000}, {"work/VUVEZE.OV1", 100}},
     {{"work/VUVEZE.OV2", "work/VUVEZE.OV1", true}}, {"3"}, "Cannot open VUVEZE.OV2 for WRITING.\n",
     {"work/VUVEZE.OV1"}, {}},
    {"join: first piece a link out of the directory", {{"work/VUVEZE.OV2", 100}, {"victim", 700}},
     {{"work/VUVEZE.OV1", "../victim", false}}, {}, kRebuild + "Cannot open VUVEZE.OV1 for WRITING.\n", {}, {}},
    // Appending a file to itself would never end.
    {"join: second piece a link to the first", {{"work/VUVEZE.OV1", 3000}},
     {{"work/VUVEZE.OV2", "VUVEZE.OV1", false}}, {}, kRebuild + "Cannot open VUVEZE.OV2 for READING.\n", {}, {}},
    {"join: second piece a second name of the first", {{"work/VUVEZE.OV1", 3000}},
     {{"work/VUVEZE.OV2", "work/VUVEZE.OV1", true}}, {},
     kRebuild + "Cannot open VUVEZE.OV2 for READING.\n", {}, {}},
};

// Should a piece ever be appended to itself again, the run fails on a
// bounded file size instead of filling the disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &old_);
        rlimit lim = old_;
        lim.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lim);
    }
    ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &old_); }

private:
    rlimit old_{};
};

TEST(OvlsplitTest, PlantedNamesAreRefusedAndWhatTheyLeadToIsUntouched) {
    for (const LinkCase& c : kLinks) {
        SCOPED_TRACE(c.what);
        TempDir d;
        d.mkdir("work");
        unsigned seed = 20;
        std::map<std::string, Bytes> before;
        for (const auto& [name, size] : c.files) {
            d.write(name, pattern(size, seed++));
            before[name] = d.read(name);
        }
        for (const Planted& p : c.planted) {
            if (p.hard) fs::create_hard_link(d.file(p.target), d.file(p.name));
            else fs::create_symlink(p.target, d.file(p.name));
        }
        RunResult r;
        {
            FileSizeLimit limit(1 << 20);
            r = run_in_work(d, c.args);
        }
        EXPECT_EQ(r.status, 9);
        EXPECT_EQ(r.out, c.out);
        for (const auto& [name, bytes] : before) {
            const bool may_empty = std::find(c.emptied.begin(), c.emptied.end(), name) != c.emptied.end();
            const Bytes got = d.read(name);
            EXPECT_TRUE(got == bytes || (may_empty && got.empty())) << name << " was written";
        }
        for (const Planted& p : c.planted)
            EXPECT_TRUE(p.hard || fs::is_symlink(d.file(p.name))) << p.name << " is no longer a link";
        for (const auto& name : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(d.file(name)))) << name;
    }
}

// Standard output that cannot be written: the split and the join are done in
// full all the same, and the status says the output was lost (7, with a
// line on standard error; 141 without one when the reader went away, as for
// a program ended by SIGPIPE), or is the failure's own (9) when the run
// failed. Nothing meant for the screen may land in a piece, even when the
// descriptor of standard output was closed.
TEST(OvlsplitTest, OutputThatCannotBeWrittenEndsWith7Or141AfterTheWholeJob) {
    const Bytes ovl = pattern(50000, 30);  // progress enough to fill stdio's buffer
    for (BadStdout how : {BadStdout::reader_gone, BadStdout::closed}) {
        SCOPED_TRACE(how == BadStdout::closed ? "closed" : "reader gone");
        const bool gone = how == BadStdout::reader_gone;
        const std::string lost = gone ? "" : "ovlsplit: standard output: write error\n";
        TempDir d;
        d.write("VUVEZE.OVL", ovl);
        RunResult r = run_tool_badstdout(kExe, {"3", "x"}, d.path(), how);
        EXPECT_EQ(r.status, gone ? 141 : 7);
        EXPECT_EQ(r.err, lost);
        EXPECT_EQ(d.read("VUVEZE.OV1"), ovl);
        EXPECT_EQ(d.read("VUVEZE.OV2"), slice(ovl, 3072, ovl.size()));

        // The join's first write fails: the first piece is left as the split
        // made it, and the run ends with the failure's status.
        const size_t split_writes = 3 + (ovl.size() - 3072 + 1023) / 1024;
        const std::string fault = "DOS_FAULT=write:" + std::to_string(split_writes + 1);
        RunResult f = run_tool_badstdout(kTestExe, {"3", "x"}, d.path(), how, "", {fault});
        EXPECT_EQ(f.status, 9);
        EXPECT_EQ(f.err, lost);
        EXPECT_EQ(d.read("VUVEZE.OV1"), slice(ovl, 0, 3072));
    }
}

}  // namespace
