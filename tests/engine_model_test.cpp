// Randomized model test of records and their B-trees: thousands of inserts,
// updates and deletes with heavily repeated key values, checked after every
// batch against a model (the live records, the free chain, and one
// std::multiset of (key, record number) per B-tree key): full forward and
// backward walks in exactly the model's order, the records' contents, and
// the B-tree invariant checker. Each batch also keeps a walk position across
// its changes and checks that the next (or previous) step lands on the
// model's successor (predecessor) of that position, whether its entry was
// deleted, changed or got new neighbours.
//
// Two tables: a sequential table whose one B-tree key is 100 bytes long
// (four entries a page, so trees are deep and runs of equal keys cross many
// pages), and an indexed table with three keys. Fixed seeds.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dos/le.h"
#include "engine/internal.h"
#include "formats/dict.h"
#include "tests/support/tablecheck.h"
#include "tests/support/tempdir.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORV_MODEL_SCALE 4  // fewer operations under the sanitizers
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORV_MODEL_SCALE 4
#endif
#endif
#ifndef ORV_MODEL_SCALE
#define ORV_MODEL_SCALE 1
#endif

namespace {

using Img = std::vector<uint8_t>;  // the record structure: the record without its header
using Entry = std::pair<std::string, int32_t>;  // sortable key bytes, record number

// A field of the record structure and how its bytes sort in a key.
struct Field {
    int off, len;
    bool number;  // a signed integer (2 or 4 bytes), else a blank-padded string
};

// Bytes that sort as the engine orders the values: integers big-endian with
// the sign bit flipped; strings (upper-case letters, blank-padded) as stored.
std::string sortbytes(const Img& img, const Field& f) {
    std::string s;
    if (f.number) {
        uint32_t v = f.len == 2 ? static_cast<uint32_t>(static_cast<int32_t>(get16(&img[f.off])))
                                : getu32(&img[f.off]);
        v ^= 0x80000000u;
        for (int i = 3; i >= 0; --i) s += static_cast<char>(v >> (8 * i));
    } else {
        s.assign(reinterpret_cast<const char*>(&img[f.off]), static_cast<std::size_t>(f.len));
    }
    return s;
}

struct ModelShape {
    DictDef dict;
    std::vector<Field> fields;             // by field number - 1
    std::vector<std::vector<int>> btkeys;  // B-tree keys: key number -> field numbers
    std::vector<int> keynos;               // the B-tree key numbers
    int key0field;                         // field that key 0 is made of (never updated)
};

class Model {
public:
    explicit Model(const ModelShape& tdef, uint32_t seed) : tdef_(tdef), rng_(seed) {
        create_table(dir_.path(), "M", tdef.dict);
        base_ = dir_.path() + "/M";
        t_ = dopen(base_.c_str(), "u");
        body_ = tdef.dict.record_length() - tdef.dict.hdrlen;
        idx_.resize(tdef.keynos.size());
    }
    ~Model() {
        if (t_ != nullptr) dclose(t_);
        derror();
    }
    DTAB* t() { return t_; }
    bool ok() const { return t_ != nullptr; }

    // Random record: each field from a small set of values, so that keys repeat.
    Img randomrec() {
        Img img(static_cast<std::size_t>(body_), 0);
        for (const Field& f : tdef_.fields) setfield(img, f);
        return img;
    }
    void setfield(Img& img, const Field& f) {
        if (f.number) {
            int v = pick(0, 40) - 20;
            if (f.len == 2)
                put16(&img[f.off], static_cast<uint16_t>(v));
            else
                put32(&img[f.off], static_cast<uint32_t>(v * 1000));
        } else {
            static const char* words[] = {"ALDER", "BIRCH", "CEDAR", "ALDERS", "ELM", "FIR", "BIRCHES"};
            std::string w = words[pick(0, 6)];
            for (int i = 0; i < f.len; ++i) img[f.off + i] = static_cast<uint8_t>(i < static_cast<int>(w.size()) ? w[i] : ' ');
        }
    }
    int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    int32_t anylive() {
        auto it = live_.begin();
        std::advance(it, pick(0, static_cast<int>(live_.size()) - 1));
        return it->first;
    }
    bool empty() const { return live_.empty(); }
    std::size_t size() const { return live_.size(); }

    Entry entry(int ki, const Img& img, int32_t r) const {
        std::string s;
        for (int f : tdef_.btkeys[static_cast<std::size_t>(ki)]) s += sortbytes(img, tdef_.fields[static_cast<std::size_t>(f - 1)]);
        return {s, r};
    }
    void addentries(const Img& img, int32_t r) {
        for (std::size_t ki = 0; ki < idx_.size(); ++ki) idx_[ki].insert(entry(static_cast<int>(ki), img, r));
    }
    void delentries(const Img& img, int32_t r) {
        for (std::size_t ki = 0; ki < idx_.size(); ++ki) {
            auto it = idx_[ki].find(entry(static_cast<int>(ki), img, r));
            ASSERT_NE(it, idx_[ki].end());
            idx_[ki].erase(it);
        }
    }

