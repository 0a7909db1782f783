// The layout of the appointment bar graph DAYBAR.BAR: the one home of its
// offsets and codes (docs/daybar.md describes them), used by slotmend,
// which rebuilds the file, by barshow, which draws it, and by the formats
// library's writer, reader and checker. Header-only.
//
//   header      0  2  marker FF FF
//               2  3  daystart (year since 1900, month, day): day of record 0
//               5  3  dayend: the last day of the window the rebuild fills
//   record k at BAR_HEADER + BAR_DAYLEN * k describes daystart + k days:
//               0  1  day code, one of BAR_DAYCODES
//               1  1  not interpreted
//               2 + 3h + j  slot byte j (0..2) of hour h (0..23): four 2-bit
//                           slots, bits 2q..2q+1 for the five minutes that
//                           begin at minute 15q + 5j
#pragma once

#include <cstdint>

constexpr char BAR_FILE[] = "DAYBAR.BAR";

constexpr int BAR_HEADER = 8;
constexpr uint8_t BAR_MARKER = 0xFF;  // bytes 0 and 1
constexpr int BAR_START = 2;          // daystart
constexpr int BAR_END = 5;            // dayend
constexpr int BAR_DAYS = 450;         // day records in the file
constexpr int BAR_DAYLEN = 74;        // one day record
constexpr int BAR_FILELEN = BAR_HEADER + BAR_DAYS * BAR_DAYLEN;  // 33308

// A day record: the day code, one byte not interpreted, the slot bytes.
constexpr int BAR_CODE = 0;
constexpr int BAR_SLOT0 = 2;       // the first slot byte
constexpr int BAR_SLOTS = 72;      // slot bytes of a day, from BAR_SLOT0
constexpr int BAR_HOURBYTES = 3;   // slot bytes of one hour
constexpr int BAR_SLOTBITS = 2;    // a slot's value: two bits, four slots a byte
constexpr int BAR_SLOTMASK = 3;
constexpr int BAR_SLOTSECS = 300;  // a slot is five minutes
constexpr int BAR_DAYSLOTS = 288;  // slots of a day, from midnight

// The day codes, lowest rank first: a day's code only ever moves up.
constexpr char BAR_DAYCODES[] = " tho*";
constexpr int BAR_NDAYCODES = 5;

// A slot's value: free, covered by an entry of code 'o' or 'u', of code
// 't', of any other code. The greatest value of the entries covering a
// slot wins.
enum : int { BARSLOT_FREE = 0, BARSLOT_OU = 1, BARSLOT_T = 2, BARSLOT_OTHER = 3 };
