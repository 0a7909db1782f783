// The export read row by row, in the memory of one row whatever its size.
//
// CSV (RFC 4180, as tbldump --format csv writes it): a header line naming
// the columns ("record", "status" with --deleted, then the table's columns,
// an array's elements one each as name[1], name[2] ...), then one line per
// record; fields separated by commas, a field quoted with '"' when it holds a
// comma, a quote (doubled), CR or LF; lines ended by CR LF or LF. Columns may
// come in any order and any may be left out; names are matched without
// regard to case.
//
// JSON (as tbldump --format json writes it): one array of objects, each with
// "record", perhaps "status", and one member per column, an array's
// elements as a JSON array. The array is taken apart object by object here,
// so that each object is parsed on its own (and the line it starts on is
// known), never the whole document at once.
#include <cstring>

#include <nlohmann/json.hpp>

#include "dos/dos.h"
#include "tools/tblload/load.h"

namespace load {

namespace {

// A file read through dos/ in blocks, a byte at a time, counting lines.
class Bytes {
public:
    ~Bytes() {
        if (h_ >= 0) dos_close(h_);
    }
    bool open(const std::string& path) {
        h_ = dos_open(path.c_str(), DOS_O_RDONLY);
        return h_ >= 0;
    }
    // The next byte, or -1 at the end; -2 when a read failed.
    int get() {
        if (pos_ == len_ && !fill()) return failed_ ? -2 : -1;
        const int c = static_cast<unsigned char>(buf_[pos_++]);
        if (c == '\n') ++line_;
        return c;
    }
    int peek() {
        if (pos_ == len_ && !fill()) return failed_ ? -2 : -1;
        return static_cast<unsigned char>(buf_[pos_]);
    }
    int64_t line() const { return line_; }

private:
    bool fill() {
        if (h_ < 0 || failed_) return false;
        const int32_t n = dos_read(h_, buf_, sizeof buf_);
        if (n < 0) failed_ = true;
        if (n <= 0) return false;
        pos_ = 0;
        len_ = std::size_t(n);
        return true;
    }
    int h_ = -1;
    char buf_[1 << 16];
    std::size_t pos_ = 0, len_ = 0;
    int64_t line_ = 1;
    bool failed_ = false;
};

std::string readfailed() { return "cannot be read (" + dos_errphrase(dos_lasterror()) + ")"; }

// Where a flat column of the table lies: its column and element.
struct Place {
    int col = -1, elem = 0;  // -1: "record", -2: "status"
};

// Finds name among the table's flat columns, "record" and "status".
bool place_of(const dump::DumpTable& t, const std::string& name, Place& p) {
    if (dos_samename(name.c_str(), "record")) {
        p.col = -1;
        return true;
    }
    if (dos_samename(name.c_str(), "status")) {
        p.col = -2;
        return true;
    }
    for (std::size_t c = 0; c < t.cols.size(); ++c) {
        const dump::Column& col = t.cols[c];
        if (col.dim <= 1) {
            if (dos_samename(name.c_str(), col.name.c_str())) {
                p = {int(c), 0};
                return true;
            }
            continue;
        }
        for (int e = 0; e < col.dim; ++e) {
            if (dos_samename(name.c_str(), (col.name + "[" + std::to_string(e + 1) + "]").c_str())) {
                p = {int(c), e};
                return true;
            }
        }
    }
    return false;
}

void blank_row(const dump::DumpTable& t, Row& row) {
    row.record = Elem();
    row.status = Elem();
    row.cols.assign(t.cols.size(), {});
    for (std::size_t c = 0; c < t.cols.size(); ++c) row.cols[c].assign(std::size_t(std::max(t.cols[c].dim, 1)), Elem());
}

// ---- CSV -----------------------------------------------------------------------------

class CsvReader : public Reader {
public:
    explicit CsvReader(const dump::DumpTable& t) : t_(t) {}
    bool open(const std::string& file) { return in_.open(file); }

    std::string start() override {
        std::vector<std::string> names;
        std::string why;
        const int r = fields(names, why);
        if (r < 0) return "line 1: " + why;
        if (r == 0) return "line 1: no header line";
        for (std::size_t i = 0; i < names.size(); ++i) {
            Place p;
            const std::string at = "line 1, column " + std::to_string(i + 1) + " (" + names[i] + "): ";
            if (!place_of(t_, names[i], p)) return at + "the table has no column of this name";
            for (const Place& q : header_)
                if (q.col == p.col && q.elem == p.elem) return at + "named twice";
            header_.push_back(p);
            names_.push_back(names[i]);
        }
        return "";
    }

