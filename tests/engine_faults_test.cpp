// Failures of the file services at every call an insert, update or delete
// makes, for every kind the fault switch offers: a read that fails, a write
// that fails, a write that comes up short, an open that fails (the opens are
// those of the table's own open, since a change opens nothing). For each
// kind the n-th call fails, for n = 1, 2, ... until the change no longer
// reaches the n-th call.
//
// After every run the table is opened afresh and the checker must find its
// indexes sound and in agreement with the records. A change that reports
// failure (-1 with an engine error) must have left records, data file and
// the entries of every key as they were; one that gets past the failure must
// have done its whole work.
//
// The keys are long (two to six entries a page), so that the trees of a few
// dozen records are three or four levels deep and a single change splits,
// passes entries to neighbours, borrows and merges pages, each of which
// writes several pages and header slots one after the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "dos/le.h"
#include "dos/testing/dostest.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "tests/support/tablecheck.h"
#include "tests/support/tempdir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// ---- Tables ----------------------------------------------------------------

// Fields: code (80 bytes), name (60), num (long), grp (word).
constexpr int CODE = 0, NAME = 80, NUM = 140, GRP = 144, BODY = 146;
constexpr int NRECS = 60, HSLOTS = 128;

enum class Shape { two_keys, three_keys, hashed };

// Two keys: code (key 0, four entries a page), name + num (key 1, six).
// Three keys: and grp + code (key 2, four). Hashed: 128 slots by code with
// linear probing, and keys 1 and 2 as B-trees.
DictDef tdef(Shape s) {
    DictDef d;
    d.org = s == Shape::hashed ? ORG_HASH : ORG_INDEX;
    d.tflags = s == Shape::hashed ? 0 : 1;
    if (s == Shape::hashed) {
        d.nslots = HSLOTS;
        d.probe = 1;
    }
    int code = d.add_field("code", 1, 80);
    int name = d.add_field("name", 1, 60);
    int num = d.add_field("num", 4, 4);
    int grp = d.add_field("grp", 2, 2);
    d.keys = {{code}, {name, num}};
    if (s != Shape::two_keys) d.keys.push_back({grp, code});
    return d;
}

struct Rec {
    int code, name, num, grp;
};

Bytes image(const Rec& r) {
    Bytes b(BODY, ' ');
    std::string c = "C" + std::to_string(1000 + r.code), n = "N" + std::to_string(1000 + r.name);
    std::copy(c.begin(), c.end(), b.begin() + CODE);
    std::copy(n.begin(), n.end(), b.begin() + NAME);
    put32(b.data() + NUM, static_cast<uint32_t>(r.num));
    put16(b.data() + GRP, static_cast<uint16_t>(r.grp));
    return b;
}

// Everything a change may touch, as read from the files: the active records
// and every key's entries in order.
struct State {
    std::map<int32_t, Bytes> recs;
    std::vector<std::vector<Bytes>> keys;
    bool operator==(const State&) const = default;
};

void PrintTo(const State& st, std::ostream* os) {
    *os << st.recs.size() << " records (";
    for (const auto& [r, img] : st.recs) *os << " " << r;
    *os << " ), entries per key";
    for (const auto& k : st.keys) *os << " " << k.size();
}

State state(DTAB* t, const std::string& base) {
    State st;
    int32_t n = dnrec(t);
    Bytes s(BODY);
    for (int32_t r = 1; r <= n; ++r) {
        if (dread(s.data(), r, t) == r) st.recs[r] = s;
        derror();
    }
    for (int k = 0; k <= t->maxkey; ++k)
        if (dbtreekey(t, k)) st.keys.push_back(btentries(base, k));
    return st;
}

// ---- The sweep -------------------------------------------------------------

void makecurrent(DTAB* t, int32_t r) {
    Bytes b(BODY);
    ASSERT_GT(r, 0);
    EXPECT_EQ(dread(b.data(), r, t), r) << derror();
}

// The active record of the table whose code is code.
int32_t bycode(DTAB* t, int code) {
    Bytes want = image({code, 0, 0, 0}), b(BODY);
    for (int32_t r = 1; r <= dnrec(t); ++r) {
        if (dread(b.data(), r, t) == r && std::equal(b.begin(), b.begin() + NAME, want.begin())) return r;
        derror();
    }
    return -1;
}


struct Change {
    const char* what;
    std::function<void(DTAB*)> prepare;     // before the change, never faulted
    std::function<int32_t(DTAB*)> run;      // the change: its result
};

