// Dictionary writers and reader (see dict.h).
#include "formats/dict.h"

#include <algorithm>

#include "dos/le.h"
#include "formats/fileio.h"

namespace {

// Converts a table's dictionary between a DictDef and its bytes, and creates the files of a new
// table. Both directions follow one order: a version word, then length-prefixed records for the
// header, the fields and the keys. DictBuilder appends them when writing; DictReader walks them
// when reading and puts the place and reason of a failure in the DictFault. The header has to be
// parsed first, because its nfields and maxkey say how many records follow.
void put16v(std::vector<uint8_t>& v, std::size_t at, int x) {
    put16(v.data() + at, static_cast<uint16_t>(x));
}

// The plain words of the header and of a field record, by their offsets in
// the record: the writer and the reader go through the same lists.
template <class T>
struct WordAt {
    int at;
    int T::*member;
};
// Not listed here are nslots, which takes 32 bits, and reclen, maxkey and nfields, which are
// optional in DictDef and get a computed value when unset. A word added to this list is both
// written and read without further code.
constexpr WordAt<DictDef> HEADER_WORDS[] = {
    {DH_HDRLEN, &DictDef::hdrlen}, {DH_ORG, &DictDef::org}, {DH_HASHFN, &DictDef::hashfn},
    {DH_PROBE, &DictDef::probe}, {DH_TFLAGS, &DictDef::tflags},
};
constexpr WordAt<DictField> FIELD_WORDS[] = {
    {DF_W16, &DictField::w16}, {DF_TYPE, &DictField::type}, {DF_LENGTH, &DictField::length},
    {DF_OFFSET, &DictField::offset}, {DF_DIM, &DictField::dim}, {DF_ELSIZE, &DictField::elsize},
    {DF_FLAGS, &DictField::flags}, {DF_W30, &DictField::w30},
};
constexpr int KEYFIELDLEN = 2;  // a key record's field numbers are 16-bit words

// Changes ASCII a to z only, whatever the locale; other bytes pass through.
std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

}  // namespace

int DictDef::add_field(const std::string& name, int type, int length, int dim) {
    int off = 0;
    // The new field starts after the furthest end of all fields, not after the last one added.
    // Fields at 0 of length 10 and at 2 of length 4 put the next at 10.
    for (const DictField& f : fields) off = std::max(off, f.offset + f.length);
    DictField f;
    f.name = name;
    f.type = type;
    f.length = length;
    f.offset = off;
    f.dim = dim;
    f.elsize = dim > 0 ? length / dim : length;
    fields.push_back(f);
    // The size after the push is the field's number counted from 1, the numbering key records use,
    // where a word below 1 ends the list.
    return static_cast<int>(fields.size());
}

int DictDef::record_length() const {
    // A set reclen wins even when the fields reach further; parse_dict always sets it, so a
    // dictionary read from bytes reports its stored length.
    if (reclen) return *reclen;
    int end = 0;
    for (const DictField& f : fields) end = std::max(end, f.offset + f.length);
    return hdrlen + end;
}

// The highest key number, not the number of keys: three keys give 2. No keys also give 0, which
// matches the one empty key record dict_bytes then writes.
int DictDef::max_key() const {
    return maxkey.value_or(keys.empty() ? 0 : static_cast<int>(keys.size()) - 1);
}

bool DictDef::has_index() const { return org == ORG_INDEX || max_key() > 0; }

std::vector<uint8_t> dict_header_record(const DictDef& d) {
    // Never shorter than DHDRWORDS, so a small or unset hdrsize still leaves room for the words; a
    // larger one adds zeros at the end.
    std::vector<uint8_t> h(static_cast<std::size_t>(std::max(d.hdrsize, DHDRWORDS)), 0);
    put32(h.data() + DH_NSLOTS, static_cast<uint32_t>(d.nslots));
    put16v(h, DH_RECLEN, d.record_length());
    put16v(h, DH_MAXKEY, d.max_key());
    put16v(h, DH_NFIELDS, d.nfields.value_or(static_cast<int>(d.fields.size())));
    for (const auto& w : HEADER_WORDS) put16v(h, std::size_t(w.at), d.*w.member);
    return h;
}

