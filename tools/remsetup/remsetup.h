// remsetup's library: the run of the program (remsetup.cpp), the operator
// dialogue (dialog.cpp), the site files (sitefiles.cpp) and the site tables
// (sitetables.cpp).
//
// The tool shows instruction pages read from an installation floppy, asks the
// operator for the site's domain, user and host, and then writes the site's
// files (MAIL.BOX, REMOTE.HWG, MAILMENU.BAT, ASYNCH.INI, OPTIONS.OPT) and the
// entries of three tables in ORVDATA\ORVMAIL\.
//
// Every step that can end the run returns its exit status, RS_OK to go on;
// the run stops at the first other one and returns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "dos/dos.h"

// remsetup floppy-drive system-drive, as the program runs it: prints its
// pages, reads the answers from standard input and returns the exit status
// (tools/toolexit.h ends the program).
int remsetup_run(int argc, char** argv);

// Exit statuses. 15 is this tool's own, for a table change that the engine
// refused, which must not pass unnoticed; so is 7 (TOOL_STDOUT_FAILED), for
// a run whose output could not be written.
enum : int {
    RS_OK = 0,
    RS_NOFILE = 1,      // a floppy text file cannot be opened; no memory for a record buffer
    RS_EOF = 2,         // standard input ended while an answer was read
    RS_NOUSER = 8,      // empty user id
    RS_USAGE = 9,       // arguments; empty domain id; a site file cannot be written
    RS_NODOMAIN = 12,   // the domain table cannot be opened
    RS_NONINFO = 13,    // ORVNINFO cannot be opened
    RS_NONPATH = 14,    // ORVNPATH cannot be opened
    RS_TABLEFAIL = 15,  // a find, update or delete failed with an engine error
};

// ---- Answers --------------------------------------------------------------
// One record of the operator's answers, all empty at the start. Each array is
// as long as the product keeps it; an answer of at most n characters is
// stored followed by NUL bytes up to and including index n.
struct ANSWERS {
    char domid[11];     // 8 characters, upper-cased
    char domname[26];   // 25
    char userid[9];     // 8, upper-cased
    char username[26];  // 25
    char hostid[9];     // 8, upper-cased; empty: no host
    char hostname[26];  // 25
    char port[3];       // 1: "", "1" or "2"
    char hosttel[78];   // 77
    char useraddr[27];  // user id "@REMOTE@" host id, built when there is a host
};

// The questions and the work of a run from its first page on (remsetup_run
// once its arguments are checked), the answers kept in a, which must start
// empty: the exit status.
int rs_setup(const char* floppy, ANSWERS& a);

// ---- Operator dialogue (dialog.cpp) ---------------------------------------
// Floppy file names are the first argument, a backslash and the file name,
// in an 81-byte buffer: the argument may have at most 67 characters
// (67 + 1 + 12 + NUL).
constexpr std::size_t RS_NAMEBUF = 81;
constexpr std::size_t RS_FLOPPYMAX = 67;
// The two banner lines, at most 44 characters each.
constexpr std::size_t RS_BANNERLEN = 44;

// The dialogue of one run: where the pages come from, the banner, and
// standard input read as DOS text.
struct DIALOG {
    const char* floppy;              // the first argument, at most RS_FLOPPYMAX characters
    char name[RS_NAMEBUF];           // the floppy file name built last
    char banner1[RS_BANNERLEN + 1];  // zero-filled
    char banner2[RS_BANNERLEN + 1];
    DOSTEXT keys;                    // the operator's answers (DOS_STDIN)
};
void rs_dialoginit(DIALOG& d, const char* floppy);

void readbanner(DIALOG& d, const char* file);
// RS_OK, or RS_NOFILE when the file cannot be opened (only the banner shown).
int showscreen(DIALOG& d, const char* file);

// What an answer must be besides short enough: a test that answers false
// for an answer the page must be shown again for, with "Not a valid name!".
// Null: anything typed is taken.
using EntryCheck = bool (*)(const char* answer);
// Shows the page of file with an entry field of n characters (1..77) and
// stores the answer in dest, which holds n + 1 bytes. RS_OK; RS_EOF when
// standard input ends first, RS_NOFILE when the page cannot be shown.
int askentry(DIALOG& d, const char* file, char* dest, int n, EntryCheck check = nullptr);

// True when text could be used as a DOS file name without extension: no
// path separator, drive colon, dot, wildcard, blank, control character or
// other character DOS refuses in names, and not a device name (CON, NUL...).
// The empty text passes (it means "not given").
bool rs_plainname(const char* text);

// ---- Site files (sitefiles.cpp) --------------------------------------------
// The directory of the site's mail tables, relative to the current one.
constexpr char RS_MAILDIR[] = "ORVDATA\\ORVMAIL\\";

// True when the answer can be the domain id: a plain name (rs_plainname)
// under which the template can be renamed without taking another table's
// place (see sitefiles.cpp). The empty answer passes.
bool rs_domainid(const char* answer);
void rs_renametemplate(const char* domid);  // REMDOMN and its companions; failures ignored
int rs_writesitefiles(const char* domid);   // MAIL.BOX, REMOTE.HWG, MAILMENU.BAT: RS_OK or RS_USAGE
void rs_writeport(const char* port);        // ASYNCH.INI and OPTIONS.OPT; failures ignored

// ---- Site tables (sitetables.cpp) ------------------------------------------
int rs_settables(const ANSWERS& a);  // RS_OK, or 1, 12, 13, 14 or 15 on failure
