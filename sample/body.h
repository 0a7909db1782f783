// A record body laid out by a dictionary, set field by field by name: the
// mail, meeting and site tables of the sample are built with it. Header-only,
// like records.h.
//
//   Body b(mailtoco_dict());
//   b.num("msgno", 7).text("user", "ANNA").byte("kind", 'T');
//   insert(b.bytes());
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/le.h"
#include "formats/dict.h"
#include "sample/records.h"

namespace sample {

class Body {
public:
    explicit Body(DictDef d) : d_(std::move(d)), b_(static_cast<std::size_t>(d_.record_length() - d_.hdrlen), 0) {}

    // Text copied up to the field's width; the rest of the field stays NUL.
    Body& text(const std::string& name, const std::string& s) {
        put_text(b_, field_of(d_, name), s);
        return *this;
    }
    // A number in the field's width: 1, 2 or 4 bytes, little-endian.
    Body& num(const std::string& name, int32_t v) {
        const DictField& f = field_of(d_, name);
        uint8_t* at = &b_[static_cast<std::size_t>(f.offset)];
        if (f.length == 1)
            *at = static_cast<uint8_t>(v);
        else if (f.length == 2)
            put16(at, static_cast<uint16_t>(v));
        else
            put32(at, static_cast<uint32_t>(v));
        return *this;
    }
    Body& byte(const std::string& name, char c) { return num(name, static_cast<uint8_t>(c)); }

    const Bytes& bytes() const { return b_; }

private:
    DictDef d_;
    Bytes b_;
};

}  // namespace sample
