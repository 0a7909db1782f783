// The indexed-table engine: what its callers use.
//
// A table is up to three files sharing one base path: the data file (the base
// path itself), the dictionary (base path + ".d") and the index (base path +
// ".i"). A caller opens a table with dopen, holds the DTAB it returns and
// passes it, last among the arguments, to every other operation. Operations
// report failure by returning -1 (or null) after recording an error in the
// process-wide error record, which the caller takes with derror(). Nothing
// here prints, throws or talks to the host except through dos/.
//
// This header is the engine's face: the types callers hold, the operations
// and the error record. The byte layout of the files is in engine/format.h,
// for callers that read or write those bytes themselves; the B-tree and I/O
// machinery behind the operations is in engine/internal.h, which only the
// engine's own files (and white-box tests of it) include.
//
// Process-wide state (the open tables and shared files, the error record,
// the held-lock stack, dlfreeslot) is single-threaded; each is owned by the
// engine file that defines it and touched only through the operations.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/format.h"

// ---- Dictionary (dict.cpp, bytes.cpp) ---------------------------------------

// The sizes below (DHDRMAX, DSEGMAX) are the file's limits, in format.h.

struct DFIELD {
    char name[DFNAMELEN];  // always NUL-terminated (15 significant characters)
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

DDICT* dt_open(const char* name, const char* mode);  // reads name + ".d"; mode "r"
int dtclose(DDICT* d);
// The lookups hand out copies in static buffers, one per lookup, which the
// next call of the same lookup overwrites; null when there is no such thing.
const uint8_t* dtfindh(const DDICT* d);           // the header image
DFIELD* dtfindn(const DDICT* d, int n);           // field n, from 1
DKEY* dtfindk(const DDICT* d, int k);             // key record k, from 0
DFIELD* dtfind(const DDICT* d, const char* name);  // "name" or "name[i]"
// Where a field of this type and element size starts in the application's
// structure at or after offset (align: even for a of 2 or more).
int dalign(int offset, int type, int elsize);
int align(int offset, int a);

// ---- Table handle (open.cpp, handles.cpp) -----------------------------------

// A key's segments and a shared open file, which a handle points at, are the
// engine's own (engine/internal.h).
struct DSEG;
struct DFILE;

// One entry of a field map.
struct DMAP {
    int16_t len;
    int16_t recoff;     // hdrlen + field offset
    int16_t structoff;  // offset in the application's structure
    int16_t type;
};

enum : uint8_t { DMODE_R = 1, DMODE_W = 2, DMODE_U = 4, DMODE_A = 8 };

// A table's handle. The engine owns it and everything hung on it from dopen
// to dclose; its members are read-only for callers, who ask the engine for
// what they need of it (dnrec, dstructsize, dmapped, dholddata ...) and
// never change a member or use its file handles themselves.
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
    uint8_t* posbuf;   // one index page
    int16_t posslot;
    DSEG* curseg;
    DTAB* next;
    DFILE* datafile;
    DFILE* indexfile;  // null for a table without index
};

// Opens the table at base path name; mode "r" reads, "u" reads and writes,
// "a" writes, "w" starts the table afresh (data file cut, new index).
DTAB* dopen(const char* name, const char* mode);
int dclose(DTAB* t);  // 1, or -1 when t is not an open table
// What an operation asks of the table before it touches it (dcheck's flags):
// nothing but an open table, reading (mode r or u), writing (w, u or a), an
// index.
enum : int { DCHK_OPEN = 0, DCHK_READ = 1, DCHK_WRITE = 2, DCHK_INDEX = 16 };
// 1 when the operation may proceed, else 0 with an error recorded; refreshes
// datafd and indexfd from the shared files.
int dcheck(DTAB* t, int flags);
// Whether key k is kept as a B-tree in the index file: key 0 of an indexed
// table (org 5), and keys 1 to maxkey of a table of any organisation.
bool dbtreekey(const DTAB* t, int k);

// ---- Error record (errors.cpp) ----------------------------------------------

