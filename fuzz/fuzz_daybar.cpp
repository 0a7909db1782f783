// Fuzzes DAYBAR.BAR day records: the input gives the window (two packed
// dates), how the file starts (created whole by barcreate, then partly
// overwritten by the input's bytes, or made of the input's bytes alone) and a
// script that reads day records, marks entries into them and writes them
// back, with dates inside, at the edges of and outside the window and raw
// dates that may be no date at all.
//
// Checked besides the sanitizers: the DAYBAR.BAR checker reads the file as
// it ends without changing it; the file never grows past the 450 records
// nor changes its 8 header bytes; a write outside the window is refused and
// changes nothing; a record read back after a write is what was written;
// marking never touches byte 1, never lowers a slot and leaves a day code
// that is one of the ranked codes or the one the record had.
#include <cstdint>
#include <cstring>
#include <vector>

#include "formats/check.h"
#include "fuzz/fuzzcommon.h"
#include "tools/slotmend/daybar.h"

namespace {

constexpr int OPSMAX = 64;
constexpr char BARFILE[] = "DAYBAR.BAR";

PDATE rawdate(fz::Input& in) { return PDATE{in.u8(), in.u8(), in.u8(), 0}; }

// A date near the window: daystart + offset (day numbers), or a raw one.
PDATE pickdate(fz::Input& in, const DAYBAR& b) {
    uint8_t how = in.u8();
    if (how >= 0xF0) return rawdate(in);
    int32_t base = datetodn(how & 1 ? b.dayend : b.daystart);
    int32_t off = static_cast<int16_t>(in.u16()) % 470;
    if (base == 0) return rawdate(in);
    PDATE d = dntodate(base + off);
    d.pad = 0;
    return d;
}

std::vector<uint8_t> filebytes(int fd) {
    int32_t len = dos_filelength(fd);
    std::vector<uint8_t> v(len > 0 ? static_cast<std::size_t>(len) : 0);
    if (!v.empty()) dos_pread(fd, v.data(), static_cast<uint32_t>(v.size()), 0);
    return v;
}

int slot(const uint8_t (&rec)[BAR_DAYLEN], int i) { return (rec[2 + i / 4] >> (2 * (i % 4))) & 3; }

void checkmark(const uint8_t (&before)[BAR_DAYLEN], const uint8_t (&after)[BAR_DAYLEN]) {
    if (before[1] != after[1]) fz::fail("barmark changed byte 1");
    for (int i = 0; i < 4 * (BAR_DAYLEN - 2); ++i)
        if (slot(after, i) < slot(before, i)) fz::fail("barmark lowered a slot");
    // A code outside the ranking is replaced by any ranked one, ' ' included.
    if (after[0] != before[0] && (after[0] == 0 || std::strchr(" tho*", after[0]) == nullptr))
        fz::fail("barmark left a day code outside the ranking");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fz::workdir(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fz::Input in(data, size);
    PDATE start = rawdate(in), end = rawdate(in);
    uint8_t how = in.u8();
    std::vector<uint8_t> image = in.block(BAR_FILELEN);

    int fd = dos_open(BARFILE, DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC);
    if (fd < 0) fz::fail("cannot create the bar file");
    DAYBAR b{};
    if (how & 1) {
        if (barcreate(&b, fd, start, end) != 0) fz::fail("barcreate failed");
        int32_t at = static_cast<int32_t>(in.u16()) % BAR_FILELEN;
        if (!image.empty()) dos_pwrite(fd, image.data(), static_cast<uint32_t>(image.size()), at);
    } else {
        b = DAYBAR{fd, start, end};
        if (!image.empty()) dos_pwrite(fd, image.data(), static_cast<uint32_t>(image.size()), 0);
    }
    std::vector<uint8_t> first = filebytes(fd);
    std::size_t limit = first.size() > static_cast<std::size_t>(BAR_FILELEN) ? first.size() : BAR_FILELEN;

    uint8_t rec[BAR_DAYLEN];
    std::memset(rec, 0, sizeof rec);
    for (int i = 0; i < OPSMAX && !in.done(); ++i) {
        uint8_t op = in.u8();
        switch (op % 4) {
            case 0: (void)barread(&b, pickdate(in, b), rec); break;
            case 1: {
                int32_t s = op & 0x80 ? in.i32() : in.u16() * 2;
                // End = start + a 16-bit length, wrapping as 32-bit numbers do.
                int32_t e = op & 0x40 ? in.i32()
                                      : static_cast<int32_t>(static_cast<uint32_t>(s) + in.u16());
                uint8_t before[BAR_DAYLEN];
                std::memcpy(before, rec, sizeof rec);
                barmark(rec, s, e, static_cast<int8_t>(in.u8()));
                checkmark(before, rec);
                break;
            }
            case 2: {
                PDATE d = pickdate(in, b);
                std::vector<uint8_t> was = filebytes(fd);
                int32_t w = barwrite(&b, d, rec);
                if (barindex(&b, d) < 0) {
                    if (w != -1) fz::fail("barwrite outside the window did not refuse");
                    if (filebytes(fd) != was) fz::fail("a refused barwrite changed the file");
                } else if (w == BAR_DAYLEN) {
                    uint8_t back[BAR_DAYLEN];
                    if (barread(&b, d, back) != BAR_DAYLEN || std::memcmp(back, rec, BAR_DAYLEN) != 0)
                        fz::fail("a record read back is not what was written");
                }
                break;
            }
            case 3: barblank(rec); break;
        }
    }
    std::vector<uint8_t> last = filebytes(fd);
    (void)check_daybar("");
    if (filebytes(fd) != last) fz::fail("the DAYBAR.BAR check changed the file");
    dos_close(fd);
    if (last.size() > limit) fz::fail("the bar file grew past its records");
    std::size_t h = first.size() < static_cast<std::size_t>(BAR_HEADER) ? first.size() : BAR_HEADER;
    if (h > 0 && (last.size() < h || std::memcmp(last.data(), first.data(), h) != 0))
        fz::fail("the bar file's header changed");
    return 0;
}
