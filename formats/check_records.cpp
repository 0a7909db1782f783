// The checker's matching of index and records: every active record has one
// entry in each B-tree key, carrying its key bytes, and no entry names a
// record that is not active; and in a hashed table, every active record is
// met along its key's probe sequence before the search would give up.
#include <algorithm>

#include "dos/le.h"
#include "formats/checkint.h"

namespace fmtcheck {

namespace {

// A 64-bit hash of a key's bytes: FNV-1a, then a final mix so that keys
// that differ in one byte differ in every bit.
uint64_t keyhash(const uint8_t* p, int n) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (int i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    return h ^ (h >> 33);
}

}  // namespace

RecordMatch::RecordMatch(Table& t, Findings& out, int k)
    : t_(t), out_(out), key_(t.keys[std::size_t(k)]) {
    hash_.assign(std::size_t(t.nrec) + 1, 0);
    count_.assign(std::size_t(t.nrec) + 1, 0);
    t.used(t.slot.size() + t.owner.size() + hash_.size() * sizeof(uint64_t) + count_.size());
    std::vector<uint8_t> key(std::size_t(key_.keylen) + 1);
    ready_ = each_slot(t, 1, t.nrec, [&](int32_t r, const uint8_t* p, int n) {
        if (t.kind(r) != SLOT_ACTIVE) return;
        key_gather(key_, t.hdrlen, p, n, key.data());
        hash_[std::size_t(r)] = keyhash(key.data(), key_.keylen);
    });
}

void RecordMatch::entry(const uint8_t* e, int32_t page) {
    if (!ready_) return;
    const int32_t r = get32(e);
    const Problem at = at_key(t_.iname, key_.key, page);
    const int32_t last = t_.org == ORG_HASH ? t_.nslots : t_.nrec;
    if (r < 1 || r > last) {
        out_.error(at, "an entry names record " + std::to_string(r) + ", which the table does not hold (records 1 to " +
                           std::to_string(last) + ")");
        return;
    }
    if (t_.kind(r) != SLOT_ACTIVE) {
        out_.error(at, "an entry names record " + std::to_string(r) + ", which is " + kindname(t_.kind(r)));
        return;
    }
    uint8_t& c = count_[std::size_t(r)];
    if (c < 255) ++c;
    if (keyhash(e + DRECNOLEN, key_.keylen) != hash_[std::size_t(r)])
        out_.error(at, "the entry " + hexbytes(e, key_.entlen) + " of record " + std::to_string(r) +
                           " does not hold the record's key bytes");
}

void RecordMatch::finish() {
    if (!ready_) return;
    for (int32_t r = 1; r <= t_.nrec; ++r) {
        if (t_.kind(r) != SLOT_ACTIVE) continue;
        const int c = count_[std::size_t(r)];
        if (c == 0) out_.error(at_record(t_.iname, r, key_.key), "has no entry");
        if (c > 1) out_.error(at_record(t_.iname, r, key_.key), "has " + std::to_string(c) + " entries");
    }
}

namespace {

// The walk of a search for record r's key from its home slot. Returns "" when
// it meets r in time, else why the search would end first; steps counts the
// slots it looked at.
std::string probe(const Table& t, int32_t r, int32_t home, int64_t& steps) {
    const int64_t limit = t.nslots / 2 + 1;
    int64_t p = home, step = 1;
    for (int64_t n = 0;; ++n) {
        ++steps;
        if (p == r) return n < limit ? "" : "the probe limit of " + std::to_string(limit) + " steps comes first";
        const std::string at = "slot " + std::to_string(p) + " after " + std::to_string(n) + " step(s)";
        if (p > t.nrec) return "the search ends at " + at + ", beyond the end of the data file";
        const SlotKind k = t.kind(static_cast<int32_t>(p));
        if (k == SLOT_EMPTY) return "the search ends at " + at + ", never written";
        if (k == SLOT_CUT) return "the search ends at " + at + ", cut short";
        if (n + 1 >= limit) return "the probe limit of " + std::to_string(limit) + " steps comes first";
        if (t.def.probe == DPROBE_QUADRATIC) {
            p = (p + step - 1) % t.nslots + 1;
            step += 2;
        } else {
            p = p % t.nslots + 1;
        }
    }
}

}  // namespace

void check_probes(Table& t, Findings& out) {
    const KeyShape& k0 = t.keys[0];
    const int64_t budget = std::max<int64_t>(int64_t{64} * t.nrec, int64_t{1} << 24);
    int64_t steps = 0;
    std::vector<uint8_t> key(std::size_t(k0.keylen) + 1);
    each_slot(t, 1, t.nrec, [&](int32_t r, const uint8_t* p, int n) {
        if (t.kind(r) != SLOT_ACTIVE || steps > budget) return;
        key_gather(k0, t.hdrlen, p, n, key.data());
        const auto home = static_cast<int32_t>(key_hash(t.def.hashfn, key.data(), k0.keylen) % t.nslots + 1);
        const std::string why = probe(t, r, home, steps);
        if (!why.empty())
            out.error(at_record(t.dataname, r, 0), "not found from its home slot " + std::to_string(home) + ": " + why);
        if (steps > budget)
            out.warning(at_file(t.dataname), "the probe check stopped after " + std::to_string(steps) +
                                                 " slots; records after " + std::to_string(r) + " are not checked");
    });
}

}  // namespace fmtcheck
