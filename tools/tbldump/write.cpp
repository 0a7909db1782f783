// The three ways tbldump writes records and the dictionary:
//
//   text  for people: a block per record, one field a line, names aligned;
//         control characters shown as \xNN (and a backslash as \\), so
//         that bytes from a table never act on a terminal;
//   csv   RFC 4180: a header line, one line per record, lines ended by CR
//         LF, a field quoted when it holds a comma, a quote, CR or LF (a
//         quote doubled inside); an array's elements one column each. Into
//         a file or pipe the text goes exactly as converted; on a terminal
//         control characters show as '?';
//   json  an array of objects, one record a line, written by nlohmann-json:
//         "record" (its number), "status" (with --deleted) and one member
//         per column; integers and reals as numbers (a real that is not a
//         number as null), strings as strings, byte strings as hex, arrays
//         as arrays.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "dos/dos.h"
#include "tools/tbldump/dump.h"
#include "tools/toolprogress.h"

namespace dump {

// Two lowercase digits a byte, the high half first: byte 0xAF gives "af". The loop variable is
// unsigned so that a byte of 0x80 or more cannot become a negative index into digits.
std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

namespace {

// Written by length, not up to a NUL, so a NUL inside converted text reaches the output.
void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// Bytes of 0x80 and above do not count as control characters, so the bytes of a multi-byte UTF-8
// character pass unchanged.
bool iscontrol(unsigned char c) { return c < 0x20 || c == 0x7F; }

// ---- text ----

std::string textescape(const std::string& s) {
    std::string out;
    for (unsigned char c : s) {
        // The backslash has to be doubled, or the four typed characters \x1B could not be told
        // from an escaped byte 0x1B.
        if (c == '\\') {
            out += "\\\\";
        } else if (iscontrol(c)) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string textcell(const Cell& c, bool inarray) {
    switch (c.type) {
        case Cell::none: return "(none)";
        case Cell::integer: return std::to_string(c.i);
        case Cell::real: return realtext(c.d, c.single);
        case Cell::text: {
            std::string s = textescape(c.s);
            // A string standing alone is shown bare; inside an array it is quoted, so that a comma
            // in it does not look like the separator between elements.
            if (!inarray) return s;
            std::string q = "\"";
            // Runs on text that textescape has already treated: backslashes are doubled by now,
            // and only the quote is left to escape. The element a"b becomes "a\"b".
            for (char ch : s) q += ch == '"' ? std::string("\\\"") : std::string(1, ch);
            return q + "\"";
        }
        case Cell::bytes: return "0x" + hex(c.s);
    }
    return "";
}

std::string textvalue(const Value& v) {
    if (!v.array) return v.cells.empty() ? "(none)" : textcell(v.cells[0], false);
    std::string out = "[";
    for (std::size_t i = 0; i < v.cells.size(); ++i) out += (i ? ", " : "") + textcell(v.cells[i], true);
    return out + "]";
}

// Keeps a reference to the table, which must therefore outlive the writer. The values given to
// record must run parallel to the table's columns, as values() makes them, because names are
// looked up by the same index.
class TextWriter : public Writer {
public:
    explicit TextWriter(const DumpTable& t) : t_(t) {
        // The width has to cover every column name: record subtracts each name's length from it,
        // and the unsigned difference would wrap round for a longer name.
        for (const Column& c : t.cols) width_ = std::max(width_, c.name.size());
    }
    void record(const Record& r, const std::vector<Value>& values) override {
        // The blank line goes before every record but the first, so the output does not end with
        // one.
        std::string out = first_ ? "" : "\n";
        first_ = false;
        out += "record " + std::to_string(r.recno) + (r.status == DST_DELETED ? " (deleted)" : "") + "\n";
        for (std::size_t i = 0; i < values.size(); ++i) {
            const std::string& n = t_.cols[i].name;
            // With a longest name of 8 characters, a name of 5 is followed by 8 - 5 + 2 = 5
            // blanks, and the longest itself by 2.
            out += "  " + n + std::string(width_ - n.size() + 2, ' ') + textvalue(values[i]) + "\n";
        }
        put(out);
    }

private:
    const DumpTable& t_;
    std::size_t width_ = 0;
    bool first_ = true;
};

// ---- csv ----

// One CSV field: quoted when it must be; on a terminal control characters
// as '?'.
std::string csvfield(const std::string& s, bool tty) {
    std::string v = s;
    // Done before the test for quoting: on a terminal a line break has become '?' by then and no
    // longer calls for quotes, while in a file the same field keeps its break and is quoted.
    if (tty)
        for (char& c : v)
            if (iscontrol(static_cast<unsigned char>(c))) c = '?';
    if (v.find_first_of(",\"\r\n") == std::string::npos) return v;
    std::string q = "\"";
    // The text 5" comes out as "5""", the inner quote doubled and the whole enclosed.
    for (char c : v) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// Header and rows must have the same number of columns. Both follow status_, and flat_names gives
// one name for each cell that decode makes; decode adds a cell even for an element whose bytes are
// not present, so a short record still fills its row.
class CsvWriter : public Writer {
public:
    CsvWriter(const DumpTable& t, bool withstatus) : t_(t), status_(withstatus), tty_(dos_isterminal()) {}
    void begin() override {
        std::string out = "record";
        if (status_) out += ",status";
        for (const std::string& n : flat_names(t_)) out.append(",").append(field(n));
        put(out + "\r\n");
    }
    void record(const Record& r, const std::vector<Value>& values) override {
        std::string out = std::to_string(r.recno);
        if (status_) out += r.status == DST_DELETED ? ",deleted" : ",active";
        // Arrays are flattened here: a plain field followed by an array of 3 gives four cells
        // after the record number, matching name, amount[1], amount[2], amount[3] in the header.
        for (const Value& v : values)
            for (const Cell& c : v.cells) out.append(",").append(cell(c));
        put(out + "\r\n");
    }

private:
    std::string field(const std::string& s) const { return csvfield(s, tty_); }
    // Only text goes through field(): numbers and hex digits contain nothing that needs quoting. A
    // cell without a value is left empty, and so looks the same as an empty string.
    std::string cell(const Cell& c) const {
        switch (c.type) {
            case Cell::none: return "";
            case Cell::integer: return std::to_string(c.i);
            case Cell::real: return realtext(c.d, c.single);
            case Cell::text: return field(c.s);
            case Cell::bytes: return hex(c.s);
        }
        return "";
    }
    const DumpTable& t_;
    bool status_, tty_;
};

// ---- json ----

nlohmann::json jsoncell(const Cell& c) {
    switch (c.type) {
        case Cell::none: return nullptr;
        case Cell::integer: return c.i;
        // The single flag is not used here, unlike in the text and CSV forms: a 4-byte 0.1 is
        // written as the double it widens to, 0.10000000149011612, where realtext gives 0.1.
        case Cell::real: return c.d;  // not a number, infinities: dumped as null
        case Cell::text: return c.s;
        case Cell::bytes: return hex(c.s);
    }
    return nullptr;
}

nlohmann::json jsonvalue(const Value& v) {
    if (!v.array) return v.cells.empty() ? nlohmann::json(nullptr) : jsoncell(v.cells[0]);
    // Made an array explicitly, since a default json value is null and would stay null if there
    // were no cells to add.
    nlohmann::json a = nlohmann::json::array();
    for (const Cell& c : v.cells) a.push_back(jsoncell(c));
    return a;
}

class JsonWriter : public Writer {
public:
    JsonWriter(const DumpTable& t, bool withstatus) : t_(t), status_(withstatus) {}
    void record(const Record& r, const std::vector<Value>& values) override {
        // The ordered type keeps members in the order they are added; the plain one would sort
        // them by name. Column names cannot overwrite "record" or "status", or one another,
        // because name_columns reserves those two and makes the rest unique.
        nlohmann::ordered_json o;
        o["record"] = r.recno;
        if (status_) o["status"] = r.status == DST_DELETED ? "deleted" : "active";
        for (std::size_t i = 0; i < values.size(); ++i) o[t_.cols[i].name] = jsonvalue(values[i]);
        // The separator is written ahead of each record, so no comma trails the last one. An
        // indent of -1 keeps the object on one line, and the replace handler puts U+FFFD for
        // invalid UTF-8 where the default would throw.
        put((n_++ == 0 ? "[\n" : ",\n") + o.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    // Needed after the last record to close the array. When there was none, the opening bracket
    // has not been written either, so the whole "[]" is written here.
    void end() override { put(n_ == 0 ? "[]\n" : "\n]\n"); }

private:
    const DumpTable& t_;
    bool status_;
    long n_ = 0;
};

// ---- schema ----

const char* orgname(int org) {
    switch (org) {
        case ORG_SEQ: return "sequential";
        case ORG_HASH: return "hashed";
        case ORG_INDEX: return "indexed";
        default: return "unknown";
    }
}

std::vector<std::string> keyfields(const DumpTable& t, int k) {
    std::vector<std::string> names;
    for (int f : t.def.keys[std::size_t(k)]) {
        // Key field numbers count from 1. One that leads to no column is kept as its number: in a
        // table of 4 columns, 9 is listed as "#9", so a damaged key stays visible.
        if (f >= 1 && std::size_t(f) <= t.cols.size()) names.push_back(t.cols[std::size_t(f) - 1].name);
        else names.push_back(std::string("#").append(std::to_string(f)));
    }
    return names;
}

// Key 0 counts as an index only in an indexed table; every later key does in any table. A hashed
// table with keys 0 and 1 thus shows "(index)" on key 1 alone.
bool btreekey(const DumpTable& t, int k) { return k > 0 || t.def.org == ORG_INDEX; }

void schema_text(const DumpTable& t) {
    std::string out = "table " + t.name + ": " + orgname(t.def.org) + " (organisation " +
                      std::to_string(t.def.org) + "), record length " + std::to_string(t.reclen) +
                      ", header " + std::to_string(t.hdrlen) + ", flags " + std::to_string(t.def.tflags);
    if (t.def.org == ORG_HASH) out += ", " + std::to_string(t.def.nslots) + " slots, hash " + std::to_string(t.def.hashfn) +
                               ", probe " + std::to_string(t.def.probe);
    out += "\n\nfields:\n";
    char line[256];
    std::snprintf(line, sizeof line, "  %3s  %-15s  %4s  %-9s  %5s  %6s  %3s  %6s\n", "#", "name", "type", "kind",
                  "width", "offset", "dim", "elsize");
    out += line;
    for (const Column& c : t.cols) {
        // Dimension and element size are printed as the dictionary has them, but the kind comes
        // from the sizes load_table settled on. An integer field of length 4 with dimension 3 and
        // element size 2 does not fit (6 > 4), so it is read as one element of 4 bytes, yet still
        // listed as 3 and 2. The offset does not include the record header, which decode adds.
        std::snprintf(line, sizeof line, "  %3d  %-15s  %4d  %-9s  %5d  %6d  %3d  %6d%s\n", c.number,
                      textescape(c.name).c_str(), c.field.type, kindname(c.kind), c.field.length, c.field.offset,
                      c.field.dim, c.field.elsize, c.date ? "  (date)" : c.time ? "  (time)" : "");
        out += line;
    }
    out += "\nkeys:\n";
    for (std::size_t k = 0; k < t.def.keys.size(); ++k) {
        std::string names;
        for (const std::string& n : keyfields(t, int(k))) names += (names.empty() ? "" : ", ") + textescape(n);
        out += "  " + std::to_string(k) + "  " + (names.empty() ? "(none)" : names) +
               (btreekey(t, int(k)) ? "  (index)" : "") + "\n";
    }
    put(out);
}

void schema_json(const DumpTable& t) {
    nlohmann::ordered_json j;
    j["table"] = t.name;
    j["organisation"] = t.def.org;
    j["reclen"] = t.reclen;
    j["hdrlen"] = t.hdrlen;
    j["tflags"] = t.def.tflags;
    // The three hash figures are written for every organisation here, while schema_text gives them
    // for hashed tables only.
    j["nslots"] = t.def.nslots;
    j["hashfn"] = t.def.hashfn;
    j["probe"] = t.def.probe;
    j["fields"] = nlohmann::ordered_json::array();
    for (const Column& c : t.cols) {
        nlohmann::ordered_json f;
        f["number"] = c.number;
        f["name"] = c.name;
        f["type"] = c.field.type;
        f["kind"] = kindname(c.kind);
        f["width"] = c.field.length;
        f["offset"] = c.field.offset;
        f["dim"] = c.field.dim;
        f["elsize"] = c.field.elsize;
        f["date"] = c.date;
        f["time"] = c.time;
        j["fields"].push_back(f);
    }
    j["keys"] = nlohmann::ordered_json::array();
    for (std::size_t k = 0; k < t.def.keys.size(); ++k) {
        nlohmann::ordered_json o;
        o["key"] = k;
        o["fields"] = keyfields(t, int(k));
        o["index"] = btreekey(t, int(k));
        j["keys"].push_back(o);
    }
    put(j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

// Lists the fields only: the keys, the table's own figures and the date and time marks appear in
// the other two forms. Just the name needs csvfield, the rest being numbers and kindname's fixed
// words.
void schema_csv(const DumpTable& t) {
    const bool tty = dos_isterminal();
    std::string out = "number,name,type,kind,width,offset,dim,elsize\r\n";
    for (const Column& c : t.cols) {
        out += std::to_string(c.number) + "," + csvfield(c.name, tty) + "," + std::to_string(c.field.type) + "," +
               kindname(c.kind) + "," + std::to_string(c.field.length) + "," + std::to_string(c.field.offset) + "," +
               std::to_string(c.field.dim) + "," + std::to_string(c.field.elsize) + "\r\n";
    }
    put(out);
}

}  // namespace

void Report::warn(const std::string& table, const std::string& message) {
    constexpr int SHOWN = 100;  // lines written; the rest are counted in the last one
    tool_progress_end();
    // The count runs over the whole Report, not per table. Problems 1 to 100 are printed, the
    // 101st prints the closing notice under its own table's name, and later ones only raise the
    // count.
    if (++problems <= SHOWN) std::fprintf(stderr, "tbldump: %s: %s\n", table.c_str(), message.c_str());
    else if (problems == SHOWN + 1) std::fprintf(stderr, "tbldump: %s: further problems are not listed\n", table.c_str());
}

std::string text_value(const Value& v) { return textvalue(v); }

// The order is a contract: one name per cell, in the order values() yields them. CsvWriter's
// header relies on it, and so does add_table, which finds a key's columns by summing the
// dimensions before them. Elements are numbered from 1.
std::vector<std::string> flat_names(const DumpTable& t) {
    std::vector<std::string> names;
    for (const Column& c : t.cols) {
        if (c.dim <= 1) names.push_back(c.name);
        else
            for (int e = 1; e <= c.dim; ++e) names.push_back(c.name + "[" + std::to_string(e) + "]");
    }
    return names;
}

std::vector<Value> values(const DumpTable& t, const Record& r, const Codepage& cp, bool unicode) {
    std::vector<Value> v;
    v.reserve(t.cols.size());
    // decode is given the number of bytes present, so a truncated slot still yields one Value for
    // each column.
    for (const Column& c : t.cols) v.push_back(decode(t, c, r.slot, r.have, cp, unicode));
    return v;
}

std::unique_ptr<Writer> make_writer(Format f, const DumpTable& t, bool withstatus) {
    switch (f) {
        case Format::csv: return std::make_unique<CsvWriter>(t, withstatus);
        case Format::json: return std::make_unique<JsonWriter>(t, withstatus);
        // Text leaves the switch for the return below. It takes no withstatus, because TextWriter
        // marks a deleted record whenever it is given one.
        case Format::text: break;
    }
    return std::make_unique<TextWriter>(t);
}

void write_schema(Format f, const DumpTable& t) {
    switch (f) {
        case Format::csv: schema_csv(t); return;
        case Format::json: schema_json(t); return;
        case Format::text: schema_text(t); return;
    }
}

}  // namespace dump
