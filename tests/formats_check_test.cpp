// The checker of the formats library: sound tables of every organisation,
// built through the engine with thousands of inserts and deletes, check
// clean; each kind of damage, made with the writers and a small byte patch,
// is named with its file, key, page or record; and no check changes a byte
// of what it reads. Also the lock file and DAYBAR.BAR checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/le.h"
#include "dos/testing/dostest.h"
#include "engine/engine.h"
#include "formats/check.h"
#include "formats/daybar.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "formats/keys.h"
#include "formats/lockfile.h"
#include "tests/support/childhold.h"
#include "tests/support/codetable.h"
#include "tests/support/damage.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;
namespace fs = std::filesystem;

// ---- Files and patches -----------------------------------------------------

// Every file of a directory with its bytes, to see that a check wrote nothing.
std::map<std::string, Bytes> snapshot(const TempDir& dir) {
    // Keyed by file name, so comparing two snapshots also shows a file that was added or removed.
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::directory_iterator(dir.path()))
        files[e.path().filename().string()] = dir.read(e.path().filename().string());
    return files;
}

// Byte patches and the pages of a key's tree (tests/support/damage.h).
using damage::child_at;
using damage::entry_at;
using damage::leaf;
using damage::PageAt;
using damage::patch;
using damage::patch32;
using damage::peek;
using damage::tree_pages;

// ---- Tables built through the engine ---------------------------------------

// The code table (tests/support/codetable.h); hashed ones with hash function
// 2; 37 names.
using codetable::BODY;
using codetable::CODE;
using codetable::NAME;

// nslots and probe matter for organisation 3, where probe 1 is linear and 2 is quadratic. With bit
// 0 of tflags set, organisations 1 and 5 keep a chain of deleted records headed in slot 0.
DictDef tabledef(int org, int tflags, int nslots = 0, int probe = 1) {
    return codetable::def(org, tflags, nslots, probe, 2);
}

// With 37 names among many more records, key 1 holds duplicates, and its entries need the record
// number to put them in order.
Bytes body(int i) { return codetable::body(i, 37); }

// A table T in its own directory, filled through the engine: count inserts,
// then every record whose number is divisible by dropevery deleted again,
// then refill more inserts (which take deleted slots where the table reuses
// them).
struct Built {
    TempDir dir;
    std::string base;
    std::vector<int32_t> live, dead;  // record numbers

    Built(const DictDef& d, int count, int dropevery = 0, int refill = 0) : base(dir.path() + "/T") {
        EXPECT_TRUE(create_table(dir.path(), "T", d));
        // A hashed file is laid out at its full length beforehand, since its number of slots is
        // fixed; zero bytes mark each slot as never written.
        if (d.org == 3) dir.write("T", Bytes(std::size_t(d.nslots) * std::size_t(d.record_length()), 0));
        DTAB* t = dopen(base.c_str(), "u");
        EXPECT_NE(t, nullptr) << derror();
        // A constructor cannot use the ASSERT macros, so a failed open is reported above and left
        // here, with live and dead empty.
        if (t == nullptr) return;
        // The map is ordered by record number, so live and dead come out ascending, and the damage
        // cases can pick a record by its index in them.
        std::map<int32_t, bool> alive;
        int i = 0;
        for (; i < count; ++i) alive[insert(t, i)] = true;
        for (auto& [r, on] : alive) {
            if (dropevery <= 0 || r % dropevery != 0) continue;
            Bytes b(BODY);
            // ddelete takes no record number: it deletes the current record, which this read sets.
            EXPECT_EQ(dread(b.data(), r, t), r) << derror();
            EXPECT_GT(ddelete(t), 0) << derror();
            on = false;
        }
        // i runs on, so the refilled records have numbers not used before. Where an insert takes a
        // deleted slot, its record number is already in the map and turns live again.
        for (int j = 0; j < refill; ++j, ++i) alive[insert(t, i)] = true;
        EXPECT_EQ(dclose(t), 1);
        EXPECT_EQ(derror(), 0);
        for (const auto& [r, on] : alive) (on ? live : dead).push_back(r);
    }
    static int32_t insert(DTAB* t, int i) {
        Bytes b = body(i);
        const int32_t r = dinsert(b.data(), t);
        EXPECT_GT(r, 0) << derror();
        return r;
    }
    std::string file(const std::string& suffix = "") const { return base + suffix; }
    TableCheck check(const CheckOptions& opt = {}) const { return check_table(dir.path(), "T", opt); }
};

std::string lines(const TableCheck& c) { return problem_lines(c.problems); }

KeyShape shape_of(const std::string& base, int k) {
    IndexReader ix;
    KeyShape ks;
    // A failure is recorded but does not stop the caller, which then gets a default shape.
    EXPECT_TRUE(ix.open(base) && ix.shape(k, ks));
    return ks;
}

// Returns the first match in the order of the list, or null. The pointer leads into the vector, so
// the caller has to keep the vector in a variable of its own; a temporary passed here would leave
// it dangling.
const PageAt* find_page(const std::vector<PageAt>& ps, const std::function<bool(const PageAt&)>& want) {
    for (const PageAt& p : ps)
        if (want(p)) return &p;
    return nullptr;
}

// ---- Sound tables ------------------------------------------------------------

struct SoundCase {
    const char* what;
    DictDef def;
    int count, dropevery, refill;
};

