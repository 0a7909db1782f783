// Table handles and shared files: the list of open tables (dtablist),
// allocating and freeing a handle with everything hung on it, the checks
// every operation makes before it touches a table (dcheck, dcurchk,
// dcurkey), the list of shared open files (dfilelist) through which every
// handle of one file uses one system handle, and the hold a caller takes on
// a table's data file (dholddata). Opens, closes and locks files; reads and
// writes none.
//
// A pointer is a valid table handle exactly while it is in dtablist. The
// lists are owned by this file; dopen and dclose change them only through
// dhalloc, dhfree, dfopen and dfrelease; other files walk them read-only.
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "engine/internal.h"

DTAB* dtablist = nullptr;

namespace {

bool dhlisted(const DTAB* t) {
    for (DTAB* p = dtablist; p != nullptr; p = p->next)
        if (p == t) return true;
    return false;
}

}  // namespace

DTAB* dhalloc() {
    DTAB* t = new (std::nothrow) DTAB();
    if (t == nullptr) return nullptr;
    t->next = dtablist;
    dtablist = t;
    return t;
}

// Unlinks the handle and frees it with its name, dictionary, field map, key
// segment tables and buffers. The shared files are released by the caller.
int dhfree(DTAB* t) {
    DTAB** pp = &dtablist;
    while (*pp != nullptr && *pp != t) pp = &(*pp)->next;
    if (*pp == nullptr) return -1;
    *pp = t->next;
    delete[] t->name;
    dtclose(t->dict);
    if (t->fieldmap != nullptr) {
        delete[] t->fieldmap[0];  // the DMAP block
        delete[] t->fieldmap;
    }
    if (t->keysegs != nullptr) {
        delete[] t->keysegs[0];  // the segment block
        delete[] t->keysegs;
    }
    delete[] t->recbuf;
    delete[] t->keybuf;
    delete[] t->posbuf;
    delete t;
    return 0;
}

bool dhasindex(const DTAB* t) { return t->org == ORG_INDEX || t->maxkey > 0; }

bool dbtreekey(const DTAB* t, int k) {
    return k == 0 ? t->org == ORG_INDEX : k > 0 && k <= t->maxkey;
}

// flags: 1 the operation reads, 2 it writes, 16 it needs an index. A refused
// operation leaves the table without a current record (currec -1).
int dcheck(DTAB* t, int flags) {
    dnewop();
    if (!dhlisted(t)) {
        dseterr(DOP_CHECK, DERR_NOTOPEN, nullptr, 0);
        return 0;
    }
    int32_t saved = t->currec;
    t->currec = -1;
    if ((flags & DCHK_READ) && !(t->modebits & (DMODE_R | DMODE_U))) {
        dseterr(DOP_CHECK, DERR_NOREAD, t->name, 0);
        return 0;
    }
    if ((flags & DCHK_WRITE) && !(t->modebits & (DMODE_W | DMODE_U | DMODE_A))) {
        dseterr(DOP_CHECK, DERR_NOWRITE, t->name, 0);
        return 0;
    }
    if ((flags & DCHK_INDEX) && !dhasindex(t)) {
        dseterr(DOP_CHECK, DERR_NOINDEX, t->name, 0);
        return 0;
    }
    int fd = dffd(t->datafile);
    if (fd < 0) {
        dseterr(DOP_CHECK, DERR_NOTOPEN, nullptr, 0);
        return 0;
    }
    t->datafd = static_cast<int16_t>(fd);
    if (t->indexfile != nullptr) {
        fd = dffd(t->indexfile);
        if (fd < 0) {
            dseterr(DOP_CHECK, DERR_NOTOPEN, nullptr, 0);
            return 0;
        }
        t->indexfd = static_cast<int16_t>(fd);
    }
    t->currec = saved;
    return 1;
}

int dcurchk(DTAB* t) {
    if (t->currec >= 0) return 1;
    dseterr(DOP_CHECK, DERR_NORECNO, nullptr, 0);
    t->currec = -1;
    return 0;
}

int dcurkey(DTAB* t, int op) {
    if (t->curseg != nullptr) return 1;
    dseterr(op, DERR_BADKEY, nullptr, t->curkey);
    t->currec = -1;
    return 0;
}

// ---- Shared open files ------------------------------------------------------
//
// A file is identified by its full path: drive letter, ':', '\', the
// drive's current directory and the name, with '\' separators and upper
// case, so that data\occur and DATA/OCCUR from the same directory are one
// file. The path exists only in memory, so its buffer has the host's path
// length; a name whose full path does not fit is refused, never cut.

DFILE* dfilelist = nullptr;

