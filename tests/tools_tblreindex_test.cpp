// End-to-end tests of tblreindex: the built program rebuilds damaged indexes
// (made with the writers, the engine and byte patches, and on the sample
// directory) into ones that tblcheck passes and that the engine, slotmend and
// phonemig read in full; the shape of a built tree; the sort beyond its
// memory budget; and the refusals that leave every file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>


#include "dos/le.h"
#include "engine/engine.h"
#include "formats/check.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "formats/lockfile.h"
#include "tablayer/tablayer.h"
#include "tests/support/childhold.h"
#include "tests/support/codetable.h"
#include "tests/support/damage.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

const std::string kExe = ORV_TOOL_TBLREINDEX;
const std::string kCheck = ORV_TOOL_TBLCHECK;
const std::string kToday = "DOS_TODAY=2026-12-20";

// ---- Tables ------------------------------------------------------------------------

// T: the code table (tests/support/codetable.h); hashed ones with hash
// function 2 and linear probing; seven names.
using codetable::BODY;

DictDef tdef(int org = 5, int tflags = 1, int nslots = 0) { return codetable::def(org, tflags, nslots, 1, 2); }

Bytes body(int i) { return codetable::body(i, 7); }

// count records inserted through the engine (from number first on), every
// record whose number is divisible by dropevery deleted again.
void fill(const std::string& base, int count, int dropevery, int first = 0, Bytes (*make)(int) = body) {
    codetable::fill(base, count, dropevery, first, make);
}

using Files = std::map<std::string, Bytes>;
Files snapshot(const std::string& dir) {
    Files f;
    for (const auto& e : fs::directory_iterator(dir))
        f[e.path().filename().string()] = e.is_symlink() ? Bytes{'-', '>'} : read_host_file(e.path().string());
    return f;
}

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(dir)) v.push_back(e.path().filename().string());
    std::sort(v.begin(), v.end());
    return v;
}

// The active records of a table's data file, by number, with their bytes.
std::map<int32_t, Bytes> active(const std::string& dir, const std::string& table) {
    const DictCheck d = check_dictionary(dir, table);
    std::map<int32_t, Bytes> out;
    if (!d.usable) return out;
    const int reclen = *d.def.reclen, first = d.def.tflags & 1;
    const Bytes data = read_host_file(dir + "/" + table);
    for (std::size_t at = std::size_t(first) * std::size_t(reclen); at + std::size_t(reclen) <= data.size();
         at += std::size_t(reclen))
        if (data[at] == 'a')
            out[static_cast<int32_t>(at / std::size_t(reclen)) + 1 - first] =
                Bytes(data.begin() + std::ptrdiff_t(at), data.begin() + std::ptrdiff_t(at) + reclen);
    return out;
}

// What the engine cannot read of the table: "" when every B-tree key's walk
// from its last entry back to its first meets every active record once, and
// (indexed tables, with find) every active record is found by its key 0.
// (A search by key 0 wants the key's bytes exactly; two keys that compare
// equal but differ after a NUL find only the first, so a table of such keys
// is walked only.)
std::string engine_reads(const std::string& dir, const std::string& table, bool find = true) {
    const DictCheck d = check_dictionary(dir, table);
    const std::map<int32_t, Bytes> recs = active(dir, table);
    const std::string base = dir + "/" + table;
    DTAB* t = dopen(base.c_str(), "r");
    if (t == nullptr) return "dopen: error " + std::to_string(derror());
    std::string bad;
    const int hdrlen = d.def.hdrlen;
    Bytes buf(std::size_t(*d.def.reclen) - std::size_t(hdrlen) + 512);
    for (const KeyShape& k : d.keys) {
        if (!k.btree || !bad.empty()) continue;
        if (dseti(k.key, t) < 0) bad = "dseti " + std::to_string(k.key);
        std::multiset<int32_t> met;
        for (int32_t r = dfindli(buf.data(), t); r > 0 && met.size() <= recs.size(); r = dfindpi(buf.data(), t))
            met.insert(r);
        derror();
        std::multiset<int32_t> want;
        for (const auto& [r, b] : recs) want.insert(r);
        if (met != want) bad = "key " + std::to_string(k.key) + ": the walk met " + std::to_string(met.size()) +
                               " entries, not the " + std::to_string(want.size()) + " records";
    }
    if (d.def.org == 5 && find)
        for (const auto& [r, b] : recs) {
            std::copy(b.begin() + hdrlen, b.end(), buf.begin());
            if (dfindk(buf.data(), t) < 0 && bad.empty()) bad = "record " + std::to_string(r) + " not found by key 0";
        }
    dclose(t);
    derror();
    return bad;
}

