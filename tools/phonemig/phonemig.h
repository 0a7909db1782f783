// phonemig's modules: the DIRECTRY and NEWDIR record layouts and the
// conversion of one entry (record.cpp), and the walk over DIRECTRY's index 0
// (walk.cpp).
#pragma once

#include <csignal>
#include <cstdint>

#include "tablayer/tablayer.h"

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
    WALK_ERROR,    // a read failed (any status but "no next entry")
    WALK_STOPPED,  // a termination signal arrived
};

// The number of the signal that asked the run to stop, 0 while none has.
extern volatile std::sig_atomic_t pmstop;

// Reads the first entry of index 0 of the open DIRECTRY descriptor into its
// buffer and leaves the walk positioned on it. bound limits the steps taken,
// so that a damaged index cannot keep the walk going for ever.
int pmfirst(TDESC* td, int32_t bound);

// Reads the next entry of index 0.
int pmnext(TDESC* td);
