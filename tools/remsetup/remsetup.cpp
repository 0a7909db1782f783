// remsetup floppy-drive system-drive: turns a freshly copied remote site
// into a working one. Shows the instruction pages of the installation floppy,
// asks the site's mail domain, user and (optionally) the host it dials, then
// renames the template domain table to the domain id, writes MAIL.BOX,
// REMOTE.HWG and MAILMENU.BAT, sets the entries of the domain table, ORVNINFO
// and ORVNPATH, and records a serial port in ASYNCH.INI and OPTIONS.OPT.
// Every system file is named relative to the current directory; the second
// argument must be given but names nothing.
#include <cstdio>
#include <cstring>

#include "tablayer/tablayer.h"
#include "tools/remsetup/remsetup.h"
#include "tools/toolmain.h"

namespace {

constexpr char HELP[] = R"(Usage: remsetup floppy-drive system-drive
Turns a freshly copied remote site in the current directory into a working
one: shows the installation floppy's pages, asks for the site's mail domain,
user and host on standard input, and writes the site's files and tables.

  floppy-drive  where the floppy's text files are, e.g. A:
  system-drive  the drive of the system portion, e.g. C: (must be given)

Exit status: 0 done, 1 a floppy file or memory missing, 2 input ended,
7 output not written, 8 no user id, 9 usage, no domain id or a site file
not written, 12 to 14 the domain table, ORVNINFO or ORVNPATH cannot be
opened, 15 a table change refused.
See remsetup(1).
)";

void usage() {
    std::printf("Usage: remsetup [source floppy] [ORVELLO system portion drive] \n");
    std::printf("                with colons (:). \n");
}

constexpr int IDLEN = 8;  // longest answers: ids, names, the port, the telephone
constexpr int NAMELEN = 25;
constexpr int PORTLEN = 1;
constexpr int TELLEN = 77;

constexpr char DOMNAME_DEFAULT[] = "REMOTE ORVELLO DOMAIN";
constexpr char USERNAME_DEFAULT[] = "USE UTILITY IDENT.";

// Copies a default into an answer field that holds size bytes.
template <std::size_t N>
void defaultto(char (&field)[N], const char* text) {
    if (field[0] != '\0') return;
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

int askdomain(DIALOG& d, ANSWERS& a) {
    if (int st = askentry(d, "ORVRDMN.TXT", a.domid, IDLEN, rs_domainid); st != RS_OK) return st;
    if (a.domid[0] == '\0') return RS_USAGE;
    if (int st = askentry(d, "ORVRDALF.TXT", a.domname, NAMELEN); st != RS_OK) return st;
    defaultto(a.domname, DOMNAME_DEFAULT);
    return RS_OK;
}

// The domain id upper-cased, the template renamed to it, the site files
// written.
int sitefiles(ANSWERS& a) {
    strupper(a.domid);
    rs_renametemplate(a.domid);
    return rs_writesitefiles(a.domid);
}

int askuser(DIALOG& d, ANSWERS& a) {
    if (int st = askentry(d, "ORVUSER.TXT", a.userid, IDLEN); st != RS_OK) return st;
    if (a.userid[0] == '\0') return RS_NOUSER;
    strupper(a.userid);
    if (int st = askentry(d, "ORVUNAM.TXT", a.username, NAMELEN); st != RS_OK) return st;
    defaultto(a.username, USERNAME_DEFAULT);
    return RS_OK;
}

bool portanswer(const char* port) {
    return port[0] == '\0' || std::strcmp(port, "1") == 0 || std::strcmp(port, "2") == 0;
}

int askhost(DIALOG& d, ANSWERS& a) {
    if (int st = askentry(d, "ORVHMDM.TXT", a.hostid, IDLEN); st != RS_OK) return st;
    if (a.hostid[0] == '\0') return RS_OK;
    if (int st = askentry(d, "ORVHNAM.TXT", a.hostname, NAMELEN); st != RS_OK) return st;
    do {
        if (int st = askentry(d, "ORVCOMP.TXT", a.port, PORTLEN); st != RS_OK) return st;
    } while (!portanswer(a.port));
    if (a.port[0] != '\0') {
        if (int st = askentry(d, "ORVHTEL.TXT", a.hosttel, TELLEN); st != RS_OK) return st;
    }
    strupper(a.hostid);
    std::snprintf(a.useraddr, sizeof a.useraddr, "%s@REMOTE@%s", a.userid, a.hostid);
    return RS_OK;
}

}  // namespace

int rs_setup(const char* floppy, ANSWERS& a) {
    DIALOG d;
    rs_dialoginit(d, floppy);
    readbanner(d, "ORVHEAD.TXT");
    int st = askdomain(d, a);
    if (st == RS_OK) st = showscreen(d, "ORVSTWRK.TXT");
    if (st == RS_OK) st = sitefiles(a);
    if (st == RS_OK) st = askuser(d, a);
    if (st == RS_OK) st = askhost(d, a);
    if (st == RS_OK) st = showscreen(d, "ORVSTWRK.TXT");
    if (st == RS_OK) st = rs_settables(a);
    if (st == RS_OK && a.port[0] != '\0') rs_writeport(a.port);
    return st;
}

int remsetup_run(int argc, char** argv) {
    tblsetup(false, true);  // the table layer: no shared lock file, changes allowed
    if (tool_helpversion(argc, argv, "remsetup", HELP)) return RS_OK;
    // The floppy name is built in an 81-byte buffer: a longer floppy argument
    // is refused like a missing one instead of being cut.
    if (!tool_operands("remsetup", argc, argv) || argc < 3 || std::strlen(argv[1]) > RS_FLOPPYMAX) {
        usage();
        return RS_USAGE;
    }
    ANSWERS a{};
    return rs_setup(argv[1], a);
}
