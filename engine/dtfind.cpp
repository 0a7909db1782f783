// Dictionary lookups: the header image (dtfindh), a field by number
// (dtfindn), a key record by number (dtfindk) and a field, or one element
// of an array field, by name (dtfind).
//
// dtfindn, dtfindk and dtfind hand out copies in three static buffers, one
// per lookup; each call overwrites the previous result of the same lookup.
#include <cstring>

#include "engine/internal.h"

namespace {

DFIELD dtfindn_buf;
DKEY dtfindk_buf;
DFIELD dtfind_buf;

constexpr std::size_t DTFINDNAME = 200;  // work buffer for a name with subscript

// Reads the subscript after '[' as a decimal number: leading blanks and a
// sign allowed, reading stops at the first non-digit, no digits give 0. A
// number too large for any dimension reads as 32768 (out of range for all).
int32_t dtsubscript(const char* s) {
    while (*s == ' ') ++s;
    bool neg = false;
    if (*s == '+' || *s == '-') neg = (*s++ == '-');
    int32_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s)
        if (v <= 32767) v = v * 10 + (*s - '0');
    if (v > 32767) v = 32768;
    return neg ? -v : v;
}

}  // namespace

const uint8_t* dtfindh(const DDICT* d) { return d == nullptr ? nullptr : d->hdr; }

DFIELD* dtfindn(const DDICT* d, int n) {
    if (d == nullptr || n < 1 || n > d->nfields) return nullptr;
    dtfindn_buf = d->fields[n - 1];
    return &dtfindn_buf;
}

DKEY* dtfindk(const DDICT* d, int k) {
    if (d == nullptr || k < 0 || k > d->maxkey) return nullptr;
    dtfindk_buf = d->keys[k];
    return &dtfindk_buf;
}

// "name" finds the field; "name[i]" finds element i (from 1) of an array
// field as a field of its own: one element long, at the element's offset,
// dimension 1. Names are compared exactly (case-sensitive) with the stored
// 15 significant characters.
DFIELD* dtfind(const DDICT* d, const char* name) {
    if (d == nullptr || name == nullptr) return nullptr;
    std::size_t len = std::strlen(name);
    if (len >= DTFINDNAME) return nullptr;  // does not fit the work buffer
    char work[DTFINDNAME];
    std::memcpy(work, name, len + 1);
    char* sub = std::strchr(work, '[');
    if (sub != nullptr) *sub++ = '\0';

    const DFIELD* f = nullptr;
    for (int i = 0; i < d->nfields && f == nullptr; ++i)
        if (std::strcmp(d->fields[i].name, work) == 0) f = &d->fields[i];
    if (f == nullptr) return nullptr;

    dtfind_buf = *f;
    if (sub == nullptr) return &dtfind_buf;

    int32_t i = dtsubscript(sub);
    if (i < 1 || i > f->dim || std::strchr(sub, ']') == nullptr) return nullptr;
    int32_t off = f->offset + (i - 1) * static_cast<int32_t>(f->elsize);
    if (off < INT16_MIN || off > INT16_MAX) return nullptr;
    dtfind_buf.length = f->elsize;
    dtfind_buf.offset = static_cast<int16_t>(off);
    dtfind_buf.dim = 1;
    return &dtfind_buf;
}
