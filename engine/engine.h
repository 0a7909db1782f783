// The indexed-table engine: types and operations.
//
// A table is up to three files sharing one base path: the data file (the base
// path itself), the dictionary (base path + ".d") and the index (base path +
// ".i"). Operations report failure by returning -1 (or null) after recording
// an error in the process-wide error record, which the caller takes with
// derror(). Nothing here prints, throws or talks to the host except through
// dos/.
//
// Process-wide state (dtablist, dfilelist, the error record, the held-lock
// stack, dlfreeslot) is single-threaded; each is owned by the module that
// defines it and touched only through the operations declared here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "dos/le.h"

// ---- Dictionary (dt_open.cpp, dtfind.cpp, dalign.cpp) ---------------------

constexpr int DHDRMAX = 100;   // header record: at most 100 bytes
constexpr int DFLDMAX = 32;    // field record: at most 32 bytes
constexpr int DKEYMAX = 16;    // key record: at most 16 bytes (eight words)
constexpr int DSEGMAX = 8;     // segments per key
constexpr int DKEYLIMIT = 127; // header-page slots 0..126 name key roots

// Offsets of the header record's fields.
enum : int {
    DH_NSLOTS = 0, DH_RECLEN = 4, DH_HDRLEN = 6, DH_ORG = 8, DH_HASHFN = 10,
    DH_PROBE = 12, DH_MAXKEY = 14, DH_NFIELDS = 16, DH_TFLAGS = 18,
};

// Table organisations.
enum : int { ORG_SEQ = 1, ORG_HASH = 3, ORG_INDEX = 5 };

struct DFIELD {
    char name[16];  // always NUL-terminated (15 significant characters)
    int16_t type;
    int16_t length;
    int16_t offset;  // from the first field byte (hdrlen) of the record
    int16_t flag0;
    int16_t dim;
    int16_t elsize;
    int16_t flag1;
    int16_t w30;
    int16_t w16;
    int16_t flag2;
};

struct DKEY {
    int16_t fld[DSEGMAX];  // field numbers from 1; a value below 1 ends the list
};

struct DDICT {
    uint8_t hdr[DHDRMAX];  // header record as read, zero beyond its length
    DFIELD* fields;        // nfields entries
    DKEY* keys;            // maxkey + 1 entries
    int16_t nfields;       // copies of the header's counts, as bounded at load
    int16_t maxkey;
};

DDICT* dt_open(const char* name, const char* mode);
int dtclose(DDICT* d);
const uint8_t* dtfindh(const DDICT* d);
DFIELD* dtfindn(const DDICT* d, int n);
DKEY* dtfindk(const DDICT* d, int k);
DFIELD* dtfind(const DDICT* d, const char* name);
int dalign(int offset, int type, int elsize);
int align(int offset, int a);

// ---- Table handle (dopen.cpp, dclose.cpp, dfile.cpp, dhandle.cpp ...) -----

struct DSEG {
    int16_t len;     // 0 ends the key
    int16_t off;     // from hdrlen
    int16_t type;
    int16_t dim;
    int16_t elsize;
};

// One shared open file; the full path identifies it (drive, ':', '\',
// directories, name; '\' separators, name part upper-cased). The path lives
// only in memory, so it is sized by the host's path limit.
struct DFILE {
    int16_t handle;
    char path[DOS_PATHMAX];
    int16_t access;  // 0 read-only, 2 read-write
    int16_t refs;
    DFILE* next;
};

// One entry of a field map.
struct DMAP {
    int16_t len;
    int16_t recoff;     // hdrlen + field offset
    int16_t structoff;  // offset in the application's structure
    int16_t type;
};

enum : uint8_t { DMODE_R = 1, DMODE_W = 2, DMODE_U = 4, DMODE_A = 8 };

constexpr int DPAGE = 512;  // index page size