    int next(Row& row, std::string& why) override {
        std::vector<std::string> f;
        const int64_t line = in_.line();
        for (;;) {
            const int r = fields(f, why);
            if (r <= 0) {
                if (r < 0) why = "line " + std::to_string(line) + ": " + why;
                return r;
            }
            if (header_.size() < 2 || !(f.size() == 1 && f[0].empty())) break;  // else an empty line
            if (in_.peek() == -1) return 0;
        }
        if (f.size() != header_.size()) {
            why = "line " + std::to_string(line) + ": " + std::to_string(f.size()) + " fields where the header has " +
                  std::to_string(header_.size());
            return -1;
        }
        blank_row(t_, row);
        row.line = line;
        for (std::size_t i = 0; i < f.size(); ++i) {
            Elem e;
            e.kind = Elem::text;
            e.s = std::move(f[i]);
            const Place& p = header_[i];
            if (p.col == -1) row.record = e;
            else if (p.col == -2) row.status = e;
            else row.cols[std::size_t(p.col)][std::size_t(p.elem)] = e;
        }
        return 1;
    }

    std::string where(const Row& row, int col, int elem) const override {
        std::string s = "line " + std::to_string(row.line);
        for (std::size_t i = 0; i < header_.size(); ++i)
            if (header_[i].col == col && header_[i].elem == elem)
                return s + ", column " + std::to_string(i + 1) + " (" + names_[i] + ")";
        return s;
    }
    bool unicode() const override { return false; }

private:
    // One record's fields: 1, 0 at the end of the file, -1 with why.
    int fields(std::vector<std::string>& out, std::string& why) {
        out.clear();
        int c = in_.get();
        if (c == -1) return 0;
        std::string cur;
        for (;;) {
            if (c == -2) {
                why = readfailed();
                return -1;
            }
            if (c == '"' && cur.empty()) {
                for (;;) {
                    c = in_.get();
                    if (c < 0) {
                        why = c == -2 ? readfailed() : "a quoted field is not closed";
                        return -1;
                    }
                    if (c == '"') {
                        if (in_.peek() != '"') break;
                        in_.get();
                    }
                    cur += char(c);
                }
                c = in_.get();
                if (c >= 0 && c != ',' && c != '\r' && c != '\n') {
                    why = "text after the closing quote of a field";
                    return -1;
                }
                continue;
            }
            if (c == ',') {
                out.push_back(std::move(cur));
                cur.clear();
                c = in_.get();
                continue;
            }
            if (c == '\r' && in_.peek() == '\n') c = in_.get();
            if (c == '\n' || c == -1) {
                out.push_back(std::move(cur));
                return 1;
            }
            if (c == '\r') {
                why = "a carriage return outside quotes";
                return -1;
            }
            cur += char(c);
            c = in_.get();
        }
    }

    const dump::DumpTable& t_;
    Bytes in_;
    std::vector<Place> header_;
    std::vector<std::string> names_;
};

// ---- JSON ----------------------------------------------------------------------------

class JsonReader : public Reader {
public:
    explicit JsonReader(const dump::DumpTable& t) : t_(t) {}
    bool open(const std::string& file) { return in_.open(file); }

    std::string start() override {
        const int c = skipspace();
        if (c == -2) return readfailed();
        if (c != '[') return "line " + std::to_string(in_.line()) + ": the export is no JSON array";
        in_.get();
        return "";
    }

    int next(Row& row, std::string& why) override {
        int c = skipspace();
        if (!first_ && c == ',') {
            in_.get();
            c = skipspace();
        } else if (c == ']') {
            in_.get();
            if ((c = skipspace()) != -1) {
                why = "line " + std::to_string(in_.line()) + ": something after the array";
                return -1;
            }
            return 0;
        }
        const int64_t line = in_.line();
        if (c == -2) {
            why = readfailed();
            return -1;
        }
        if (c != '{') {
            why = "line " + std::to_string(line) + ": " +
                  (c == -1 ? std::string("the array is not closed") : "an object was expected");
            return -1;
        }
        first_ = false;
        std::string text;
        if (!object(text, why)) {
            why = "line " + std::to_string(line) + ": " + why;
            return -1;
        }
        const nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
        if (j.is_discarded()) {
            why = "line " + std::to_string(line) + ": the object is not JSON";
            return -1;
        }
        blank_row(t_, row);
        row.line = line;
        for (auto it = j.begin(); it != j.end(); ++it) {
            if (!member(it.key(), it.value(), row, why)) {
                why = "line " + std::to_string(line) + ", member " + it.key() + ": " + why;
                return -1;
            }
        }
        return 1;
    }