// Outcome counts of one sweep.
struct Tally {
    int fired = 0;     // runs in which the fault fired
    int failed = 0;    // ... and the change reported failure
    int absorbed = 0;  // ... and the change still did its whole work
    int same = 0;      // failures that left the index file byte for byte as it was
};

struct Fixture {
    TempDir dir;
    std::string base;
    Bytes data0, idx0;

    Fixture(Shape s, bool holes) : base(dir.path() + "/T") {
        DictDef d = tdef(s);
        create_table(dir.path(), "T", d);
        // A hashed table's slots all present and never written, so that the
        // clean-up walk of a delete has slots to read.
        if (s == Shape::hashed) dir.write("T", Bytes(static_cast<std::size_t>(HSLOTS * (BODY + 1)), 0));
        DTAB* t = dopen(base.c_str(), "u");
        EXPECT_NE(t, nullptr) << derror();
        if (t == nullptr) return;
        // 60 records, codes 1..60 and names in different orders. With holes,
        // six are deleted again: in an indexed table they make the free-record
        // chain, and the pages their deletes emptied the index's free list.
        // Without, the index has no free page, and a page split appends one.
        for (int i = 1; i <= NRECS; ++i) {
            Bytes b = image({(i * 7) % 61, (i * 13) % 67, i, i % 3});
            EXPECT_GT(dinsert(b.data(), t), 0) << derror();
        }
        for (int code : {28, 58, 53, 48, 43, 45}) {
            if (!holes) break;
            makecurrent(t, bycode(t, code));
            EXPECT_GT(ddelete(t), 0) << derror();
        }
        EXPECT_EQ(check_report(base), "");
        dclose(t);
        data0 = dir.read("T");
        idx0 = dir.read("T.I");
    }

    // Puts a file's bytes back in place. Not by truncating and writing anew:
    // some file systems write a file truncated to zero through to the disk
    // when it is closed, which would make the thousand runs slow.
    void putback(const std::string& name, const Bytes& bytes) const {
        if (dir.read(name) == bytes) return;
        const std::string path = dir.file(name);
        std::FILE* f = std::fopen(path.c_str(), "r+b");
        ASSERT_NE(f, nullptr) << path;
        EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
        std::filesystem::resize_file(path, bytes.size());
    }

    void restore() const {
        putback("T", data0);
        putback("T.I", idx0);
    }

    // Opens the table afresh: its state and the checker's findings.
    State reopen(std::string& problems) const {
        DTAB* t = dopen(base.c_str(), "r");
        if (t == nullptr) {
            problems = "cannot open: " + std::to_string(derror());
            return {};
        }
        problems = check_report(base);
        State st = state(t, base);
        dclose(t);
        return st;
    }

    // One run: the change with the n-th call of kind failing (n = 0: none).
    // For kind open, the table's open is part of the run. Returns the
    // change's result; fired tells whether the fault was reached.
    int32_t once(const Change& c, DosFault kind, uint64_t n, bool& fired, int& err) const {
        restore();
        const bool opens = kind == DosFault::open;
        DTAB* t = nullptr;
        if (!opens) {
            t = dopen(base.c_str(), "u");
            if (t == nullptr) return -9;
            c.prepare(t);
        }
        dos_setfault(kind, n);
        int32_t r = -1;
        if (opens) {
            t = dopen(base.c_str(), "u");
            if (t != nullptr) c.prepare(t);
        }
        if (t != nullptr) r = c.run(t);
        fired = n > 0 && !dos_faultpending();
        dos_setfault(DosFault::none, 0);
        err = derror();
        if (t != nullptr) dclose(t);
        return r;
    }

    Tally sweep(const Change& c, DosFault kind) const {
        Tally tally;
        std::string problems;
        bool fired;
        int err;
        restore();
        const State before = reopen(problems);
        const int32_t r0 = once(c, DosFault::none, 0, fired, err);
        EXPECT_GT(r0, 0) << "without a fault: " << err;
        const State after = reopen(problems);
        EXPECT_EQ(problems, "");
        EXPECT_NE(before, after);
        for (uint64_t n = 1; n < 100000; ++n) {
            SCOPED_TRACE(testing::Message() << "fault at call " << n);
            const int32_t r = once(c, kind, n, fired, err);
            const State now = reopen(problems);
            EXPECT_EQ(problems, "");
            if (!fired) {
                // Past the last call of the kind: the change as without a fault.
                EXPECT_EQ(r, r0);
                EXPECT_EQ(now, after);
                break;
            }
            ++tally.fired;
            if (r < 0) {
                ++tally.failed;
                EXPECT_NE(err, 0) << "a failure without an engine error";
                EXPECT_EQ(now, before);
                EXPECT_EQ(dir.read("T"), data0);
                if (dir.read("T.I") == idx0) ++tally.same;
            } else {
                ++tally.absorbed;
                EXPECT_EQ(now, after);
            }
        }
        return tally;
    }
};