struct DTAB {
    char* name;        // base path; the data file's name
    int16_t datafd;
    int16_t reclen;
    int16_t hdrlen;
    int32_t nrec;
    DDICT* dict;
    DMAP** fieldmap;   // null-terminated; fieldmap[0] is also the DMAP block
    uint8_t* recbuf;   // reclen bytes
    uint8_t* keybuf;   // longest entry of all keys
    uint8_t modebits;
    int16_t curvalid;
    int32_t currec;    // -1 none
    int32_t probestep;
    int32_t probecnt;
    int32_t probelimit;
    int16_t tflags;
    int16_t org;
    int16_t hashfn;
    int16_t probe;
    int16_t maxkey;
    DSEG** keysegs;    // maxkey + 1 pointers into one block of 9 slots per key
    int16_t indexfd;
    int16_t curkey;
    int16_t maxent;
    int16_t entlen;
    int32_t pospage;
    uint8_t* posbuf;   // DPAGE bytes
    int16_t posslot;
    DSEG* curseg;
    DTAB* next;
    DFILE* datafile;
    DFILE* indexfile;  // null for a table without index
};

extern DTAB* dtablist;   // open handles (dhandle.cpp)
extern DFILE* dfilelist; // shared open files (dfile.cpp)

DTAB* dopen(const char* name, const char* mode);
int dclose(DTAB* t);
int dcheck(DTAB* t, int flags);  // flags: 1 reads, 2 writes, 16 needs an index
int dcurchk(DTAB* t);
// 1 when a key is selected for the index finds; 0 after a refused selection
// (1026 under op, value curkey; no current record).
int dcurkey(DTAB* t, int op);
int dxselect(DTAB* t, int k);
// Length of key k (0..maxkey, segment table built): its segments up to the
// first of length 0 or below, or all eight; an entry is 4 bytes more.
int dkeylen(const DTAB* t, int k);
// The current key's selection, kept across work that selects other keys and
// put back exactly as it was (a refused selection, curseg null, included).
struct DKEYSEL {
    int16_t key, entlen, maxent;
    DSEG* seg;
};
inline DKEYSEL dkeepkey(const DTAB* t) { return {t->curkey, t->entlen, t->maxent, t->curseg}; }
inline void dputkey(DTAB* t, const DKEYSEL& s) {
    t->curkey = s.key;
    t->entlen = s.entlen;
    t->maxent = s.maxent;
    t->curseg = s.seg;
}
bool dhasindex(const DTAB* t);   // org 5 or maxkey above 0

DFILE* dfopen(const char* name, int access);
int dffd(const DFILE* f);
int dfrelease(int handle);
DTAB* dhalloc();
int dhfree(DTAB* t);

// ---- Error record (derror.cpp) --------------------------------------------

extern int16_t derrflag;
extern int16_t derrno;
extern int16_t derrop;
extern int32_t derrval;
extern char derrname[40];  // NUL-padded, not terminated when all 40 are used

int derror();
void dseterr(int op, int err, const char* name, int32_t val);
int dostoerrno(int doserr);
int dsyserr();  // the run time's error number after the last failing file call

// A copy of the error record, kept across a clean-up whose own failures
// must not replace the error of the step that failed (dkeeperr takes it,
// dputerr sets it again, pending).
struct DERRKEPT {
    int16_t op, err;
    int32_t val;
    char name[sizeof derrname + 1];
};
DERRKEPT dkeeperr();
void dputerr(const DERRKEPT& e);

// Error 1037 (this system's own number; the product never records it): the
// index file is damaged or could not be read or written while an entry was
// added (operation 29) or removed (operation 28), or a find or walk met a
// page that breaks the tree's rules (under the find's operation); at open
// (operation 15) the index file is missing, shorter than its header page or
// holds no tree at all while the data file holds an active record, or its
// header page cannot be read. Name: the table's base path; value: the page
// number found wrong or whose transfer failed (-1 when no page could be
// allocated, 0 for the header page or for a key whose entries cannot be held
// in index pages).
constexpr int DERR_INDEXDAMAGED = 1037;
// Error 1038 (this system's own number): dempty (operation 40) refused to
// cut a file because its name is a symbolic link or no longer leads to the
// file the table has open. Name: that file's name; value 0.
constexpr int DERR_NOTOPENFILE = 1038;
// Records under op why an index walk found no record: 1037 (name, dxbadpage)
// when its result rc is DXDAMAGED, else err (no name, value 0). dxloc.cpp.
void dxwalkerr(const DTAB* t, int op, int32_t rc, int err);

