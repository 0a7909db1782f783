// Records of the sample tables and their insertion through the engine,
// shared by mksample and the tools' tests. Header-only, like tables.h.
//
// Record bodies (the record less its header byte) are laid out by the
// dictionaries of tables.h: every field is found there by name, so the
// offsets live in one place.
//
//   OCCUR     draw, private, date (day number), start and end (seconds since
//             midnight), seq, desc, code; the filler is left as the caller
//             made it.
//   DIRECTRY  strings, each copied up to its field's width (one that fills
//             the field has no terminator; bytes after an embedded NUL are
//             copied too), and the single byte "kind".
//
//   sample::TableFill t(base);          // dopen(base, "u")
//   int32_t r = t.insert(body);         // dinsert, record number or -1
//   t.remove(r);                        // dread + ddelete
//   if (!t.close()) puts(t.error().c_str());
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "dos/le.h"
#include "engine/engine.h"
#include "formats/dict.h"
#include "sample/tables.h"

namespace sample {

using Bytes = std::vector<uint8_t>;

// The field of d called name; the dictionaries of tables.h have every name
// asked for below.
inline const DictField& field_of(const DictDef& d, const std::string& name) {
    auto it = std::find_if(d.fields.begin(), d.fields.end(),
                           [&](const DictField& f) { return f.name == name; });
    return *it;
}

// Copies up to the field's width of text (embedded NULs included) into body;
// the rest of the field stays as it was.
inline void put_text(Bytes& body, const DictField& f, const std::string& text) {
    std::size_t n = std::min<std::size_t>(text.size(), static_cast<std::size_t>(f.length));
    std::copy_n(text.begin(), n, body.begin() + f.offset);
}

// ---- OCCUR -----------------------------------------------------------------

// One calendar occurrence: the fields of an OCCUR record.
struct Occurrence {
    int32_t date;      // day number (1 January 1800 is day 1)
    int32_t start;     // seconds since midnight; 0 marks no slots
    int32_t end;
    std::string desc;  // up to 68 bytes
    int code;          // entry code: ' ' 't' 'h' 'o' '*' 'u' or another
    int draw = 1;      // 0: listed by slotmend, not drawn
    int priv = 0;      // non-zero: listed as "Private Entry"
    int seq = 0;       // third part of key 0, after date and start
};

// Clears every field of o's record in body (a whole OCCUR body, filler
// included) and sets it from o; the filler keeps its bytes.
inline void put_occurrence(Bytes& body, const Occurrence& o, const DictDef& d = occur_dict()) {
    for (const char* name : {"draw", "private", "date", "start", "seq", "end", "desc", "code"}) {
        const DictField& f = field_of(d, name);
        std::fill_n(body.begin() + f.offset, f.length, 0);
    }
    body[field_of(d, "draw").offset] = static_cast<uint8_t>(o.draw);
    body[field_of(d, "private").offset] = static_cast<uint8_t>(o.priv);
    put32(&body[field_of(d, "date").offset], static_cast<uint32_t>(o.date));
    put32(&body[field_of(d, "start").offset], static_cast<uint32_t>(o.start));
    put16(&body[field_of(d, "seq").offset], static_cast<uint16_t>(o.seq));
    put32(&body[field_of(d, "end").offset], static_cast<uint32_t>(o.end));
    put_text(body, field_of(d, "desc"), o.desc);
    body[field_of(d, "code").offset] = static_cast<uint8_t>(o.code);
}

// A whole OCCUR body for o, filler zero.
inline Bytes occurrence_body(const Occurrence& o) {
    DictDef d = occur_dict();
    Bytes body(static_cast<std::size_t>(d.record_length() - d.hdrlen), 0);
    put_occurrence(body, o, d);
    return body;
}

// ---- DIRECTRY --------------------------------------------------------------

// One telephone directory entry: the fields of a DIRECTRY record.
struct Person {
    std::string first, last, salute, company, title, addr1, addr2, city, state, zip;
    std::string phone, ext, fax;  // the numbers as typed, up to 11 characters
    uint8_t kind = 0;             // one byte, not a string
    std::string note1, note2;
};

inline Bytes directry_body(const Person& p) {
    DictDef d = directry_dict();
    Bytes body(static_cast<std::size_t>(d.record_length() - d.hdrlen), 0);
    const std::pair<const char*, const std::string*> texts[] = {
        {"first", &p.first}, {"last", &p.last},   {"salute", &p.salute}, {"company", &p.company},
        {"title", &p.title}, {"addr1", &p.addr1}, {"addr2", &p.addr2},   {"city", &p.city},
        {"state", &p.state}, {"zip", &p.zip},     {"phone", &p.phone},   {"ext", &p.ext},
        {"fax", &p.fax},     {"note1", &p.note1}, {"note2", &p.note2},
    };
    for (const auto& [name, text] : texts) put_text(body, field_of(d, name), *text);
    body[field_of(d, "kind").offset] = p.kind;
    return body;
}

// ---- Filling a table through the engine ------------------------------------

// A table opened for update (base path in host or DOS form) to insert and
// delete records through the engine, so that data file, free chain and
// index are the engine's own. The first failure stops everything after it
// and is kept in error(). Leaves the engine's error record clear.
class TableFill {
public:
    explicit TableFill(const std::string& base) : base_(base) {
        t_ = dopen(base.c_str(), "u");
        if (t_ == nullptr) fail("cannot open");
    }
    ~TableFill() { close(); }
    TableFill(const TableFill&) = delete;
    TableFill& operator=(const TableFill&) = delete;

    // The record number of the new record, or -1.
    int32_t insert(Bytes body) {
        if (!error_.empty()) return -1;
        int32_t r = dinsert(body.data(), t_);
        if (r <= 0) fail("cannot insert a record");
        return r > 0 ? r : -1;
    }

    // Deletes record r (its slot goes on the free chain).
    bool remove(int32_t r) {
        if (!error_.empty()) return false;
        Bytes body(static_cast<std::size_t>(std::max<int32_t>(dstructsize(t_), 0)), 0);
        if (dread(body.data(), r, t_) != r || ddelete(t_) < 0) fail("cannot delete record " + std::to_string(r));
        return error_.empty();
    }

    // Closes the table; true when every step succeeded.
    bool close() {
        if (t_ != nullptr && dclose(t_) != 1) fail("cannot close");
        t_ = nullptr;
        int e = derror();  // taken whatever happened, so that none is left pending
        if (e != 0 && error_.empty()) fail("left engine error " + std::to_string(e));
        return error_.empty();
    }

    const std::string& error() const { return error_; }

private:
    void fail(const std::string& what) {
        if (error_.empty()) error_ = base_ + ": " + what + " (engine error " + std::to_string(derror()) + ")";
    }

    std::string base_;
    DTAB* t_ = nullptr;
    std::string error_;
};

// Inserts every body into the table at base; the record numbers go to
// recnos (when given). False, with the reason in why, at the first failure.
inline bool insert_all(const std::string& base, const std::vector<Bytes>& bodies,
                       std::vector<int32_t>* recnos, std::string& why) {
    TableFill t(base);
    for (const Bytes& b : bodies) {
        int32_t r = t.insert(b);
        if (r < 0) break;
        if (recnos) recnos->push_back(r);
    }
    bool ok = t.close();
    why = t.error();
    return ok;
}

}  // namespace sample