struct Dir {
    TempDir dir;
    explicit Dir(const DictDef& d = tdef(), int count = 60, int dropevery = 4, Bytes (*make)(int) = body) {
        create_table(dir.path(), "T", d);
        if (d.org == 3) dir.write("T", Bytes(std::size_t(d.nslots) * std::size_t(d.record_length()), 0));
        fill(dir.file("T"), count, dropevery, 0, make);
        write_lockfile(dir.file("ORVELLO.LOK"), LockDef{0, {{"T", 0, 5}}, {}});
    }
    std::string base() const { return dir.file("T"); }
    RunResult reindex(const std::vector<std::string>& more = {}, const std::string& table = "T") const {
        std::vector<std::string> args{dir.path(), table};
        args.insert(args.end(), more.begin(), more.end());
        return run_tool(kExe, args, dir.path());
    }
    RunResult check() const { return run_tool(kCheck, {dir.path(), "T"}, dir.path()); }
};

std::vector<std::string> split(const std::string& s) {
    std::istringstream in(s);
    std::vector<std::string> v;
    for (std::string w; in >> w;) v.push_back(w);
    return v;
}

// ---- Arguments ------------------------------------------------------------------------

TEST(Tblreindex, HelpVersionAndUsage) {
    TempDir tmp;
    RunResult r = run_tool(kExe, {"--version"}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tblreindex (orvtools) 1.0.0\n");
    r = run_tool(kExe, {"--help"}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("Usage: tblreindex PATH TABLE... [--chain] [--memory KIB]\n", 0), 0u) << r.out;
    const std::string usage =
        "Usage: tblreindex PATH TABLE... [--chain] [--memory KIB]\n"
        "       tblreindex PATH --all [--chain] [--memory KIB]\n";
    const std::string memory = "tblreindex: --memory takes a number of KiB from 16 to 4194304\n" + usage;
    struct Case {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{}, usage},
        {{"."}, usage},
        {{".", "--all", "T"}, "tblreindex: --all names every table: no TABLE with it\n" + usage},
        {{".", "T", "SUB/U"}, "tblreindex: SUB/U is no table name in PATH\n" + usage},
        {{"--help", "T"}, "tblreindex: unknown option --help\n" + usage},
        {{".", "T", "--memory"}, memory},
        {{".", "T", "--memory", "15"}, memory},
        {{".", "T", "--memory", "-16"}, memory},
        {{".", "T", "--memory", "64k"}, memory},
        {{".", "SUB\\T"}, "tblreindex: SUB\\T is no table name in PATH\n" + usage},
    };
    for (const Case& c : cases) {
        r = run_tool(kExe, c.args, tmp.path());
        EXPECT_EQ(r.status, 2) << c.out;
        EXPECT_EQ(r.err, c.out);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// ---- Damaged indexes rebuilt ---------------------------------------------------------

struct Damage {
    const char* what;
    std::function<std::string(const std::string& base)> harm;  // base: the table's path
};

std::vector<Damage> index_damages() {
    return {
        {"a leaf out of order", [](const std::string& b) { return damage::leaf_out_of_order(b, 0); }},
        {"a cycle", [](const std::string& b) { return damage::cycle(b, 0); }},
        {"a missing entry", [](const std::string& b) { return damage::missing_entry(b, 0); }},
        {"a cut index", [](const std::string& b) { return damage::cut_index(b); }},
        {"an entry with other key bytes", [](const std::string& b) { return damage::wrong_key(b, 0); }},
        {"no tree at all", [](const std::string& b) { return damage::zero_header(b); }},
        {"no index file", [](const std::string& b) { return fs::remove(b + ".I") ? "removed" : ""; }},
        {"an empty index file",
         [](const std::string& b) {
             fs::resize_file(b + ".I", 0);
             return "cut to 0";
         }},
        {"pages of garbage",
         [](const std::string& b) {
             Bytes g(3 * 512);
             for (std::size_t i = 0; i < g.size(); ++i) g[i] = static_cast<uint8_t>(i * 131 + 7);
             damage::patch(b + ".I", 2 * 512, g);
             return "pages 2 to 4";
         }},
    };
}

// Each damage: tblcheck names the command, the command rebuilds, tblcheck
// then passes, the engine reads every record by every key, and the data
// file is byte for byte as it was.
TEST(Tblreindex, EveryDamagedIndexIsRebuiltFromTheRecords) {
    for (const Damage& c : index_damages()) {
        SCOPED_TRACE(c.what);
        Dir d;
        ASSERT_NE(c.harm(d.base()), "");
        const Bytes data = read_host_file(d.base());
        const RunResult before = d.check();
        ASSERT_EQ(before.status, 1) << before.out;
        const std::string mend = "T: to mend: ";
        const std::size_t at = before.out.find(mend);
        ASSERT_NE(at, std::string::npos) << before.out;
        std::vector<std::string> cmd = split(before.out.substr(at + mend.size(), before.out.find('\n', at) - at - mend.size()));
        ASSERT_EQ(cmd, (std::vector<std::string>{"tblreindex", d.dir.path(), "T"}));
        const RunResult r = run_tool(kExe, {cmd[1], cmd[2]}, d.dir.path());
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.substr(r.out.rfind("T.I: ")), "T.I: rebuilt, checked and in place: " +
                                                          std::to_string(fs::file_size(d.base() + ".I") / 512) +
                                                          " pages\n");
        const RunResult after = d.check();
        EXPECT_EQ(after.status, 0) << after.out;
        EXPECT_EQ(engine_reads(d.dir.path(), "T"), "");
        EXPECT_EQ(read_host_file(d.base()), data);
        EXPECT_EQ(names(d.dir.path()), (std::vector<std::string>{"ORVELLO.LOK", "T", "T.D", "T.I"}));
        EXPECT_EQ(read_lockfile(d.dir.file("ORVELLO.LOK"))->use, 0);  // the hold is withdrawn
    }
}

// A loop in the free-record chain: --chain relinks it through every deleted
// record, in order, and touches no active record; the engine's next inserts
// then take the deleted slots.
TEST(Tblreindex, AFreeChainLoopIsRelinked) {
    Dir d;
    ASSERT_NE(damage::chain_loop(d.base(), BODY + 1, 1), "");
    const auto recs = active(d.dir.path(), "T");
    const RunResult before = d.check();
    ASSERT_EQ(before.status, 1);
    EXPECT_NE(before.out.find("T: to mend: tblreindex " + d.dir.path() + " T --chain\n"), std::string::npos)
        << before.out;
    const RunResult r = d.reindex({"--chain"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.rfind("T: free-record chain relinked: 15 deleted records, ", 0), 0u) << r.out;
    EXPECT_EQ(d.check().status, 0) << d.check().out;
    EXPECT_EQ(active(d.dir.path(), "T"), recs);
    EXPECT_EQ(get32(damage::peek(d.base(), 1, 4).data()), 4);  // the lowest deleted record first
    fill(d.base(), 15, 0, 500);
    EXPECT_EQ(fs::file_size(d.base()), 61u * (BODY + 1));  // every insert took a deleted slot
    EXPECT_EQ(problem_lines(check_table(d.dir.path(), "T").problems), "");
    // Run again on a sound chain: nothing to write.
    const RunResult again = d.reindex({"--chain"});
    EXPECT_EQ(again.out.rfind("T: free-record chain relinked: 0 deleted records, 0 links written\n", 0), 0u)
        << again.out;
}

// The sample directory's two tables damaged: slotmend and phonemig refuse
// them; rebuilt, both run through.
TEST(Tblreindex, TheSampleToolsReadTheRebuiltTables) {
    TempDir tmp;
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", {kToday}).status, 0);
    const std::string data = tmp.file("DATA");
    ASSERT_NE(damage::cut_index(data + "/OCCUR"), "");
    ASSERT_NE(damage::cycle(data + "/DIRECTRY", 0), "");
    ASSERT_NE(damage::chain_loop(data + "/DIRECTRY", 271, 1), "");
    EXPECT_EQ(run_tool(ORV_TOOL_SLOTMEND, {"DATA"}, tmp.path(), "", {kToday}).status, 14);
    EXPECT_EQ(run_tool(ORV_TOOL_PHONEMIG, {"DATA"}, tmp.path()).status, 17);
    const RunResult bad = run_tool(kCheck, {"DATA"}, tmp.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.out.find("OCCUR: to mend: tblreindex DATA OCCUR\n"), std::string::npos) << bad.out;
    EXPECT_NE(bad.out.find("DIRECTRY: to mend: tblreindex DATA DIRECTRY --chain\n"), std::string::npos) << bad.out;
    EXPECT_EQ(run_tool(kExe, {"DATA", "OCCUR"}, tmp.path()).status, 0);
    EXPECT_EQ(run_tool(kExe, {"DATA", "directry", "--chain"}, tmp.path()).status, 0);
    const RunResult good = run_tool(kCheck, {"DATA"}, tmp.path());
    EXPECT_EQ(good.status, 0) << good.out;
    EXPECT_EQ(engine_reads(data, "OCCUR"), "");
    EXPECT_EQ(engine_reads(data, "DIRECTRY"), "");
    EXPECT_EQ(run_tool(ORV_TOOL_SLOTMEND, {"DATA"}, tmp.path(), "", {kToday}).status, 0);
    const RunResult mig = run_tool(ORV_TOOL_PHONEMIG, {"DATA"}, tmp.path());
    EXPECT_EQ(mig.status, 0) << mig.out;
    EXPECT_EQ(static_cast<std::size_t>(std::count(mig.out.begin(), mig.out.end(), '\n')),
              active(data, "DIRECTRY").size() + 1);
}

// ---- The built tree ---------------------------------------------------------------------

// Keys of 24 and 14 bytes (18 and 28 entries a page).
DictDef widedef() {
    DictDef d;
    d.org = 5;
    d.tflags = 1;
    const int code = d.add_field("code", 1, 20);
    const int name = d.add_field("name", 1, 10);
    d.add_field("rest", 1, 74);
    d.keys = {{code}, {name}};
    return d;
}

// A record of widedef: code and name spread over their ranges.
Bytes widebody(int i) {
    Bytes b(104, ' ');
    const std::string code = "C" + std::to_string(100000 + (int64_t{i} * 7919) % 100003);
    const std::string name = "N" + std::to_string(10000 + (int64_t{i} * 104729) % 90001);
    std::copy(code.begin(), code.end(), b.begin());
    std::copy(name.begin(), name.end(), b.begin() + 20);
    return b;
}

// Whatever the count, the tree checks sound; large ones have pages 85% full
// on average, no free pages, and a few inserts afterwards need no new page.
TEST(Tblreindex, TheBuiltTreesShape) {
    for (int n : {0, 1, 4, 5, 19, 29, 2000}) {
        SCOPED_TRACE(n);
        Dir d(n > 100 ? widedef() : tdef(), n, 0, n > 100 ? widebody : body);
        const RunResult r = d.reindex();
        ASSERT_EQ(r.status, 0) << r.out;
        const TableCheck c = check_table(d.dir.path(), "T");
        EXPECT_EQ(problem_lines(c.problems), "");
        EXPECT_EQ(c.summary.freepages, 0);
        EXPECT_EQ(c.summary.lostpages, 0);
        int32_t pages = 2;
        for (const KeySummary& k : c.summary.keys) pages += k.pages;
        EXPECT_EQ(c.summary.indexpages, pages);
        if (n == 0) {
            EXPECT_EQ(read_host_file(d.base() + ".I"), Bytes(DNEWINDEX, 0));
            continue;
        }
        if (n < 100) continue;
        for (const KeySummary& k : c.summary.keys) {
            EXPECT_GT(k.fill(), 0.82) << k.key;
            EXPECT_LT(k.fill(), 0.88) << k.key;
        }
        const auto size = fs::file_size(d.base() + ".I");
        DTAB* t = dopen(d.base().c_str(), "u");
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < 10; ++i) {
            Bytes b = widebody(50000 + 997 * i);  // keys between those there
            ASSERT_GT(dinsert(b.data(), t), 0) << derror();
        }
        EXPECT_EQ(dclose(t), 1);
        EXPECT_EQ(fs::file_size(d.base() + ".I"), size) << "an insert split a page";
        EXPECT_EQ(problem_lines(check_table(d.dir.path(), "T").problems), "");
    }
}

// Every organisation's B-tree keys: a sequential and a hashed table keep
// key 1 in the index file.
TEST(Tblreindex, SequentialAndHashedTablesSecondaryKeys) {
    for (const DictDef& def : {tdef(1, 1), tdef(1, 0), tdef(3, 0, 101)}) {
        SCOPED_TRACE(def.org);
        Dir d(def, 60, 5);
        ASSERT_NE(damage::missing_entry(d.base(), 1), "");
        ASSERT_EQ(d.check().status, 1);
        const RunResult r = d.reindex();
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.rfind("T: key 1: ", 0), 0u) << r.out;
        EXPECT_EQ(d.check().status, 0) << d.check().out;
        EXPECT_EQ(engine_reads(d.dir.path(), "T"), "");
    }
}