TEST(FormatsCheck, SoundTablesOfEveryOrganisationCheckClean) {
    const SoundCase cases[] = {
        {"indexed, free chain", tabledef(5, 1), 3000, 3, 1000},
        {"indexed, no chain", tabledef(5, 0), 2000, 4, 500},
        {"sequential, free chain, key 1", tabledef(1, 1), 3000, 2, 800},
        {"sequential, no chain", tabledef(1, 0), 1500, 5, 0},
        {"hashed, linear", tabledef(3, 0, 4001, 1), 1800, 3, 600},
        {"hashed, quadratic, deleted slots reused", tabledef(3, 1, 4001, 2), 1800, 3, 600},
    };
    for (const SoundCase& c : cases) {
        SCOPED_TRACE(c.what);
        // In the first case 3000 inserts less the 1000 divisible by 3, plus 1000 more, leave 3000
        // live records. Both the splitting and the emptying of index pages are exercised before
        // the check.
        Built b(c.def, c.count, c.dropevery, c.refill);
        const TableCheck r = b.check();
        EXPECT_EQ(lines(r), "");
        EXPECT_TRUE(r.sound());
        EXPECT_EQ(r.summary.org, c.def.org);
        EXPECT_EQ(r.summary.records, static_cast<int32_t>(b.live.size()));
        ASSERT_EQ(r.summary.keys.size(), 2u);
        const KeySummary& k1 = r.summary.keys[1];
        EXPECT_TRUE(k1.btree);
        EXPECT_EQ(k1.entries, static_cast<int64_t>(b.live.size()));
        EXPECT_GE(k1.depth, 2);
        EXPECT_GT(k1.fill(), 0.4);
        // Organisation 5 alone keeps key 0 in the index. The others find it by a scan or by
        // hashing, so its summary has no tree.
        EXPECT_EQ(r.summary.keys[0].btree, c.def.org == 5);
        if (c.def.org == 5) {
            // An entry of key 0 takes 84 bytes, so a page holds four of them and has at most five
            // children. Four levels hold at most 4 * (1 + 5 + 25 + 125) = 624 entries, fewer than
            // the two thousand or more here.
            EXPECT_GE(r.summary.keys[0].depth, 4);
        }
        const bool chain = c.def.org != 3 && (c.def.tflags & 1);
        // A hashed table has no chain even when its flag is set, and -1 says so. With a chain, its
        // length has to equal the number of deleted records: a smaller one would mean a record
        // left off.
        EXPECT_EQ(r.summary.freechain, chain ? r.summary.deleted : -1);
        EXPECT_EQ(r.summary.lostpages, 0);
        EXPECT_GT(r.summary.workbytes, 0u);
    }
}

// The checker reads the files while the engine has the table open.
TEST(FormatsCheck, ChecksATableTheEngineHoldsOpen) {
    Built b(tabledef(5, 1), 200, 3, 20);
    DTAB* t = dopen(b.base.c_str(), "u");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(lines(b.check()), "");
    Bytes rec = body(9999);
    EXPECT_GT(dinsert(rec.data(), t), 0);
    // The insert is not followed by a close, so this holds just because the engine's changes to
    // data and index can be read from the files once dinsert returns.
    EXPECT_EQ(lines(b.check()), "");
    EXPECT_EQ(dclose(t), 1);
    EXPECT_EQ(derror(), 0);
}

// ---- Damage ------------------------------------------------------------------

struct Damage {
    const char* what;
    std::function<void(Built&)> harm;
    const char* file;    // the file the problem concerns
    int key;             // the key it names, -1 none
    const char* needle;  // part of the message
    Severity severity = Severity::error;
    // -1 is a real expectation, that no record is named, so a case which does not care needs a
    // different value.
    int32_t record = -2;  // the record it names, when the case knows (-1 none)
};

