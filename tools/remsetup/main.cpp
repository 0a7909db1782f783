// remsetup floppy-drive system-drive: turns a freshly copied remote site
// into a working one. Shows the instruction pages of the installation floppy,
// asks the site's mail domain, user and (optionally) the host it dials, then
// renames the template domain table to the domain id, writes MAIL.BOX,
// REMOTE.HWG and MAILMENU.BAT, sets the entries of the domain table, ORVNINFO
// and ORVNPATH, and records a serial port in ASYNCH.INI and OPTIONS.OPT.
// Every system file is named relative to the current directory; the second
// argument must be given but names nothing.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dos.h"
#include "tablayer/tablayer.h"
#include "tools/remsetup/remsetup.h"
#include "tools/toolexit.h"

ANSWERS answers;

[[noreturn]] void rs_quit(int status) { std::exit(tool_finish("remsetup", status)); }

namespace {

void usage() {
    std::printf("Usage: remsetup [source floppy] [ORVELLO system portion drive] \n");
    std::printf("                with colons (:). \n");
}

// Copies a default into an answer field that holds size bytes.
template <std::size_t N>
void defaultto(char (&field)[N], const char* text) {
    if (field[0] != '\0') return;
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

void askdomain() {
    askentry("ORVRDMN.TXT", answers.domid, 8, rs_domainid);
    if (answers.domid[0] == '\0') rs_quit(RS_USAGE);
    askentry("ORVRDALF.TXT", answers.domname, 25);
    defaultto(answers.domname, "REMOTE ORVELLO DOMAIN");
}

void askuser() {
    askentry("ORVUSER.TXT", answers.userid, 8);
    if (answers.userid[0] == '\0') rs_quit(RS_NOUSER);
    strupper(answers.userid);
    askentry("ORVUNAM.TXT", answers.username, 25);
    defaultto(answers.username, "USE UTILITY IDENT.");
}

bool portanswer(const char* port) {
    return port[0] == '\0' || std::strcmp(port, "1") == 0 || std::strcmp(port, "2") == 0;
}

void askhost() {
    askentry("ORVHMDM.TXT", answers.hostid, 8);
    if (answers.hostid[0] == '\0') return;
    askentry("ORVHNAM.TXT", answers.hostname, 25);
    do {
        askentry("ORVCOMP.TXT", answers.port, 1);
    } while (!portanswer(answers.port));
    if (answers.port[0] != '\0') askentry("ORVHTEL.TXT", answers.hosttel, 77);
    strupper(answers.hostid);
    std::snprintf(answers.useraddr, sizeof answers.useraddr, "%s@REMOTE@%s", answers.userid,
                  answers.hostid);
}

}  // namespace

int main(int argc, char** argv) {
    tblsetup(false, true);  // the table layer: no shared lock file, changes allowed
    dos_startstreams();
    // The floppy name is built in an 81-byte buffer: a longer floppy argument
    // is refused like a missing one instead of being cut.
    if (argc < 3 || std::strlen(argv[1]) > RS_FLOPPYMAX) {
        usage();
        rs_quit(RS_USAGE);
    }
    rs_setfloppy(argv[1]);

    readbanner("ORVHEAD.TXT");
    askdomain();
    showscreen("ORVSTWRK.TXT");
    strupper(answers.domid);
    rs_renametemplate(answers.domid);
    rs_writesitefiles(answers.domid);

    askuser();
    askhost();
    showscreen("ORVSTWRK.TXT");

    rs_settables(answers);
    if (answers.port[0] != '\0') rs_writeport(answers.port);
    rs_quit(RS_OK);
}