// Keys of every type the order knows, over values that test its rules:
// strings with NULs, blanks and bytes from 0x80 up (which sort below the
// others), negative integers of both widths, signed bytes, NUL-ended
// strings, doubles, a key of two segments and an array. The rebuilt index
// must pass the checker, whose order is the engine's, and the engine must
// walk it; and with a float key that is not a number (which no order of
// the index can place) the run may refuse, but never harms the old index.
TEST(Tblreindex, KeysOfEveryType) {
    DictDef d;
    d.org = 5;
    d.tflags = 1;
    const int s1 = d.add_field("s1", 1, 6), i2 = d.add_field("i2", 2, 2), i4 = d.add_field("i4", 4, 4);
    const int c6 = d.add_field("c6", 6, 1), z7 = d.add_field("z7", 7, 5), d3 = d.add_field("d3", 3, 8);
    const int arr = d.add_field("arr", 2, 6, 3);
    d.keys = {{s1}, {i2}, {i4}, {c6}, {z7}, {d3}, {i2, s1}, {arr}};
    const int body = d.record_length() - 1;
    const uint8_t alphabet[] = {'A', 'B', 'a', ' ', 0, 0x80, 0xFF, 0x01, 0x7F};
    auto make = [&](int i, double dv) {
        uint32_t x = static_cast<uint32_t>(i) * 2654435761u;
        auto next = [&] { return x = x * 1664525u + 1013904223u, x >> 8; };
        Bytes b(static_cast<std::size_t>(body), 0);
        for (int j = 0; j < 6; ++j) b[std::size_t(j)] = alphabet[next() % 9];
        put16(b.data() + 6, static_cast<uint16_t>(next() % 7 * 9000));
        put32(b.data() + 8, next() % 5 == 0 ? 0x80000000u + next() % 3 : next() * 977u);
        b[12] = static_cast<uint8_t>(next());
        for (int j = 0; j < 5; ++j) b[std::size_t(13 + j)] = alphabet[next() % 9];
        uint64_t bits;
        std::memcpy(&bits, &dv, 8);
        for (int j = 0; j < 8; ++j) b[std::size_t(18 + j)] = static_cast<uint8_t>(bits >> (8 * j));
        for (int j = 0; j < 3; ++j) put16(b.data() + 26 + 2 * j, static_cast<uint16_t>(next() % 5 * 16000));
        return b;
    };
    for (bool nan : {false, true}) {
        SCOPED_TRACE(nan ? "with a NaN" : "numbers only");
        TempDir dir;
        ASSERT_TRUE(create_table(dir.path(), "T", d));
        DTAB* t = dopen(dir.file("T").c_str(), "u");
        ASSERT_NE(t, nullptr);
        for (int i = 0; i < 400; ++i) {
            const double dv = nan && i == 200 ? std::nan("") : (i % 11 - 5) * 1.25e3 + i * 0.5;
            Bytes b = make(i, dv);
            ASSERT_GT(dinsert(b.data(), t), 0) << derror();
        }
        ASSERT_EQ(dclose(t), 1);
        derror();
        damage::zero_header(dir.file("T"));
        const Bytes old = read_host_file(dir.file("T.I"));
        const RunResult r = run_tool(kExe, {dir.path(), "T", "--memory", "16"}, dir.path());
        if (!nan) {
            EXPECT_EQ(r.status, 0) << r.out;
            EXPECT_EQ(problem_lines(check_table(dir.path(), "T").problems), "");
            EXPECT_EQ(engine_reads(dir.path(), "T", false), "");
        } else {
            EXPECT_TRUE(r.status == 0 || r.status == 5) << r.out;
            if (r.status == 5) EXPECT_EQ(read_host_file(dir.file("T.I")), old);
            else EXPECT_EQ(problem_lines(check_table(dir.path(), "T").problems), "");
        }
    }
}