std::vector<Damage> damages() {
    return {
        {"a leaf out of order",
         [](Built& b) {
             const KeyShape ks = shape_of(b.base, 0);
             const std::vector<PageAt> ls = tree_pages(b.base, 0);
             const PageAt* l = find_page(ls, [](const PageAt& p) { return leaf(p) && p.pg.count >= 2; });
             ASSERT_NE(l, nullptr);
             patch(b.file(".I"), entry_at(ks, l->page, 0), l->pg.entry[1]);
             patch(b.file(".I"), entry_at(ks, l->page, 1), l->pg.entry[0]);
         },
         "T.I", 0, "entries 0 and 1 not in ascending order"},
        {"a cycle in the tree: a child that is the root",
         [](Built& b) {
             const std::vector<PageAt> ps = tree_pages(b.base, 0);
             const PageAt* in = find_page(ps, [](const PageAt& p) { return p.depth == 1 && !leaf(p); });
             ASSERT_NE(in, nullptr);
             patch32(b.file(".I"), child_at(in->page, 0), ps[0].page);
         },
         "T.I", 0, "reached twice"},
        {"a page in two trees",
         [](Built& b) {
             const std::vector<PageAt> k0leafs = tree_pages(b.base, 0);
             const PageAt* k0leaf = find_page(k0leafs, leaf);
             const std::vector<PageAt> k1inners = tree_pages(b.base, 1);
             const PageAt* k1inner = find_page(k1inners, [](const PageAt& p) { return !leaf(p); });
             ASSERT_TRUE(k0leaf != nullptr && k1inner != nullptr);
             patch32(b.file(".I"), child_at(k1inner->page, 0), k0leaf->page);
         },
         "T.I", 1, "already in key 0"},
        {"a missing entry",
         [](Built& b) {
             const KeyShape ks = shape_of(b.base, 0);
             const std::vector<PageAt> ls = tree_pages(b.base, 0);
             const PageAt* l = find_page(ls, [&](const PageAt& p) { return leaf(p) && p.pg.count > ks.maxent / 2; });
             ASSERT_NE(l, nullptr);
             Bytes c(2);
             put16(c.data(), static_cast<uint16_t>(l->pg.count - 1));
             patch(b.file(".I"), int64_t{l->page} * 512, c);
         },
         "T.I", 0, "has no entry"},
        {"an extra entry naming a record the file does not hold",
         [](Built& b) {
             const KeyShape ks = shape_of(b.base, 1);
             const std::vector<PageAt> ps = tree_pages(b.base, 1);
             // The rightmost leaf: an entry after its last one needs no separator above it.
             const PageAt* l = nullptr;
             for (const PageAt& p : ps)
                 if (leaf(p)) l = &p;
             ASSERT_TRUE(l != nullptr && l->pg.count < ks.maxent);
             Bytes e = l->pg.entry.back();
             put32(e.data(), 999999);
             patch(b.file(".I"), entry_at(ks, l->page, l->pg.count), e);
             Bytes c(2);
             put16(c.data(), static_cast<uint16_t>(l->pg.count + 1));
             patch(b.file(".I"), int64_t{l->page} * 512, c);
         },
         "T.I", 1, "names record 999999, which the table does not hold"},
        {"an entry naming a deleted record",
         [](Built& b) { patch(b.file(), int64_t{b.live[5]} * (BODY + 1), {'d'}); },
         "T.I", 0, "which is deleted"},
        {"a record whose key bytes its entry does not hold",
         [](Built& b) { patch(b.file(), int64_t{b.live[7]} * (BODY + 1) + 1 + NAME, {'Z'}); },
         "T.I", 1, "does not hold the record's key bytes"},
        {"a cut index",
         [](Built& b) { fs::resize_file(b.file(".I"), fs::file_size(b.file(".I")) - 700); },
         "T.I", -1, "not a whole number of 512-byte pages"},
        {"a page beyond a cut index",
         [](Built& b) {
             int32_t last = 0;
             for (const PageAt& p : tree_pages(b.base, 0)) last = std::max(last, p.page);
             fs::resize_file(b.file(".I"), std::uintmax_t(last) * 512);
         },
         "T.I", 0, "not a tree page of the file"},
        {"an unbalanced tree: the root's last child one of its grandchildren",
         [](Built& b) {
             const std::vector<PageAt> ps = tree_pages(b.base, 0);
             const PageAt& root = ps[0];
             BtPage last;
             ASSERT_TRUE(btreadpage(b.base, 0, root.pg.child.back(), last));
             patch32(b.file(".I"), child_at(root.page, root.pg.count), last.child.back());
         },
         "T.I", 0, "leaf at depth"},
        {"an underfull page",
         [](Built& b) {
             const std::vector<PageAt> ls = tree_pages(b.base, 0);
             const PageAt* l = find_page(ls, [](const PageAt& p) { return leaf(p) && p.depth > 0; });
             ASSERT_NE(l, nullptr);
             patch(b.file(".I"), int64_t{l->page} * 512, {1, 0});
         },
         "T.I", 0, "fewer than 2"},
        {"a free page with a count",
         [](Built& b) {
             const int32_t head = btfreehead(b.base);
             ASSERT_GT(head, 0);
             patch(b.file(".I"), int64_t{head} * 512, {3, 0});
         },
         "T.I", -1, "free list: count 3, not -1"},
        // The format puts every page in one tree or on the free list; a page
        // in neither is a problem, which a rebuild of the index mends.
        {"a page in no tree and not on the free list", [](Built& b) { ASSERT_NE(damage::lost_page(b.base), ""); },
         "T.I", -1, "1 page(s) in no tree and not on the free list"},
        // Bytes past a free page's link are never read: they do no harm.
        {"a free page with stray bytes past its link",
         [](Built& b) { ASSERT_NE(damage::free_page_with_bytes(b.base), ""); }, "T.I", -1,
         "free list: bytes 6 to 511 are not all zero", Severity::warning},
        {"a free list through a tree page",
         [](Built& b) { patch32(b.file(".I"), 4 * 127, tree_pages(b.base, 1).back().page); },
         "T.I", -1, "in the tree of key 1"},
        {"a cut chain head",
         [](Built& b) { fs::resize_file(b.file(), 50); },
         "T", -1, "the last slot is cut short: 50 of 105 bytes", Severity::error, -1},
        {"a free-chain loop",
         [](Built& b) {
             // The head's record links back to the head.
             const int32_t head = get32(peek(b.file(), 1, 4).data());
             ASSERT_GT(head, 0);
             patch32(b.file(), int64_t{head} * (BODY + 1) + 1, head);
         },
         "T", -1, "the chain has a cycle"},
        {"a free chain through an active record",
         [](Built& b) { patch32(b.file(), 1, b.live[3]); },
         "T", -1, "the record is active, not deleted"},
        {"a free chain out of the file",
         [](Built& b) { patch32(b.file(), 1, 1 << 20); },
         "T", -1, "which the file does not hold"},
        {"a deleted record left off the chain",
         [](Built& b) { patch32(b.file(), 1, 0); },
         "T", -1, "not on the free chain", Severity::warning},
        {"a status byte of no meaning",
         [](Built& b) { patch(b.file(), int64_t{b.dead[0]} * (BODY + 1), {'x'}); },
         "T", -1, "status byte 0x78 is none of 'a', 'd' and 0"},
        {"a cut last slot",
         [](Built& b) { fs::resize_file(b.file(), fs::file_size(b.file()) - 10); },
         "T", -1, "the last slot is cut short: 95 of 105 bytes", Severity::error, 60},
    };
}

