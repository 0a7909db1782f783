// Opening and closing a table: dopen reads the dictionary (base path + ".d"),
// opens the data file and the index file (base path + ".i"), creating or
// cutting them for mode 'w' or a missing index, and reads the index's header
// page; dclose releases the files and the handle. Key selection (dxselect)
// fixes the geometry of a key's index pages.
//
// The open's sequence: decide the mode (and for 'w' create the data file empty),
// check that the data file exists, allocate the handle, load the dictionary
// and build the key segment tables (dldict, dkeyseg), open the data file
// through the shared-file list, open or create the index file (diopen,
// dicreate), size the key and record buffers. Any failure after the handle
// was allocated releases it with everything on it; the recorded error stays
// for derror.
//
// An index is created fresh only for a table whose data file holds no
// active record. An index file that is missing, shorter than its header
// page, or without a single tree (every B-tree key's root slot 0) beside a
// data file that holds a record is damage, not an empty table: the open
// fails with 1037 and writes nothing. A normal open pays one read of the
// header page for this; only an index that looks empty costs a look at the
// data file, which stops at the first active record.
//
// The files the open creates or cuts ('w', a missing index) are opened
// without following a final symbolic link, so that a name planted as a link
// cannot make the open empty the file it points at.
//
// The dictionary is checked here for what later code relies on, so that no
// copy between the record buffer, key buffers and index pages can leave its
// buffer: a positive record length, a header of at least the status byte
// and at most the record, room for a 4-byte link after the header when the
// table keeps a free-record chain, key segments that lie inside the record's
// fields (array elements inside their segment), and for every key kept as a
// B-tree an index entry short enough for two entries to fit a page. A
// dictionary that breaks any of these is refused as malformed (1006).
#include <cstring>
#include <new>

#include "engine/internal.h"