    std::string where(const Row& row, int col, int elem) const override {
        std::string s = "line " + std::to_string(row.line) + ", member ";
        if (col < 0) return s + (col == -1 ? "record" : "status");
        const dump::Column& c = t_.cols[std::size_t(col)];
        return s + c.name + (c.dim > 1 ? "[" + std::to_string(elem + 1) + "]" : "");
    }
    bool unicode() const override { return true; }

private:
    int skipspace() {
        int c = in_.peek();
        while (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            in_.get();
            c = in_.peek();
        }
        return c;
    }

    // The text of one object, from its '{' to the '}' that closes it.
    bool object(std::string& text, std::string& why) {
        int depth = 0;
        bool instring = false, escaped = false;
        for (;;) {
            const int c = in_.get();
            if (c < 0) {
                why = c == -2 ? readfailed() : "the object is not closed";
                return false;
            }
            text += char(c);
            if (instring) {
                if (escaped) escaped = false;
                else if (c == '\\') escaped = true;
                else if (c == '"') instring = false;
                continue;
            }
            if (c == '"') instring = true;
            else if (c == '{' || c == '[') ++depth;
            else if ((c == '}' || c == ']') && --depth == 0) return true;
        }
    }

    // A JSON value as an element: false for one no column takes (an
    // object, an array, a boolean).
    static bool elem(const nlohmann::json& v, Elem& e) {
        e = Elem();
        if (v.is_null()) {
            e.kind = Elem::none;
        } else if (v.is_string()) {
            e.kind = Elem::text;
            e.s = v.get<std::string>();
        } else if (v.is_number_unsigned() && v.get<uint64_t>() > uint64_t(INT64_MAX)) {
            e.kind = Elem::number;
            e.d = v.get<double>();  // no integer a field holds
        } else if (v.is_number_integer()) {
            e.kind = Elem::number;
            e.integral = true;
            e.i = v.get<int64_t>();
            e.d = double(e.i);
        } else if (v.is_number_float()) {
            e.kind = Elem::number;
            e.d = v.get<double>();
        } else {
            return false;
        }
        return true;
    }

    bool member(const std::string& name, const nlohmann::json& v, Row& row, std::string& why) const {
        if (name == "record" || name == "status") {
            if (elem(v, name == "record" ? row.record : row.status)) return true;
            why = "a string, a number or null was expected";
            return false;
        }
        for (std::size_t c = 0; c < t_.cols.size(); ++c) {
            const dump::Column& col = t_.cols[c];
            if (!dos_samename(name.c_str(), col.name.c_str())) continue;
            std::vector<Elem>& out = row.cols[c];
            if (col.dim <= 1) {
                if (elem(v, out[0])) return true;
                why = "a string, a number or null was expected";
                return false;
            }
            if (!v.is_array() || v.size() != std::size_t(col.dim)) {
                why = "an array of " + std::to_string(col.dim) + " elements was expected";
                return false;
            }
            for (int e = 0; e < col.dim; ++e) {
                if (!elem(v[std::size_t(e)], out[std::size_t(e)])) {
                    why = "element " + std::to_string(e + 1) + ": a string, a number or null was expected";
                    return false;
                }
            }
            return true;
        }
        why = "the table has no column of this name";
        return false;
    }

    const dump::DumpTable& t_;
    Bytes in_;
    bool first_ = true;
};

}  // namespace

std::unique_ptr<Reader> open_csv(const std::string& file, const dump::DumpTable& t) {
    auto r = std::make_unique<CsvReader>(t);
    if (!r->open(file)) return nullptr;
    return r;
}

std::unique_ptr<Reader> open_json(const std::string& file, const dump::DumpTable& t) {
    auto r = std::make_unique<JsonReader>(t);
    if (!r->open(file)) return nullptr;
    return r;
}

}  // namespace load