TEST(FormatsCheck, EachDamageIsNamedWhereItIs) {
    for (const Damage& d : damages()) {
        SCOPED_TRACE(d.what);
        Built b(tabledef(5, 1), 60, 4, 0);
        // Clean before the harm, so what is found afterwards comes from the damage.
        ASSERT_EQ(lines(b.check()), "");
        d.harm(b);
        // A fatal failure inside harm returned from its lambda alone. Going on would check a table
        // that was not damaged as meant.
        if (testing::Test::HasFatalFailure()) return;
        // Taken after the harm, so a difference later can come from the check alone.
        const auto before = snapshot(b.dir);
        const TableCheck r = b.check();
        EXPECT_EQ(snapshot(b.dir), before) << "the check changed a file";
        // One damage may cause several problems, such as a lost subtree whose records then lack
        // entries. The test looks for the expected one among them and does not compare the whole
        // list.
        const auto hit = std::find_if(r.problems.begin(), r.problems.end(), [&](const Problem& p) {
            return p.file == d.file && p.key == d.key && p.message.find(d.needle) != std::string::npos;
        });
        ASSERT_NE(hit, r.problems.end()) << lines(r);
        EXPECT_EQ(hit->severity, d.severity) << problem_line(*hit);
        if (d.record != -2) {
            EXPECT_EQ(hit->record, d.record) << problem_line(*hit);
        }
        // Warnings leave a table sound, so in a warning case this also shows that no error came
        // with it.
        EXPECT_EQ(r.sound(), d.severity == Severity::warning) << lines(r);
    }
}

// The line of a problem names its file, key, page and record.
TEST(FormatsCheck, ProblemLinesNameWhereTheProblemIs) {
    Problem p;
    p.file = "T.I";
    p.key = 1;
    p.page = 7;
    p.message = "entries 2 and 3 not in ascending order";
    EXPECT_EQ(problem_line(p), "T.I: key 1: page 7: entries 2 and 3 not in ascending order");
    p.severity = Severity::warning;
    // A place set to -1 is left out of the line. The offset is printed when no record is named:
    // record 12 hides offset 1260 here, and the next case shows it.
    p.key = p.page = -1;
    p.record = 12;
    p.offset = 1260;
    p.message = "bytes 1 to 2 are not zero";
    EXPECT_EQ(problem_line(p), "T.I: record 12: warning: bytes 1 to 2 are not zero");
    p.record = -1;
    EXPECT_EQ(problem_line(p), "T.I: offset 1260: warning: bytes 1 to 2 are not zero");
}

// A hashed record moved off its probe sequence: its home slot is emptied,
// so a search stops there before it reaches the record.
TEST(FormatsCheck, AHashedRecordOffItsProbeSequence) {
    const DictDef d = tabledef(3, 0, 101, 1);
    Built b(d, 10);
    ASSERT_EQ(lines(b.check()), "");
    const int reclen = d.record_length();
    // No chain head in a hashed file: slot r starts at (r - 1) * reclen.
    auto slot = [&](int32_t r) { return peek(b.file(), int64_t{r - 1} * reclen, reclen); };
    // A record in its home slot, and an empty slot far along its sequence.
    int32_t r = -1;
    for (int32_t x : b.live)
        if (key_hash(2, slot(x).data() + 1 + CODE, 80) % 101 + 1 == x) r = x;
    ASSERT_GT(r, 0);
    // Fifty slots on, wrapping at 101: from 10 to 60, from 60 to 9. The loop then steps forward to
    // a slot never written, so no other record is overwritten.
    int32_t to = (r + 49) % 101 + 1;
    while (slot(to)[0] != 0) to = to % 101 + 1;
    // The copy has to come before the clearing, since slot(r) reads the file afresh.
    patch(b.file(), int64_t{to - 1} * reclen, slot(r));
    patch(b.file(), int64_t{r - 1} * reclen, Bytes(std::size_t(reclen), 0));
    const TableCheck c = b.check();
    const auto hit = std::find_if(c.problems.begin(), c.problems.end(), [](const Problem& p) { return p.file == "T"; });
    ASSERT_NE(hit, c.problems.end()) << lines(c);
    EXPECT_EQ(problem_line(*hit), "T: key 0: record " + std::to_string(to) + ": not found from its home slot " +
                                      std::to_string(r) + ": the search ends at slot " + std::to_string(r) +
                                      " after 0 step(s), never written");
    // Key 1 still names the old place.
    EXPECT_NE(lines(c).find("T.I: key 1: record " + std::to_string(to) + ": has no entry"), std::string::npos) << lines(c);
}

// A search by key 0 of a sequential table scans from record 1 to the first
// slot never written: records behind one cannot be found.
TEST(FormatsCheck, ASequentialRecordBehindANeverWrittenSlot) {
    Built b(tabledef(1, 0), 20);
    ASSERT_EQ(lines(b.check()), "");
    // There is no chain head, so the fifth record starts at 4 * 105.
    patch(b.file(), 4 * (BODY + 1), Bytes(BODY + 1, 0));  // record 5: as if never written
    // With the comparison of records and index entries switched off, the report is the one line
    // about the scan. Records 6 to 20 are the 15 that it counts.
    const TableCheck c = b.check({.records = false});
    EXPECT_EQ(lines(c), "T: record 5: warning: never written: a search by key 0 stops here, before the 15 active "
                        "record(s) after it\n");
}

