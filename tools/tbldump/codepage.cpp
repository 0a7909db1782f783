// Code page text to UTF-8 through the C library's converter (iconv): the
// converter knows the code pages, so no table of characters is kept here.
// One descriptor for the run; each conversion starts from its initial
// state. A byte the code page leaves undefined (five of them in 1252) is
// shown as U+FFFD and the conversion goes on with the next byte.
#include <cerrno>

#include <iconv.h>

#include "tools/tbldump/dump.h"

namespace dump {

const char* iconvname(const std::string& name) {
    if (name == "437") return "CP437";
    if (name == "850") return "CP850";
    if (name == "1252") return "CP1252";
    return nullptr;
}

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

Codepage::~Codepage() {
    if (cd_) iconv_close(static_cast<iconv_t>(cd_));
}

bool Codepage::open(const std::string& name) {
    if (cd_) iconv_close(static_cast<iconv_t>(cd_));
    cd_ = nullptr;
    raw_ = name == "raw";
    if (raw_) return true;
    const char* from = iconvname(name);
    if (!from) return false;
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    cd_ = cd;
    return true;
}

std::string Codepage::text(const uint8_t* p, std::size_t n, bool unicode) const {
    std::string out;
    if (raw_) {
        if (!unicode) return std::string(reinterpret_cast<const char*>(p), n);
        for (std::size_t i = 0; i < n; ++i) latin1(out, p[i]);
        return out;
    }
    iconv_t cd = static_cast<iconv_t>(cd_);
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char buf[256];
    char* in = const_cast<char*>(reinterpret_cast<const char*>(p));
    std::size_t inleft = n;
    while (inleft > 0) {
        char* o = buf;
        std::size_t oleft = sizeof buf;
        const std::size_t rc = iconv(cd, &in, &inleft, &o, &oleft);
        out.append(buf, std::size_t(o - buf));
        if (rc != static_cast<std::size_t>(-1)) continue;
        if (errno == E2BIG) continue;  // the buffer is full: go on with the rest
        out += REPLACEMENT;            // EILSEQ or EINVAL: a byte the code page does not define
        ++in;
        --inleft;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

}  // namespace dump
