// The checker's reading of a dictionary: the reader's rules (parse_dict),
// then what the table open requires before it uses the numbers: a record
// length, a header inside the record, a known organisation, room for a chain
// link, key segments inside the record and B-tree entries that fit a page.
#include "dos/dos.h"
#include "formats/checkint.h"

namespace fmtcheck {

namespace {

// Offsets in the file of the header's numbers: the version word and the
// header's length word come first.
constexpr int HDRAT = 4;
constexpr int AT_NSLOTS = HDRAT + DH_NSLOTS, AT_RECLEN = HDRAT + DH_RECLEN, AT_HDRLEN = HDRAT + DH_HDRLEN,
              AT_ORG = HDRAT + DH_ORG;

bool check_header(const Table& t, Findings& out) {
    const DictDef& d = t.def;
    const int reclen = *d.reclen;
    bool ok = true;
    auto bad = [&](int at, const std::string& what) {
        out.error(at_file(t.dname, at), what);
        ok = false;
    };
    if (reclen <= 0) bad(AT_RECLEN, "reclen " + std::to_string(reclen) + " is not positive");
    else if (d.hdrlen < 1 || d.hdrlen > reclen)
        bad(AT_HDRLEN, "hdrlen " + std::to_string(d.hdrlen) + " outside 1..reclen " + std::to_string(reclen));
    if (d.org != ORG_SEQ && d.org != ORG_HASH && d.org != ORG_INDEX)
        bad(AT_ORG, "organisation " + std::to_string(d.org) + " is none of 1, 3 and 5");
    if (d.org == ORG_HASH && d.nslots <= 0)
        bad(AT_NSLOTS, "a hashed table with nslots " + std::to_string(d.nslots));
    if (ok && (d.tflags & DTF_CHAIN) && d.org != ORG_HASH && reclen - d.hdrlen < DLINKLEN)
        bad(AT_RECLEN, "records of " + std::to_string(reclen) + " bytes with hdrlen " + std::to_string(d.hdrlen) +
                           " leave no room for a free-chain link (tflags bit 0)");
    return ok;
}

// Why segment s of a key cannot be used, or "" when it can.
std::string segment_fault(const KeySeg& s, int hdrlen, int reclen) {
    if (s.length < 0 || s.offset < 0 || s.dim < 0 || s.elsize < 0)
        return "negative length, offset, dimension or element size";
    if (int64_t{hdrlen} + s.offset + s.length > reclen)
        return "reaches byte " + std::to_string(int64_t{hdrlen} + s.offset + s.length) + " of a " +
               std::to_string(reclen) + "-byte record";
    if (s.dim > 1 && (s.elsize < 1 || int64_t{s.dim} * s.elsize > s.length))
        return std::to_string(s.dim) + " elements of " + std::to_string(s.elsize) + " bytes do not fit its " +
               std::to_string(s.length) + " bytes";
    return "";
}

bool check_key(Table& t, int k, Findings& out) {
    KeyShape ks;
    int missing = 0;
    const Problem where = at_key(t.dname, k);
    if (!key_shape(t.def, k, ks, missing)) {
        out.error(where, "names field " + std::to_string(missing) + ", which does not exist");
        return false;
    }
    bool ok = true;
    for (std::size_t s = 0; s < ks.listed.size(); ++s) {
        const std::string why = segment_fault(ks.listed[s], t.hdrlen, t.reclen);
        if (why.empty()) continue;
        const DictField& f = t.def.fields[std::size_t(t.def.keys[std::size_t(k)][s]) - 1];
        out.error(where, "segment " + std::to_string(s + 1) + " (field " + f.name + "): " + why);
        ok = false;
    }
    if (ok && (ks.entlen > INT16_MAX || (ks.btree && ks.entlen > DENTMAX))) {
        out.error(where, "index entries of " + std::to_string(ks.entlen) + " bytes: more than " +
                             std::to_string(DENTMAX) + ", so fewer than two fit a page");
        ok = false;
    }
    t.keys.push_back(ks);
    return ok;
}

}  // namespace

bool check_dict(Table& t, Findings& out) {
    std::vector<uint8_t> bytes;
    if (!fmt_readfile(fmt_join(t.dir, t.dname), bytes, DDICTMAXLEN)) {
        unreadable(t, out, t.dname, dos_lasterror());
        return false;
    }
    DictFault why;
    if (!parse_dict(bytes, t.def, why)) {
        out.error(at_file(t.dname, why.offset), why.message);
        return false;
    }
    t.org = t.def.org;
    if (!check_header(t, out)) return false;
    t.reclen = *t.def.reclen;
    t.hdrlen = t.def.hdrlen;
    t.first = t.def.tflags & DTF_CHAIN;
    t.chain = t.first != 0 && t.org != ORG_HASH;
    t.hasindex = t.def.has_index();
    t.nslots = t.org == ORG_HASH ? t.def.nslots : 0;
    bool ok = true;
    for (int k = 0; k <= *t.def.maxkey; ++k) ok = check_key(t, k, out) && ok;
    return ok;
}

}  // namespace fmtcheck