// Quadratic probing: the check follows the engine's sequence (home, +1,
// +4, +9 ...), so records it placed there are found, and a record put one
// slot on from where the sequence goes is not.
TEST(FormatsCheck, QuadraticProbingIsFollowed) {
    DictDef d = tabledef(3, 0, 11, 2);
    // The later fields move up behind the shortened code: the name to 1, the number to 21. The
    // number differs between the inserts, so the records can be told apart although their keys are
    // equal.
    d.fields[0].length = 1;  // a one-byte code, so that keys collide at will
    d.fields[1].offset = 1;
    d.fields[2].offset = 21;
    TempDir dir;
    ASSERT_TRUE(create_table(dir.path(), "Q", d));
    dir.write("Q", Bytes(std::size_t(11 * d.record_length()), 0));
    DTAB* t = dopen((dir.path() + "/Q").c_str(), "u");
    ASSERT_NE(t, nullptr);
    Bytes rec(std::size_t(d.record_length() - 1), 0);
    rec[0] = 'A';  // every record has the same key: one home, the whole sequence
    std::vector<int32_t> slots;
    for (int i = 0; i < 4; ++i) {
        put32(rec.data() + 21, static_cast<uint32_t>(i));
        slots.push_back(dinsert(rec.data(), t));
        ASSERT_GT(slots.back(), 0) << derror();
    }
    EXPECT_EQ(dclose(t), 1);
    const int32_t home = key_hash(2, rec.data(), 1) % 11 + 1;
    // Slot numbers run from 1 to 11, so each step takes the remainder before adding 1. From home 5
    // the sequence is 5, 6, 9 and 3, the last being 5 + 9 = 14 less 11.
    EXPECT_EQ(slots, (std::vector<int32_t>{home, home % 11 + 1, (home + 3) % 11 + 1, (home + 8) % 11 + 1}));
    EXPECT_EQ(problem_lines(check_table(dir.path(), "Q").problems), "");
    // The last record one slot further on: the search passes slot +9 (now
    // never written) and stops there.
    const int reclen = d.record_length();
    // Ten past home is none of the four slots in use, so the move overwrites no record.
    const int32_t from = slots[3], to = from % 11 + 1;
    Bytes all = dir.read("Q");
    // Copied first and cleared after, as both work on the same buffer. The search then passes the
    // three records still in place and reaches the emptied slot after three steps.
    std::copy_n(all.begin() + (from - 1) * reclen, reclen, all.begin() + (to - 1) * reclen);
    std::fill_n(all.begin() + (from - 1) * reclen, reclen, 0);
    dir.write("Q", all);
    const std::string found = problem_lines(check_table(dir.path(), "Q").problems);
    EXPECT_NE(found.find("Q: key 0: record " + std::to_string(to) + ": not found from its home slot " +
                         std::to_string(home) + ": the search ends at slot " + std::to_string(from) +
                         " after 3 step(s), never written"),
              std::string::npos)
        << found;
}

// ---- Dictionaries ------------------------------------------------------------

struct DictCase {
    const char* what;
    Bytes dict;
    const char* needle;
};

TEST(FormatsCheck, DictionariesTheTableOpenRefuses) {
    const DictDef good = tabledef(5, 1);
    // Works on a copy of the good definition, so one case's change does not carry into the next.
    auto with = [&](const std::function<void(DictDef&)>& change) {
        DictDef d = good;
        change(d);
        return dict_bytes(d);
    };
    // The builder puts bytes together word by word, for damage that a definition cannot express,
    // such as a length word of 32 with no record behind it. The other cases change a value in a
    // sound definition.
    const std::vector<DictCase> cases = {
        {"version 3", DictBuilder().word(3).data(), "version word: 3, not 2"},
        {"a header record of 101 bytes", DictBuilder().word(2).record(Bytes(101, 0)).data(), "length word 101 outside 1..100"},
        {"fields missing", DictBuilder().word(2).record(dict_header_record(good)).data(),
         "nfields 3: negative, or more records than the file can hold"},
        {"a field record cut short",
         DictBuilder().word(2).record(dict_header_record(good)).record(dict_field_record(good.fields[0])).word(32).data(),
         "field record 2: cut short"},
        {"maxkey 127", with([](DictDef& d) { d.maxkey = 127; }), "maxkey 127 outside 0..126"},
        {"organisation 4", with([](DictDef& d) { d.org = 4; }), "organisation 4 is none of 1, 3 and 5"},
        {"a hashed table without slots", with([](DictDef& d) { d.org = 3; }), "a hashed table with nslots 0"},
        {"hdrlen beyond the record", with([](DictDef& d) { d.hdrlen = 200; d.reclen = 105; }), "hdrlen 200 outside 1..reclen 105"},
        {"no room for a chain link", with([](DictDef& d) { d.reclen = 3; d.keys = {{}}; }), "no room for a free-chain link"},
        {"a key segment beyond the record", with([](DictDef& d) { d.reclen = 90; }), "segment 1 (field name): reaches byte 101 of a 90-byte record"},
        {"a key naming a missing field", with([](DictDef& d) { d.keys[1] = {2, 9}; }), "names field 9, which does not exist"},
        {"a B-tree entry of 250 bytes",
         with([](DictDef& d) {
             // Field 4 becomes the whole of key 1: 4 bytes of record number and 246 of key give
             // 250, one more than is allowed.
             d.add_field("long", 1, 246);
             d.keys[1] = {4};
         }),
         "index entries of 250 bytes: more than 249"},
    };
    for (const DictCase& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        dir.write("T.D", c.dict);
        // The empty data file is present so that the dictionary is the first thing to be
        // complained of.
        dir.write("T", Bytes());
        const TableCheck r = check_table(dir.path(), "T");
        EXPECT_FALSE(r.sound());
        // A refused dictionary was still read: unreadable is kept for files that are missing, as
        // the next test shows.
        EXPECT_FALSE(r.unreadable);
        ASSERT_FALSE(r.problems.empty());
        EXPECT_EQ(r.problems[0].file, "T.D");
        EXPECT_NE(problem_lines(r.problems).find(c.needle), std::string::npos) << problem_lines(r.problems);
    }
}

TEST(FormatsCheck, MissingFilesMakeATableUnreadable) {
    TempDir dir;
    // The files are needed in turn, dictionary first and then data, and the report ends at the
    // first one missing.
    TableCheck r = check_table(dir.path(), "T");
    EXPECT_TRUE(r.unreadable);
    EXPECT_EQ(problem_lines(r.problems), "T.D: missing\n");
    dir.write("T.D", dict_bytes(tabledef(5, 1)));
    r = check_table(dir.path(), "T");
    EXPECT_TRUE(r.unreadable);
    EXPECT_EQ(problem_lines(r.problems), "T: missing\n");
    // An index may be missing while there are no records: the next open makes it.
    dir.write("T", Bytes());
    r = check_table(dir.path(), "T");
    EXPECT_FALSE(r.unreadable);
    EXPECT_TRUE(r.sound());
    EXPECT_EQ(problem_lines(r.problems), "T.I: warning: missing (the next open of the table makes an empty one)\n");
}