// ---- Record file I/O (dio.cpp, dnrec.cpp, dblist.cpp) ---------------------

int32_t dseek(DTAB* t, int32_t recno, int chkend);  // slot offset + 1 marker, or -1
int drdslot(DTAB* t, int32_t recno);
int dwrslot(DTAB* t, int32_t recno);
int32_t dread(void* s, int32_t recno, DTAB* t);
// dread for a slot that the calling operation has just read into recbuf (after
// dcheck): the status test and the copy out, without reading the slot again.
int32_t dreadbuf(void* s, int32_t recno, DTAB* t);
void dmove(DTAB* t, void* s, int dir);  // 'i' into recbuf, else out of it
// recbuf <- a slot image of status and, at hdrlen, a record number (a free
// chain's link; the buffer has room for it even in a shorter record), zeros
// elsewhere.
void dslotimg(DTAB* t, uint8_t status, int32_t link);
int32_t dnrec(DTAB* t);
int32_t dblist(const char* const* names, DTAB* t);
// One pass over the data file in slot order (dscan.cpp): every active
// record is read into the structure s (as dread would hand it over) and fn
// is called with its record number; fn returns 0 to go on, anything else
// ends the pass and is returned. 0 at the end of the file; -1 with an error
// recorded (1018 under 4 for a failed read or an active record cut short by
// the end of the file, dcheck's errors). currec, curvalid and the index
// position are not changed.
int dscan(void* s, DTAB* t, int (*fn)(void* ctx, int32_t recno), void* ctx);
// Whether t's data file (datafd) holds an active record, as dscan would meet
// one (an active slot cut short counts): 1, 0, or -1 with 1018 (or 1024)
// recorded. Reads no further than the first active slot. Needs no dcheck:
// dopen uses it before the handle is complete.
int dhasrecord(DTAB* t);
// Empties an open table (dempty.cpp): the data file cut to length zero and
// the index file reset to two zero pages through the table's own handles,
// both written through to the disk; no current record and no index position
// afterwards. Needs write access (dcheck's 1013). Refused with 1038, nothing
// written, when the data or the index file's name is a symbolic link or no
// longer leads to the open file. 1018 (base path) when the data file cannot
// be cut, 1021 (index name) when the index cannot be reset; either way with
// the system error as value. 1, or -1. The caller must have the table for
// itself (an exclusive registration or host lock).
int dempty(DTAB* t);

// ---- Locking primitive (dlock.cpp) ----------------------------------------

int dlk(DTAB* t, int mode, int32_t len);
// dlk takes its region from the index file's position. The dlk of this system
// grants every request without looking at it, so the lock wrappers leave out
// the seek that would only serve it; a dlk that really locks sets this true.
constexpr bool DLKUSESPOS = false;

// ---- Index file and pages (dxio.cpp, strbcmp.cpp, movb.cpp, clrb.cpp) -----

int dxcmp(DTAB* t, const uint8_t* a, const uint8_t* b, int withrec);
int dxsearch(DTAB* t, const uint8_t* e, const uint8_t* page, int* pos);
int strbcmp(const char* a, const char* b, int n);
void movb(void* dst, const void* src, int n);
void clrb(void* buf, int n);
int dxrdpage(DTAB* t, int32_t p, uint8_t* buf);
int dxwrpage(DTAB* t, int32_t p, const uint8_t* buf);
int32_t dxrdhead(DTAB* t);
int dxwrhead(DTAB* t, int32_t p);

// Reads header slot curkey into *v (0 when the file ends before the slot).
// Returns 1, or 0 when the read itself failed; dxrdhead cannot tell those apart.
int dxrdslot(DTAB* t, int32_t* v);

