// The dictionary: dt_open loads a table's dictionary file (base path + ".d")
// into a DDICT, dtclose frees it, and the lookups answer from memory: the
// header image (dtfindh), a field by number (dtfindn), a key record by number
// (dtfindk) and a field, or one element of an array field, by name (dtfind).
// Only dt_open reads the file; nothing here writes it.
//
// File layout (little-endian words):
//   version word (2)
//   header record:  length word L (1..100), L bytes (nslots, reclen, ...)
//   nfields field records: length word L (1..32), L bytes
//   maxkey + 1 key records: length word L (1..16), up to eight field numbers
// Nothing after the last key record is read. The file is read whole into
// memory and parsed through a bounded reader, so no length word can make the
// parser read past the file's bytes or past a structure: a record longer
// than its structure, a negative count or a count the file cannot hold is
// refused as a malformed dictionary (1006). Every failure is recorded under
// operation 39 and leaves nothing allocated.
#include <cstdlib>
#include <cstring>
#include <new>

#include "engine/internal.h"

namespace {

// The longest base path accepted: name + ".d" must fit a buffer of the
// host's path length (the name exists only in memory, to open the file).
constexpr std::size_t DTNAMEMAX = DOS_PATHMAX;

// A cursor over the dictionary's bytes. Every read checks what is left.
struct DTREADER {
    const uint8_t* bytes;
    int32_t len;
    int32_t pos;
};

int32_t dtleft(const DTREADER& r) { return r.len - r.pos; }

bool dtword(DTREADER& r, int16_t* w) {
    if (dtleft(r) < 2) return false;
    *w = get16(r.bytes + r.pos);
    r.pos += 2;
    return true;
}

// Outcome of reading one length-prefixed record.
enum DTREC { DT_OK, DT_SHORT, DT_TOOLONG };

// Reads a record of at most max bytes into buf (max bytes, zero beyond the
// record's length). A record whose length word is 0 counts as a short read,
// as a read that yields nothing does.
DTREC dtrecord(DTREADER& r, uint8_t* buf, int max) {
    int16_t len;
    if (!dtword(r, &len)) return DT_SHORT;
    if (len < 0 || len > max) return DT_TOOLONG;
    if (len == 0 || dtleft(r) < len) return DT_SHORT;
    std::memset(buf, 0, static_cast<std::size_t>(max));
    std::memcpy(buf, r.bytes + r.pos, static_cast<std::size_t>(len));
    r.pos += len;
    return DT_OK;
}

// Records the error for a record that could not be read; returns false.
bool dtrecfail(DTREC why) {
    if (why == DT_TOOLONG)
        dseterr(DOP_DTOPEN, DERR_DICT, nullptr, 0);
    else
        dseterr(DOP_DTOPEN, DERR_DICTSHORT, nullptr, dsyserr());
    return false;
}

// Turns a 32-byte field record into its in-memory description.
void dtfield(const uint8_t* rec, DFIELD* f) {
    std::memcpy(f->name, rec + DF_NAME, sizeof f->name);
    f->name[sizeof f->name - 1] = '\0';
    f->w16 = get16(rec + DF_W16);
    f->type = get16(rec + DF_TYPE);
    f->length = get16(rec + DF_LENGTH);
    f->offset = get16(rec + DF_OFFSET);
    f->dim = get16(rec + DF_DIM);
    f->elsize = get16(rec + DF_ELSIZE);
    int16_t flags = get16(rec + DF_FLAGS);
    f->flag0 = flags & 1;
    f->flag1 = (flags >> 1) & 1;
    f->flag2 = (flags >> 2) & 1;
    f->w30 = get16(rec + DF_W30);
}

bool dtheader(DTREADER& r, DDICT* d) {
    DTREC rc = dtrecord(r, d->hdr, DHDRMAX);
    if (rc != DT_OK) return dtrecfail(rc);
    int16_t nfields = get16(d->hdr + DH_NFIELDS);
    int16_t maxkey = get16(d->hdr + DH_MAXKEY);
    // Counts are bounded before anything is allocated from them: every
    // field record takes at least two bytes of the file, and the index file's
    // header page names roots for keys 0 to 126 only.
    if (nfields < 0 || nfields > dtleft(r) / 2 || maxkey < 0 || maxkey >= DKEYLIMIT) {
        dseterr(DOP_DTOPEN, DERR_DICT, nullptr, 0);
        return false;
    }
    d->nfields = nfields;
    d->maxkey = maxkey;
    return true;
}

bool dtfields(DTREADER& r, DDICT* d) {
    d->fields = new (std::nothrow) DFIELD[static_cast<std::size_t>(d->nfields)]();
    if (d->fields == nullptr) {
        dseterr(DOP_DTOPEN, DERR_DICTMEM, nullptr, 0);
        return false;
    }
    uint8_t rec[DFLDMAX];
    for (int i = 0; i < d->nfields; ++i) {
        DTREC rc = dtrecord(r, rec, DFLDMAX);
        if (rc != DT_OK) return dtrecfail(rc);
        dtfield(rec, &d->fields[i]);
    }
    return true;
}

bool dtkeys(DTREADER& r, DDICT* d) {
    d->keys = new (std::nothrow) DKEY[static_cast<std::size_t>(d->maxkey) + 1]();
    if (d->keys == nullptr) {
        dseterr(DOP_DTOPEN, DERR_DICTMEM, nullptr, 0);
        return false;
    }
    uint8_t rec[DKEYMAX];
    for (int k = 0; k <= d->maxkey; ++k) {
        DTREC rc = dtrecord(r, rec, DKEYMAX);
        if (rc != DT_OK) return dtrecfail(rc);
        for (int s = 0; s < DSEGMAX; ++s) d->keys[k].fld[s] = get16(rec + 2 * s);
    }
    return true;
}

// Parses a whole dictionary image; null (error recorded) when it is not one.
DDICT* dtread(const uint8_t* bytes, int32_t n) {
    DDICT* d = new (std::nothrow) DDICT();
    if (d == nullptr) {
        dseterr(DOP_DTOPEN, DERR_DICTMEM, nullptr, 0);
        return nullptr;
    }
    DTREADER r{bytes, n, 0};
    int16_t version = 0;
    if (!dtword(r, &version) || version != DDICTVERSION) {
        dseterr(DOP_DTOPEN, DERR_DICT, nullptr, 0);
        dtclose(d);
        return nullptr;
    }
    if (!dtheader(r, d) || !dtfields(r, d) || !dtkeys(r, d)) {
        dtclose(d);
        return nullptr;
    }
    return d;
}

// Reads up to DDICTMAXLEN bytes of an open file into a new buffer; the count
// read goes to *n (it may be short when a read fails: the parser then finds
// the record that is missing bytes). Null when no memory.
uint8_t* dtslurp(int fd, int32_t* n) {
    int32_t want = dos_filelength(fd);
    if (want < 0) want = 0;
    if (want > DDICTMAXLEN) want = DDICTMAXLEN;
    auto* buf = static_cast<uint8_t*>(std::malloc(static_cast<std::size_t>(want) + 1));
    if (buf == nullptr) return nullptr;
    int32_t got = 0;
    while (got < want) {
        int32_t k = dsread(fd, buf + got, static_cast<uint32_t>(want - got));
        if (k <= 0) break;
        got += k;
    }
    *n = got;
    return buf;
}

}  // namespace

