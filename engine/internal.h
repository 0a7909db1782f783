// The engine's machinery behind its operations: the checks and bookkeeping
// of table handles and shared files, record slot I/O, the index pages and
// their B-trees, the locks and the descents.
//
// Only the engine's own files include this header, and white-box tests of
// the engine (in tests/ and the fuzz harnesses that check its invariants),
// which look at the trees and the held locks directly, and the benchmark,
// which times one of the engine's own steps. Everything a caller
// needs is in engine/engine.h; the file layouts are in engine/format.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"
#include "dos/le.h"
#include "engine/engine.h"
#include "engine/format.h"

// ---- Table handles, shared files (handles.cpp), key selection (open.cpp) ----

// One segment of a key, copied from its field's description.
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
enum : int16_t { DFA_READ = 0, DFA_RDWR = 2 };  // a shared file's access
struct DFILE {
    int16_t handle;
    char path[DOS_PATHMAX];
    int16_t access;  // DFA_READ (opened read-only) or DFA_RDWR
    int16_t refs;
    DFILE* next;
};

bool dhasindex(const DTAB* t);   // org 5 or maxkey above 0: the table has an index file

extern DTAB* dtablist;   // open handles
extern DFILE* dfilelist; // shared open files

int dcurchk(DTAB* t);
// 1 when a key is selected for the index finds; 0 after a refused selection
// (1026 under op, value curkey; no current record).
int dcurkey(DTAB* t, int op);
int dxselect(DTAB* t, int k);
// Length of key k (0..maxkey, segment table built): its segments up to the
// first of length 0 or below, or all eight; an entry is DRECNOLEN bytes more.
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

// A heap copy of base + suffix (a table's file name: base path + ".i", say),
// or null when there is no memory. The caller frees it with delete[].
char* dsuffixed(const char* base, const char* suffix);

DFILE* dfopen(const char* name, int access);
int dffd(const DFILE* f);
int dfrelease(int handle);
DTAB* dhalloc();
int dhfree(DTAB* t);

int dsyserr();  // the run time's error number after the last failing file call

// Records under op why an index walk found no record: 1037 (name, dxbadpage)
// when its result rc is DX_DAMAGED, else err (no name, value 0).
void dxwalkerr(const DTAB* t, int op, int32_t rc, int err);
// The record behind the entry at the index position (posbuf, posslot) of the
// current key: record r's slot read into recbuf and held to the entry. 1 when
// the record is active and the key built from it (dgetkey) is the entry's
// key bytes; DX_DAMAGED (dxbadpage: pospage, nothing recorded) when r names
// no slot, or the record is not active or carries another key; 0 when the
// slot could not be read whole (1018 recorded).
int32_t dfetch(DTAB* t, int32_t r);
// 1 when the record in recbuf is active and its key under the current key
// equals the key bytes of entry (entlen bytes, record number first).
int dentrymatch(DTAB* t, const uint8_t* entry);
// Whether the finds hold the records they reach to their entries: always,
// but for the benchmark, which turns it off for a moment to time what the
// check costs a lookup and a scan step. Process-wide; nothing else touches it.
extern bool dentrycheck;

// ---- Transfers (xfer.cpp) ------------------------------------------------------

// dos_pread, dos_pwrite, dos_read and dos_write, noting in drefused when the
// host refused one because another handle holds a lock over its range (DOS
// error 33). Every transfer of the engine goes through these.
int32_t dpread(int fd, void* buf, uint32_t n, int32_t off);
int32_t dpwrite(int fd, const void* buf, uint32_t n, int32_t off);
int32_t dsread(int fd, void* buf, uint32_t n);
int32_t dswrite(int fd, const void* buf, uint32_t n);
// A transfer of the operation under way was refused by another user's lock:
// its read, write and damage errors are recorded as 1039 (dseterr).
extern bool drefused;
void dnewop();  // an operation starts (dcheck, dopen): nothing refused yet

// ---- Record slot I/O (recio.cpp, fieldmap.cpp) -------------------------------

int32_t dseek(DTAB* t, int32_t recno, int chkend);  // slot offset + 1 marker, or -1
int drdslot(DTAB* t, int32_t recno);
int dwrslot(DTAB* t, int32_t recno);
// dread for a slot that the calling operation has just read into recbuf (after
// dcheck): the status test and the copy out, without reading the slot again.
int32_t dreadbuf(void* s, int32_t recno, DTAB* t);
enum : int { DMOVE_IN = 'i', DMOVE_OUT = 'f' };  // dmove's directions
void dmove(DTAB* t, void* s, int dir);  // DMOVE_IN into recbuf, else out of it
// recbuf <- a slot image of status and, at hdrlen, a record number (a free
// chain's link; the buffer has room for it even in a shorter record), zeros
// elsewhere.
void dslotimg(DTAB* t, uint8_t status, int32_t link);
// Whether t's data file (datafd) holds an active record, as dscan would meet
// one (an active slot cut short counts): 1, 0, or -1 with 1018 (or 1024)
// recorded. Reads no further than the first active slot. Needs no dcheck:
// dopen uses it before the handle is complete.
int dhasrecord(DTAB* t);

// ---- Locking primitive (locks.cpp) --------------------------------------------

int dlk(DTAB* t, int mode, int32_t len);
// dlk takes its region from the index file's position. The dlk of this system
// grants every request without looking at it, so the lock wrappers leave out
// the seek that would only serve it; a dlk that really locks sets this true.
constexpr bool DLKUSESPOS = false;

