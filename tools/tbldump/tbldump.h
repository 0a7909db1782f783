// tbldump PATH TABLE: a table of a data directory as text, and the whole
// directory as one SQLite database. The entry point the program and the
// tests share; the modules' own interfaces are in tools/tbldump/dump.h.
#pragma once

// Exit statuses (see tbldump_run).
enum : int {
    DUMP_OK = 0,        // done
    DUMP_PROBLEMS = 1,  // done, but the files held something that could not be shown (stderr says what)
    DUMP_USAGE = 2,     // the command line is wrong
    DUMP_UNREADABLE = 3,  // the table (or its dictionary) cannot be read
    DUMP_INDEX = 4,     // --key: the index cannot be walked, or does not lead to every record
    DUMP_OUTPUT = 5,    // --sqlite: the database file cannot be made or written
    DUMP_SIGNAL = 128,  // --sqlite: plus the signal's number, stopped (the file it made removed)
};

// Runs tbldump on its command line; returns the exit status. Writes its
// output to standard output and its warnings to standard error; it never
// writes to a table.
int tbldump_run(int argc, char** argv);
