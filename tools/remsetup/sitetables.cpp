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
#include <memory>
#include <new>

#include "dos/le.h"
#include "tablayer/tablayer.h"
#include "tools/remsetup/remsetup.h"

namespace {

constexpr std::size_t DOMAIN_REC = 336;
constexpr std::size_t NINFO_REC = 380;
constexpr std::size_t NPATH_REC = 320;

// Fields of a domain table record.
constexpr std::size_t DM_ID = 6;      // an id, padded to 9
constexpr std::size_t DM_USER = 26;   // a user id, padded to 9
constexpr std::size_t DM_ID15 = 36;   // an id, padded to 15
constexpr std::size_t DM_NAME = 52;   // a name, padded to 25 or a string
constexpr std::size_t DM_ADDR = 98;   // a host id or a mail address, a string to the record's end
// Fields of ORVNINFO and ORVNPATH records.
constexpr std::size_t NI_ID = 2;      // an id, padded to 9
constexpr std::size_t NI_SET = 170;   // a 16-bit field the site sets to 1
constexpr std::size_t NP_KIND = 2;    // one byte: 'T' for a telephone line
constexpr std::size_t NP_TEL = 3;     // the host's telephone number, padded to 77
// Widths of the padded copies.
constexpr std::size_t ID9 = 9, ID15 = 15, NAME25 = 25, TEL77 = 77;
// Domain entries FIRSTMAIL to USERMAIL - 1 get a mail address made of their
// own 9-byte field at DM_USER, USERMAIL one made of the user id.
constexpr int FIRSTMAIL = 4;
constexpr int USERMAIL = 10;
constexpr std::size_t ADDRMAX = 32;  // 9 + "@REMOTE@" + a domain id of 8 + NUL fit

// One table as the tool works on it. Once a find, update or delete has
// failed, status holds the run's exit status and nothing more is done in
// the table.
struct SiteTable {
    std::unique_ptr<TDESC> td;
    std::unique_ptr<uint8_t[]> rec;
    std::size_t size;
    int openfail;  // exit status when the table cannot be opened
    int status;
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

// The descriptor and its zero-filled record buffer; false (message printed)
// when memory for them cannot be had.
bool prepare(SiteTable& t, const char* tname, std::size_t size, int openfail) {
    t.td.reset(newdesc(tname, RS_MAILDIR));
    if (t.td != nullptr) t.rec.reset(new (std::nothrow) uint8_t[size]());
    if (t.rec == nullptr) {
        std::printf("Unable to find space for record\n");
        return false;
    }
    t.size = size;
    t.openfail = openfail;
    t.status = RS_OK;
    t.td->rbuf = t.rec.get();
    return true;
}

// The engine copies a whole record structure between its buffer and ours:
// the record body, or with a field list the fields it names. A table whose
// structure is longer than our buffer cannot be worked on safely; a shorter
// one leaves the rest of our buffer as it is.
bool fitsbuffer(const TDESC* td, std::size_t size) {
    int32_t need = tblstructsize(td);
    return need >= 0 && static_cast<std::size_t>(need) <= size;
}

// RS_OK, or the table's openfail status (the table closed again).
int opentable(SiteTable& t) {
    int16_t st = tblcmd(TBLC_OPEN, t.td.get(), 0);
    // A table that is not indexed fails the key selection of the open even
    // though its descriptor is open: it is no table of ours either way.
    if (st != 0 || !fitsbuffer(t.td.get(), t.size)) {
        tblcmd(TBLC_CLOSE, t.td.get(), 0);
        return t.openfail;
    }
    return RS_OK;
}

// A change or a find that the engine refused for another reason than a
// missing entry: the table is not as the product left it. Say so and stop.
void tablefailed(SiteTable& t, const char* what, int entry, int status) {
    std::printf("Unable to %s entry %d of table %s (error %d)\n", what, entry, t.td->tname, status);
    t.status = RS_TABLEFAIL;
}

// Reads the entry into the buffer; false when the table does not hold it
// (or an earlier step failed).
bool findentry(SiteTable& t, int entry) {
    if (t.status != RS_OK) return false;
    put16(t.rec.get(), static_cast<uint16_t>(entry));
    int16_t st = tblcmd(TBLC_FIND, t.td.get(), 0);
    if (st == 0) return true;
    if (st != DERR_NOTFOUND) tablefailed(t, "read", entry, st);
    return false;
}

void update(SiteTable& t, int entry) {
    int16_t st = tblcmd(TBLC_UPDATE, t.td.get(), 0);
    if (st != 0) tablefailed(t, "update", entry, st);
}

// Deletes the entry when the table holds it.
void dropentry(SiteTable& t, int entry) {
    if (!findentry(t, entry)) return;
    int16_t st = tblcmd(TBLC_DELETE, t.td.get(), 0);
    if (st != 0) tablefailed(t, "delete", entry, st);
}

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
void mailaddress(char (&out)[ADDRMAX], const char* id, std::size_t idlen, const char* domid) {
    std::size_t n = 0;
    while (n < idlen && id[n] != '\0') ++n;
    std::snprintf(out, sizeof out, "%.*s@REMOTE@%s", static_cast<int>(n), id, domid);
}

void domainentries(SiteTable& t, const ANSWERS& a) {
    uint8_t* r = t.rec.get();
    const std::size_t tail = t.size - DM_ADDR;
    const std::size_t namestr = DM_ADDR - DM_NAME;  // room for a name string
    if (findentry(t, 1)) {
        padcopy(r + DM_ID, a.domid, ID9);
        padcopy(r + DM_NAME, a.domname, NAME25);
        padcopy(r + DM_ID15, a.domid, ID15);
        strcopy(r + DM_ADDR, a.hostid, tail);
        update(t, 1);
    }
    if (a.hostid[0] == '\0') {
        dropentry(t, 2);
    } else if (findentry(t, 2)) {
        padcopy(r + DM_ID, a.hostid, ID9);
        padcopy(r + DM_ID15, a.hostid, ID15);
        strcopy(r + DM_NAME, a.hostname, namestr);
        update(t, 2);
    }
    if (findentry(t, 3)) {
        padcopy(r + DM_ID, a.domid, ID9);
        padcopy(r + DM_USER, a.userid, ID9);
        padcopy(r + DM_ID15, a.userid, ID15);
        strcopy(r + DM_NAME, a.username, namestr);
        strcopy(r + DM_ADDR, a.useraddr, tail);
        update(t, 3);
    }
    for (int entry = FIRSTMAIL; entry <= USERMAIL; ++entry) {
        if (!findentry(t, entry)) continue;
        char addr[ADDRMAX];
        if (entry < USERMAIL)
            mailaddress(addr, reinterpret_cast<const char*>(r + DM_USER), ID9, a.domid);
        else
            mailaddress(addr, a.userid, sizeof a.userid, a.domid);
        padcopy(r + DM_ID, a.domid, ID9);
        strcopy(r + DM_ADDR, addr, tail);
        update(t, entry);
    }
}

void ninfoentries(SiteTable& t, const ANSWERS& a) {
    if (findentry(t, 1)) {
        padcopy(t.rec.get() + NI_ID, a.domid, ID9);
        put16(t.rec.get() + NI_SET, 1);
        update(t, 1);
    }
    if (a.hostid[0] == '\0') {
        dropentry(t, 2);
    } else if (findentry(t, 2)) {
        padcopy(t.rec.get() + NI_ID, a.hostid, ID9);
        update(t, 2);
    }
}

void npathentries(SiteTable& t, const ANSWERS& a) {
    bool dials = a.hostid[0] != '\0' && a.port[0] != '\0' && a.hosttel[0] != '\0';
    if (!dials) {
        dropentry(t, 2);
    } else if (findentry(t, 2)) {
        t.rec[NP_KIND] = 'T';
        padcopy(t.rec.get() + NP_TEL, a.hosttel, TEL77);
        update(t, 2);
    }
}

// Opens the table, sets its entries and closes it: RS_OK, or the status
// that ends the run.
int settable(SiteTable& t, const ANSWERS& a, void (*entries)(SiteTable&, const ANSWERS&)) {
    if (int st = opentable(t); st != RS_OK) return st;
    entries(t, a);
    tblcmd(TBLC_CLOSE, t.td.get(), 0);
    return t.status;
}

}  // namespace

// The descriptors and their buffers live until the last table is closed.
int rs_settables(const ANSWERS& a) {
    SiteTable domain, npath, ninfo;
    if (!prepare(domain, a.domid, DOMAIN_REC, RS_NODOMAIN) || !prepare(npath, "ORVNPATH", NPATH_REC, RS_NONPATH) ||
        !prepare(ninfo, "ORVNINFO", NINFO_REC, RS_NONINFO))
        return RS_NOFILE;
    int st = settable(domain, a, domainentries);
    if (st == RS_OK) st = settable(ninfo, a, ninfoentries);
    if (st == RS_OK) st = settable(npath, a, npathentries);
    return st;
}
