// The DAYBAR.BAR module: creating the file, reading and writing one day's
// record, and marking a calendar entry into a day record (layout in
// daybar.h and docs/daybar.md).
//
// Every transfer is one positional read or write; a day record is reached
// only through barindex, so nothing is ever read or written outside the
// 450 records, whatever date a caller asks for.
#include "tools/slotmend/daybar.h"

#include <cstring>

namespace {

constexpr int32_t SLOTSECS = BAR_SLOTSECS;  // one slot: five minutes
constexpr int32_t HOURSECS = 3600;
constexpr int32_t MINUTESECS = 60;
constexpr int32_t QUARTERMINS = 15;   // a quarter hour: one bit pair in each of an hour's bytes
constexpr int32_t SLOTMINS = 5;
constexpr int ASCIIMAX = 127;

// A code outside 1..127 counts as a space.
int normcode(int c) { return c < 1 || c > ASCIIMAX ? ' ' : c; }

// Position of c among the day codes, or -1 when it is none of them.
int rankof(int c) {
    const void* p = std::memchr(BAR_DAYCODES, c, BAR_NDAYCODES);
    return p ? static_cast<int>(static_cast<const char*>(p) - BAR_DAYCODES) : -1;
}

int slotvalue(int c) {
    if (c == 't') return BARSLOT_T;
    if (c == 'o' || c == 'u') return BARSLOT_OU;
    return BARSLOT_OTHER;
}

// Raises the 2-bit slot of time s (0 <= s < 86400) to v.
void raiseslot(uint8_t (&rec)[BAR_DAYLEN], int32_t s, int v) {
    int32_t hour = s / HOURSECS;
    int32_t minute = (s - HOURSECS * hour) / MINUTESECS;
    int32_t quarter = minute / QUARTERMINS;
    int32_t slot = (minute - QUARTERMINS * quarter) / SLOTMINS;
    uint8_t& byte = rec[BAR_SLOT0 + BAR_HOURBYTES * hour + slot];
    int shift = static_cast<int>(BAR_SLOTBITS * quarter);
    if (v > ((byte >> shift) & BAR_SLOTMASK))
        byte = static_cast<uint8_t>((byte & ~(BAR_SLOTMASK << shift)) | (v << shift));
}

// Every slot that [s, e) touches, partial first and last slots included. A
// zero-length entry occupies one slot. Times come from records on disk, so
// a start before midnight begins at the day's first slot and nothing is
// marked from 24:00 on: only slot bytes of this record are ever touched.
// Arithmetic is 64-bit so that no stored value can overflow it.
void markslots(uint8_t (&rec)[BAR_DAYLEN], int64_t s, int64_t e, int v) {
    if (e == s) e = s + 1;
    if (s % SLOTSECS != 0) s = s - s % SLOTSECS + 1;  // just inside its slot
    if (s < 0) s = 1;
    for (; s < e && s < BARDAYSECS; s += SLOTSECS) raiseslot(rec, static_cast<int32_t>(s), v);
}

// The day code only ever moves up the ranking; codes outside it leave it.
void raisecode(uint8_t (&rec)[BAR_DAYLEN], int code) {
    int c = normcode(code);
    int rc = rankof(c);
    if (rc >= 0 && rc > rankof(normcode(rec[BAR_CODE]))) rec[BAR_CODE] = static_cast<uint8_t>(c);
}

}  // namespace

void barblank(uint8_t (&rec)[BAR_DAYLEN]) {
    rec[BAR_CODE] = ' ';
    std::memset(rec + BAR_SLOT0, 0, BAR_DAYLEN - BAR_SLOT0);
}

int barcreate(DAYBAR* b, int fd, PDATE daystart, PDATE dayend) {
    uint8_t image[BAR_FILELEN];
    b->fd = fd;
    b->daystart = daystart;
    b->dayend = dayend;
    const uint8_t hdr[BAR_HEADER] = {BAR_MARKER,   BAR_MARKER,   daystart.year, daystart.month,
                                     daystart.day, dayend.year, dayend.month,  dayend.day};
    std::memcpy(image, hdr, BAR_HEADER);
    uint8_t blank[BAR_DAYLEN];
    blank[1] = BARBYTE1;
    barblank(blank);
    for (int k = 0; k < BAR_DAYS; ++k) std::memcpy(image + BAR_HEADER + BAR_DAYLEN * k, blank, BAR_DAYLEN);
    return dos_pwrite(fd, image, BAR_FILELEN, 0) == BAR_FILELEN ? 0 : -1;
}

// A date without month or day (or an impossible one) names no record.
int barindex(const DAYBAR* b, PDATE d) {
    if (datetodn(d) == 0) return -1;
    int32_t k = datediff(d, b->daystart);
    int32_t last = datediff(b->dayend, b->daystart);
    if (k < 0 || k > last || k >= BAR_DAYS) return -1;
    return static_cast<int>(k);
}

int32_t barread(const DAYBAR* b, PDATE d, uint8_t (&rec)[BAR_DAYLEN]) {
    barblank(rec);
    int k = barindex(b, d);
    if (k < 0) return -1;
    return dos_pread(b->fd, rec, BAR_DAYLEN, BAR_HEADER + BAR_DAYLEN * k);
}

int32_t barwrite(const DAYBAR* b, PDATE d, const uint8_t (&rec)[BAR_DAYLEN]) {
    int k = barindex(b, d);
    if (k < 0) return -1;
    return dos_pwrite(b->fd, rec, BAR_DAYLEN, BAR_HEADER + BAR_DAYLEN * k);
}

void barmark(uint8_t (&rec)[BAR_DAYLEN], int32_t start, int32_t end, int code) {
    if (start != 0 && end != 0) markslots(rec, start, end, slotvalue(code));
    raisecode(rec, code);
}