// Entries beyond the memory budget are sorted in runs in T.R$$ and merged;
// the index is the same, byte for byte, as one sorted in memory, and the
// work files are gone.
TEST(Tblreindex, SortingBeyondTheMemoryBudget) {
    Dir d(tdef(), 3000, 7);
    ASSERT_EQ(d.reindex().status, 0);
    const Bytes inmemory = read_host_file(d.base() + ".I");
    damage::cut_index(d.base());
    const RunResult r = d.reindex({"--memory", "16"});
    EXPECT_EQ(r.status, 0) << r.out;
    // 2572 entries of 84 bytes, 163 to a run of 16 KiB (each with its 16-byte place in the order).
    EXPECT_NE(r.out.find("T: key 0: 2572 entries in "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", sorted in 16 runs\n"), std::string::npos) << r.out;
    EXPECT_EQ(read_host_file(d.base() + ".I"), inmemory);
    EXPECT_EQ(names(d.dir.path()), (std::vector<std::string>{"ORVELLO.LOK", "T", "T.D", "T.I"}));
    EXPECT_EQ(d.check().status, 0);
}

// ---- Refusals -----------------------------------------------------------------------------

// The table layer in a child: T opened shared, or held exclusively.
bool open_shared(const std::string& dir, const char* table = "T") {
    static uint8_t buf[BODY];
    static std::string dp;
    static TDESC td{};
    tblsetup(true, true);
    dp = dir + "/";
    td.tname = table;
    td.dpath = dp.c_str();
    td.mode = "u";
    td.rbuf = buf;
    return tblcmd('o', &td, 0) == 0;
}

