// The field map: dblist installs the layout of the application's record
// structure, dstructsize and dmapped tell the caller what it is, and dmove
// copies a record between recbuf and that structure. No file is touched.
//
// The structure holds the named fields one after another in the order given,
// each placed by dalign (byte types unaligned, others on even offsets), with
// nothing after the last; the map says where each field lies in the record
// and in the structure.
//
// The map is a null-terminated pointer array whose first element is also
// the one block of DMAP entries.
#include <algorithm>
#include <cstdint>
#include <new>

#include "engine/internal.h"

namespace {

void dfreemap(DTAB* t) {
    if (t->fieldmap == nullptr) return;
    delete[] t->fieldmap[0];
    delete[] t->fieldmap;
    t->fieldmap = nullptr;
}

// A field (or element) can be mapped only when it lies inside the record's
// fields; the dictionary's offsets are not otherwise trusted.
bool dinrecord(const DTAB* t, const DFIELD* f) {
    return f->length >= 0 && f->offset >= 0 && t->hdrlen + f->offset + f->length <= t->reclen;
}

}  // namespace

int32_t dstructsize(const DTAB* t) {
    if (t == nullptr) return -1;
    if (t->fieldmap == nullptr) return t->reclen >= t->hdrlen ? t->reclen - t->hdrlen : -1;
    int32_t end = 0;
    for (DMAP* const* m = t->fieldmap; *m != nullptr; ++m) {
        if ((*m)->structoff < 0 || (*m)->len < 0) return -1;
        end = std::max<int32_t>(end, int32_t{(*m)->structoff} + (*m)->len);
    }
    return end;
}

bool dmapped(const DTAB* t) { return t != nullptr && t->fieldmap != nullptr; }

// Returns the structure's size, or -1. A name that is not in the dictionary
// (or names an element out of range, or a field outside the record) fails
// with 1023 and that name; the fields before it stay mapped.
int32_t dblist(const char* const* names, DTAB* t) {
    if (!dcheck(t, DCHK_OPEN)) return -1;
    if (t->dict == nullptr) {
        dseterr(DOP_DBLIST, DERR_NODICT, t->name, 0);
        return -1;
    }
    dfreemap(t);
    std::size_t count = 0;
    while (names != nullptr && names[count] != nullptr) ++count;
    // An empty list still gets one (empty) entry, so that the block stays
    // reachable through the first element and the array stays terminated.
    std::size_t slots = count > 0 ? count : 1;
    auto** map = new (std::nothrow) DMAP*[slots + 1]();
    DMAP* block = new (std::nothrow) DMAP[slots]();
    if (map == nullptr || block == nullptr) {
        delete[] map;
        delete[] block;
        dseterr(DOP_DBLIST, DERR_MAPMEM, nullptr, 0);
        return -1;
    }
    t->fieldmap = map;
    map[0] = block;

    int32_t off = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const DFIELD* f = dtfind(t->dict, names[i]);
        int32_t at = f != nullptr ? dalign(off, f->type, f->elsize) : 0;
        if (f == nullptr || !dinrecord(t, f) || at + f->length > INT16_MAX) {
            dseterr(DOP_DBLIST, DERR_NOFIELD, names[i], 0);
            return -1;
        }
        map[i] = &block[i];
        block[i] = DMAP{f->length, static_cast<int16_t>(t->hdrlen + f->offset), static_cast<int16_t>(at), f->type};
        off = at + f->length;
    }
    return off;
}

// Copies between recbuf and the application's structure: 'i' into recbuf,
// anything else out of it. Without a field map the structure is the record
// body (reclen - hdrlen bytes); with one, each mapped field moves between
// its record offset and its structure offset.
void dmove(DTAB* t, void* s, int dir) {
    if (s == nullptr) return;
    auto* st = static_cast<uint8_t*>(s);
    bool in = dir == 'i';
    if (t->fieldmap == nullptr) {
        uint8_t* body = t->recbuf + t->hdrlen;
        int n = t->reclen - t->hdrlen;
        if (in) movb(body, st, n);
        else movb(st, body, n);
        return;
    }
    for (DMAP** m = t->fieldmap; *m != nullptr; ++m) {
        uint8_t* rec = t->recbuf + (*m)->recoff;
        uint8_t* mem = st + (*m)->structoff;
        if (in) movb(rec, mem, (*m)->len);
        else movb(mem, rec, (*m)->len);
    }
}
