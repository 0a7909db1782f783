// Keeping every B-tree of a table in step with one record: adding the entries
// of record currec (contents in recbuf) to all keys (dxaddall), removing them
// (dxdelall), replacing the entries of the keys whose value an update
// changes (dxupdall), and the single-key steps under them (dxaddkey,
// dxdelkey) with the engine error that says why one failed. The B-trees are
// changed through btinsert.cpp and btdelete.cpp; dxupdall reads the record's
// slot.
//
// The B-tree keys are those dbtreekey names: key 0 of an indexed table and
// keys 1 to maxkey of any table. Entries are built on the stack: record number currec, then
// the key gathered from recbuf (dgetkey). The current key is selected again
// at the end, whatever happened.
#include <cstring>

#include "engine/internal.h"

// ---- One key -----------------------------------------------------------------------
//
// 1028 (under 29 adding, 28 removing; value k): the identical entry is already
// there, or the entry is missing: the index and the data file disagree.
// 1037 (same operation codes; value the page): the index file is damaged or
// a page could not be read or written.
namespace {

int fail(DTAB* t, int op, int rc, int k) {
    if (rc == DX_DAMAGED)
        dseterr(op, DERR_INDEXDAMAGED, t->name, dxbadpage);
    else
        dseterr(op, DERR_DISAGREE, t->name, k);
    return 0;
}

bool keyok(const DTAB* t, int k) {
    return k >= 0 && k <= t->maxkey && t->keysegs != nullptr && t->keysegs[k] != nullptr;
}

}  // namespace

int dxaddkey(DTAB* t, const uint8_t* e, int k) {
    if (!keyok(t, k)) return fail(t, DOP_IXADD, DX_DUPLICATE, k);
    dxselect(t, k);
    const int rc = dxinsert(t, e);
    return rc > 0 ? 1 : fail(t, DOP_IXADD, rc, k);
}

int dxdelkey(DTAB* t, const uint8_t* e, int k) {
    if (!keyok(t, k)) return fail(t, DOP_IXREMOVE, DX_ABSENT, k);
    dxselect(t, k);
    const int rc = dxdelete(t, e);
    return rc > 0 ? 1 : fail(t, DOP_IXREMOVE, rc, k);
}

// ---- Every key of a record -------------------------------------------------------------

namespace {

// Remembers curkey and selects it again when the scope ends.
class KeyKeeper {
public:
    explicit KeyKeeper(DTAB* t) : table_(t), saved_(t->curkey) {}
    ~KeyKeeper() {
        if (saved_ >= 0 && saved_ <= table_->maxkey) dxselect(table_, saved_);
    }
    KeyKeeper(const KeyKeeper&) = delete;
    KeyKeeper& operator=(const KeyKeeper&) = delete;

private:
    DTAB* table_;
    int saved_;
};

// Builds record currec's entry for key k in buf (DPAGE bytes): its length, or
// 0 (error 1037, value 0, recorded under op) when it cannot fit a page.
int buildent(DTAB* t, int k, uint8_t* buf, int op) {
    if (t->keysegs == nullptr || t->keysegs[k] == nullptr || dkeylen(t, k) > DPAGE - DRECNOLEN) {
        dseterr(op, DERR_INDEXDAMAGED, t->name, 0);
        return 0;
    }
    put32(buf, static_cast<uint32_t>(t->currec));
    return DRECNOLEN + dgetkey(t, k, buf + DRECNOLEN);
}

// Adds (add true) or removes the record's entries for every B-tree key.
int forall(DTAB* t, bool add) {
    KeyKeeper keep(t);
    uint8_t e[DPAGE];
    for (int k = 0; k <= t->maxkey; ++k) {
        if (!dbtreekey(t, k)) continue;
        if (!buildent(t, k, e, add ? DOP_IXADD : DOP_IXREMOVE)) return 0;
        if (!(add ? dxaddkey(t, e, k) : dxdelkey(t, e, k))) return 0;
    }
    return 1;
}

}  // namespace

int dxaddall(DTAB* t) { return forall(t, true); }

int dxdelall(DTAB* t) { return forall(t, false); }

// For each B-tree key: the old entry from the stored record, the new one from
// the caller's structure; where they differ the old goes and the new comes
// (and the old is put back when the new cannot be added).
int dxupdall(DTAB* t, void* s) {
    KeyKeeper keep(t);
    uint8_t o[DPAGE];
    uint8_t n[DPAGE];
    for (int k = 0; k <= t->maxkey; ++k) {
        if (!dbtreekey(t, k)) continue;
        if (!drdslot(t, t->currec)) return 0;
        const int lo = buildent(t, k, o, DOP_IXADD);
        dmove(t, s, DMOVE_IN);
        const int ln = buildent(t, k, n, DOP_IXADD);
        if (lo == 0 || ln == 0) return 0;
        if (std::memcmp(o, n, static_cast<size_t>(ln)) == 0) continue;
        if (!dxdelkey(t, o, k)) return 0;
        if (!dxaddkey(t, n, k)) {
            dxaddkey(t, o, k);
            return 0;
        }
    }
    return 1;
}