// Page layout under the current key (entlen E, maxent M): count at 0,
// children c[0..M] at 2 + 4i, entries e[0..M-1] at 6 + 4M + Ei.
constexpr int32_t DXPAGEMAX = (INT32_MAX - (DPAGE - 1)) / DPAGE;  // last addressable page
inline int dxpcount(const uint8_t* pg) { return get16(pg); }
inline void dxpsetcount(uint8_t* pg, int m) { put16(pg, static_cast<uint16_t>(m)); }
inline int32_t dxpchild(const uint8_t* pg, int i) { return get32(pg + 2 + 4 * i); }
inline void dxpsetchild(uint8_t* pg, int i, int32_t c) {
    put32(pg + 2 + 4 * i, static_cast<uint32_t>(c));
}
inline int dxpentoff(const DTAB* t, int i) { return 6 + 4 * t->maxent + t->entlen * i; }
inline uint8_t* dxpent(const DTAB* t, uint8_t* pg, int i) { return pg + dxpentoff(t, i); }
inline const uint8_t* dxpent(const DTAB* t, const uint8_t* pg, int i) {
    return pg + dxpentoff(t, i);
}
// Copies entry si of page image spg over entry di of dpg (the same image or not).
inline void dxpcopyent(const DTAB* t, uint8_t* dpg, int di, const uint8_t* spg, int si) {
    movb(dxpent(t, dpg, di), dxpent(t, spg, si), t->entlen);
}
// 1 when entlen/maxent/curseg describe pages that fit 512 bytes and hold at
// least two entries, an even number (every B-tree operation needs that).
int dxgeomok(const DTAB* t);
// 1 when a page image read from disk can be used as a tree page: count in
// 0..maxent, either a leaf (c[0..m] all 0) or an inner page with m >= 1 and
// every child c[0..m] at least 2.
int dxpageok(const DTAB* t, const uint8_t* pg);

// ---- Page allocation and the B-trees (dix.cpp ...) ------------------------

int32_t dxnewpage(DTAB* t);
int dxfreepage(DTAB* t, int32_t p);
int dxinsert(DTAB* t, const uint8_t* x);
int dxdelete(DTAB* t, const uint8_t* x);
int dxaddall(DTAB* t);
int dxdelall(DTAB* t);
int dxupdall(DTAB* t, void* s);
int dxaddkey(DTAB* t, const uint8_t* e, int k);
int dxdelkey(DTAB* t, const uint8_t* e, int k);

// B-tree internals (dixpage.cpp, dixins.cpp, dixsplit.cpp, dixdel.cpp,
// dixunder.cpp; single-threaded, process-wide like the held-lock stack). dxinsert and
// dxdelete return DXDAMAGED when a page could not be read or written, a page
// was not a valid tree page, a page number could not be right (below 2, on
// the current path, beyond the file) or the walk went deeper than any valid
// tree; dxbadpage then holds the page number (see DERR_INDEXDAMAGED).
constexpr int DXDAMAGED = -4;
// Inside a deletion's walk (dxpred, dxunderflow): the page just changed holds
// fewer than maxent / 2 entries and must be refilled from its parent.
constexpr int DXUNDER = -3;
extern int32_t dxbadpage;
// Pages of the walk in progress, root first, for cycle and depth checks.
constexpr int DXDEPTHMAX = 35;  // more levels than any tree in a 2 GB file can have
struct DXPATH {
    int32_t page[DXDEPTHMAX];
    int depth;
};
int dxpush(DXPATH* w, int32_t p);         // 0 (dxbadpage set) when p cannot be next
int dxonpath(const DXPATH* w, int32_t p);
int dxgetpage(DTAB* t, int32_t p, uint8_t* buf);  // dxrdpage + dxpageok; 0 sets dxbadpage
int dxputpage(DTAB* t, int32_t p, const uint8_t* buf);  // dxwrpage; 0 sets dxbadpage
// Locks neighbour page b of page self (same parent, same level: leaf as given)
// and reads it into buf. 1 with b locked; 0 (dxbadpage set, b not locked) when
// b cannot be that neighbour.
int dxlkneighbour(DTAB* t, const DXPATH* w, int32_t b, int32_t self, int leaf, uint8_t* buf);
int dxputent(DTAB* t, uint8_t* pg, const uint8_t* v, int32_t r, int i);
// dxrotate and dxsplit work on the page images the descent has read (pb of
// parent pp, qb / a of the full page q), so that no page is read twice.
int dxrotate(DTAB* t, DXPATH* w, uint8_t* v, int32_t* r, int32_t pp, uint8_t* pb, int32_t q, uint8_t* qb);
int dxsplit(DTAB* t, DXPATH* w, int32_t q, uint8_t* a, uint8_t* v, int32_t* r);
int dxpred(DTAB* t, DXPATH* w, int32_t a, int32_t c, int k);
int dxunderflow(DTAB* t, DXPATH* w, int32_t p, int32_t a, int s);
// The page images of the deletion in progress (dixmemo.cpp): between dxdbegin
// and dxdend, dixdel and dixunder read and write pages through these, and a
// page already read or written is taken from its image, not read again.
// dxdforget drops page p's image (a page released to the free list).
void dxdbegin();
void dxdend();
void dxdforget(int32_t p);
int dxdrdpage(DTAB* t, int32_t p, uint8_t* buf);        // dxrdpage
int dxdgetpage(DTAB* t, int32_t p, uint8_t* buf);       // dxgetpage
int dxdputpage(DTAB* t, int32_t p, const uint8_t* buf); // dxputpage

