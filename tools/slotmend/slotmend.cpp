// slotmend data-path [start-date]: rebuilds the appointment bar graph
// DAYBAR.BAR of a data directory from its occurrence table OCCUR, for a
// window of about thirteen months (see rebuild.cpp), working in the
// directory SAVE\ under the data path.
//
// The data path gets '\' separators and a trailing separator ("C:" becomes
// "C:.\"). The start date (mm/dd/yy) is read only when it is the one
// argument after the path. Exit status: 9 without a path, with one too long
// to use or with a DOS_TODAY that names no real day, otherwise that of the
// rebuild (slotmend.h); a rebuild that succeeded but whose output could not
// be written (a closed pipe, a full disk) ends with 7 once its work is done.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tablayer/tablayer.h"
#include "tools/slotmend/slotmend.h"
#include "tools/toolexit.h"

namespace {

void usage() {
    std::printf("USAGE: slotmend [path to Orvello Data] {DAYBAR start date}\n");
    std::printf("    You must specify a correct path to your Orvello Data \n");
    std::printf("    The DAYBAR start date is optional and will be computed\n");
    std::printf("        as the first day of the month prior to the current\n");
    std::printf("        computer date.\n");
}

// The data path from the argument, ending in a separator, such that the
// longest name built from it (work path + DAYBAR.BAR) fits DOS_PATHMAX.
bool datapath(const char* arg, char (&out)[DOS_PATHMAX]) {
    std::size_t n = std::strlen(arg);
    if (n + 1 > sizeof out) return false;
    std::memcpy(out, arg, n + 1);
    slashfix(out);
    if (addsep(out, sizeof out) == -2) return false;
    return std::strlen(out) + std::strlen(WORKDIR) + std::strlen(BARNAME) + 1 <= sizeof out;
}


}  // namespace

int main(int argc, char** argv) {
    tblsetup(false, true);  // the table layer: no shared lock file, changes allowed
    dos_startstreams();  // a reader that goes away must not cut the rebuild short
    if (argc < 2) {
        usage();
        return tool_finish("slotmend", SM_USAGE);
    }
    if (dos_todaycheck() != 0) {
        const char* today = std::getenv("DOS_TODAY");  // set: only a set one is refused
        std::printf("DOS_TODAY is not a valid date (YYYY-MM-DD): %s\n", today ? today : "");
        return tool_finish("slotmend", SM_USAGE);
    }
    static char data[DOS_PATHMAX], work[DOS_PATHMAX];
    if (!datapath(argv[1], data)) {
        usage();
        std::printf("    The path to your Orvello Data is too long.\n");
        return tool_finish("slotmend", SM_USAGE);
    }
    joinpath(work, data, WORKDIR);  // fits: datapath() made sure
    dirop(work, true);  // may exist already; the rebuild checks that it is a real directory
    int32_t startdn = argc == 3 ? dateparse(argv[2]) : 0;
    int status = rebuild(data, work, startdn);
    dirop(work, false);  // stays when something is left in it (or when it is no directory)
    return tool_finish("slotmend", status);
}
