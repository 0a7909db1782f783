// tblload PATH TABLE FILE [--format csv|json] [--append | --replace]
// [--codepage CP]: the records of a tbldump export (CSV or JSON) put into a
// table: appended through the engine as another user changes it, or
// replacing the table's records at the numbers the export gives.
#pragma once

// Exit statuses.
enum : int {
    LOAD_OK = 0,        // loaded
    LOAD_USAGE = 2,     // the arguments are wrong
    LOAD_TABLE = 3,     // the table cannot be loaded: its dictionary, its data file, its field list
    LOAD_INPUT = 4,     // FILE cannot be read, or a row is refused (line and column said): nothing was written
    LOAD_INUSE = 5,     // another process holds the table (for itself, or --replace: uses it at all)
    LOAD_WRITE = 6,     // a change could not be made: the table is as it was (the message says so)
    LOAD_SIGNAL = 128,  // plus the signal number: stopped; the table is as it was
};

// The whole run on the arguments of main: its report on standard output,
// its errors on standard error; returns the exit status.
int tblload_run(int argc, char** argv);