// ---- The changes -----------------------------------------------------------

Change insert(int code) {
    return Change{"insert", [](DTAB*) {}, [code](DTAB* t) {
                      Bytes b = image({code, (code * 5) % 70, 200 + code, code % 3});
                      return dinsert(b.data(), t);
                  }};
}

// Updates and deletes find their record by code: key 0 never changes.
Change update(int code, Rec r) {
    r.code = code;
    return Change{"update", [code](DTAB* t) { makecurrent(t, bycode(t, code)); }, [r](DTAB* t) {
                      Bytes b = image(r);
                      return dupdate(b.data(), t);
                  }};
}

Change remove(int code) {
    return Change{"delete", [code](DTAB* t) { makecurrent(t, bycode(t, code)); },
                  [](DTAB* t) { return ddelete(t); }};
}

// The tables and their changes. The codes were chosen for the work their
// change does in these trees: an insert that takes the free-record chain's
// head and touches one leaf per key next to inserts that pass entries to
// neighbours and split pages (taking pages from the free list, or, in the
// table without holes, appending up to three), deletes that borrow and
// merge (giving pages to the free list), and updates of one key and of all
// but key 0 (removal and insertion in each tree whose value changes).
struct Table {
    const char* name;
    Shape shape;
    bool holes;
    std::vector<Change> changes;
};

std::vector<Table> tables() {
    const Change name = update(8, {0, 40, 8, 8 % 3}), keys = update(21, {0, -1, 55, 1});
    return {
        {"TwoKeys", Shape::two_keys, true, {insert(-1), insert(45), name, keys, remove(1), remove(41), remove(38)}},
        {"ThreeKeys", Shape::three_keys, true, {insert(-1), insert(17), insert(30), name, keys, remove(41), remove(36)}},
        {"ThreeKeysNoHoles", Shape::three_keys, false, {insert(10), insert(19), insert(20), keys, remove(1)}},
        {"Hashed", Shape::hashed, true, {insert(16), insert(30), name, keys, remove(34), remove(50), remove(25)}},
    };
}

struct Kind {
    DosFault kind;
    const char* name;
};
const Kind kinds[] = {{DosFault::read, "read"},
                      {DosFault::write, "write"},
                      {DosFault::shortwrite, "shortwrite"},
                      {DosFault::open, "open"}};

class Faults : public ::testing::TestWithParam<int> {};

TEST_P(Faults, EveryCallOfEveryChange) {
    const Table tab = tables()[static_cast<std::size_t>(GetParam())];
    Fixture fx(tab.shape, tab.holes);
    ASSERT_FALSE(fx.data0.empty());
    Tally all;
    for (const Change& c : tab.changes) {
        for (const Kind& k : kinds) {
            SCOPED_TRACE(testing::Message() << c.what << " #" << (&c - tab.changes.data()) << ", " << k.name);
            Tally t = fx.sweep(c, k.kind);
            // A fault that fires makes the change fail, except where a step
            // may fail without harm: a hashed delete whose clean-up walk is
            // cut short stays a delete.
            if (t.absorbed > 0) {
                EXPECT_EQ(tab.shape, Shape::hashed);
                EXPECT_STREQ(c.what, "delete");
            }
            // ORV_FAULT_REPORT=1 lists the outcome of every sweep.
            if (std::getenv("ORV_FAULT_REPORT") != nullptr)
                std::printf("%s | %s #%d | %s | %d | %d | %d | %d\n", tab.name, c.what,
                            static_cast<int>(&c - tab.changes.data()), k.name, t.fired, t.failed,
                            t.absorbed, t.same);
            all.fired += t.fired;
            all.failed += t.failed;
            all.absorbed += t.absorbed;
            all.same += t.same;
        }
    }
    EXPECT_GT(all.failed, 0);
    ::testing::Test::RecordProperty("faults_fired", all.fired);
    ::testing::Test::RecordProperty("changes_failed", all.failed);
    ::testing::Test::RecordProperty("changes_absorbed", all.absorbed);
    ::testing::Test::RecordProperty("index_unchanged", all.same);
}

INSTANTIATE_TEST_SUITE_P(Tables, Faults, ::testing::Range(0, 4),
                         [](const testing::TestParamInfo<int>& i) {
                             return std::string(tables()[static_cast<std::size_t>(i.param)].name);
                         });

}  // namespace