// An index file given by its path is checked against the table's own data
// file in place of NAME.I, and its problems name it: an index built beside
// the one in use is judged before it replaces it.
TEST(FormatsCheck, AnIndexGivenByItsPath) {
    Built b(tabledef(5, 1), 60, 4, 0);
    const KeyShape ks = shape_of(b.base, 1);
    const std::vector<PageAt> ls = tree_pages(b.base, 1);
    // As in the damage case, a leaf with more than half its entries can lose one without becoming
    // underfull.
    const PageAt* l = find_page(ls, [&](const PageAt& p) { return leaf(p) && p.pg.count > ks.maxent / 2; });
    ASSERT_NE(l, nullptr);
    // Copied before the table's own index is cut, so the copy is whole and the page numbers found
    // above hold in it too.
    fs::copy_file(b.file(".I"), b.file(".I$$"));
    // 700 bytes are not a whole number of 512-byte pages. A clean result for the copy therefore
    // shows that the table's own index was not consulted.
    fs::resize_file(b.file(".I"), 700);  // the table's own index: damaged
    EXPECT_EQ(lines(check_table_index(b.dir.path(), "T", b.file(".I$$"))), "");
    EXPECT_NE(lines(b.check()), "");
    // A record the copy lacks an entry for: named in the copy.
    Bytes c(2);
    put16(c.data(), static_cast<uint16_t>(l->pg.count - 1));
    patch(b.file(".I$$"), int64_t{l->page} * 512, c);
    const TableCheck r = check_table_index(b.dir.path(), "T", b.file(".I$$"));
    ASSERT_FALSE(r.problems.empty());
    EXPECT_EQ(r.problems[0].file, "T.I$$");
    // The hidden entry was the last of its leaf, and its first four bytes give the number of the
    // record now without one.
    EXPECT_NE(lines(r).find("T.I$$: key 1: record " + std::to_string(get32(l->pg.entry.back().data())) + ": has no entry"),
              std::string::npos)
        << lines(r);
    // A path that leads nowhere: missing, beside records.
    EXPECT_EQ(lines(check_table_index(b.dir.path(), "T", b.file(".NONE"))),
              "T.NONE: missing, while the data file holds " + std::to_string(b.live.size()) + " active records\n");
}

// A float key that is not a number: equal to everything in the index's
// order; after every number (and equal to another) in the total order a
// sort takes.
TEST(FormatsCheck, NotANumberInTheTotalOrder) {
    DictDef d;
    d.org = 5;
    // add_field returns the number of the new field, which serves directly as the key's one
    // segment.
    d.keys = {{d.add_field("v", 3, 8)}};
    KeyShape k;
    int missing = 0;
    ASSERT_TRUE(key_shape(d, 0, k, missing));
    // Builds an index entry: four bytes of record number, then the double's eight bytes with the
    // lowest first. Shifting the bits gives this order whatever the byte order of the machine.
    auto entry = [](int32_t r, double v) {
        Bytes e(12);
        put32(e.data(), static_cast<uint32_t>(r));
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        for (int i = 0; i < 8; ++i) e[std::size_t(4 + i)] = static_cast<uint8_t>(bits >> (8 * i));
        return e;
    };
    const Bytes one = entry(1, 1.0), big = entry(2, 1e300), nan = entry(3, std::nan("")), nan2 = entry(4, -std::nan(""));
    // Being equal to everything is no order to sort by: 1.0 equals the NaN and the NaN equals
    // 1e300, yet 1.0 is below 1e300. The last argument asks for the total order, and the one
    // before it lets the record number decide between equal keys.
    EXPECT_EQ(key_compare(k, nan.data(), one.data(), false), 0);
    EXPECT_EQ(key_compare(k, one.data(), nan.data(), false), 0);
    EXPECT_GT(key_compare(k, nan.data(), big.data(), false, true), 0);
    EXPECT_LT(key_compare(k, big.data(), nan.data(), false, true), 0);
    // The sign of a NaN does not count, or these two would differ.
    EXPECT_EQ(key_compare(k, nan.data(), nan2.data(), false, true), 0);
    EXPECT_LT(key_compare(k, nan.data(), nan2.data(), true, true), 0);  // then by record number
    EXPECT_LT(key_compare(k, one.data(), big.data(), false, true), 0);
}

// The dictionary alone, by the rules of the table check's first step.
TEST(FormatsCheck, TheDictionaryAlone) {
    TempDir dir;
    DictCheck d = check_dictionary(dir.path(), "T");
    EXPECT_FALSE(d.usable);
    EXPECT_TRUE(d.unreadable);
    EXPECT_EQ(problem_lines(d.problems), "T.D: missing\n");
    ASSERT_TRUE(write_dict(dir.file("T.D"), tabledef(5, 1)));
    d = check_dictionary(dir.path(), "T");
    EXPECT_TRUE(d.usable);
    EXPECT_EQ(problem_lines(d.problems), "");
    ASSERT_EQ(d.keys.size(), 2u);
    // Four bytes of record number and the 80-byte code make 84, and four such entries fit a page.
    // Key 1 has a 20-byte name and so 24.
    EXPECT_EQ(d.keys[0].entlen, 84);
    EXPECT_EQ(d.keys[0].maxent, 4);
    EXPECT_EQ(d.keys[1].entlen, 24);
    EXPECT_EQ(d.def.reclen, BODY + 1);
    DictDef bad = tabledef(5, 1);
    bad.keys[1] = {2, 9};
    ASSERT_TRUE(write_dict(dir.file("T.D"), bad));
    d = check_dictionary(dir.path(), "T");
    EXPECT_FALSE(d.usable);
    EXPECT_FALSE(d.unreadable);
    EXPECT_EQ(problem_lines(d.problems), "T.D: key 1: names field 9, which does not exist\n");
    // A fault in one key leaves no shapes at all, so a caller has to look at usable before it
    // indexes keys.
    EXPECT_TRUE(d.keys.empty());
}

