// A row of the export back into a record's bytes, by the forms tbldump
// writes: text (UTF-8, converted back to the code page, or the bytes
// themselves with --codepage raw), integers in decimal, floating point in
// the shortest form that reads back the same ("nan", "inf" too; JSON null
// for a value that is no number), byte strings in hex; and a date as tbldump
// --date shows one, YYYY-MM-DD, in a 4-byte integer (a day number) or a
// 3-byte byte string (a packed date), a time of day as HH:MM:SS in a 4-byte
// integer (seconds since midnight).
//
// A string is put with NULs after its text. An element whose value is what
// a dump shows of the record it replaces keeps that record's bytes, so
// that loading an export that was not edited changes no byte of a record:
// padding, bytes after a string's end, a byte the code page leaves
// undefined (shown as U+FFFD) all stay.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "dos/le.h"
#include "engine/format.h"
#include "tablayer/tablayer.h"
#include "tools/tblload/load.h"

namespace load {

using dump::Cell;
using dump::Column;
using dump::Kind;

// ---- Code pages ------------------------------------------------------------------

namespace {

// The code point of the UTF-8 character at p (n bytes left) and its length;
// 0 when the bytes are no UTF-8.
int utf8(const unsigned char* p, std::size_t n, uint32_t& cp) {
    const unsigned char b = p[0];
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || std::size_t(len) > n) return 0;
    cp = len == 1 ? b : b & (0x7F >> len);
    for (int i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = cp << 6 | (p[i] & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

std::string codepoint(uint32_t cp) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "U+%04X", cp);
    return buf;
}

}  // namespace

// The code page's characters as tbldump shows them (dump::codepage_chars),
// turned round; where two bytes show as one character the first is taken.
bool Encoder::open(const std::string& name) {
    raw_ = name == "raw";
    if (raw_) return true;
    std::array<std::string, 256> chars;
    if (!dump::codepage_chars(name, chars)) return false;
    for (int b = 0; b < 256; ++b)
        if (!chars[std::size_t(b)].empty()) bytes_.emplace(chars[std::size_t(b)], char(b));
    return true;
}

std::string Encoder::bytes(const std::string& text, bool unicode, std::string& out) const {
    out.clear();
    if (raw_ && !unicode) {
        out = text;
        return "";
    }
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    for (std::size_t i = 0; i < text.size();) {  // UTF-8 first, so that what the code page lacks is a character
        uint32_t cp = 0;
        const int len = utf8(p + i, text.size() - i, cp);
        if (len == 0) return "the text is not UTF-8";
        if (raw_) {
            if (cp > 0xFF) return codepoint(cp) + " is no byte (--codepage raw)";
            out += char(cp);
        } else {
            const auto b = bytes_.find(text.substr(i, std::size_t(len)));
            if (b == bytes_.end()) return codepoint(cp) + " is no character of the code page";
            out += b->second;
        }
        i += std::size_t(len);
    }
    return "";
}

// ---- Values ----------------------------------------------------------------------

namespace {

bool integer(const std::string& s, int64_t& v) {
    const char* b = s.data();
    const char* e = b + s.size();
    const auto r = std::from_chars(b, e, v);
    return !s.empty() && r.ec == std::errc() && r.ptr == e;
}

bool digits(const std::string& s, std::size_t at, std::size_t n, int& v) {
    v = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (s[i] < '0' || s[i] > '9') return false;
        v = v * 10 + (s[i] - '0');
    }
    return true;
}

// YYYY-MM-DD: 1 a day of the calendar (its day number in dn, its packed
// form in pd), 0 not of that form, -1 of that form but no day.
int isodate(const std::string& s, int32_t& dn, PDATE& pd) {
    int y, m, d;
    if (s.size() != 10 || s[4] != '-' || s[7] != '-' || !digits(s, 0, 4, y) || !digits(s, 5, 2, m) ||
        !digits(s, 8, 2, d))
        return 0;
    if (y < 1900 || y > 2155) return -1;
    pd = PDATE{uint8_t(y - 1900), uint8_t(m), uint8_t(d), ' '};
    dn = datetodn(pd);
    return dn != 0 && dntodate(dn).day == d ? 1 : -1;
}

// HH:MM:SS: 1 a time of day (seconds since midnight), 0 not of that form,
// -1 of that form but no time.
int clocktime(const std::string& s, int64_t& secs) {
    int h, m, sec;
    if (s.size() != 8 || s[2] != ':' || s[5] != ':' || !digits(s, 0, 2, h) || !digits(s, 3, 2, m) ||
        !digits(s, 6, 2, sec))
        return 0;
    if (h > 23 || m > 59 || sec > 59) return -1;
    secs = h * 3600 + m * 60 + sec;
    return 1;
}

bool real(const Elem& e, bool single, double& v) {
    if (e.kind == Elem::number) {
        v = e.d;
        return true;
    }
    if (e.kind == Elem::none) {
        v = std::numeric_limits<double>::quiet_NaN();
        return true;
    }
    if (e.kind != Elem::text || e.s.empty()) return false;
    const char* b = e.s.data();
    const char* end = b + e.s.size();
    if (single) {
        float f = 0;
        const auto r = std::from_chars(b, end, f);
        v = f;
        return r.ec == std::errc() && r.ptr == end;
    }
    const auto r = std::from_chars(b, end, v);
    return r.ec == std::errc() && r.ptr == end;
}

bool hexbytes(const std::string& s, std::size_t n, std::string& out) {
    if (s.size() != 2 * n) return false;
    out.clear();
    for (std::size_t i = 0; i < s.size(); i += 2) {
        int v = 0;
        for (int k = 0; k < 2; ++k) {
            const char c = s[i + std::size_t(k)];
            const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (d < 0) return false;
            v = v * 16 + d;
        }
        out += char(v);
    }
    return true;
}

bool samebits(double a, double b, bool single) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return single ? std::bit_cast<uint32_t>(float(a)) == std::bit_cast<uint32_t>(float(b))
                  : std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Whether e is what a dump shows of the old element's value c.
bool shows(const Column& col, const Elem& e, const Cell& c) {
    switch (c.type) {
        case Cell::none: return e.kind == Elem::none || (e.kind == Elem::text && e.s.empty());
        case Cell::text: return e.kind == Elem::text && e.s == c.s;
        case Cell::integer: {
            int64_t v = 0;
            if (e.kind == Elem::number) return e.integral && e.i == c.i;
            return e.kind == Elem::text && integer(e.s, v) && v == c.i;
        }
        case Cell::real: {
            double v = 0;
            return real(e, c.single, v) && samebits(v, c.d, c.single);
        }
        case Cell::bytes: {
            std::string b;
            return e.kind == Elem::text && hexbytes(e.s, c.s.size(), b) && b == c.s;
        }
    }
    (void)col;
    return false;
}

// Puts e into the n bytes at p by the column's kind: "" or what is wrong.
std::string put(const Column& col, const Elem& e, const Encoder& enc, bool unicode, uint8_t* p, int n) {
    int32_t dn = 0;
    PDATE pd{};
    int64_t v = 0;
    switch (col.kind) {
        case Kind::string:
        case Kind::character: {
            if (e.kind != Elem::text) return "text was expected";
            std::string b;
            const std::string why = enc.bytes(e.s, unicode, b);
            if (!why.empty()) return why;
            if (b.find('\0') != std::string::npos) return "a NUL cannot be part of the text (it ends it)";
            if (b.size() > std::size_t(n))
                return "too long: " + std::to_string(b.size()) + " bytes for a field of " + std::to_string(n);
            std::memset(p, 0, std::size_t(n));
            std::memcpy(p, b.data(), b.size());
            return "";
        }
        case Kind::integer: {
            if (e.kind == Elem::number) {
                if (!e.integral) return "not an integer";
                v = e.i;
            } else if (e.kind != Elem::text) {
                return "a number was expected";
            } else if (const int d = isodate(e.s, dn, pd); d != 0) {
                if (d < 0) return "not a date: " + e.s;
                if (n != 4) return "a date goes into a 4-byte integer (a day number)";
                v = dn;
            } else if (const int t = clocktime(e.s, v); t != 0) {
                if (t < 0) return "not a time of day: " + e.s;
                if (n != 4) return "a time of day goes into a 4-byte integer (seconds)";
            } else if (!integer(e.s, v)) {
                return "not an integer";
            }
            const int64_t lo = n == 2 ? INT16_MIN : INT32_MIN, hi = n == 2 ? INT16_MAX : INT32_MAX;
            if (v < lo || v > hi) return "out of range for a " + std::to_string(n) + "-byte integer";
            if (n == 2) put16(p, uint16_t(v));
            else put32(p, uint32_t(v));
            return "";
        }
        case Kind::real: {
            double d = 0;
            if (!real(e, n == 4, d)) return "not a number";
            if (n == 4) {
                const float f = float(d);
                if (std::isfinite(d) && !std::isfinite(f)) return "out of range for a single-precision number";
                put32(p, std::bit_cast<uint32_t>(f));
            } else {
                const uint64_t b = std::bit_cast<uint64_t>(d);
                put32(p, uint32_t(b));
                put32(p + 4, uint32_t(b >> 32));
            }
            return "";
        }
        case Kind::bytes: {
            if (e.kind != Elem::text) return "bytes in hex were expected";
            if (const int d = isodate(e.s, dn, pd); d != 0) {
                if (d < 0) return "not a date: " + e.s;
                if (n == 3) {
                    p[0] = pd.year;
                    p[1] = pd.month;
                    p[2] = pd.day;
                    return "";
                }
                if (n == 4) {
                    put32(p, uint32_t(dn));
                    return "";
                }
                return "a date goes into 3 bytes (a packed date) or 4 (a day number)";
            }
            std::string b;
            if (!hexbytes(e.s, std::size_t(n), b)) return "not " + std::to_string(n) + " bytes in hex";
            std::memcpy(p, b.data(), b.size());
            return "";
        }
    }
    return "a field of no kind";
}

}  // namespace