// The engine's error numbers (docs/errors.md lists where each is recorded,
// with the name and value it records). 1020, 1022, 1029 to 1032, 1040 and
// 1041 are never recorded.
enum : int {
    DERR_HANDLEMEM = 1001,   // no memory for a table handle
    DERR_OPEN = 1002,        // a file cannot be opened
    DERR_NODICT = 1003,      // the table has no dictionary
    DERR_CREATE = 1004,      // a file cannot be created
    DERR_MODE = 1005,        // the open mode is not r, w, u or a
    DERR_DICT = 1006,        // the dictionary is malformed
    DERR_SEGMEM = 1007,      // no memory for the key segment tables
    DERR_NOTOPEN = 1008,     // not an open table
    DERR_NOTFOUND = 1009,    // no record has the key; no (next, previous) entry
    DERR_NOREAD = 1010,      // the table is not open for reading
    DERR_NOLAST = 1011,      // the key has no last entry
    DERR_PROBELIMIT = 1012,  // a hashed table's probe limit was reached
    DERR_NOWRITE = 1013,     // the table is not open for writing
    DERR_NOCURRENT = 1014,   // no current record
    DERR_KEY0CHANGE = 1015,  // an update would change key 0
    DERR_INACTIVE = 1016,    // the record is not active
    DERR_NOSLOT = 1017,      // no such record slot
    DERR_RECIO = 1018,       // a record slot could not be read or written whole
    DERR_MAPMEM = 1019,      // no memory for the field map
    DERR_INDEXINIT = 1021,   // the empty index file cannot be written
    DERR_NOFIELD = 1023,     // a field name is not in the dictionary
    DERR_NOMEM = 1024,       // no memory for a name, buffer or file entry
    DERR_KEY0 = 1025,        // key 0 of a table that is not indexed
    DERR_BADKEY = 1026,      // the key number is out of range, or none is selected
    DERR_NOINDEX = 1027,     // the table has no index
    DERR_DISAGREE = 1028,    // the index and the data file disagree
    DERR_NORECNO = 1033,     // no current record number
    DERR_DICTMODE = 1034,    // the dictionary is asked for with a mode other than r
    DERR_DICTMEM = 1035,     // dictionary name too long, or no memory for it
    DERR_DICTSHORT = 1036,   // a dictionary record is shorter than its length word
    // This system's own numbers (the product never records them):
    // 1037: the index file is damaged or could not be read or written while
    // an entry was added (operation 29) or removed (operation 28), or a find
    // or walk met a page that breaks the tree's rules or an entry whose
    // record is missing, not active or of another key (under the find's
    // operation); at open (operation 15) the index file is missing, shorter
    // than its header page or holds no tree at all while the data file holds
    // an active record, or its header page cannot be read. Name: the table's
    // base path; value: the page number found wrong or whose transfer failed
    // (-1 when no page could be allocated, 0 for the header page or for a key
    // whose entries cannot be held in index pages).
    DERR_INDEXDAMAGED = 1037,
    // 1038: dempty (operation 40) refused to cut a file because its name is a
    // symbolic link or no longer leads to the file the table has open. Name:
    // that file's name; value 0.
    DERR_NOTOPENFILE = 1038,
    // 1039: the table is in use by another user: the host refused a read or
    // write of the operation because another handle holds a lock over its
    // range (DOS error 33; SMB and Windows enforce their locks), and the
    // operation failed for it. Recorded in place of the read, write or
    // damage error the failure would otherwise be (1006, 1018, 1021, 1036,
    // 1037), under that error's operation, with its name; value 33.
    DERR_INUSE = 1039,
};

// The operation codes an error is recorded under (derrop): where it happened.
enum : int {
    DOP_CHECK = 0,       // handle and mode check, current-record check
    DOP_DBLIST = 1,
    DOP_DDELETE = 3,
    DOP_SLOT = 4,        // record slot read, and a slot's position on write
    DOP_DFINDI = 6,
    DOP_DFINDK = 7,
    DOP_DFINDNI = 9,
    DOP_DINSERT = 13,
    DOP_DLOC = 14,       // record search by key
    DOP_DOPEN = 15,      // dopen and the file opening it does
    DOP_DREAD = 16,
    DOP_DSETI = 20,      // dseti: key number out of range
    DOP_DSETI0 = 21,     // dseti: key 0 of a table that is not indexed
    DOP_SLOTWRITE = 22,  // record slot write
    DOP_DUPDATE = 23,
    DOP_IXREMOVE = 28,   // removing an index entry
    DOP_IXADD = 29,      // adding an index entry
    DOP_DFINDPI = 34,
    DOP_DFINDLI = 35,
    DOP_DSETPOS = 38,
    DOP_DTOPEN = 39,
    DOP_DEMPTY = 40,     // this system's own
};