namespace {

// The drive's current directory as the middle of a full path: '\', the
// directory and a closing '\' (one '\' alone for the root). 0, or the DOS
// error code of the directory query (also left for dos_lasterror).
int dfcurdir(int drive, std::string& mid) {
    std::string dir;
    if (int err = dos_getcwd(drive, dir)) {
        dos_setlasterror(err);
        return err;
    }
    mid = "\\" + dir;
    if (mid.back() != '\\') mid += '\\';
    return 0;
}

// Builds the full path of name into path (DOS_PATHMAX bytes): the drive
// letter and ':', the drive's current directory unless the name starts at
// the root, and the name with '/' turned into '\' and in upper case. True on
// success; false with *val the value to record with 1002: dostoerrno of a
// failed directory query, or 0 for a path that does not fit.
bool dffullpath(const char* name, char* path, int32_t* val) {
    *val = 0;
    int drive;
    const char* rest = name;
    if (((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) && name[1] == ':') {
        drive = dos_upper(name[0]) - 'A' + 1;
        rest = name + 2;
    } else {
        drive = dos_getdrive() + 1;  // 0 = A
    }
    const char head[3] = {static_cast<char>('A' + drive - 1), ':', '\0'};
    std::string mid;
    if (rest[0] != '/' && rest[0] != '\\') {
        if (int err = dfcurdir(drive, mid)) {
            *val = dostoerrno(err);
            return false;
        }
    }
    if (!dos_join(path, DOS_PATHMAX, head, mid.c_str(), rest)) return false;
    for (char* p = path + 2 + mid.size(); *p != '\0'; ++p) *p = *p == '/' ? '\\' : dos_upper(*p);
    return true;
}

DFILE* dffind(const char* path) {
    for (DFILE* f = dfilelist; f != nullptr; f = f->next)
        if (std::strcmp(f->path, path) == 0) return f;
    return nullptr;
}

}  // namespace

// Opens name for access 0 (read) or 2 (read-write), sharing the entry of a
// file the process already holds. A new file is opened read-write whatever
// was asked (so a later read-write open can share it), and read-only only
// when that fails and reading was all that was asked.
DFILE* dfopen(const char* name, int access) {
    char path[DOS_PATHMAX];
    path[0] = '\0';
    int32_t why = 0;
    if (name == nullptr || !dffullpath(name, path, &why)) {
        dseterr(DOP_DOPEN, DERR_OPEN, name, why);
        return nullptr;
    }
    if (DFILE* f = dffind(path)) {
        if (access == DFA_RDWR && f->access == DFA_READ) {
            dseterr(DOP_DOPEN, DERR_OPEN, name, -1);
            return nullptr;
        }
        ++f->refs;
        return f;
    }
    // A table's files are read (and written) a page or a slot at a time:
    // served from a shared mapping where the platform can keep that exact.
    int fd = dos_open(name, DOS_O_RDWR | DOS_O_MAP);
    int16_t got = DFA_RDWR;
    if (fd < 0 && access != DFA_RDWR) {
        fd = dos_open(name, DOS_O_RDONLY | DOS_O_MAP);
        got = DFA_READ;
    }
    if (fd < 0) {
        dseterr(DOP_DOPEN, DERR_OPEN, name, dsyserr());
        return nullptr;
    }
    DFILE* f = new (std::nothrow) DFILE();
    if (f == nullptr || fd > INT16_MAX) {
        dseterr(DOP_DOPEN, DERR_NOMEM, name, 0);
        delete f;
        dos_close(fd);
        return nullptr;
    }
    f->handle = static_cast<int16_t>(fd);
    std::memcpy(f->path, path, std::strlen(path) + 1);
    f->access = got;
    f->refs = 1;
    f->next = dfilelist;
    dfilelist = f;
    return f;
}

int dffd(const DFILE* e) {
    for (DFILE* f = dfilelist; f != nullptr; f = f->next)
        if (f == e) return f->handle;
    return -1;
}

// Drops one reference to the entry holding handle; the last one closes the
// file and removes the entry.
int dfrelease(int handle) {
    for (DFILE** pp = &dfilelist; *pp != nullptr; pp = &(*pp)->next) {
        DFILE* f = *pp;
        if (f->handle != handle) continue;
        if (--f->refs <= 0) {
            dos_close(f->handle);
            *pp = f->next;
            delete f;
        }
        return handle;
    }
    return -1;
}

// The hold is taken on the shared file's handle, so it lasts as long as any
// handle of this process has the data file open.
int dholddata(DTAB* t) {
    if (!dcheck(t, DCHK_OPEN)) return -1;
    return dos_hold(t->datafd, true);
}