bool hold_exclusive(const std::string& dir) {
    static std::string dp;
    static TDESC td{};
    tblsetup(true, true);
    dp = dir + "/";
    td.tname = "T";
    td.dpath = dp.c_str();
    return tblhold(&td, 1) == 0;
}

TEST(Tblreindex, RefusedWhileAnotherProcessUsesTheTable) {
    const std::string inuse = "tblreindex: T: in use by another process: nothing was changed\n";
    {
        Dir d;
        damage::cut_index(d.base());
        ChildHold h([&] { return open_shared(d.dir.path()); });
        ASSERT_TRUE(h.held());
        const Files before = snapshot(d.dir.path());
        const RunResult r = d.reindex({"--chain"});
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, inuse);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(d.dir.path()), before);
    }
    {
        Dir d;  // a share count left raised by a process that did not close the table
        write_lockfile(d.dir.file("ORVELLO.LOK"), LockDef{0, {{"T", 1, 5}}, {}});
        const Files before = snapshot(d.dir.path());
        const RunResult r = d.reindex();
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, inuse);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(d.dir.path()), before);
    }
    {
        Dir d;  // no lock file: the host lock on the data file keeps a second run out
        fs::remove(d.dir.file("ORVELLO.LOK"));
        ChildHold h([&] { return hold_exclusive(d.dir.path()); });
        ASSERT_TRUE(h.held());
        const Files before = snapshot(d.dir.path());
        const RunResult r = d.reindex();
        EXPECT_EQ(r.status, 4);
        EXPECT_EQ(r.err, inuse);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(d.dir.path()), before);
    }
}

