// tblsalvage PATH TABLE --to DIR [--dict FILE] [--date FIELD]...: the
// records of a table whose data file is damaged, written as a new, sound
// table in DIR; the original is only read.
#pragma once

// Exit statuses.
enum : int {
    SALV_OK = 0,       // salvaged: every active slot kept
    SALV_DROPPED = 1,  // salvaged, but some slots were dropped (each is named)
    SALV_USAGE = 2,    // the arguments are wrong, or the table cannot be read (its dictionary, its data file)
    SALV_INUSE = 3,    // another process holds the table for itself: nothing was read
    SALV_OUTPUT = 4,   // the new table could not be made in DIR: nothing of it is left there
    SALV_SIGNAL = 128, // plus the signal number: stopped; nothing of the new table is left
};

// The whole run on the arguments of main: prints its report on standard
// output, its errors on standard error, and returns the exit status.
int tblsalvage_run(int argc, char** argv);