namespace {

constexpr int DSEGSLOTS = DSEGMAX + 1;  // eight segments and a zero terminator per key

bool dbad() {
    dseterr(DOP_DOPEN, DERR_DICT, nullptr, 0);
    return false;
}

// Copies the header's numbers into the handle and checks them.
bool dhdrcopy(DTAB* t, const uint8_t* h) {
    int32_t nslots = get32(h + DH_NSLOTS);
    t->nrec = nslots;
    t->reclen = get16(h + DH_RECLEN);
    t->hdrlen = get16(h + DH_HDRLEN);
    t->org = get16(h + DH_ORG);
    t->tflags = get16(h + DH_TFLAGS);
    t->hashfn = get16(h + DH_HASHFN);
    t->probe = get16(h + DH_PROBE);
    t->maxkey = get16(h + DH_MAXKEY);
    t->probelimit = t->org == ORG_HASH ? nslots / 2 + 1 : 0;
    if (t->reclen <= 0 || t->hdrlen < 1 || t->hdrlen > t->reclen) return dbad();
    if (t->org != ORG_SEQ && t->org != ORG_HASH && t->org != ORG_INDEX) return dbad();
    if (t->org == ORG_HASH && nslots <= 0) return dbad();
    // A free chain links deleted records by 4-byte record numbers stored at
    // hdrlen; a record without room for one cannot keep the chain.
    if ((t->tflags & DTF_CHAIN) && t->org != ORG_HASH && t->reclen - t->hdrlen < DLINKLEN) return dbad();
    return true;
}

// A segment must lie inside the record's fields; an array segment's
// elements must lie inside the segment.
bool dsegok(const DTAB* t, const DSEG& s) {
    if (s.len < 0 || s.off < 0 || s.dim < 0 || s.elsize < 0) return false;
    if (t->hdrlen + s.off + s.len > t->reclen) return false;
    if (s.dim > 1 && (s.elsize < 1 || s.dim * s.elsize > s.len)) return false;
    return true;
}

// Builds key k's segment table from its key record and field descriptions.
bool dkeyseg(DTAB* t, int k) {
    const DKEY* kp = dtfindk(t->dict, k);
    if (kp == nullptr) return dbad();
    DKEY key = *kp;
    DSEG* seg = t->keysegs[k];
    for (int s = 0; s < DSEGMAX && key.fld[s] >= 1; ++s) {
        const DFIELD* f = dtfindn(t->dict, key.fld[s]);
        if (f == nullptr) return dbad();
        seg[s] = DSEG{f->length, f->offset, f->type, f->dim, f->elsize};
        if (!dsegok(t, seg[s])) return dbad();
    }
    int entlen = dxselect(t, k);
    if (entlen > INT16_MAX || (dbtreekey(t, k) && entlen > DENTMAX)) return dbad();
    return true;
}

// Loads the dictionary and builds the key segment tables: keysegs[k] points
// at key k's nine slots in one zeroed block.
bool dldict(DTAB* t) {
    t->dict = dt_open(t->name, "r");
    if (t->dict == nullptr) return false;
    bool ok = dhdrcopy(t, dtfindh(t->dict));
    if (ok) {
        int nkeys = t->maxkey + 1;
        t->keysegs = new (std::nothrow) DSEG*[static_cast<std::size_t>(nkeys)]();
        DSEG* block = new (std::nothrow) DSEG[static_cast<std::size_t>(nkeys) * DSEGSLOTS]();
        if (t->keysegs == nullptr || block == nullptr) {
            dseterr(DOP_DOPEN, DERR_SEGMEM, nullptr, 0);
            delete[] t->keysegs;
            delete[] block;
            t->keysegs = nullptr;
            ok = false;
        } else {
            for (int k = 0; k < nkeys; ++k) t->keysegs[k] = block + k * DSEGSLOTS;
        }
    }
    for (int k = 0; ok && k <= t->maxkey; ++k) ok = dkeyseg(t, k);
    if (!ok) {
        dtclose(t->dict);
        t->dict = nullptr;
    }
    return ok;
}

// Creates (or truncates) the index file as two pages of zero bytes: an
// empty header page and the never-used page 1.
int dicreate(const char* iname) {
    int fd = dos_open(iname, DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC | DOS_O_NOFOLLOW);
    if (fd < 0) {
        dseterr(DOP_DOPEN, DERR_CREATE, iname, dsyserr());
        return 0;
    }
    uint8_t zero[DPAGE] = {};
    for (int i = 0; i < DNEWINDEX / DPAGE; ++i) {
        if (dswrite(fd, zero, DPAGE) != DPAGE) {
            dseterr(DOP_DOPEN, DERR_INDEXINIT, iname, dsyserr());
            dos_close(fd);
            return 0;
        }
    }
    dos_close(fd);
    return 1;
}

// What the header page of an open index file says: 1 at least one B-tree
// key has a tree; 0 none has, or the file is shorter than the page; -1 it
// cannot be read.
int dihastree(const DTAB* t, int fd) {
    uint8_t head[DPAGE];
    int32_t n = dpread(fd, head, DPAGE, 0);
    if (n < 0) return -1;
    if (n < DPAGE) return 0;
    for (int k = 0; k <= t->maxkey && k < DKEYLIMIT; ++k)
        if (dbtreekey(t, k) && get32(head + DPGNOLEN * k) != 0) return 1;
    return 0;
}

// An index without a tree beside a data file with a record: 1037 (op 15,
// base path, value 0 for the header page). True when the index may be
// taken for empty.
bool dindexmayempty(DTAB* t) {
    int has = dhasrecord(t);
    if (has == 0) return true;
    if (has > 0) dseterr(DOP_DOPEN, DERR_INDEXDAMAGED, t->name, 0);
    return false;
}

// Opens the index file (base path + ".i"), creating it empty when it is
// missing (then the failed first open's 1002 stays pending) or when the
// table is opened 'w'. An index file that exists but cannot be opened ends
// the open: it is never recreated over. Outside mode 'w', an index that is
// missing, short or without a tree is accepted only while the data file
// (open on datafd) holds no active record.
int diopen(DTAB* t, char mode) {
    char* iname = dsuffixed(t->name, ".i");
    if (iname == nullptr) {
        dseterr(DOP_DOPEN, DERR_NOMEM, t->name, 0);
        return 0;
    }
    int access = mode == 'r' ? DFA_READ : DFA_RDWR;
    DFILE* f = nullptr;
    if (mode == 'w') {
        if (dicreate(iname)) f = dfopen(iname, access);
    } else {
        f = dfopen(iname, access);
        if (f == nullptr && dos_access(iname, 0) != 0) {
            if (dindexmayempty(t) && dicreate(iname)) f = dfopen(iname, access);
        } else if (f != nullptr) {
            int has = dihastree(t, f->handle);
            if (has < 0) dseterr(DOP_DOPEN, DERR_INDEXDAMAGED, t->name, 0);
            if (has < 0 || (has == 0 && !dindexmayempty(t))) {
                dfrelease(f->handle);
                f = nullptr;
            }
        }
    }
    delete[] iname;
    if (f == nullptr) return 0;
    t->posbuf = new (std::nothrow) uint8_t[DPAGE]();
    if (t->posbuf == nullptr) {
        dfrelease(f->handle);
        dseterr(DOP_DOPEN, DERR_NOMEM, t->name, 0);
        return 0;
    }
    t->indexfile = f;
    t->indexfd = f->handle;
    t->posslot = -1;
    t->curseg = nullptr;
    t->curkey = -1;
    return 1;
}

uint8_t dmodebits(char m) {
    switch (m) {
    case 'r': return DMODE_R;
    case 'w': return DMODE_W;
    case 'u': return DMODE_U;
    case 'a': return DMODE_A;
    default: return 0;
    }
}

// Selects every key in turn (the last, maxkey, stays selected) and gives
// the longest entry, the size of the key buffer.
int dlongestentry(DTAB* t) {
    int longest = 0;
    for (int k = 0; k <= t->maxkey; ++k) {
        int e = dxselect(t, k);
        if (e > longest) longest = e;
    }
    return longest;
}

// The open once the data file is known to exist: handle, dictionary, index,
// buffers, data file. Null on failure, with the handle and anything opened
// for it released.
DTAB* dbuild(const char* name, char m) {
    DTAB* t = dhalloc();
    if (t == nullptr) {
        dseterr(DOP_DOPEN, DERR_HANDLEMEM, nullptr, 0);
        return nullptr;
    }
    bool ok = (t->name = dsuffixed(name, "")) != nullptr;
    if (!ok) dseterr(DOP_DOPEN, DERR_NOMEM, name, 0);
    ok = ok && dldict(t);
    ok = ok && (t->datafile = dfopen(name, m == 'r' ? DFA_READ : DFA_RDWR)) != nullptr;
    if (ok) t->datafd = t->datafile->handle;
    ok = ok && (!dhasindex(t) || diopen(t, m));
    if (ok) {
        int longest = dlongestentry(t);
        t->keybuf = new (std::nothrow) uint8_t[static_cast<std::size_t>(longest)]();
        // A slot image of a deleted record carries a link at hdrlen (0 without
        // a free chain) even when the record is too short to store it: the
        // buffer has room for it, and only reclen bytes reach the file.
        t->recbuf = new (std::nothrow) uint8_t[static_cast<std::size_t>(t->reclen) + DLINKLEN]();
        ok = t->keybuf != nullptr && t->recbuf != nullptr;
        if (!ok) dseterr(DOP_DOPEN, DERR_NOMEM, t->name, 0);
    }
    if (!ok) {
        if (t->indexfile != nullptr) dfrelease(t->indexfile->handle);
        if (t->datafile != nullptr) dfrelease(t->datafile->handle);
        dhfree(t);
        return nullptr;
    }
    t->modebits = dmodebits(m);
    t->currec = 1;
    t->curvalid = 0;
    t->posslot = -1;
    return t;
}

}  // namespace