// ---- Several tables -----------------------------------------------------------------

// A directory of tables A, B, C and D, each the code table of 60 records (15
// deleted) and listed in the lock file; only some are damaged.
struct Many {
    TempDir dir;
    explicit Many(const std::vector<std::pair<std::string, DictDef>>& tables) {
        LockDef l{0, {}, {}};
        for (const auto& [name, def] : tables) {
            create_table(dir.path(), name, def);
            fill(dir.file(name), 60, 4);
            l.entries.push_back({name, 0, 1});
        }
        write_lockfile(dir.file("ORVELLO.LOK"), l);
    }
    std::string base(const std::string& t) const { return dir.file(t); }
    RunResult reindex(std::vector<std::string> args) const {
        args.insert(args.begin(), dir.path());
        return run_tool(kExe, args, dir.path());
    }
};

// Tables named on the command line are rebuilt one after the other, in name
// order whatever the order given (each once), each reported; the others are
// not touched.
TEST(Tblreindex, SeveralTablesInNameOrder) {
    Many m({{"A", tdef()}, {"B", tdef()}, {"C", tdef()}});
    ASSERT_NE(damage::leaf_out_of_order(m.base("C"), 0), "");
    ASSERT_NE(damage::missing_entry(m.base("A"), 1), "");
    const Bytes b = read_host_file(m.base("B.I"));
    const RunResult r = m.reindex({"c", "A", "C"});
    EXPECT_EQ(r.status, 0) << r.out;
    const std::size_t a = r.out.find("A.I: rebuilt, checked and in place"), c = r.out.find("C.I: rebuilt, checked and in place");
    ASSERT_NE(a, std::string::npos) << r.out;
    ASSERT_NE(c, std::string::npos) << r.out;
    EXPECT_LT(a, r.out.find("C: key 0:")) << r.out;  // A is done before C is begun
    EXPECT_EQ(r.out.find("C.I: rebuilt", c + 1), std::string::npos) << r.out;  // C once
    EXPECT_EQ(read_host_file(m.base("B.I")), b);
    for (const char* t : {"A", "B", "C"}) EXPECT_EQ(problem_lines(check_table(m.dir.path(), t).problems), "") << t;
}