std::vector<uint8_t> dict_field_record(const DictField& f) {
    std::vector<uint8_t> r(DFLDMAX, 0);
    std::copy_n(f.name.begin(), std::min<std::size_t>(f.name.size(), DFNAMELEN), r.begin() + DF_NAME);
    for (const auto& w : FIELD_WORDS) put16v(r, std::size_t(w.at), f.*w.member);
    // Has to follow the loop, which has just stored the 0. A length of 12 with dim 3 gives 4;
    // without a dim the element is the whole field.
    if (f.elsize == 0) put16v(r, DF_ELSIZE, f.dim > 0 ? f.length / f.dim : f.length);
    return r;
}

std::vector<uint8_t> dict_key_record(const std::vector<int>& fields) {
    // At least one word, because the reader refuses a record of length 0. A key without fields
    // becomes a single zero word, which parse_key reads back as an empty list.
    std::vector<uint8_t> r(std::max<std::size_t>(fields.size(), 1) * KEYFIELDLEN, 0);
    for (std::size_t i = 0; i < fields.size(); ++i) put16v(r, KEYFIELDLEN * i, fields[i]);
    return r;
}

std::vector<uint8_t> dict_bytes(const DictDef& d) {
    DictBuilder b;
    b.word(DDICTVERSION).record(dict_header_record(d));
    for (const DictField& f : d.fields) b.record(dict_field_record(f));
    // The reader expects maxkey + 1 key records, so one is needed even when there are no keys.
    if (d.keys.empty()) b.record(dict_key_record({}));
    for (const auto& k : d.keys) b.record(dict_key_record(k));
    return b.data();
}

bool write_dict(const std::string& path, const DictDef& d) { return fmt_writefile(path, dict_bytes(d)); }

bool create_table(const std::string& dir, const std::string& base, const DictDef& d, bool with_index) {
    const std::string stem = fmt_join(dir, upper(base));
    // Stops at the first step that fails and leaves the files already written in place.
    if (!fmt_mkdirs(dir) || !write_dict(stem + ".D", d) || !fmt_writefile(stem, {})) return false;
    return !with_index || !d.has_index() || fmt_writefile(stem + ".I", std::vector<uint8_t>(DNEWINDEX, 0));
}

DictBuilder& DictBuilder::word(int v) {
    // Low byte first, and only the low 16 bits are kept: 2 becomes 02 00.
    data_.push_back(static_cast<uint8_t>(v));
    data_.push_back(static_cast<uint8_t>(v >> 8));
    return *this;
}

DictBuilder& DictBuilder::record(const std::vector<uint8_t>& body) {
    return record(static_cast<int>(body.size()), body);
}

// The length word is written as given and not compared with the body, so a caller can build a
// record whose two disagree.
DictBuilder& DictBuilder::record(int lenword, const std::vector<uint8_t>& body) {
    word(lenword);
    return bytes(body);
}

DictBuilder& DictBuilder::bytes(const std::vector<uint8_t>& raw) {
    data_.insert(data_.end(), raw.begin(), raw.end());
    return *this;
}

// ---- Reading ------------------------------------------------------------

namespace {

// A cursor over the dictionary's bytes; every read checks what is left.
class DictReader {
public:
    DictReader(const std::vector<uint8_t>& b, DictFault& why) : b_(b), why_(why) {}

    int32_t pos() const { return pos_; }
    int32_t left() const { return static_cast<int32_t>(b_.size()) - pos_; }