DTAB* dopen(const char* name, const char* mode) {
    dnewop();
    char m = mode != nullptr ? mode[0] : '\0';
    if (dmodebits(m) == 0) {
        dseterr(DOP_DOPEN, DERR_MODE, mode, 0);
        return nullptr;
    }
    if (name == nullptr) {
        dseterr(DOP_DOPEN, DERR_OPEN, nullptr, 0);
        return nullptr;
    }
    if (m == 'w') {
        int fd = dos_open(name, DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC | DOS_O_NOFOLLOW);
        if (fd < 0) {
            dseterr(DOP_DOPEN, DERR_CREATE, name, dsyserr());
            return nullptr;
        }
        dos_close(fd);
    }
    if (dos_access(name, 0) != 0) {
        dseterr(DOP_DOPEN, DERR_OPEN, name, dsyserr());
        return nullptr;
    }
    return dbuild(name, m);
}

char* dsuffixed(const char* base, const char* suffix) {
    const std::size_t n = std::strlen(base) + std::strlen(suffix) + 1;
    char* s = new (std::nothrow) char[n];
    if (s != nullptr) dos_join(s, n, base, suffix);
    return s;
}

int dclose(DTAB* t) {
    if (!dcheck(t, DCHK_OPEN)) return -1;
    dfrelease(t->datafd);
    if (dhasindex(t) && t->indexfile != nullptr) dfrelease(t->indexfd);
    dhfree(t);
    return 1;
}

// ---- Key selection --------------------------------------------------------------
//
//   entlen = 4 (record number) + dkeylen, the lengths of the key's segments
//            up to the first of length 0 or below, or all eight;
//   maxent = 506 / (entlen + 4), rounded down to an even number: a page is a
//            2-byte count and maxent + 1 child numbers of 4 bytes, plus the
//            entries, in 512 bytes.
// A key with entlen above 249 gets maxent 0 and cannot be a B-tree; dopen
// refuses such a key on every table that keeps it in the index file.

int dkeylen(const DTAB* t, int k) {
    const DSEG* seg = t->keysegs[k];
    int n = 0;
    for (int s = 0; s < DSEGMAX && seg[s].len > 0; ++s) n += seg[s].len;
    return n;
}

// The caller (dseti, dopen) has checked k. A k outside the table's keys
// changes nothing and gives -1.
int dxselect(DTAB* t, int k) {
    if (t->keysegs == nullptr || k < 0 || k > t->maxkey) return -1;
    t->curkey = static_cast<int16_t>(k);
    t->curseg = t->keysegs[k];
    const int len = DRECNOLEN + dkeylen(t, k);
    t->entlen = static_cast<int16_t>(len);
    t->maxent = static_cast<int16_t>(dxmaxent(len));
    return len;
}