// --all: every table of the directory, each under its own hold. One that
// another process uses is refused (4) and left as it was while the others
// are rebuilt; one that keeps no index is passed over; with --chain, the
// chain of each table that keeps one is relinked, the index alone of one
// that does not. A dictionary without its data file is no table. The run
// ends with the worst status.
TEST(Tblreindex, AllTablesOfTheDirectory) {
    DictDef nokeys = tdef(1, 0);
    nokeys.keys = {{1}};
    Many m({{"A", tdef()}, {"B", tdef(5, 0)}, {"C", tdef()}, {"D", nokeys}});
    create_table(m.dir.path(), "E", tdef());
    fs::remove(m.base("E"));  // E.D alone
    ASSERT_NE(damage::cut_index(m.base("A")), "");
    ASSERT_NE(damage::chain_loop(m.base("A"), codetable::RECLEN, 1), "");
    ASSERT_NE(damage::cycle(m.base("B"), 0), "");
    ASSERT_NE(damage::missing_entry(m.base("C"), 1), "");
    ChildHold h([&] { return open_shared(m.dir.path(), "C"); });
    ASSERT_TRUE(h.held());
    const Bytes c = read_host_file(m.base("C.I"));
    const Files before = snapshot(m.dir.path());
    const RunResult r = m.reindex({"--all", "--chain"});
    EXPECT_EQ(r.status, 4) << r.out;
    const std::vector<std::string> want = {
        "A: free-record chain relinked", "A.I: rebuilt, checked and in place",
        "B: keeps no free-record chain (tflags bit 0 is clear): its index alone is rebuilt",
        "B.I: rebuilt, checked and in place", "D: keeps no index: none of its keys is kept as a B-tree\n"};
    std::size_t at = 0;
    for (const std::string& line : want) {
        const std::size_t found = r.out.find(line, at);
        EXPECT_NE(found, std::string::npos) << line << "\n" << r.out;
        if (found != std::string::npos) at = found;
    }
    EXPECT_NE(r.err.find("tblreindex: C: in use by another process: nothing was changed\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("E"), std::string::npos) << r.out;
    EXPECT_EQ(read_host_file(m.base("C.I")), c);
    EXPECT_EQ(snapshot(m.dir.path())["D"], before.at("D"));
    for (const char* t : {"A", "B"}) EXPECT_EQ(problem_lines(check_table(m.dir.path(), t).problems), "") << t;
}

// --all names the tables itself, so it takes no TABLE; a directory without
// tables has nothing to rebuild.
TEST(Tblreindex, AllWithoutTables) {
    TempDir tmp;
    RunResult r = run_tool(kExe, {tmp.path(), "--all"}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, tmp.path() + ": no tables\n");
    r = run_tool(kExe, {tmp.path(), "--all", "T"}, tmp.path());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err.rfind("tblreindex: --all names every table: no TABLE with it\n", 0), 0u) << r.err;
}

// tblcheck's closing line names the one command that mends every table it
// found damaged; run as printed, it does.
TEST(Tblreindex, TheCommandTblcheckGivesForSeveralTablesMendsThemAll) {
    Many m({{"A", tdef()}, {"B", tdef()}, {"C", tdef()}});
    ASSERT_NE(damage::cut_index(m.base("C")), "");
    ASSERT_NE(damage::chain_loop(m.base("A"), codetable::RECLEN, 1), "");
    const RunResult c = run_tool(kCheck, {m.dir.path()}, m.dir.path());
    EXPECT_EQ(c.status, 1);
    const std::string line = m.dir.path() + ": to mend: tblreindex " + m.dir.path() + " A C --chain\n";
    ASSERT_NE(c.out.find(line), std::string::npos) << c.out;
    std::vector<std::string> args = split(line.substr(line.find("tblreindex ") + 11));
    const RunResult r = run_tool(kExe, args, m.dir.path());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(run_tool(kCheck, {m.dir.path()}, m.dir.path()).status, 0);
    // One table to mend: its own line alone.
    ASSERT_NE(damage::cut_index(m.base("B")), "");
    const RunResult one = run_tool(kCheck, {m.dir.path()}, m.dir.path());
    EXPECT_NE(one.out.find("B: to mend: tblreindex " + m.dir.path() + " B\n"), std::string::npos) << one.out;
    EXPECT_EQ(one.out.find(m.dir.path() + ": to mend:"), std::string::npos) << one.out;
}

// Work files a run killed before it could remove them left behind (the
// sorted runs of T.R$$, a half-written T.I$$) are removed by the next run,
// once it holds the table, even when it needs neither.
TEST(Tblreindex, WorkFilesLeftByAKilledRunAreRemoved) {
    Dir d(tdef(), 600, 0);
    damage::cut_index(d.base());
    // The first kill point after which the sorted runs are on the disk.
    bool left = false;
    for (int n = 1; n < 2000 && !left; ++n) {
        const RunResult k = run_tool(ORV_TESTTOOL_TBLREINDEX, {d.dir.path(), "T", "--memory", "16"}, d.dir.path(), "",
                                     {"DOS_FAULT=kill:" + std::to_string(n)});
        ASSERT_EQ(k.status, 128 + 9) << n << "\n" << k.out << k.err;
        left = fs::exists(d.dir.file("T.R$$"));
    }
    ASSERT_TRUE(left);
    const RunResult r = d.reindex();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("T.R$$: left by a run that did not end: removed\n"), std::string::npos) << r.out;
    EXPECT_FALSE(fs::exists(d.dir.file("T.R$$")));
    EXPECT_FALSE(fs::exists(d.dir.file("T.I$$")));
    // Planted by hand, both go the same way.
    d.dir.write("T.R$$", "runs");
    d.dir.write("T.I$$", "pages");
    const RunResult again = d.reindex();
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find("T.I$$: left by a run that did not end: removed\n"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("T.R$$: left by a run that did not end: removed\n"), std::string::npos) << again.out;
    EXPECT_EQ(names(d.dir.path()), (std::vector<std::string>{"ORVELLO.LOK", "T", "T.D", "T.I"}));
}