DDICT* dt_open(const char* name, const char* mode) {
    if (name == nullptr) {
        dseterr(DOP_DTOPEN, DERR_OPEN, nullptr, 0);
        return nullptr;
    }
    char path[DTNAMEMAX];
    if (!dos_join(path, sizeof path, name, ".d")) {
        dseterr(DOP_DTOPEN, DERR_DICTMEM, nullptr, 0);
        return nullptr;
    }
    int fd = dos_open(path, DOS_O_RDONLY);
    if (fd < 0) {
        dseterr(DOP_DTOPEN, DERR_OPEN, name, dsyserr());
        return nullptr;
    }
    if (mode == nullptr || mode[0] != 'r') {
        dseterr(DOP_DTOPEN, DERR_DICTMODE, nullptr, 0);
        dos_close(fd);
        return nullptr;
    }
    int32_t n = 0;
    uint8_t* bytes = dtslurp(fd, &n);
    dos_close(fd);
    if (bytes == nullptr) {
        dseterr(DOP_DTOPEN, DERR_DICTMEM, nullptr, 0);
        return nullptr;
    }
    DDICT* d = dtread(bytes, n);
    std::free(bytes);
    return d;
}

int dtclose(DDICT* d) {
    if (d == nullptr) return 0;
    delete[] d->fields;
    delete[] d->keys;
    delete d;
    return 0;
}

// ---- Lookups ------------------------------------------------------------------
//
// dtfindn, dtfindk and dtfind hand out copies in three static buffers, one
// per lookup; each call overwrites the previous result of the same lookup.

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