    // The changes, each checked against the model as it is made. Record
    // numbers come off the free chain, last deleted first, else append.
    void insert(const Img& img) {
        int32_t expect = chain_.empty() ? nrec_ + 1 : chain_.back();
        Img s = img;
        int32_t r = dinsert(s.data(), t_);
        ASSERT_EQ(r, expect) << "dinsert: " << derror();
        if (chain_.empty())
            ++nrec_;
        else
            chain_.pop_back();
        live_[r] = img;
        addentries(img, r);
    }
    void update(int32_t r, Img img) {
        Img s(static_cast<std::size_t>(body_));
        ASSERT_EQ(dread(s.data(), r, t_), r) << derror();
        // Key 0 may not change.
        const Field& k0 = tdef_.fields[static_cast<std::size_t>(tdef_.key0field - 1)];
        std::copy_n(live_[r].begin() + k0.off, k0.len, img.begin() + k0.off);
        Img u = img;
        ASSERT_EQ(dupdate(u.data(), t_), r) << "dupdate: " << derror();
        delentries(live_[r], r);
        live_[r] = img;
        addentries(img, r);
    }
    void remove(int32_t r) {
        Img s(static_cast<std::size_t>(body_));
        ASSERT_EQ(dread(s.data(), r, t_), r) << derror();
        ASSERT_EQ(ddelete(t_), r) << "ddelete: " << derror();
        delentries(live_[r], r);
        live_.erase(r);
        chain_.push_back(r);
    }
    void randomop() {
        int what = pick(0, 99);
        int target = 3 * static_cast<int>(size());  // drift towards a few hundred records
        if (empty() || what < 60 - target / 20)
            insert(randomrec());
        else if (what < 80)
            update(anylive(), randomrec());
        else
            remove(anylive());
    }

    // Record numbers of a walk of key index ki through the engine.
    std::vector<int32_t> walk(int ki, bool forward, bool contents) {
        std::vector<int32_t> out;
        EXPECT_GT(dseti(tdef_.keynos[static_cast<std::size_t>(ki)], t_), 0);
        Img s(static_cast<std::size_t>(body_), 0);
        for (const Field& f : tdef_.fields) {
            if (f.number && f.len == 4) put32(&s[f.off], 0x80000000u);  // below every value
            if (f.number && f.len == 2) put16(&s[f.off], 0x8000);
            if (!f.number) std::fill_n(s.begin() + f.off, f.len, 0x80);
        }
        int32_t r = forward ? dfindi(s.data(), t_) : dfindli(s.data(), t_);
        while (r > 0) {
            out.push_back(r);
            if (contents) {
                auto it = live_.find(r);
                EXPECT_TRUE(it != live_.end() && it->second == s) << "record " << r;
            }
            r = forward ? dfindni(s.data(), t_) : dfindpi(s.data(), t_);
        }
        EXPECT_EQ(derror(), forward ? DERR_NOTFOUND : (out.empty() ? DERR_NOLAST : DERR_NOTFOUND));
        return out;
    }
    std::vector<int32_t> modelorder(int ki, bool forward) const {
        std::vector<int32_t> out;
        for (const Entry& e : idx_[static_cast<std::size_t>(ki)]) out.push_back(e.second);
        if (!forward) std::reverse(out.begin(), out.end());
        return out;
    }
    void checkall() {
        for (std::size_t ki = 0; ki < idx_.size(); ++ki) {
            SCOPED_TRACE(testing::Message() << "key " << tdef_.keynos[ki]);
            EXPECT_EQ(walk(static_cast<int>(ki), true, ki == 0), modelorder(static_cast<int>(ki), true));
            EXPECT_EQ(walk(static_cast<int>(ki), false, false), modelorder(static_cast<int>(ki), false));
        }
        EXPECT_EQ(check_report(base_), "");
    }