// A link planted at a work file's name is not followed: the run stops
// before anything is written, the link and what it leads to stay as they
// were, and so does the index.
TEST(Tblreindex, APlantedLinkAtAWorkFilesNameIsRefused) {
    for (const char* work : {"T.I$$", "T.R$$"}) {
        SCOPED_TRACE(work);
        Dir d(tdef(), 600, 0);
        damage::cut_index(d.base());
        d.dir.write("VICTIM", "precious");
        fs::create_symlink(d.dir.file("VICTIM"), d.dir.file(work));
        const Files before = snapshot(d.dir.path());
        const RunResult r = d.reindex({"--memory", "16"});
        EXPECT_EQ(r.status, 5) << r.err;
        EXPECT_NE(r.err.find("(DOS error 5: access denied); T.I is as it was\n"), std::string::npos) << r.err;
        EXPECT_EQ(snapshot(d.dir.path()), before);
        EXPECT_TRUE(fs::is_symlink(d.dir.file(work)));
        EXPECT_EQ(read_host_file(d.dir.file("VICTIM")), (Bytes{'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    }
}

struct Refusal {
    const char* what;
    std::function<void(Dir&)> make;
    std::vector<std::string> args;
    int status;
    std::string out;
};

TEST(Tblreindex, TablesThatCannotBeRebuiltAsAsked) {
    const std::vector<Refusal> cases = {
        {"no B-tree key",
         [](Dir& d) {
             DictDef s = tdef(1, 1);
             s.keys = {{1}};
             write_dict(d.dir.file("T.D"), s);
         },
         {}, 3, "tblreindex: T: keeps no index: none of its keys is kept as a B-tree\n"},
        {"--chain without a chain", [](Dir& d) { write_dict(d.dir.file("T.D"), tdef(5, 0)); }, {"--chain"}, 3,
         "tblreindex: T: keeps no free-record chain (tflags bit 0 is clear): nothing for --chain to relink\n"},
        {"no dictionary", [](Dir& d) { fs::remove(d.dir.file("T.D")); }, {}, 3,
         "tblreindex: T.D: missing\ntblreindex: T: cannot be rebuilt without a sound dictionary\n"},
        {"no data file", [](Dir& d) { fs::remove(d.dir.file("T")); }, {}, 3,
         "tblreindex: T: the data file cannot be opened for reading and writing (DOS error 2: file not found)\n"},
        {"a read-only data file",
         [](Dir& d) { fs::permissions(d.dir.file("T"), fs::perms::owner_read | fs::perms::group_read); }, {}, 3,
         "tblreindex: T: the data file cannot be opened for reading and writing (DOS error 5: access denied)\n"},
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(c.what);
        Dir d;
        damage::cut_index(d.base());
        c.make(d);
        const Files before = snapshot(d.dir.path());
        const RunResult r = d.reindex(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.out);  // failures go to standard error
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(snapshot(d.dir.path()), before);
    }
}

// An index that cannot be replaced (read-only): the new one is checked and
// then left out; the old one is byte for byte as it was, no work file stays.
TEST(Tblreindex, AnIndexThatCannotBeReplacedStaysAsItWas) {
    Dir d;
    damage::missing_entry(d.base(), 0);
    fs::permissions(d.base() + ".I", fs::perms::owner_read | fs::perms::group_read);
    const Files before = snapshot(d.dir.path());
    const RunResult r = d.reindex();
    EXPECT_EQ(r.status, 6) << r.err;
    EXPECT_NE(r.err.find("tblreindex: T.I: cannot be replaced (DOS error 5: access denied); it is as it was\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(snapshot(d.dir.path()), before);
}

}  // namespace