// More problems than are listed for one key are counted in one line.
TEST(FormatsCheck, ProblemsBeyondTheListAreCounted) {
    Built b(tabledef(5, 1), 300);
    // The table has a chain head, so record r starts at r * 105 and slot 0 is left alone.
    for (int32_t r = 1; r <= 300; ++r) patch(b.file(), int64_t{r} * (BODY + 1), {'q'});
    const TableCheck c = b.check();
    const int listed = static_cast<int>(std::count_if(c.problems.begin(), c.problems.end(), [](const Problem& p) {
        return p.file == "T" && p.key == -1 && p.message.find("status byte") != std::string::npos;
    }));
    // The limit is applied per file and key. The index problems that these records also cause have
    // lists of their own and take no place among these 100.
    EXPECT_EQ(listed, 100);
    EXPECT_NE(lines(c).find("T: 200 further problem(s) not listed"), std::string::npos) << lines(c);
}

// ---- The lock file -------------------------------------------------------------

struct LockCase {
    const char* what;
    Bytes bytes;
    const char* line;  // the one problem's line
};

TEST(FormatsCheck, LockFiles) {
    TempDir dir;
    // Having no lock file is not a problem in itself; present says whether there was one to judge.
    EXPECT_FALSE(check_lockfile(dir.path()).present);
    // The use count comes first, then each entry's name and share count. Shares of 1 and 2 are in
    // order because neither exceeds the use count of 2.
    const LockDef good{2, {{"OCCUR", 1, 40}, {"DIRECTRY", 2, 7}}, {}};
    ASSERT_TRUE(write_lockfile(dir.file("ORVELLO.LOK"), good));
    LockCheck c = check_lockfile(dir.path());
    EXPECT_TRUE(c.present);
    EXPECT_EQ(problem_lines(c.problems), "");
    EXPECT_EQ(c.lock.entries.size(), 2u);

    // The third member, when given, replaces the number of entries written to the header, which is
    // how the negative count below is made.
    auto bytes = [](LockDef l) { return lockfile_bytes(l); };
    Bytes cut = bytes(good);
    // Two entries of 18 bytes behind the 4-byte header need 40, so 30 cuts into the second.
    cut.resize(30);
    // The offsets follow from the layout: entry 0 starts at 4, its share count lies behind the
    // 13-byte name at 17, and entry 1 starts at 22. Names compare without regard to case, so
    // "occur" repeats "OCCUR".
    const std::vector<LockCase> cases = {
        {"a short header", Bytes{1, 0}, "ORVELLO.LOK: offset 0: shorter than its 4-byte header (2 bytes)"},
        {"N negative", bytes({0, {}, -3}), "ORVELLO.LOK: offset 0: N is -3, negative"},
        {"a file too short for N", cut, "ORVELLO.LOK: offset 30: 2 entries need 40 bytes, the file has 30, so it is not used"},
        {"a use count below -1", bytes({-2, {{"OCCUR"}}, {}}), "ORVELLO.LOK: offset 2: use count -2: negative, so the file is not used"},
        {"locked out", bytes({-1, {{"OCCUR"}}, {}}),
         "ORVELLO.LOK: offset 2: warning: use count -1: every process is locked out until it is set back to 0"},
        {"a name without its NUL", bytes({0, {{"ABCDEFGHIJKLM"}}, {}}),
         "ORVELLO.LOK: offset 4: entry 0 (ABCDEFGHIJKLM): the name has no NUL within its 13 bytes"},
        {"a stale share count", bytes({0, {{"OCCUR", 3}}, {}}),
         "ORVELLO.LOK: offset 17: warning: entry 0 (OCCUR): share count 3 above the use count 0: left raised by a "
         "process that did not close the table"},
        {"a name twice", bytes({0, {{"OCCUR"}, {"occur"}}, {}}),
         "ORVELLO.LOK: offset 22: warning: entry 1 (occur): the name of entry 0 again: never found"},
        {"an empty name before others", bytes({0, {{""}, {"OCCUR"}}, {}}),
         "ORVELLO.LOK: offset 4: warning: entry 0 (): an empty name ends the lookup: the entries after it are never found"},
    };
    for (const LockCase& lc : cases) {
        SCOPED_TRACE(lc.what);
        dir.write("ORVELLO.LOK", lc.bytes);
        c = check_lockfile(dir.path());
        // The whole report is compared, so a second problem fails the case as well.
        EXPECT_EQ(problem_lines(c.problems), std::string(lc.line) + "\n");
        EXPECT_EQ(dir.read("ORVELLO.LOK"), lc.bytes);
    }
}

// ---- DAYBAR.BAR --------------------------------------------------------------

struct BarCase {
    const char* what;
    // Either function may be null, and the loop then skips it. spoil changes the description
    // before the bytes are made, so the writer still lays out the file; cut works on the finished
    // bytes, for faults of length or marker.
    std::function<void(DaybarDef&)> spoil;  // the file's description
    std::function<void(Bytes&)> cut;        // then its bytes, when given
    const char* line;
};

