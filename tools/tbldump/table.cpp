// A table's dictionary as tbldump's columns, and a record's bytes as typed
// values.
//
// Types by code: 1 a blank-padded string (cut at its first NUL and its
// trailing blanks), 6 a single character (cut at a NUL only: a blank is a
// character); 2, 4, 8 and 9 signed integers of 2 or 4 bytes an element; 3
// and 5 IEEE single (4 bytes) or double (8 bytes); 7, any other code and an
// integer or floating-point element of another size as the bytes
// themselves. A field of several elements (dimension above 1) is an array
// of elements of its element size. Bytes come from the file: every read is
// bounded by the bytes of the slot that are present.
#include <bit>
#include <charconv>
#include <cstring>
#include <set>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/fileio.h"
#include "tablayer/tablayer.h"
#include "tools/tbldump/dump.h"

namespace dump {

const char* kindname(Kind k) {
    switch (k) {
        case Kind::string: return "string";
        case Kind::integer: return "integer";
        case Kind::real: return "real";
        case Kind::character: return "character";
        case Kind::bytes: return "bytes";
    }
    return "bytes";
}

namespace {

Kind kindof(int type, int elsize) {
    switch (type) {
        case DTYPE_STRING: return Kind::string;
        case DTYPE_CHAR: return Kind::character;
        case DTYPE_INT: case DTYPE_INT4: case DTYPE_INT8: case DTYPE_INT9:
            return elsize == 2 || elsize == 4 ? Kind::integer : Kind::bytes;
        case DTYPE_FLOAT: case DTYPE_FLOAT5: return elsize == 4 || elsize == 8 ? Kind::real : Kind::bytes;
        default: return Kind::bytes;
    }
}

// The names of the columns, each unique: the field's name (up to its 15
// significant characters), "field<N>" for an empty one, and "<name>_<N>"
// for a name an earlier field (or "record", the record number's column)
// already has.
void name_columns(std::vector<Column>& cols) {
    std::set<std::string> taken = {"record", "status"};
    for (Column& c : cols) {
        std::string n = c.field.name.substr(0, std::min<std::size_t>(c.field.name.size(), 15));
        n = n.substr(0, std::strlen(n.c_str()));
        if (n.empty()) n = "field" + std::to_string(c.number);
        if (taken.count(n)) n.append("_").append(std::to_string(c.number));
        while (taken.count(n)) n += "_";
        taken.insert(n);
        c.name = n;
    }
}

// An ISO date from a 3-byte packed date (year since 1900, month, day) or a
// 4-byte day number (1 January 1800 is day 1); false when it holds no date.
bool isodate(const uint8_t* p, int n, std::string& out) {
    PDATE d{};
    if (n == 3) {
        d = {p[0], p[1], p[2], ' '};
        if (datetodn(d) == 0) return false;
    } else if (n == 4) {
        const int32_t dn = get32(p);
        if (dn == 0) return false;
        d = dntodate(dn);
        if (d.month == 0) return false;
    } else {
        return false;
    }
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", 1900 + d.year, d.month, d.day);
    out = buf;
    return true;
}

// "HH:MM:SS" from seconds since midnight, 0 to 86400 (the end of the day);
// false for a value outside the day.
bool clocktime(const uint8_t* p, int n, std::string& out) {
    const int32_t s = n == 2 ? int32_t{get16(p)} : get32(p);
    if (s < 0 || s > 86400) return false;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
    out = buf;
    return true;
}

Cell element(const Column& c, const uint8_t* p, int n, const Codepage& cp, bool unicode) {
    Cell cell;
    if ((c.date && isodate(p, n, cell.s)) || (c.time && clocktime(p, n, cell.s))) {
        cell.type = Cell::text;
        return cell;
    }
    switch (c.kind) {
        case Kind::string: {
            int len = 0;
            while (len < n && p[len] != 0) ++len;
            while (len > 0 && p[len - 1] == ' ') --len;
            cell.type = Cell::text;
            cell.s = cp.text(p, std::size_t(len), unicode);
            break;
        }
        case Kind::character: {
            int len = 0;
            while (len < n && p[len] != 0) ++len;
            cell.type = Cell::text;
            cell.s = cp.text(p, std::size_t(len), unicode);
            break;
        }
        case Kind::integer:
            cell.type = Cell::integer;
            cell.i = n == 2 ? int64_t{get16(p)} : int64_t{get32(p)};
            break;
        case Kind::real:
            cell.type = Cell::real;
            if (n == 4) {
                cell.d = double(std::bit_cast<float>(getu32(p)));
                cell.single = true;
            } else {
                const uint64_t v = uint64_t{getu32(p)} | (uint64_t{getu32(p + 4)} << 32);
                cell.d = std::bit_cast<double>(v);
            }
            break;
        case Kind::bytes:
            cell.type = Cell::bytes;
            cell.s.assign(reinterpret_cast<const char*>(p), std::size_t(n));
            break;
    }
    return cell;
}

}  // namespace

std::string realtext(double d, bool single) {
    char buf[64];
    std::to_chars_result r = single ? std::to_chars(buf, buf + sizeof buf, static_cast<float>(d))
                                    : std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
}

bool load_table(const std::string& dir, const std::string& name, DumpTable& t, std::string& why) {
    t = DumpTable();
    t.dir = dir;
    t.name = name;
    t.base = fmt_join(dir, name);
    std::vector<uint8_t> bytes;
    if (!fmt_readfile(t.base + ".D", bytes, DDICTMAXLEN)) {
        t.inuse = dos_lasterror() == DOSERR_LOCKED;
        why = t.inuse ? "in use by another user: a range of its dictionary " + name + ".D is locked"
                      : "cannot read the dictionary " + name + ".D (" + dos_errphrase(dos_lasterror()) + ")";
        return false;
    }
    DictFault fault;
    if (!parse_dict(bytes, t.def, fault)) {
        why = name + ".D: at byte " + std::to_string(fault.offset) + ": " + fault.message;
        return false;
    }
    t.reclen = t.def.record_length();
    t.hdrlen = t.def.hdrlen;
    if (t.reclen < 1 || t.hdrlen < 1 || t.hdrlen > t.reclen) {
        why = name + ".D: record length " + std::to_string(t.reclen) + " with a header of " +
              std::to_string(t.hdrlen) + " bytes makes no record";
        return false;
    }
    t.first = t.def.tflags & DTF_CHAIN;
    t.chain = t.first != 0 && t.def.org != ORG_HASH;
    t.hasindex = t.def.has_index();
    for (std::size_t i = 0; i < t.def.fields.size(); ++i) {
        Column c;
        c.number = int(i) + 1;
        c.field = t.def.fields[i];
        c.dim = c.field.dim > 1 ? c.field.dim : 1;
        c.elsize = c.field.elsize > 0 ? c.field.elsize : c.field.length / c.dim;
        if (c.elsize <= 0 || int64_t{c.elsize} * c.dim > c.field.length) {
            c.dim = 1;  // elements that do not fit the field: the field's bytes as one
            c.elsize = c.field.length;
        }
        c.kind = kindof(c.field.type, c.elsize);
        t.cols.push_back(c);
    }
    name_columns(t.cols);
    return true;
}

namespace {

// Whether column c is named n, its dictionary name or its column name, any
// case.
bool named(const Column& c, const std::string& n) {
    return dos_samename(c.field.name.c_str(), n.c_str()) || dos_samename(c.name.c_str(), n.c_str());
}

// Why c cannot be shown as a date (or time), or "" when it can.
std::string unfit(const Column& c, bool time) {
    const bool number = c.kind == Kind::integer;
    if (time ? number : (number && c.elsize == 4) || (c.kind == Kind::bytes && c.elsize == 3)) return "";
    const std::string what = std::string(kindname(c.kind)) + " of " + std::to_string(c.elsize) + " bytes";
    return time ? "a " + what + ", no number of seconds"
                : "a " + what + ", neither a day number (an integer of 4 bytes) nor a packed date (3 bytes)";
}

}  // namespace

bool mark_views(DumpTable& t, const FieldViews& views, bool every, std::vector<bool>& found, std::string& why) {
    found.clear();
    for (int pass = 0; pass < 2; ++pass) {
        const bool time = pass == 1;
        for (const std::string& n : time ? views.times : views.dates) {
            bool has = false;
            for (Column& c : t.cols) {
                if (!named(c, n)) continue;
                has = true;
                const std::string bad = unfit(c, time);
                if (!bad.empty()) {
                    why = (time ? "--time " : "--date ") + n + ": " + t.name + "'s field " + c.name + " is " + bad;
                    return false;
                }
                (time ? c.time : c.date) = true;
            }
            if (!has && every) {
                why = (time ? "--time " : "--date ") + n + ": the table has no such field";
                return false;
            }
            found.push_back(has);
        }
    }
    return true;
}

Value decode(const DumpTable& t, const Column& c, const uint8_t* slot, int have, const Codepage& cp,
             bool unicode) {
    Value v;
    v.array = c.dim > 1;
    const int64_t start = int64_t{t.hdrlen} + c.field.offset;
    for (int e = 0; e < c.dim; ++e) {
        const int64_t at = start + int64_t{e} * c.elsize;
        if (c.field.offset < 0 || c.elsize <= 0 || at + c.elsize > have) {
            v.cells.push_back(Cell{});
            continue;
        }
        v.cells.push_back(element(c, slot + at, c.elsize, cp, unicode));
    }
    return v;
}

}  // namespace dump