    bool word(int& w, const char* what) {
        if (left() < 2) return fail(what, "cut short");
        w = get16(b_.data() + pos_);
        pos_ += 2;
        return true;
    }
    // One length-prefixed record of at most max bytes into rec (max bytes,
    // zero beyond the record's length).
    bool record(std::vector<uint8_t>& rec, int max, const char* what) {
        // Taken before the length word is read, so a bad length is reported at the start of the
        // record.
        const int32_t at = pos_;
        int len = 0;
        if (!word(len, what)) return false;
        // The word is signed, so FF FF arrives as -1 and is refused here, before len is used as a
        // size.
        if (len < 0 || len > max)
            return failat(at, what, "length word " + std::to_string(len) + " outside 1.." + std::to_string(max));
        if (len == 0 || left() < len) return failat(at, what, "cut short");
        // Filling up to max lets the parsers read their fixed offsets even from a record shorter
        // than those offsets.
        rec.assign(static_cast<std::size_t>(max), 0);
        std::copy_n(b_.begin() + pos_, len, rec.begin());
        pos_ += len;
        return true;
    }
    bool fail(const char* what, const std::string& how) { return failat(pos_, what, how); }
    // Returns false so that callers can report and leave in one statement.
    bool failat(int32_t at, const char* what, const std::string& how) {
        why_.offset = at;
        why_.message = std::string(what) + ": " + how;
        return false;
    }

private:
    const std::vector<uint8_t>& b_;
    DictFault& why_;
    int32_t pos_ = 0;
};

DictField parse_field(const std::vector<uint8_t>& r) {
    DictField f;
    const auto* name = reinterpret_cast<const char*>(r.data() + DF_NAME);
    f.name.assign(name, std::find(name, name + DFNAMELEN - 1, '\0'));
    for (const auto& w : FIELD_WORDS) f.*w.member = get16(&r[std::size_t(w.at)]);
    return f;
}

std::vector<int> parse_key(const std::vector<uint8_t>& r) {
    std::vector<int> fields;
    // The first word below 1 ends the key: 3, 1, 0, 5 gives fields 3 and 1. The zero fill of a
    // short record ends it the same way.
    for (int s = 0; s < DSEGMAX; ++s) {
        const int f = get16(&r[static_cast<std::size_t>(KEYFIELDLEN * s)]);
        if (f < 1) break;
        fields.push_back(f);
    }
    return fields;
}

bool parse_header(DictReader& in, DictDef& d) {
    const int32_t at = in.pos();
    std::vector<uint8_t> h;
    if (!in.record(h, DHDRMAX, "header record")) return false;
    // The cursor moved past the length word and the body, so taking off 2 leaves the body's
    // length, which dict_header_record uses again when writing.
    d.hdrsize = in.pos() - at - 2;
    d.nslots = get32(&h[DH_NSLOTS]);
    d.reclen = get16(&h[DH_RECLEN]);
    d.maxkey = get16(&h[DH_MAXKEY]);
    d.nfields = get16(&h[DH_NFIELDS]);
    for (const auto& w : HEADER_WORDS) d.*w.member = get16(&h[std::size_t(w.at)]);
    // Each record takes at least its 2-byte length word, so 100 bytes left can hold no more than
    // 50 fields. This bounds the loop in parse_dict before it starts.
    if (*d.nfields < 0 || *d.nfields > in.left() / 2)
        return in.failat(at, "header record", "nfields " + std::to_string(*d.nfields) + ": negative, or more records than the file can hold");
    if (*d.maxkey < 0 || *d.maxkey >= DKEYLIMIT)
        return in.failat(at, "header record", "maxkey " + std::to_string(*d.maxkey) + " outside 0..126");
    return true;
}

}  // namespace

bool parse_dict(const std::vector<uint8_t>& bytes, DictDef& d, DictFault& why) {
    // Earlier contents are dropped at once; after a failure d holds whatever was parsed up to that
    // point.
    d = DictDef();
    DictReader in(bytes, why);
    int version = 0;
    if (!in.word(version, "version word")) return false;
    if (version != DDICTVERSION) return in.failat(0, "version word", std::to_string(version) + ", not 2");
    if (!parse_header(in, d)) return false;
    std::vector<uint8_t> rec;
    for (int i = 0; i < *d.nfields; ++i) {
        const std::string what = "field record " + std::to_string(i + 1);
        if (!in.record(rec, DFLDMAX, what.c_str())) return false;
        d.fields.push_back(parse_field(rec));
    }
    // Runs up to and including maxkey, so a maxkey of 0 still requires one key record. Bytes after
    // the last one are not looked at.
    for (int k = 0; k <= *d.maxkey; ++k) {
        const std::string what = "key record " + std::to_string(k);
        if (!in.record(rec, DKEYMAX, what.c_str())) return false;
        d.keys.push_back(parse_key(rec));
    }
    return true;
}
