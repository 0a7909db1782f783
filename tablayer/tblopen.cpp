// Opening a table descriptor ('o') and reopening it after 'z' ('y'): the
// registration in the directory's lock file, the optional field list file
// dpath + tname + ".ORV", the engine open of dpath + tname, and the index
// selection or position.
//
// The field list file holds field names, each ended by a NUL, the list ended
// by an empty name. Only its first 511 bytes are read and at most 99 names
// used; they tell the engine which fields make up the caller's record buffer
// and in which order (dblist).
#include <cstring>

#include "tablayer/internal.h"

namespace {

constexpr int LISTBUF = 1024;   // the field list's buffer: what is read, and NULs after
constexpr int LISTREAD = 511;   // bytes of the field list file read
constexpr int LISTNAMES = 99;   // names used at most
constexpr char LISTEXT[] = ".ORV";

// Reads up to LISTREAD bytes of the field list into list (zeroed, so that the
// bytes read are always followed by NULs). Returns the count, 0 without file.
int readlist(const char* dir, const char* name, char (&list)[LISTBUF]) {
    std::memset(list, 0, sizeof list);
    char path[DOS_PATHMAX];
    if (!dos_join(path, sizeof path, dir, name, LISTEXT)) return 0;
    int fd = dos_open(path, DOS_O_RDONLY);
    if (fd < 0) return 0;
    int32_t n = dos_read(fd, list, LISTREAD);
    dos_close(fd);
    return n > 0 ? static_cast<int>(n) : 0;
}

// Installs the field list, if it names any field. A name the dictionary
// lacks ends the map there: the fields named before it stay mapped, and the
// engine's error for it is taken so that it cannot surface later. An error
// pending from the positioning before (keep) is what the open reports, so it
// is put back afterwards.
void installlist(const char* list, int n, DTAB* t, bool keep) {
    const char* names[LISTNAMES + 1];
    if (splitlist(names, LISTNAMES, list, static_cast<std::size_t>(n)) == 0) return;
    bool pending = keep && derrflag;
    DERRKEPT e = dkeeperr();
    if (dblist(names, t) < 0) derror();
    if (pending) dputerr(e);
}

// dopen, and when it finds the index damaged while the table is registered,
// once more under the table's write lock. Another process's change can
// leave the index without a tree beside a record for a moment (deleting the
// last record takes its entries out before its slot); with the write lock
// held no change is under way, so a second verdict of damage is the file's.
DTAB* dopenquiet(TDESC* td, const char* path, const char* mode) {
    DTAB* t = dopen(path, mode);
    if (t || derrno != DERR_INDEXDAMAGED || !td->lctx || lkwhold(td) != 0) return t;
    derror();
    t = dopen(path, mode);
    lkwdone(td);  // no engine call: a new error of the open stays pending
    return t;
}

}  // namespace

int32_t tblopen(int letter, TDESC* td, int16_t arg) {
    const char* dir = td->dpath ? td->dpath : "";
    const char* name = td->tname ? td->tname : "";
    // lkreg links td to its lock context when, and only when, it registers it.
    if (letter == TBLC_OPEN && lkreg(td, arg) != 0) {
        td->isopen = 0;
        return -2;
    }
    char list[LISTBUF];
    int n = readlist(dir, name, list);

    char path[DOS_PATHMAX];
    const char* mode = writeon ? td->mode : "r";
    DTAB* t = nullptr;
    if (letter == TBLC_REOPEN && td->dt) {
        dclose(td->dt);  // 'y' without 'z' first: the old handle is not left behind
        td->dt = nullptr;
    }
    if (dos_join(path, sizeof path, dir, name)) t = dopenquiet(td, path, mode ? mode : "");
    else dseterr(DOP_DOPEN, DERR_OPEN, name, dostoerrno(DOSERR_NOPATH));  // no such path can exist
    if (!t) {
        td->isopen = 0;
        lkunreg(td);
        td->lctx = nullptr;
        return -1;
    }
    td->dt = t;

    int32_t r;
    if (letter == TBLC_REOPEN && td->recno > 0) {
        r = dsetpos(td->recno, td->keyno, t);
        if (r < 0) {
            derror();  // the record is gone; the index alone is selected instead
            r = dseti(td->keyno, t);
        }
    } else {
        r = dseti(td->keyno, t);
    }
    if (n > 0) installlist(list, n, t, r < 0);
    td->isopen = 1;
    // An exclusive registration makes the table this process's own.
    if (letter == TBLC_OPEN && arg != 0 && td->lctx != nullptr) tblkeepown(td, true);
    return r;
}
