// Fuzzes the date text reader and the conversions behind it.
//
// The input is taken as a NUL-terminated text for dateparse (bytes after an
// embedded NUL are never looked at by it). A day number it gives must be a
// real date: converting it to a PDATE and back gives the same number, and
// its text form read again gives the same day. The first bytes are also
// taken as raw PDATE values and a raw day number for datetodn, dntodate,
// datediff, datecmp and datefmt, which must stay inside their buffers.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzzcommon.h"
#include "tablayer/tablayer.h"

namespace {

void checkday(int32_t dn) {
    PDATE d = dntodate(dn);
    if (d.month == 0) fz::fail("dateparse gave a day number that is no date");
    if (datetodn(d) != dn) fz::fail("datetodn(dntodate(n)) != n");
    // With datestyle 2 the month keeps its leading zero, so the text starts
    // with a digit (a leading blank is not read as a month).
    char text[9];
    int16_t saved = datestyle;
    datestyle = 2;
    datefmt(dn, text);
    datestyle = saved;
    if (std::strlen(text) != 8) fz::fail("datefmt text is not 8 characters");
    // The text shows the year modulo 100, and a two-digit year reads as one
    // of 1969..2068, so only days of those years read back as themselves.
    if (d.year < 69 || d.year > 168) return;
    if (dateparse(text) != dn) fz::fail("datefmt text does not read back as the same day");
}

void raw(fz::Input& in) {
    PDATE a{in.u8(), in.u8(), in.u8(), in.u8()};
    PDATE b{in.u8(), in.u8(), in.u8(), in.u8()};
    int32_t n = in.i32();
    int32_t da = datetodn(a), db = datetodn(b);
    if (da != 0 && datetodn(dntodate(da)) != da) fz::fail("round trip of a valid PDATE");
    int32_t diff = datediff(a, b);
    if (da != 0 && db != 0 && diff != da - db) fz::fail("datediff disagrees with day numbers");
    for (int op : {-9, -1, 0, 1, 9, 2}) (void)datecmp(a, b, op);
    (void)dayofyear(a.month, a.year, a.day);
    PDATE c = dntodate(n);
    if (c.month != 0 && datetodn(c) != n) fz::fail("dntodate gave a date that is not n");
    char text[9];
    datefmt(n, text);
    int16_t saved = datestyle;
    datestyle = 2;
    datefmt(n, text);
    datestyle = saved;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
    int32_t dn = dateparse(text.c_str());
    if (dn != 0) checkday(dn);
    fz::Input in(data, size);
    raw(in);
    return 0;
}
