// DAYBAR.BAR, the appointment bar graph of one data directory: an 8-byte
// header and 450 day records of 74 bytes, laid out as formats/barformat.h
// (and docs/daybar.md) describes. What slotmend does with it: create it,
// read and write one day, and mark one calendar entry into a day record.
//
// Slot values: 0 free, 1 an 'o' or 'u' entry, 2 a 't' entry, 3 any other
// entry; the greatest value of the entries covering a slot wins.
#pragma once

#include <cstdint>

#include "formats/barformat.h"
#include "tablayer/tablayer.h"

constexpr uint8_t BARBYTE1 = 0x00;  // byte 1 of every day record as created
constexpr int32_t BARDAYSECS = 86400;

// An open bar graph: its DOS handle and its window.
struct DAYBAR {
    int fd;
    PDATE daystart;
    PDATE dayend;
};

// Writes the header and 450 blank records from offset 0 in one transfer and
// remembers the window in b. 0, or -1 when the write failed or came up short.
int barcreate(DAYBAR* b, int fd, PDATE daystart, PDATE dayend);

// Blank record: day code ' ', slot bytes zero; byte 1 is not touched.
void barblank(uint8_t (&rec)[BAR_DAYLEN]);

// Record number of day d: 0..449, or -1 when d lies outside daystart..dayend
// (or beyond the last record).
int barindex(const DAYBAR* b, PDATE d);

// Blanks rec, then reads day d's record into it. The byte count (74), or -1
// when d is outside the window; a failed or short read gives what the read
// gave (-1 or fewer than 74 bytes).
int32_t barread(const DAYBAR* b, PDATE d, uint8_t (&rec)[BAR_DAYLEN]);

// Writes rec as day d's record. The byte count, or -1 when d is outside the
// window or the write failed.
int32_t barwrite(const DAYBAR* b, PDATE d, const uint8_t (&rec)[BAR_DAYLEN]);

// Marks one entry into a day record in memory: the slots from start to end
// (seconds since midnight; nothing when either is 0) at the entry code's
// value, and the day code raised to the entry code when that ranks higher.
void barmark(uint8_t (&rec)[BAR_DAYLEN], int32_t start, int32_t end, int code);
