// remsetup's table entries, in three tables of ORVDATA\ORVMAIL\: the domain
// table (named after the domain id), ORVNINFO and ORVNPATH. Every record
// begins with its 16-bit entry number, the key the entries are found by. The
// tool keeps one zero-filled record buffer per table (336, 380 and 320 bytes)
// and, for each entry it knows, finds it, sets some fields and updates it, or
// deletes it; an entry the table does not hold is skipped and nothing is ever
// inserted. Fields (offsets in the record buffer):
//   domain 1      6 domain id /9, 52 domain name /25, 36 domain id /15, 98 host id
//   domain 2      6 host id /9, 36 host id /15, 52 host name       (deleted without host)
//   domain 3      6 domain id /9, 26 user id /9, 36 user id /15, 52 user name, 98 user address
//   domain 4..9   6 domain id /9, 98 own 9 bytes at 26 "@REMOTE@" domain id
//   domain 10     6 domain id /9, 98 user id "@REMOTE@" domain id
//   ORVNINFO 1    2 domain id /9, 170 the 16-bit value 1
//   ORVNINFO 2    2 host id /9                                      (deleted without host)
//   ORVNPATH 2    2 'T', 3 host telephone /77          (deleted unless host, port, telephone)
// "/n" is a padded copy of n bytes (NUL fill, no terminator when full); the
// others are strings with their terminator.
#include <cstdio>
#include <cstring>
#include <new>

#include "dos/le.h"
#include "tablayer/tablayer.h"
#include "tools/remsetup/remsetup.h"