// Undo journal of one B-tree change (dixjrnl.cpp). dxinsert and dxdelete
// open it (dxjbegin) and close it (dxjend); in between the transfers of
// dxio.cpp hand it the first image of each index region (page or header
// slot) they read (dxjseen) and ask it before each write (dxjbefore: 0 means
// the image could not be kept and the write must not happen). dxjundo puts
// back every region written and cuts off the pages appended: 1, or 0 when a
// restoring transfer failed.
void dxjbegin(DTAB* t);
void dxjend();
int dxjundo(DTAB* t);
void dxjseen(DTAB* t, int32_t off, int size, const uint8_t* bytes);
int dxjbefore(DTAB* t, int32_t off, int size);
// Page p is about to be appended to an index file of end bytes: 1, or 0 when
// the journal cannot take it (the page must not be written).
int dxjappend(DTAB* t, int32_t p, int32_t end);

// ---- Page and slot locks, held-lock stack (dxlock.cpp) --------------------

constexpr int DXHOLDMAX = 35;
void dxlkpage(DTAB* t, int32_t p);
void dxunlkpage(DTAB* t, int32_t p);
void dxlkhead(DTAB* t);
void dxunlkhead(DTAB* t);
void dxhold(int32_t v);
void dxrelease(DTAB* t);
int dxnheld();  // entries on the held-lock stack

// ---- Key search and positioning (dxloc.cpp, dloc.cpp, dseti.cpp ...) ------

enum : int { DX_AT_OR_AFTER = 1, DX_BEFORE = 3 };  // dxlocate modes
enum : int { DX_NEXT = 2, DX_PREV = 3 };           // dxstep directions

int32_t dxlocate(DTAB* t, const uint8_t* e, int mode);
void dxend(DTAB* t);
int32_t dxstep(DTAB* t, int dir);
int dgetkey(DTAB* t, int k, uint8_t* buf);
// Record currec's index entry for key k, from recbuf, into keybuf.
void dentry(DTAB* t, int k);
int32_t dhash(int sel, const uint8_t* bytes, int n);
int32_t dlfirst(DTAB* t, const uint8_t* key, int k);
int32_t dlnext(DTAB* t, int k);
int32_t dloc(DTAB* t, int k, int which);  // 1 first, 2 next
extern int32_t dlfreeslot;

int dseti(int k, DTAB* t);
int32_t dfindk(void* s, DTAB* t);
int32_t dfindi(void* s, DTAB* t);
int32_t dfindni(void* s, DTAB* t);
int32_t dfindpi(void* s, DTAB* t);
int32_t dfindli(void* s, DTAB* t);
int32_t dsetpos(int32_t r, int k, DTAB* t);

// ---- Record insert, update, delete (dinsert.cpp, dupdate.cpp, ddelete.cpp) -

int32_t dinsert(void* s, DTAB* t);
int32_t dnewrec(DTAB* t);
int32_t dhashslot(void* s, DTAB* t);
int32_t dupdate(void* s, DTAB* t);
int32_t ddelete(DTAB* t);
