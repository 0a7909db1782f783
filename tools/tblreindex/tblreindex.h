// tblreindex PATH TABLE [--chain] [--memory KIB]: rebuilds every index of
// a table (each key kept as a B-tree) from its data file, with the table
// held for this run alone; --chain also relinks the free-record chain from
// the deleted slots. Records are never touched.
#pragma once

// Exit statuses.
enum : int {
    REINDEX_OK = 0,        // rebuilt (and relinked) and in place
    REINDEX_USAGE = 2,     // the arguments are wrong
    REINDEX_TABLE = 3,     // the table cannot be rebuilt as asked: its dictionary, its
                           // data file, no index to rebuild, no chain to relink
    REINDEX_INUSE = 4,     // another process uses the table (holds it, or a range of its files is
                           // locked), or could unseen (locks do not reach other computers there):
                           // nothing was changed
    REINDEX_BUILD = 5,     // the new index could not be written or failed its check:
                           // the old index is as it was
    REINDEX_REPLACE = 6,   // the new index could not be put in place: the old one is as it was,
                           // or the new one is in place but its directory could not be written
                           // through, or the file system removed the old one anyway (the new
                           // one is then kept as NAME.I$$); the message says which
    REINDEX_STDOUT = 7,    // done, but standard output could not be written
    REINDEX_CHAIN = 8,     // the index is rebuilt, but the chain could not be written whole
    REINDEX_SIGNAL = 128,  // plus the signal number: stopped before anything was replaced
};

// The whole run on the arguments of main: prints its messages and returns
// the exit status (standard output is closed by the caller).
int tblreindex_run(int argc, char** argv);