extern int16_t derrflag;  // 1 from dseterr until derror takes the error
extern int16_t derrno;    // a DERR_ number
extern int16_t derrop;    // a DOP_ code
extern int32_t derrval;   // a system error, record or key number, or page; else 0
extern char derrname[40];  // NUL-padded, not terminated when all 40 are used

int derror();
void dseterr(int op, int err, const char* name, int32_t val);
// A short English text of an error number ("no such record slot"); for an
// unknown number, "unknown engine error"; for 0, "no error".
const char* derrtext(int err);
int dostoerrno(int doserr);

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

// ---- Records (recio.cpp, fieldmap.cpp, empty.cpp) ---------------------------

// Reads active record recno into the structure s; it becomes the current one.
int32_t dread(void* s, int32_t recno, DTAB* t);
int32_t dnrec(DTAB* t);  // the record count (a hashed table's nslots)
// Installs the layout of the structure: the named fields (null-terminated
// list, "name" or "name[i]") one after another; its size, or -1.
int32_t dblist(const char* const* names, DTAB* t);
// The size of the structure the engine copies between the table and the
// caller: without a field map (dblist) the record's fields, reclen - hdrlen;
// with one, the end of the mapped field that ends last. -1 for no table, a
// record shorter than its header, or a field mapped to a negative offset or
// length. Records nothing.
int32_t dstructsize(const DTAB* t);
// Whether a field map is installed (dblist): the structure is then the
// mapped fields, not the record's fields as they lie.
bool dmapped(const DTAB* t);
// One pass over the data file in slot order: every active record is read
// into the structure s (as dread would hand it over) and fn is called with
// its record number; fn returns 0 to go on, anything else ends the pass and
// is returned. 0 at the end of the file; -1 with an error recorded (1018
// under 4 for a failed read or an active record cut short by the end of the
// file, dcheck's errors). currec, curvalid and the index position are not
// changed.
int dscan(void* s, DTAB* t, int (*fn)(void* ctx, int32_t recno), void* ctx);
// Empties an open table: the data file cut to length zero and the index
// file reset to two zero pages through the table's own handles, both written
// through to the disk; no current record and no index position afterwards.
// Needs write access (dcheck's 1013). Refused with 1038, nothing written,
// when the data or the index file's name is a symbolic link or no longer
// leads to the open file. 1018 (base path) when the data file cannot be cut,
// 1021 (index name) when the index cannot be reset; either way with the
// system error as value. 1, or -1. The caller must have the table for itself
// (an exclusive registration or host lock).
int dempty(DTAB* t);
// Writes the table's index file and then its data file through to the disk,
// so that what was changed survives the system going down. 1, or -1 with
// 1018 (operation 22, base path, system error).
int dflush(DTAB* t);
// Takes the data file's hold for this process (dos_hold: an exclusive host
// lock past every offset a transfer names, so that no reader of the table
// is ever refused by it), once, without waiting; it lasts until the last
// handle of the file in this process is closed. 0 held; the DOS code when
// the host refuses it (33 another process holds it, 1 the file system
// cannot lock); -1 with dcheck's error when t is not an open table.
int dholddata(DTAB* t);

// ---- Key search and positioning (finds.cpp) ---------------------------------

// Every find reads the record it found into the structure s and makes it the
// current record; it returns its number, or -1.
int dseti(int k, DTAB* t);           // selects key k for the index finds
int32_t dfindk(void* s, DTAB* t);    // the record whose key 0 equals s's
int32_t dfindi(void* s, DTAB* t);    // the first at or after s's key value
int32_t dfindni(void* s, DTAB* t);   // the next in the current key's order
int32_t dfindpi(void* s, DTAB* t);   // the previous
int32_t dfindli(void* s, DTAB* t);   // the last
// Makes record r (0: the current one) current and, for key k, the position
// the next and previous finds step on from.
int32_t dsetpos(int32_t r, int k, DTAB* t);

// ---- Record insert, update, delete (insert.cpp, change.cpp) -----------------

int32_t dinsert(void* s, DTAB* t);  // adds s as a record: its number, or -1
int32_t dupdate(void* s, DTAB* t);  // rewrites the current record (key 0 stays)
int32_t ddelete(DTAB* t);           // deletes the current record
