// Code page text to UTF-8: the characters of the code page's 256 bytes as
// the host's converter gives them (codepage_chars), looked up byte by byte,
// which is what a converter does with a code page of one byte a character.
// A byte the code page leaves undefined (five of them in 1252) is shown as
// U+FFFD and the conversion goes on with the next byte.
#include "tools/tbldump/dump.h"

namespace dump {

namespace {

constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";  // U+FFFD in UTF-8

// A byte as the character of the same number (ISO 8859-1), in UTF-8.
void latin1(std::string& out, uint8_t b) {
    if (b < 0x80) {
        out += char(b);
    } else {
        out += char(0xC0 | (b >> 6));
        out += char(0x80 | (b & 0x3F));
    }
}

}  // namespace

bool Codepage::open(const std::string& name) {
    raw_ = name == "raw";
    return raw_ || codepage_chars(name, chars_);
}

std::string Codepage::text(const uint8_t* p, std::size_t n, bool unicode) const {
    std::string out;
    if (raw_) {
        if (!unicode) return std::string(reinterpret_cast<const char*>(p), n);
        for (std::size_t i = 0; i < n; ++i) latin1(out, p[i]);
        return out;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const std::string& c = chars_[p[i]];
        out += c.empty() ? std::string(REPLACEMENT) : c;
    }
    return out;
}

}  // namespace dump
