// The engine's error record: one process-wide record of the last failure,
// set by dseterr in every module and taken by the application with derror.
//
// Owned by this module. Every engine module writes it only through dseterr;
// the application reads derrno/derrop/derrval/derrname directly and clears
// the pending flag with derror. Single-threaded, as the whole engine is.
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

// A later error replaces one not yet taken. The name keeps its first 40
// characters; a shorter name is padded with NULs, a null name gives all NULs.
void dseterr(int op, int err, const char* name, int32_t val) {
    derrno = static_cast<int16_t>(err);
    derrop = static_cast<int16_t>(op);
    derrval = val;
    int i = 0;
    if (name != nullptr)
        for (; i < static_cast<int>(sizeof derrname) && name[i] != '\0'; ++i) derrname[i] = name[i];
    for (; i < static_cast<int>(sizeof derrname); ++i) derrname[i] = '\0';
    derrflag = 1;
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
