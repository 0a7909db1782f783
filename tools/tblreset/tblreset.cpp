// tblreset [prefix [any]]: empties the mail and meeting tables of a data
// directory by cutting their data files to length zero (a data file of length
// zero holds no records). Index files, dictionaries and all other files are
// left alone. Prints nothing; exit status 0, or 9 at the first file that
// cannot be opened (or its cut written through to the disk), with the later
// files of the set untouched.
//
// The prefix is used exactly as typed, as the front part of every name: it
// names a directory only when it ends in '\' (or '/') or ':'.
#include <string>

#include "dos/dos.h"
#include "tools/toolexit.h"

namespace {

enum : int { RESET_OK = 0, RESET_FAIL = 9 };

// Which command lines empty a file: without a second argument the mail
// files, with one NEWTOCO instead; the meeting files always.
enum class When { fewargs, always, twoargs };

struct DataFile {
    const char* name;
    When when;
};

// In the order in which they are emptied.
constexpr DataFile kFiles[] = {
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

// Opens the file for writing with create and truncate, flushes the cut to
// the disk (a reset that a crash undoes was not done) and closes it again.
// The data directory is writable by many users: a link planted under a
// table's name is not followed (the open fails), so that the file it leads
// to elsewhere is never cut.
bool empty_file(const std::string& path) {
    int h = dos_open(path.c_str(), DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC | DOS_O_NOFOLLOW);
    if (h < 0) return false;
    bool flushed = dos_flush(h) == 0;
    dos_close(h);
    return flushed;
}

int run(int argc, char** argv) {
    const std::string prefix = argc > 1 ? argv[1] : "";
    const bool second_arg = argc > 2;
    for (const DataFile& f : kFiles) {
        if (!in_set(f.when, second_arg)) continue;
        if (!empty_file(prefix + f.name)) return RESET_FAIL;
    }
    return RESET_OK;
}

}  // namespace

// The tool prints nothing, but ends as every tool does: with standard
// output closed with a check.
int main(int argc, char** argv) {
    dos_startstreams();
    return tool_finish("tblreset", run(argc, argv));
}
