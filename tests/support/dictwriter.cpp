// Dictionary and empty-table writers for tests (see dictwriter.h).
#include "tests/support/dictwriter.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "dos/le.h"

namespace {

// Turns a DictDef into the bytes of a dictionary and puts an empty table around it. Each record is
// first built as a plain byte vector; DictBuilder then adds the length words and joins the records
// in file order: header, fields, keys. Counts and lengths come from the description unless it
// overrides them, and nothing checks that an override agrees with the rest, which is how corrupt
// files are made.
void put16v(std::vector<uint8_t>& v, std::size_t at, int x) {
    put16(v.data() + at, static_cast<uint16_t>(x));
}

void write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // One check after the write also catches a failed open, since the stream stays in its failed
    // state.
    if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

int DictDef::add_field(const std::string& name, int type, int length, int dim) {
    int off = 0;
    // The new field goes after the furthest end of the existing ones, not after the last in the
    // list, so fields placed by hand at other offsets are not overlapped. Ends at 80 and 100 give
    // offset 100.
    for (const DictField& f : fields) off = std::max(off, f.offset + f.length);
    DictField f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.offset = off;
    f.dim = dim;
    f.elsize = dim > 0 ? length / dim : length;
    fields.push_back(f);
    return static_cast<int>(fields.size());
}

int DictDef::record_length() const {
    // A set reclen wins even when the fields do not fit in it. Otherwise, fields ending at 104
    // with a one-byte header give 105.
    if (reclen) return *reclen;
    int end = 0;
    for (const DictField& f : fields) end = std::max(end, f.offset + f.length);
    return hdrlen + end;
}

bool DictDef::has_index() const {
    // An overriding maxkey decides here too, so has_index follows the header as written, not the
    // key list. Two keys give 1 and therefore an index; a single key needs org 5.
    int mk = maxkey.value_or(keys.empty() ? 0 : static_cast<int>(keys.size()) - 1);
    return org == 5 || mk > 0;
}

std::vector<uint8_t> dict_header_record(const DictDef& d) {
    // At least 20 bytes are allocated, because the last word below is stored at offset 18 whatever
    // hdrsize says.
    std::vector<uint8_t> h(static_cast<std::size_t>(std::max(d.hdrsize, 20)), 0);
    put32(h.data(), static_cast<uint32_t>(d.nslots));
    put16v(h, 4, d.record_length());
    put16v(h, 6, d.hdrlen);
    put16v(h, 8, d.org);
    put16v(h, 10, d.hashfn);
    put16v(h, 12, d.probe);
    put16v(h, 14, d.maxkey.value_or(d.keys.empty() ? 0 : static_cast<int>(d.keys.size()) - 1));
    put16v(h, 16, d.nfields.value_or(static_cast<int>(d.fields.size())));
    put16v(h, 18, d.tflags);
    return h;
}

std::vector<uint8_t> dict_field_record(const DictField& f) {
    std::vector<uint8_t> r(32, 0);
    // A name of 16 or more characters fills its whole area and leaves no NUL; a shorter one is
    // padded by the zeros already there.
    std::copy_n(f.name.begin(), std::min<std::size_t>(f.name.size(), 16), r.begin());
    put16v(r, 16, f.w16);
    put16v(r, 18, f.type);
    put16v(r, 20, f.length);
    put16v(r, 22, f.offset);
    put16v(r, 24, f.dim);
    // A field filled in by hand may leave elsize 0, and then it is derived here: length 12 with
    // dim 3 gives 4. A dim of 0 takes the whole length instead of dividing by zero.
    put16v(r, 26, f.elsize != 0 ? f.elsize : (f.dim > 0 ? f.length / f.dim : f.length));
    put16v(r, 28, f.flags);
    put16v(r, 30, f.w30);
    return r;
}

std::vector<uint8_t> dict_key_record(const std::vector<int>& fields) {
    std::vector<uint8_t> r(std::max<std::size_t>(fields.size(), 1) * 2, 0);
    for (std::size_t i = 0; i < fields.size(); ++i) put16v(r, 2 * i, fields[i]);
    return r;
}

std::vector<uint8_t> dict_bytes(const DictDef& d) {
    DictBuilder b;
    b.word(2).record(dict_header_record(d));
    for (const DictField& f : d.fields) b.record(dict_field_record(f));
    // Without keys a record for key 0 is still written, matching the maxkey of 0 in the header.
    if (d.keys.empty()) b.record(dict_key_record({}));
    for (const auto& k : d.keys) b.record(dict_key_record(k));
    return b.data();
}

void write_dict(const std::string& path, const DictDef& d) { write_file(path, dict_bytes(d)); }

void create_table(const std::string& dir, const std::string& base, const DictDef& d, bool with_index) {
    std::string up = base;
    // The cast keeps characters above 127 from reaching toupper as negative values, for which it
    // is undefined. Only base is changed; dir is used as given.
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::filesystem::create_directories(dir);
    std::string stem = dir + "/" + up;
    write_dict(stem + ".D", d);
    write_file(stem, {});
    if (with_index && d.has_index()) write_file(stem + ".I", std::vector<uint8_t>(1024, 0));
}

DictBuilder& DictBuilder::word(int v) {
    data_.push_back(static_cast<uint8_t>(v));
    data_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

DictBuilder& DictBuilder::record(const std::vector<uint8_t>& body) {
    return record(static_cast<int>(body.size()), body);
}

// lenword is not compared with the body's size, so a record can claim more or fewer bytes than
// follow it.
DictBuilder& DictBuilder::record(int lenword, const std::vector<uint8_t>& body) {
    word(lenword);
    return bytes(body);
}

DictBuilder& DictBuilder::bytes(const std::vector<uint8_t>& raw) {
    data_.insert(data_.end(), raw.begin(), raw.end());
    return *this;
}
