// tblcopy PATH DEST [--tables A,B] [--wait SECONDS]: a copy of a whole data
// directory, consistent across its tables while other users keep working.
#pragma once

// Exit statuses.
enum : int {
    COPY_OK = 0,        // copied, and every copied table passed its check
    COPY_DAMAGED = 1,   // copied, but a table did not pass its check (its problems printed): DEST holds what PATH holds
    COPY_USAGE = 2,     // the arguments are wrong
    COPY_SOURCE = 3,    // PATH cannot be read: no directory, a file that cannot be read, a lock file that cannot be used
    COPY_DEST = 4,      // DEST is refused (not empty, a link) or cannot be written: nothing of the copy is left
    COPY_INUSE = 5,     // the tables could not be had together in time: nothing of the copy is left
    COPY_SIGNAL = 128,  // plus the signal number: stopped; nothing of the copy is left
};

// The whole run on the arguments of main: its report on standard output,
// its errors on standard error; returns the exit status.
int tblcopy_run(int argc, char** argv);