namespace {

const char* const MAILDIR = "ORVDATA\\ORVMAIL\\";

constexpr std::size_t DOMAIN_REC = 336;
constexpr std::size_t NINFO_REC = 380;
constexpr std::size_t NPATH_REC = 320;

// One table as the tool works on it.
struct SiteTable {
    TDESC* td;
    uint8_t* rec;
    std::size_t size;
    int openfail;  // exit status when the table cannot be opened
};

// A new descriptor for table tname in directory dpath, opened for update on
// index 0, every other member zero; the caller sets rbuf. Null when memory
// is exhausted.
TDESC* newdesc(const char* tname, const char* dpath) {
    TDESC* td = new (std::nothrow) TDESC{};
    if (td == nullptr) return nullptr;
    td->tname = tname;
    td->mode = "u";
    td->dpath = dpath;
    return td;
}

[[noreturn]] void nomemory() {
    std::printf("Unable to find space for record\n");
    rs_quit(RS_NOFILE);
}

SiteTable prepare(const char* tname, std::size_t size, int openfail) {
    SiteTable t{};
    t.td = newdesc(tname, MAILDIR);
    if (t.td == nullptr) nomemory();
    t.rec = new (std::nothrow) uint8_t[size]();
    if (t.rec == nullptr) nomemory();
    t.size = size;
    t.openfail = openfail;
    t.td->rbuf = t.rec;
    return t;
}

// The engine copies a whole record structure between its buffer and ours:
// the record body, or with a field list the fields it names. A table whose
// structure is longer than our buffer cannot be worked on safely.
bool fitsbuffer(const DTAB* t, std::size_t size) {
    if (t == nullptr) return false;
    long need = 0;
    if (t->fieldmap == nullptr) {
        need = static_cast<long>(t->reclen) - t->hdrlen;
    } else {
        for (DMAP* const* m = t->fieldmap; *m != nullptr; ++m) {
            long end = static_cast<long>((*m)->structoff) + (*m)->len;
            if ((*m)->structoff < 0 || (*m)->len < 0) return false;
            if (end > need) need = end;
        }
    }
    return need <= static_cast<long>(size);
}

void opentable(SiteTable& t) {
    int16_t st = tblcmd('o', t.td, 0);
    // A table that is not indexed fails the key selection of the open even
    // though its descriptor is open: it is no table of ours either way.
    if (st != 0 || !fitsbuffer(t.td->dt, t.size)) {
        tblcmd('c', t.td, 0);
        rs_quit(t.openfail);
    }
}

// A change or a find that the engine refused for another reason than a
// missing entry: the table is not as the product left it. Say so and stop.
[[noreturn]] void tablefailed(SiteTable& t, const char* what, int entry, int status) {
    std::printf("Unable to %s entry %d of table %s (error %d)\n", what, entry, t.td->tname, status);
    tblcmd('c', t.td, 0);
    rs_quit(RS_TABLEFAIL);
}

// Reads the entry into the buffer; false when the table does not hold it.
bool findentry(SiteTable& t, int entry) {
    put16(t.rec, static_cast<uint16_t>(entry));
    int16_t st = tblcmd('f', t.td, 0);
    if (st == 0) return true;
    if (st == DERR_NOTFOUND) return false;
    tablefailed(t, "read", entry, st);
}

void update(SiteTable& t, int entry) {
    int16_t st = tblcmd('u', t.td, 0);
    if (st != 0) tablefailed(t, "update", entry, st);
}

void deleteentry(SiteTable& t, int entry) {
    int16_t st = tblcmd('d', t.td, 0);
    if (st != 0) tablefailed(t, "delete", entry, st);
}

// Deletes the entry when the table holds it.
void dropentry(SiteTable& t, int entry) {
    if (findentry(t, entry)) deleteentry(t, entry);
}

void closetable(SiteTable& t) { tblcmd('c', t.td, 0); }

// Text followed by NUL bytes up to n bytes; n characters get no terminator.
void padcopy(uint8_t* dst, const char* text, std::size_t n) {
    std::size_t len = std::strlen(text);
    if (len > n) len = n;
    std::memset(dst, 0, n);
    std::memcpy(dst, text, len);
}

// The text and its terminator, within the size bytes left in the record.
void strcopy(uint8_t* dst, const char* text, std::size_t room) {
    std::size_t len = std::strlen(text);
    if (len + 1 > room) len = room - 1;
    std::memcpy(dst, text, len);
    dst[len] = '\0';
}

// The "id@REMOTE@domain" address of entries 4 to 10; id may fill its field
// without a terminator, so at most idlen bytes of it are read.
void mailaddress(char (&out)[32], const char* id, std::size_t idlen, const char* domid) {
    std::size_t n = 0;
    while (n < idlen && id[n] != '\0') ++n;
    std::snprintf(out, sizeof out, "%.*s@REMOTE@%s", static_cast<int>(n), id, domid);
}

void domainentries(SiteTable& t, const ANSWERS& a) {
    uint8_t* r = t.rec;
    std::size_t tail = t.size - 98;
    if (findentry(t, 1)) {
        padcopy(r + 6, a.domid, 9);
        padcopy(r + 52, a.domname, 25);
        padcopy(r + 36, a.domid, 15);
        strcopy(r + 98, a.hostid, tail);
        update(t, 1);
    }
    if (a.hostid[0] == '\0') {
        dropentry(t, 2);
    } else if (findentry(t, 2)) {
        padcopy(r + 6, a.hostid, 9);
        padcopy(r + 36, a.hostid, 15);
        strcopy(r + 52, a.hostname, 98 - 52);
        update(t, 2);
    }
    if (findentry(t, 3)) {
        padcopy(r + 6, a.domid, 9);
        padcopy(r + 26, a.userid, 9);
        padcopy(r + 36, a.userid, 15);
        strcopy(r + 52, a.username, 98 - 52);
        strcopy(r + 98, a.useraddr, tail);
        update(t, 3);
    }
    for (int entry = 4; entry <= 10; ++entry) {
        if (!findentry(t, entry)) continue;
        char addr[32];
        if (entry < 10)
            mailaddress(addr, reinterpret_cast<const char*>(r + 26), 9, a.domid);
        else
            mailaddress(addr, a.userid, sizeof a.userid, a.domid);
        padcopy(r + 6, a.domid, 9);
        strcopy(r + 98, addr, tail);
        update(t, entry);
    }
}

void ninfoentries(SiteTable& t, const ANSWERS& a) {
    if (findentry(t, 1)) {
        padcopy(t.rec + 2, a.domid, 9);
        put16(t.rec + 170, 1);
        update(t, 1);
    }
    if (a.hostid[0] == '\0') {
        dropentry(t, 2);
    } else if (findentry(t, 2)) {
        padcopy(t.rec + 2, a.hostid, 9);
        update(t, 2);
    }
}

void npathentries(SiteTable& t, const ANSWERS& a) {
    bool dials = a.hostid[0] != '\0' && a.port[0] != '\0' && a.hosttel[0] != '\0';
    if (!dials) {
        dropentry(t, 2);
    } else if (findentry(t, 2)) {
        t.rec[2] = 'T';
        padcopy(t.rec + 3, a.hosttel, 77);
        update(t, 2);
    }
}

// The descriptors and their buffers live for the rest of the run.
SiteTable domain, npath, ninfo;

}  // namespace

void rs_settables(const ANSWERS& a) {
    domain = prepare(a.domid, DOMAIN_REC, RS_NODOMAIN);
    npath = prepare("ORVNPATH", NPATH_REC, RS_NONPATH);
    ninfo = prepare("ORVNINFO", NINFO_REC, RS_NONINFO);

    opentable(domain);
    domainentries(domain, a);
    closetable(domain);

    opentable(ninfo);
    ninfoentries(ninfo, a);
    closetable(ninfo);

    opentable(npath);
    npathentries(npath, a);
    closetable(npath);
}
