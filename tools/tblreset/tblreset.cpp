// tblreset [prefix [any]]: empties the mail and meeting tables of a data
// directory by cutting their data files to length zero (a data file of length
// zero holds no records) and giving each such table's index file the two
// zero pages of a new index, so that the emptied table is sound and takes
// new records: an index left as it was would name records that are gone, and
// the next insert would reuse their numbers beside their old entries. A
// missing index file stays missing; dictionaries and all other files are
// left alone. Prints nothing but its usage (for an option it does not have,
// status 9); exit status 0, or 9 at the first file that
// cannot be opened, is in use by another process, or whose cut cannot be
// written through to the disk, with the later files of the set untouched.
//
// Other users may have a table open: each table is emptied only while this
// run holds it alone (tblhold: an exclusive registration where the lock
// file lists the table, and an exclusive host lock on the data file).
//
// The prefix is used exactly as typed, as the front part of every name: it
// names a directory only when it ends in '\' (or '/') or ':'.
//
// Where byte-range locks do not reach other computers (FUSE mounts, 9p, NFS
// without its lock manager) a hold keeps nobody out: the run refuses there
// (9, with the reason on standard error) unless DOS_LOCKS=local. A request
// to stop (SIGINT, SIGTERM, SIGHUP) ends the run before the next file, and
// ends a wait for another process's lock at once: 128 + the signal's number,
// the files not yet emptied untouched.
#include "tools/tblreset/tblreset.h"

#include <cstdio>
#include <string>

#include "dos/dos.h"
#include "engine/format.h"
#include "tablayer/tablayer.h"
#include "tools/toolmain.h"

namespace {

constexpr char USAGE[] = "Usage: tblreset [prefix [any]]\n";
constexpr char HELP[] = R"(Usage: tblreset [prefix [any]]
Empties the mail and meeting tables of a data directory by cutting their data
files to length zero and resetting their indexes to empty ones; dictionaries
and other files stay as they are.

  prefix  put in front of every file name as typed: a directory only when it
          ends in \ or : (none: the current directory)
  any     a second argument keeps the mail files and empties NEWTOCO instead

Exit status: 0 done, 7 output not written, 9 a file could not be emptied
or its table is in use by another process (the later files are not touched),
128 + the signal's number when interrupted.
See tblreset(1).
)";

// Which command lines empty a file: without a second argument the mail
// files, with one NEWTOCO instead; the meeting files always.
enum class When { fewargs, always, twoargs };

struct DATAFILE {
    const char* name;
    When when;
};

// In the order in which they are emptied.
constexpr DATAFILE FILES[] = {
    {"MAILTOCO", When::fewargs}, {"MAILNOTE", When::fewargs}, {"MAILENCL", When::fewargs},
    {"ORVNGRUP", When::fewargs}, {"MEETINGS", When::always},  {"ATTENDEE", When::always},
    {"MEETNOTE", When::always},  {"NEWTOCO", When::twoargs},
};

bool in_set(When when, bool second_arg) {
    switch (when) {
    case When::fewargs: return !second_arg;
    case When::always: return true;
    case When::twoargs: return second_arg;
    }
    return false;
}

// The index file of the table at path (path + ".I"), opened read-write
// without following a link: its handle; -2 when there is none (a table
// without an index, which stays without); -1 when it is there but cannot be
// opened so (read-only, a link, two names that differ only in case).
int open_index(const char* path) {
    char ipath[DOS_PATHMAX];
    if (!dos_join(ipath, sizeof ipath, path, ".I")) return -1;
    const int h = dos_open(ipath, DOS_O_RDWR | DOS_O_NOFOLLOW);
    if (h >= 0) return h;
    return dos_lasterror() == DOSERR_NOFILE ? -2 : -1;
}

// The index as a new one: cut to nothing, then its two zero pages, written
// through to the disk.
bool reset_index(int h) {
    static const uint8_t fresh[DNEWINDEX] = {};
    return dos_truncate(h, 0) == 0 && dos_pwrite(h, fresh, sizeof fresh, 0) == int32_t{sizeof fresh} &&
           dos_flush(h) == 0;
}

// Creates the data file when it is missing (a missing one ends up empty),
// then holds the table alone, opens its index, cuts the data file through
// the held handle and resets the index, flushing each to the disk (a reset
// that a crash undoes was not done). The data file goes first, as when the
// engine empties a table: a run ended in between leaves an index naming
// records that are gone, which the next run mends, never records beside an
// index that knows none of them. The data directory is writable by many
// users: a link planted under a table's name, or its index's, is not
// followed (the opens fail, before anything of the table is cut), so that
// the file it leads to elsewhere is never cut or created.
bool empty_file(const char* prefix, const char* name, const char* path) {
    const int made = dos_open(path, DOS_O_WRONLY | DOS_O_CREATE | DOS_O_NOFOLLOW);
    if (made < 0) return false;
    dos_close(made);
    TDESC td{};
    td.tname = name;
    td.dpath = prefix;
    td.mode = "u";
    if (tblhold(&td, 1) != 0) return false;
    const int h = tblholdfd(&td);
    const int ix = open_index(path);
    bool done = ix != -1 && dos_truncate(h, 0) == 0 && dos_flush(h) == 0;
    if (ix >= 0) {
        done = done && reset_index(ix);
        dos_close(ix);
    }
    tblrelease(&td);
    return done;
}

// The directory the prefix puts the files in: up to its last separator or
// drive colon ("" for none: the current directory).
std::string dirofprefix(const char* prefix) {
    const std::string p = prefix;
    const std::size_t cut = p.find_last_of("/\\:");
    return cut == std::string::npos ? std::string() : p.substr(0, cut + 1);
}

}  // namespace

int tblreset_run(int argc, char** argv) {
    if (tool_helpversion(argc, argv, "tblreset", HELP)) return RESET_OK;
    if (!tool_operands("tblreset", argc, argv)) {
        std::fputs(USAGE, stdout);
        return RESET_FAIL;
    }
    tblsetup(true, true);  // the shared lock file: each table registered for this run alone
    const char* prefix = argc > 1 ? argv[1] : "";
    const bool second_arg = argc > 2;
    if (!tool_lockreach("tblreset", dirofprefix(prefix).c_str(), true)) return RESET_FAIL;
    dos_catchstop();  // a registration taken is withdrawn before the run ends
    for (const DATAFILE& f : FILES) {
        if (!in_set(f.when, second_arg)) continue;
        if (dos_stopsignal() != 0) return RESET_SIGNAL + dos_stopsignal();
        // A name too long for any path could not be opened either.
        char path[DOS_PATHMAX];
        if (!dos_join(path, sizeof path, prefix, f.name) || !empty_file(prefix, f.name, path))
            return dos_stopsignal() != 0 ? RESET_SIGNAL + dos_stopsignal() : RESET_FAIL;
    }
    return RESET_OK;
}
