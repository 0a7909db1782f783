// tblreset's library: the run of the program, which empties the mail and
// meeting tables of a data directory by cutting their data files to length
// zero.
#pragma once

// tblreset [prefix [any]], as the program runs it: prints nothing (but its
// --help and --version) and returns the exit status (tools/toolexit.h ends
// the program).
int tblreset_run(int argc, char** argv);

// Exit statuses.
enum : int {
    RESET_OK = 0,        // every file of the set emptied
    RESET_FAIL = 9,      // a file could not be opened or its cut written through, its table is in use,
                         // or locks do not reach other computers there; later ones untouched
    RESET_SIGNAL = 128,  // plus the signal's number: stopped, the files not yet emptied untouched
};
