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
// be written (a closed pipe, a full disk) ends with 7 once its work is done
// (tool_finish, in the program's main).
#include <cstdio>
#include <cstring>

#include "tablayer/tablayer.h"
#include "tools/slotmend/slotmend.h"
#include "tools/toolmain.h"

namespace {

constexpr char HELP[] = R"(Usage: slotmend data-path [start-date]
Rebuilds the appointment bar graph DAYBAR.BAR of a data directory from its
calendar table OCCUR, for about thirteen months from the start date.

  data-path   the user's data directory, a DOS or host path
  start-date  mm/dd/yy, the bar graph's first day (by default the first day
              of last month); read only as the one argument after data-path

Exit status: 0 rebuilt, 7 output not written, 9 usage, 10 OCCUR cannot be
opened, 11 the new bar graph cannot be made, 12 it cannot be copied into
place, 13 its work copy cannot be deleted, 14 OCCUR cannot be read whole,
128 + the signal's number when interrupted.
See slotmend(1).
)";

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
    if (!dos_join(out, sizeof out, arg, "")) return false;
    slashfix(out);
    if (addsep(out, sizeof out) == -2) return false;
    return std::strlen(out) + std::strlen(WORKDIR) + std::strlen(BAR_FILE) + 1 <= sizeof out;
}

}  // namespace

int slotmend_run(int argc, char** argv) {
    tblsetup(false, true);  // the table layer: no shared lock file, changes allowed
    if (tool_helpversion(argc, argv, "slotmend", HELP)) return SM_OK;
    if (!tool_operands("slotmend", argc, argv) || argc < 2) {
        usage();
        return SM_USAGE;
    }
    if (!tool_todayok()) return SM_USAGE;
    char data[DOS_PATHMAX], work[DOS_PATHMAX];
    if (!datapath(argv[1], data)) {
        usage();
        std::printf("    The path to your Orvello Data is too long.\n");
        return SM_USAGE;
    }
    dos_join(work, sizeof work, data, WORKDIR);  // fits: datapath() made sure
    if (!tool_lockreach("slotmend", data, true)) {
        // The work file's lock would keep no run on another computer out.
        std::printf("Rebuilding Appointment Bar Graph\n  on %s\n", data);
        std::printf("%s%s ... error creating daybar file.\n", work, BAR_FILE);
        return SM_CREATE;
    }
    // A request to stop is only recorded: the rebuild stops at its next
    // step, removes its work file, and SAVE\ goes as after any run.
    dos_catchstop();
    dirop(work, true);  // may exist already; the rebuild checks that it is a real directory
    int32_t startdn = argc == 3 ? dateparse(argv[2]) : 0;
    int status = rebuild(data, work, startdn);
    dirop(work, false);  // stays when something is left in it (or when it is no directory)
    if (status == SM_READ) tool_indexhint("slotmend", argv[1], "OCCUR");
    if (status >= SM_SIGNAL) std::printf("Interrupted, DAYBAR.BAR is left as it was\n");
    return status;
}
