// tbllock PATH [--unlock] [--clear TABLE]...: the lock file ORVELLO.LOK of
// a data directory as a table, and the two administration steps that make
// a directory whose users crashed usable again. See tbllock.cpp.
#pragma once

// Exit statuses.
enum : int {
    TBLLOCK_OK = 0,       // shown, and every change asked for made
    TBLLOCK_REFUSED = 1,  // a change was refused: a byte of the file is locked (or locks cannot be seen)
    TBLLOCK_USAGE = 2,    // the command line is wrong
    TBLLOCK_BADFILE = 3,  // no lock file, or one that cannot be read or is not a usable lock file
    TBLLOCK_NOTABLE = 4,  // --clear names a table the file does not list
    TBLLOCK_WRITE = 5,    // a change could not be written through to the disk
};

// Runs tbllock on its command line; returns the exit status.
int tbllock_run(int argc, char** argv);
