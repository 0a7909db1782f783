// The DIRECTRY and NEWDIR records and the conversion of one entry.
//
// Both records are fixed layouts of NUL-terminated strings at fixed offsets
// plus one single byte. NEWDIR's two telephone fields are 16 bytes instead
// of 11, so every field behind the first one sits 5 or 10 bytes further up:
//
//   DIRECTRY  off width   NEWDIR  off width
//             0..179       same offsets and widths (ten strings)
//             190  11             190  16   first number, masked
//             201   5             206   5
//             206  11             211  16   second number, masked
//             217   1             227   1   one byte, not a string
//             218  26             228  26
//             244  26             254  26
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tools/phonemig/maskfill.h"
#include "tools/phonemig/phonemig.h"

namespace {

struct FIELDMOVE {
    int16_t from;   // offset in DIRECTRY
    int16_t to;     // offset in NEWDIR
    int16_t width;  // the same in both
};

constexpr FIELDMOVE STRINGS[] = {
    {0, 0, 11},     {11, 11, 26},   {37, 37, 11},   {48, 48, 26},   {74, 74, 16},
    {90, 90, 26},   {116, 116, 26}, {142, 142, 21}, {163, 163, 16}, {179, 179, 11},
    {201, 206, 5},  {218, 228, 26}, {244, 254, 26},
};

constexpr int OLDPHONE = 11;  // width of a number in DIRECTRY
constexpr int NEWPHONE = 16;  // and in NEWDIR
constexpr int PHONE1_FROM = 190, PHONE1_TO = 190;
constexpr int PHONE2_FROM = 206, PHONE2_TO = 211;
constexpr int BYTE_FROM = 217, BYTE_TO = 227;

constexpr char SHORTMASK[] = "___-____";
constexpr char LONGMASK[] = "(___)___-____";
constexpr std::size_t LONGFROM = 8;  // numbers this long or longer take the long mask

static_assert(sizeof LONGMASK <= NEWPHONE, "a masked number must fit its NEWDIR field");

// The NEWDIR fields a "MOVING:" line shows, in its order.
struct SHOWNFIELD {
    int off;
    int width;
};
constexpr SHOWNFIELD SHOWN[] = {
    {0, 11}, {11, 26}, {PHONE1_TO, NEWPHONE}, {206, 5}, {PHONE2_TO, NEWPHONE},
};

// Length of the string in a field: up to its NUL, at most its width.
std::size_t fieldlen(const uint8_t* f, int width) {
    const void* nul = std::memchr(f, '\0', static_cast<std::size_t>(width));
    return nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - f)
               : static_cast<std::size_t>(width);
}

// The masked, blanked number of an old field into a cleared new field. An
// empty number leaves the new field empty.
void movephone(const uint8_t* from, uint8_t* to) {
    std::size_t n = fieldlen(from, OLDPHONE);
    if (n == 0) return;
    char* out = reinterpret_cast<char*>(to);
    int m = maskfill(out, NEWPHONE, n < LONGFROM ? SHORTMASK : LONGMASK,
                     reinterpret_cast<const char*>(from), n);
    for (int i = 0; i < m; ++i)
        if (out[i] == MASKHOLD) out[i] = ' ';
}

// A field of the NEWDIR record as printed: up to its terminator or its
// width. Through dos_putdata, so that control bytes stored in a record
// cannot act as terminal commands when the output is a terminal.
void putfield(const uint8_t* nd, int off, int width) {
    dos_putdata(reinterpret_cast<const char*>(nd + off), fieldlen(nd + off, width));
}

}  // namespace

void pmbuild(const uint8_t* dir, uint8_t* nd) {
    std::memset(nd, 0, NEWRECLEN);
    for (const FIELDMOVE& f : STRINGS) std::memcpy(nd + f.to, dir + f.from, fieldlen(dir + f.from, f.width));
    nd[BYTE_TO] = dir[BYTE_FROM];
    movephone(dir + PHONE1_FROM, nd + PHONE1_TO);
    movephone(dir + PHONE2_FROM, nd + PHONE2_TO);
}

void pmprint(const uint8_t* nd) {
    std::fputs("MOVING:", stdout);
    for (std::size_t i = 0; i < std::size(SHOWN); ++i) {
        if (i > 0) std::fputs(":::", stdout);
        putfield(nd, SHOWN[i].off, SHOWN[i].width);
    }
    std::fputc('\n', stdout);
}