    // Takes a position on a random entry of key index ki (a find at a live
    // record's value, then a few steps) and returns it.
    Entry position(int ki) {
        EXPECT_GT(dseti(tdef_.keynos[static_cast<std::size_t>(ki)], t_), 0);
        Img s = live_[anylive()];
        auto& set = idx_[static_cast<std::size_t>(ki)];
        int32_t r = dfindi(s.data(), t_);
        auto it = set.lower_bound({entry(ki, s, 0).first, 0});
        EXPECT_NE(it, set.end());
        EXPECT_EQ(r, it->second);
        for (int n = pick(0, 3); n > 0 && std::next(it) != set.end(); --n) {
            ++it;
            EXPECT_EQ(dfindni(s.data(), t_), it->second);
        }
        return *it;
    }
    // A record whose key ki equals the position's, to be inserted next to it.
    Img neighbour(int ki, const Entry& p) {
        Img img = randomrec();
        const Img& at = live_.at(p.second);
        for (int f : tdef_.btkeys[static_cast<std::size_t>(ki)]) {
            const Field& fd = tdef_.fields[static_cast<std::size_t>(f - 1)];
            std::copy_n(at.begin() + fd.off, fd.len, img.begin() + fd.off);
        }
        return img;
    }
    // The step from position p must reach the model's next (or previous)
    // entry after p, whatever happened to p's own entry.
    void checkstep(int ki, const Entry& p, bool forward) {
        auto& set = idx_[static_cast<std::size_t>(ki)];
        Img s(static_cast<std::size_t>(body_));
        int32_t r = forward ? dfindni(s.data(), t_) : dfindpi(s.data(), t_);
        auto it = forward ? set.upper_bound(p) : set.lower_bound(p);
        bool none = forward ? it == set.end() : it == set.begin();
        if (none) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(derror(), DERR_NOTFOUND);
            return;
        }
        if (!forward) --it;
        EXPECT_EQ(r, it->second) << (forward ? "next" : "previous") << " after (" << p.second << ")";
    }

    bool haslive(int32_t r) const { return live_.count(r) != 0; }

private:
    ModelShape tdef_;
    std::mt19937 rng_;
    TempDir dir_;
    std::string base_;
    DTAB* t_ = nullptr;
    int body_ = 0;
    std::map<int32_t, Img> live_;
    std::vector<std::multiset<Entry>> idx_;
    std::vector<int32_t> chain_;
    int32_t nrec_ = 0;
};

// One run: batches of random changes, each batch with a walk position kept
// across it (its record deleted, updated or given new neighbours with equal
// keys), then the full check.
void run(const ModelShape& tdef, uint32_t seed, int ops, int batch) {
    Model m(tdef, seed);
    ASSERT_TRUE(m.ok()) << derror();
    for (int i = 0; i < 20; ++i) m.insert(m.randomrec());
    for (int done = 0; done < ops && !testing::Test::HasFailure(); done += batch) {
        SCOPED_TRACE(testing::Message() << "after " << done << " operations");
        int ki = m.pick(0, static_cast<int>(tdef.keynos.size()) - 1);
        Entry p = m.position(ki);
        for (int i = 0; i < batch && !testing::Test::HasFailure(); ++i) {
            int what = m.pick(0, 19);
            if (what == 0 && m.haslive(p.second))
                m.remove(p.second);  // the positioned entry goes
            else if (what == 1 && m.haslive(p.second))
                m.update(p.second, m.randomrec());
            else if (what == 2 && m.haslive(p.second))
                m.insert(m.neighbour(ki, p));  // an equal key, right beside it
            else
                m.randomop();
        }
        if (m.empty()) m.insert(m.randomrec());
        m.checkstep(ki, p, m.pick(0, 1) == 0);
        m.checkall();
    }
}

// Sequential table, tflags 1: id (key 0, a scan key, never changed), a
// 100-byte name (key 1: entries of 104 bytes, four a page), a word.
ModelShape longkey_def() {
    ModelShape s;
    s.dict.org = ORG_SEQ;
    s.dict.tflags = 1;
    int id = s.dict.add_field("id", 2, 4);
    int name = s.dict.add_field("name", 1, 100);
    s.dict.add_field("w", 2, 2);
    s.dict.keys = {{id}, {name}};
    s.fields = {{0, 4, true}, {4, 100, false}, {104, 2, true}};
    s.btkeys = {{name}};
    s.keynos = {1};
    s.key0field = id;
    return s;
}

// Indexed table, tflags 1: num (key 0), name (key 1), grp; key 2 is grp, name.
ModelShape threekey_def() {
    ModelShape s;
    s.dict.org = ORG_INDEX;
    s.dict.tflags = 1;
    int num = s.dict.add_field("num", 2, 4);
    int name = s.dict.add_field("name", 1, 30);
    int grp = s.dict.add_field("grp", 2, 2);
    s.dict.add_field("note", 1, 10);
    s.dict.keys = {{num}, {name}, {grp, name}};
    s.fields = {{0, 4, true}, {4, 30, false}, {34, 2, true}, {36, 10, false}};
    s.btkeys = {{num}, {name}, {grp, name}};
    s.keynos = {0, 1, 2};
    s.key0field = num;
    return s;
}

TEST(Model, LongKeyOfFourEntriesAPage) {
    for (uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        run(longkey_def(), seed, 4000 / ORV_MODEL_SCALE, 50);
    }
}

TEST(Model, IndexedTableWithThreeKeys) {
    for (uint32_t seed : {7u, 8u}) {
        SCOPED_TRACE(seed);
        run(threekey_def(), seed, 6000 / ORV_MODEL_SCALE, 100);
    }
}

}  // namespace
