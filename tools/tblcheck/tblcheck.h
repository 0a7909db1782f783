// tblcheck PATH [TABLE...] [--json]: verifies the tables of a data
// directory without changing a byte of them, through the formats library's
// checker, which trusts no index; also the lock file ORVELLO.LOK and the bar
// graph DAYBAR.BAR. One line per problem, then a summary line per file
// checked; with --json one JSON document instead.
#pragma once

// Exit statuses.
enum : int {
    TC_SOUND = 0,       // everything checked is sound (warnings allowed)
    TC_PROBLEMS = 1,    // a check found errors
    TC_UNREADABLE = 2,  // a file or the directory could not be read
    TC_USAGE = 2,       // the arguments are wrong
    TC_INUSE = 3,       // a table (or file) is in use by another process: not checked
    TC_SIGNAL = 128,    // plus the number of the signal that stopped the run
};

// The whole run on the arguments of main: prints its report and returns
// the exit status (standard output is closed by the caller).
int tblcheck_run(int argc, char** argv);