TEST(FormatsCheck, DaybarFiles) {
    TempDir dir;
    EXPECT_FALSE(check_daybar(dir.path()).present);
    DaybarDef good;
    good.start = {88, 5, 1};
    // From 1 May 1988 to 30 June 1989 is 365 + 31 + 30 = 426 days, so the last day of the window
    // is record 425, which is filled below as the upper edge.
    good.end = {89, 6, 30};
    good.days[0][0] = 't';
    good.days[0][29] = 0x0A;  // 9:00 to 9:25 at value 2
    good.days[425][0] = '*';
    ASSERT_TRUE(write_daybar(dir.file("DAYBAR.BAR"), good));
    DaybarCheck c = check_daybar(dir.path());
    EXPECT_TRUE(c.present);
    EXPECT_EQ(problem_lines(c.problems), "");
    // An 8-byte header and 450 day records of 74 bytes: 8 + 33300 = 33308. The records past the
    // window are in the file too.
    EXPECT_EQ(dir.read("DAYBAR.BAR").size(), 33308u);
    // The marker, then each date as year since 1900, month and day in one byte each: 0x58 is 88
    // and 0x1E is 30.
    EXPECT_EQ(peek(dir.file("DAYBAR.BAR"), 0, 8), (Bytes{0xFF, 0xFF, 0x58, 0x05, 0x01, 0x59, 0x06, 0x1E}));

    // A day's record starts at 8 + 74 * day, which gives 230 for day 3 and 32568 for day 440. An
    // end of 1 August 1989 makes 426 + 31 + 1 = 458 days, more than the records can hold.
    const std::vector<BarCase> cases = {
        {"a short file", nullptr, [](Bytes& b) { b.resize(33000); }, "DAYBAR.BAR: length 33000, not 33308"},
        {"a bad marker", nullptr, [](Bytes& b) { b[1] = 0; }, "DAYBAR.BAR: offset 0: marker ff00, not ffff"},
        {"no such day", [](DaybarDef& d) { d.start = {88, 2, 30}; }, nullptr,
         "DAYBAR.BAR: offset 2: first day 58021e is no date"},
        {"the dates the wrong way round", [](DaybarDef& d) { d.end = {88, 4, 1}; }, nullptr,
         "DAYBAR.BAR: offset 2: first day 1988-05-01 after the last day 1988-04-01"},
        {"a window longer than the records", [](DaybarDef& d) { d.end = {89, 8, 1}; }, nullptr,
         "DAYBAR.BAR: offset 2: the window 1988-05-01 to 1989-08-01 has 458 days, more than the 450 records"},
        {"a bad day code", [](DaybarDef& d) { d.days[3][0] = 'u'; }, nullptr,
         "DAYBAR.BAR: offset 230: day 3: day code 0x75 is none of ' ', 't', 'h', 'o', '*'"},
        {"a 't' slot without a day code", [](DaybarDef& d) { d.days[0][0] = ' '; }, nullptr,
         "DAYBAR.BAR: offset 8: warning: day 0: a slot of an entry of code 't' on a day without a day code"},
        {"a day after the window not blank", [](DaybarDef& d) { d.days[440][10] = 3; }, nullptr,
         "DAYBAR.BAR: offset 32568: warning: 1 day(s) after the window are not blank, the first day 440"},
    };
    for (const BarCase& bc : cases) {
        SCOPED_TRACE(bc.what);
        // A fresh copy for each case, so the faults do not add up and the one expected line is the
        // whole report.
        DaybarDef d = good;
        if (bc.spoil) bc.spoil(d);
        Bytes bytes = daybar_bytes(d);
        if (bc.cut) bc.cut(bytes);
        dir.write("DAYBAR.BAR", bytes);
        c = check_daybar(dir.path());
        EXPECT_EQ(problem_lines(c.problems), std::string(bc.line) + "\n");
    }
}

// The lock file read as other processes use it, where locks are enforced:
// the header, names and counters, and each share count only while its byte
// is free; what another process holds throughout is left out and said so,
// never taken for the file's bytes.
TEST(LockImageTest, ReadsOnlyWhatNobodyHolds) {
    TempDir dir;
    const std::string path = dir.file("ORVELLO.LOK");
    LockDef l;
    l.use = 2;
    l.entries = {{"OCCUR", 1, 700}, {"DIRECTRY", 2, 9}};
    ASSERT_TRUE(write_lockfile(path, l));
    struct Case {
        int32_t off, len;  // held by another process; len 0: nothing held
        LockImage::Result result;
        bool share1busy, name1busy;
    };
    const Case cases[] = {
        {0, 0, LockImage::Result::ok, false, false},
        {4 + 18 + 14, 2, LockImage::Result::ok, false, false},  // DIRECTRY's exclusive and write bytes
        {4 + 18 + 13, 1, LockImage::Result::ok, true, false},   // its share count being changed
        {4 + 18 + 2, 1, LockImage::Result::ok, false, true},    // a byte of its name
    };
    dos_setenforce(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.off);
        ChildHold other([&] {
            const int h = dos_open(path.c_str(), DOS_O_RDWR);
            return h >= 0 && (c.len == 0 || dos_lock(h, c.off, c.len, true) == 0);
        });
        ASSERT_TRUE(other.held());
        FmtFile f;
        ASSERT_EQ(f.open(path), 0);
        const LockImage im = read_lockimage(f.handle());
        ASSERT_EQ(im.result, c.result);
        ASSERT_EQ(im.sharebusy.size(), 2u);
        EXPECT_EQ(im.sharebusy[1], c.share1busy);
        EXPECT_EQ(im.namebusy[1], c.name1busy);
        const std::optional<LockDef> got = parse_lockfile(im.bytes);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(got->use, 2);
        EXPECT_EQ(got->entries[0].name, "OCCUR");
        EXPECT_EQ(got->entries[0].share, 1);
        EXPECT_EQ(got->entries[0].seq, 700);
        if (!c.name1busy) {
            EXPECT_EQ(got->entries[1].name, "DIRECTRY");
        }
        if (!c.share1busy) {
            EXPECT_EQ(got->entries[1].share, 2);
        }
    }
    dos_setenforce(false);
}

}  // namespace
