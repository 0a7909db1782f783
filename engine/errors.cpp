// The engine's error record: one process-wide record of the last failure,
// set by dseterr in every engine file and taken by the application with
// derror; the texts of the error numbers (derrtext) and the run time's
// numbering of DOS error codes (dostoerrno). Touches no file.
//
// Owned by this file. Every engine file writes the record only through
// dseterr; the application reads derrno/derrop/derrval/derrname directly and
// clears the pending flag with derror. Single-threaded, as the whole engine is.
#include <cstring>

#include "engine/internal.h"

int16_t derrflag = 0;  // 1 from dseterr until derror takes the error
int16_t derrno = 0;
int16_t derrop = 0;
int32_t derrval = 0;
char derrname[40] = {};  // NUL-padded; no terminator when all 40 are used

int derror() {
    if (!derrflag) return 0;
    derrflag = 0;
    return derrno;
}

namespace {

// The errors a transfer that failed makes an operation record: a read or
// write fault, a damaged index, a dictionary cut short or read wrong.
bool dfromtransfer(int err) {
    switch (err) {
    case DERR_DICT: case DERR_RECIO: case DERR_INDEXINIT: case DERR_DICTSHORT: case DERR_INDEXDAMAGED: return true;
    default: return false;
    }
}

}  // namespace

// A later error replaces one not yet taken. The name keeps its first 40
// characters; a shorter name is padded with NULs, a null name gives all NULs.
// An error that a transfer refused by another user's lock caused (drefused)
// is that user's, not a fault of the files: it is recorded as 1039.
void dseterr(int op, int err, const char* name, int32_t val) {
    if (drefused && dfromtransfer(err)) {
        err = DERR_INUSE;
        val = DOSERR_LOCKED;
    }
    derrno = static_cast<int16_t>(err);
    derrop = static_cast<int16_t>(op);
    derrval = val;
    int i = 0;
    if (name != nullptr)
        for (; i < static_cast<int>(sizeof derrname) && name[i] != '\0'; ++i) derrname[i] = name[i];
    for (; i < static_cast<int>(sizeof derrname); ++i) derrname[i] = '\0';
    derrflag = 1;
}

// The value the error record carries as "system error": the DOS error code
// in the run time's numbering.
int dostoerrno(int doserr) {
    switch (doserr) {
    case 1: case 7: case 9: case 12: case 13: return 14;
    case 2: case 3: case 18: return 2;
    case 4: return 24;
    case 5: case 16: return 13;
    case 6: return 9;
    case 8: return 12;
    case 10: case 11: return 8;
    case 14: case 15: return 6;
    case 17: return 18;
    default: return 6;
    }
}

// The run time's error number after the last failing file call: the DOS
// error code the platform layer kept, in the run time's numbering.
int dsyserr() { return dostoerrno(dos_lasterror()); }

DERRKEPT dkeeperr() {
    DERRKEPT e{derrop, derrno, derrval, {}};
    std::memcpy(e.name, derrname, sizeof derrname);
    return e;
}

void dputerr(const DERRKEPT& e) { dseterr(e.op, e.err, e.name[0] ? e.name : nullptr, e.val); }

const char* derrtext(int err) {
    switch (err) {
    case 0: return "no error";
    case DERR_HANDLEMEM: return "no memory for a table handle";
    case DERR_OPEN: return "file cannot be opened";
    case DERR_NODICT: return "table has no dictionary";
    case DERR_CREATE: return "file cannot be created";
    case DERR_MODE: return "open mode is not r, w, u or a";
    case DERR_DICT: return "dictionary is malformed";
    case DERR_SEGMEM: return "no memory for the key segment tables";
    case DERR_NOTOPEN: return "not an open table";
    case DERR_NOTFOUND: return "no such record or index entry";
    case DERR_NOREAD: return "table is not open for reading";
    case DERR_NOLAST: return "index has no last entry";
    case DERR_PROBELIMIT: return "no slot within the probe limit";
    case DERR_NOWRITE: return "table is not open for writing";
    case DERR_NOCURRENT: return "no current record";
    case DERR_KEY0CHANGE: return "update would change key 0";
    case DERR_INACTIVE: return "record is not active";
    case DERR_NOSLOT: return "no such record slot";
    case DERR_RECIO: return "record slot cannot be read or written whole";
    case DERR_MAPMEM: return "no memory for the field map";
    case DERR_INDEXINIT: return "empty index file cannot be written";
    case DERR_NOFIELD: return "field is not in the dictionary";
    case DERR_NOMEM: return "out of memory";
    case DERR_KEY0: return "key 0 of this table is not an index";
    case DERR_BADKEY: return "key number out of range";
    case DERR_NOINDEX: return "table has no index";
    case DERR_DISAGREE: return "index and data file disagree";
    case DERR_NORECNO: return "no current record number";
    case DERR_DICTMODE: return "dictionary mode is not r";
    case DERR_DICTMEM: return "dictionary name too long, or no memory for it";
    case DERR_DICTSHORT: return "dictionary record is cut short";
    case DERR_INDEXDAMAGED: return "index file is damaged";
    case DERR_NOTOPENFILE: return "file name no longer leads to the open file";
    case DERR_INUSE: return "in use by another user (a range of its files is locked)";
    default: return "unknown engine error";
    }
}