// ---- Index file and pages (bytes.cpp, order.cpp, pageio.cpp) -----------------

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
inline int dxpcount(const uint8_t* pg) { return get16(pg); }
inline void dxpsetcount(uint8_t* pg, int m) { put16(pg, static_cast<uint16_t>(m)); }
inline int32_t dxpchild(const uint8_t* pg, int i) { return get32(pg + dxchildat(i)); }
inline void dxpsetchild(uint8_t* pg, int i, int32_t c) { put32(pg + dxchildat(i), static_cast<uint32_t>(c)); }
inline int dxpentoff(const DTAB* t, int i) { return dxentat(t->maxent, t->entlen, i); }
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

// ---- Page allocation (pageio.cpp) and the B-trees (btinsert.cpp, btdelete.cpp,
//      recindex.cpp, journal.cpp) ---------------------------------------------

int32_t dxnewpage(DTAB* t);
int dxfreepage(DTAB* t, int32_t p);
int dxinsert(DTAB* t, const uint8_t* x);
int dxdelete(DTAB* t, const uint8_t* x);
int dxaddall(DTAB* t);
int dxdelall(DTAB* t);
int dxupdall(DTAB* t, void* s);
int dxaddkey(DTAB* t, const uint8_t* e, int k);
int dxdelkey(DTAB* t, const uint8_t* e, int k);

// B-tree internals (single-threaded, process-wide like the held-lock stack).
// The results of dxinsert and dxdelete besides 1 (done):
//   DX_DUPLICATE  dxinsert: the identical entry (key and record number) is
//                 there already, nothing changed;
//   DX_ABSENT     dxdelete: no such entry (or an empty tree), nothing changed;
//   DX_UNDER      inside a deletion's walk (dxpred, dxunderflow): the page
//                 just changed holds fewer than maxent / 2 entries and must be
//                 refilled from its parent;
//   DX_DAMAGED    a page could not be read or written, a page was not a valid
//                 tree page, a page number could not be right (below 2, on
//                 the current path, beyond the file) or the walk went deeper
//                 than any valid tree; dxbadpage then holds the page number
//                 (see DERR_INDEXDAMAGED). The finds' descents give it too.
enum : int { DX_DUPLICATE = -1, DX_ABSENT = -2, DX_UNDER = -3, DX_DAMAGED = -4 };
extern int32_t dxbadpage;
// Pages of the walk in progress, root first, for cycle and depth checks.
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
int dxrotate(DTAB* t, DXPATH* w, uint8_t* v, int32_t* r, int32_t pp, uint8_t* pb, int32_t q,
             uint8_t* qb);
int dxsplit(DTAB* t, DXPATH* w, int32_t q, uint8_t* a, uint8_t* v, int32_t* r);
int dxpred(DTAB* t, DXPATH* w, int32_t a, int32_t c, int k);
int dxunderflow(DTAB* t, DXPATH* w, int32_t p, int32_t a, int s);
// The page images of the deletion in progress: between dxdbegin and dxdend,
// the deletion reads and writes pages through these, and a page already read
// or written is taken from its image, not read again (where reads are host
// calls: see dxcheapreads). dxdforget drops page
// p's image (a page released to the free list).
void dxdbegin(const DTAB* t);
void dxdend();
// Whether a read of t's index file is a copy from memory (a mapping, or the
// blocks a hold keeps) rather than a host call: the journal and the memo
// then keep no copies of their own.
bool dxcheapreads(const DTAB* t);
void dxdforget(int32_t p);
int dxdrdpage(DTAB* t, int32_t p, uint8_t* buf);        // dxrdpage
int dxdgetpage(DTAB* t, int32_t p, uint8_t* buf);       // dxgetpage
int dxdputpage(DTAB* t, int32_t p, const uint8_t* buf); // dxputpage

// Undo journal of one B-tree change. dxinsert and dxdelete open it
// (dxjbegin) and close it (dxjend); in between the page and slot transfers
// hand it the first image of each index region (page or header slot) they
// read (dxjseen) and ask it before each write (dxjbefore: 0 means the image
// could not be kept and the write must not happen). dxjundo puts back every
// region written and cuts off the pages appended: 1, or 0 when a restoring
// transfer failed.
void dxjbegin(DTAB* t);
void dxjend();
// One B-tree change of entry x under the current key (dxinsert, dxdelete):
// the key's geometry checked, x copied into the pending entry v, the undo
// journal opened, the key's header slot locked and its root read; walk does
// the change (the header slot locked and not yet held: walk unlocks or holds
// it). A result other than 1 puts back everything written; the held locks
// are released at the end.
int dxchange(DTAB* t, const uint8_t* x, int (*walk)(DTAB* t, int32_t root, uint8_t* v));
int dxjundo(DTAB* t);
void dxjseen(DTAB* t, int32_t off, int size, const uint8_t* bytes);
int dxjbefore(DTAB* t, int32_t off, int size);
// Page p is about to be appended to an index file of end bytes: 1, or 0 when
// the journal cannot take it (the page must not be written).
int dxjappend(DTAB* t, int32_t p, int32_t end);

// ---- Page and slot locks, held-lock stack (locks.cpp) ------------------------

constexpr int DXHOLDMAX = 35;
void dxlkpage(DTAB* t, int32_t p);
void dxunlkpage(DTAB* t, int32_t p);
void dxlkhead(DTAB* t);
void dxunlkhead(DTAB* t);
void dxhold(int32_t v);
void dxrelease(DTAB* t);
int dxnheld();  // entries on the held-lock stack

// ---- Key search and positioning (descend.cpp, finds.cpp, locate.cpp) ---------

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
enum : int { DL_FIRST = 1, DL_NEXT = 2 };  // dloc's searches
int32_t dloc(DTAB* t, int k, int which);
extern int32_t dlfreeslot;

// ---- Record insert (insert.cpp) ------------------------------------------------

int32_t dnewrec(DTAB* t);
int32_t dhashslot(void* s, DTAB* t);
