// phonemig's library: the run of the program (phonemig.cpp), the DIRECTRY
// and NEWDIR record layouts and the conversion of one entry (record.cpp),
// and the walk over DIRECTRY's index 0 (walk.cpp).
#pragma once

#include <cstdint>

#include "tablayer/tablayer.h"
#include "tools/toolexit.h"

// phonemig data-path, as the program runs it: prints its messages and
// returns the exit status (tools/toolexit.h ends the program).
int phonemig_run(int argc, char** argv);

// Exit statuses.
enum : int {
    PM_OK = 0,                       // complete
    PM_STDOUT = TOOL_STDOUT_FAILED,  // complete, but standard output could not be written
    PM_USAGE = 9,                    // no argument
    PM_NODIRECTRY = 10,              // DIRECTRY's data file missing or read-only
    PM_NONEWDICT = 11,               // NEWDIR's dictionary missing or read-only
    PM_OPENNEWDIR = 13,              // NEWDIR cannot be made, held for this run alone, opened or emptied
    PM_OPENDIRECTRY = 14,            // DIRECTRY cannot be opened, or is in use by another user
    PM_NOFIRST = 15,                 // DIRECTRY has no entry and no record
    PM_WRITE = 16,                   // an insert into NEWDIR failed
    PM_READ = 17,                    // DIRECTRY cannot be read, or its index disagrees with its records
    PM_LONGPATH = 18,                // the path argument is too long
    PM_SIGNAL = 128,                 // plus the number of the signal that asked the run to stop
};

// Record bodies as the engine hands them over (the record less its header).
constexpr int DIRRECLEN = 270;
constexpr int NEWRECLEN = 280;

// Builds the NEWDIR record nd from the DIRECTRY record dir: nd is cleared,
// every string field copied (at most its width, so a field that fills its
// width stays without terminator, as it was), both telephone numbers laid
// into their masks and blanked, the byte at 217 moved unchanged.
void pmbuild(const uint8_t* dir, uint8_t* nd);

// Prints the "MOVING:" line of a NEWDIR record. Each field is printed up to
// its terminator or its width, whichever comes first; on a terminal its
// control bytes show as '?' and its code page 437 text in UTF-8, into a file
// or pipe its bytes go as stored.
void pmprint(const uint8_t* nd);

// Outcomes of the walk.
enum : int {
    WALK_OK,       // a record is in the buffer
    WALK_END,      // no further entry
    WALK_EMPTY,    // DIRECTRY has no entry at all
    WALK_NOPOS,    // the first entry cannot be found (positioning failed)
    WALK_ERROR,    // a read failed (any status but "no next entry" and "in use")
    WALK_INUSE,    // another user's lock keeps DIRECTRY from being read (1039)
    WALK_STOPPED,  // a request to stop arrived (dos_stopsignal)
};

// Reads the first entry of index 0 of the open DIRECTRY descriptor into its
// buffer and leaves the walk positioned on it. bound limits the steps taken,
// so that a damaged index cannot keep the walk going for ever.
int pmfirst(TDESC* td, int32_t bound);

// Reads the next entry of index 0.
int pmnext(TDESC* td);