std::string encode_row(const dump::DumpTable& t, const Reader& in, const Row& row, const Encoder& enc,
                       const dump::Codepage& cp, const uint8_t* old, std::vector<uint8_t>& rec) {
    rec.assign(std::size_t(t.reclen), 0);
    if (old) std::memcpy(rec.data() + t.hdrlen, old + t.hdrlen, std::size_t(t.reclen - t.hdrlen));
    rec[0] = DST_ACTIVE;
    const bool unicode = in.unicode();
    for (std::size_t ci = 0; ci < t.cols.size(); ++ci) {
        const Column& col = t.cols[ci];
        const dump::Value was = old ? dump::decode(t, col, old, t.reclen, cp, unicode) : dump::Value();
        for (int e = 0; e < std::max(col.dim, 1); ++e) {
            const Elem& el = row.cols[ci][std::size_t(e)];
            if (el.kind == Elem::absent) continue;
            if (old && std::size_t(e) < was.cells.size() && shows(col, el, was.cells[std::size_t(e)])) continue;
            const int64_t at = int64_t{t.hdrlen} + col.field.offset + int64_t{e} * col.elsize;
            if (col.field.offset < 0 || col.elsize <= 0 || at + col.elsize > t.reclen) {
                if (el.kind == Elem::none || (el.kind == Elem::text && el.s.empty())) continue;
                return in.where(row, int(ci), e) + ": the field lies outside the record";
            }
            const std::string why = put(col, el, enc, unicode, rec.data() + at, col.elsize);
            if (!why.empty()) return in.where(row, int(ci), e) + ": " + why;
        }
    }
    return "";
}

int64_t row_record(const Reader& in, const Row& row, std::string& why) {
    const Elem& e = row.record;
    int64_t v = 0;
    if (e.kind == Elem::absent) return 0;
    const bool ok = e.kind == Elem::number ? e.integral && (v = e.i, true) : e.kind == Elem::text && integer(e.s, v);
    if (ok && v >= 1 && v <= INT32_MAX) return v;
    why = in.where(row, -1, 0) + ": not a record number";
    return -1;
}

bool row_deleted(const Row& row) { return row.status.kind == Elem::text && row.status.s == "deleted"; }

}  // namespace load
