// tbldump --sql FILE [--dialect postgres|sqlite]: every table of a data
// directory as a script that makes it in a server database, for a move off
// the product. psql -v ON_ERROR_STOP=1 -f FILE loads the PostgreSQL one,
// sqlite3 DB < FILE the SQLite one.
//
// Each table becomes one SQL table of its name (identifiers in double
// quotes, as they are): a column "record" (the record number, the primary
// key) and one typed column per field, an array's elements one column each
// ("amount[1]" ...): text for strings and single characters, smallint or
// integer by size, real or double precision, bytea (BLOB) for byte strings,
// date for a field --date names (a value that is no date is NULL). Its
// active records follow in data order (no index is trusted): a COPY block
// for PostgreSQL, an INSERT each for SQLite; text converted from the code
// page to UTF-8. Then an index per key over its fields: key 0's unique when
// no two records share its values, as the engine allows them to. All of it
// in one transaction, so that a load that fails leaves nothing.
//
// The script is written as it is made, in the memory of one record. FILE is
// made with its name as typed, without following a link; it must be new
// or empty, is written through to the disk at the end and removed again
// when it cannot be written whole.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string_view>

#include "dos/dos.h"
#include "tools/tbldump/dump.h"
#include "tools/toolversion.h"

namespace dump {

namespace {

constexpr std::size_t WRITEBYTES = 1 << 20;

// The script: standard output ("-") or a new file, written in pieces.
class Script {
public:
    ~Script() {
        if (h_ >= 0) dos_close(h_);
    }
    // "" or what is wrong with file.
    std::string open(const std::string& file) {
        if (file == "-") {
            stdout_ = true;
            return "";
        }
        path_ = file;
        created_ = dos_access(file.c_str(), 0) != 0;
        h_ = dos_open(file.c_str(), DOS_O_RDWR | DOS_O_CREATE | DOS_O_NOFOLLOW | DOS_O_ASGIVEN);
        if (h_ < 0) return "cannot be created (" + dos_errphrase(dos_lasterror()) + ")";
        const int lk = dos_lock(h_, 0, 0, true);
        if (lk != 0 && lk != DOSERR_INVFUNC) return "is in use by another program";
        if (dos_filelength(h_) != 0) return "exists and is not empty: the script goes into a new file only";
        taken_ = true;
        return "";
    }
    void put(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= WRITEBYTES) drain();
    }
    // Everything written (and through to the disk): "" or why not.
    std::string close() {
        drain();
        if (stdout_) return "";
        if (err_ == 0 && dos_flush(h_) != 0) err_ = dos_lasterror();
        if (err_ == 0 && dos_filelength(h_) != at_) err_ = DOSERR_WRITEFAULT;
        return err_ == 0 ? "" : "cannot be written (" + dos_errphrase(err_) + ")";
    }
    // A file this run made is removed again; one it was given, emptied.
    void abandon() {
        if (!taken_) return;
        dos_truncate(h_, 0);
        if (created_ && dos_samefile(h_, path_.c_str())) dos_unlink(path_.c_str());
    }

private:
    void drain() {
        if (stdout_) {
            std::fwrite(buf_.data(), 1, buf_.size(), stdout);
        } else if (err_ == 0 && !buf_.empty()) {
            if (at_ + int64_t(buf_.size()) > INT32_MAX) {
                err_ = DOSERR_WRITEFAULT;  // beyond what a DOS file offset reaches
            } else {
                const int32_t n = dos_pwrite(h_, buf_.data(), uint32_t(buf_.size()), int32_t(at_));
                if (n != int32_t(buf_.size())) err_ = n < 0 ? dos_lasterror() : DOSERR_WRITEFAULT;
                at_ += n > 0 ? n : 0;
            }
        }
        buf_.clear();
    }
    bool stdout_ = false, created_ = false, taken_ = false;  // taken: the file is this run's to write
    std::string path_, buf_;
    int h_ = -1, err_ = 0;
    int64_t at_ = 0;
};

const char* sqltype(Dialect d, const Column& c) {
    const bool pg = d == Dialect::postgres;
    if (c.date) return pg ? "date" : "DATE";
    if (c.time) return pg ? "time" : "TEXT";
    switch (c.kind) {
        case Kind::string: case Kind::character: return pg ? "text" : "TEXT";
        case Kind::integer: return pg ? (c.elsize == 2 ? "smallint" : "integer") : "INTEGER";
        case Kind::real: return pg ? (c.elsize == 4 ? "real" : "double precision") : "REAL";
        case Kind::bytes: return pg ? "bytea" : "BLOB";
    }
    return pg ? "bytea" : "BLOB";
}

// A value in COPY's text form: \N for none, backslash escapes for the
// characters the form gives a meaning.
std::string copyvalue(const Column& c, const Cell& v) {
    if ((c.date || c.time) && v.type != Cell::text) return "\\N";
    switch (v.type) {
        case Cell::none: return "\\N";
        case Cell::integer: return std::to_string(v.i);
        case Cell::real:
            if (std::isnan(v.d)) return "NaN";
            if (std::isinf(v.d)) return v.d > 0 ? "Infinity" : "-Infinity";
            return realtext(v.d, v.single);
        case Cell::text: {
            std::string out;
            for (char ch : v.s) {
                switch (ch) {
                    case '\\': out += "\\\\"; break;
                    case '\t': out += "\\t"; break;
                    case '\n': out += "\\n"; break;
                    case '\r': out += "\\r"; break;
                    default: out += ch;
                }
            }
            return out;
        }
        case Cell::bytes: return "\\\\x" + hex(v.s);
    }
    return "\\N";
}

// A value as an SQLite literal.
std::string literal(const Column& c, const Cell& v) {
    if ((c.date || c.time) && v.type != Cell::text) return "NULL";
    switch (v.type) {
        case Cell::none: return "NULL";
        case Cell::integer: return std::to_string(v.i);
        case Cell::real:
            if (std::isnan(v.d)) return "NULL";  // SQLite keeps no value that is not a number
            if (std::isinf(v.d)) return v.d > 0 ? "9e999" : "-9e999";
            return realtext(v.d, v.single);
        case Cell::text: {
            std::string out = "'";
            for (char ch : v.s) out += ch == '\'' ? std::string("''") : std::string(1, ch);
            return out + "'";
        }
        case Cell::bytes: return "X'" + hex(v.s) + "'";
    }
    return "NULL";
}

// The flat columns (by position among all of them) of key k's fields.
std::vector<std::size_t> keycolumns(const DumpTable& t, std::size_t k) {
    std::vector<std::size_t> out;
    for (int f : t.def.keys[k]) {
        if (f < 1 || std::size_t(f) > t.cols.size()) continue;
        std::size_t at = 0;
        for (int j = 0; j < f - 1; ++j) at += std::size_t(std::max(t.cols[std::size_t(j)].dim, 1));
        for (int e = 0; e < std::max(t.cols[std::size_t(f) - 1].dim, 1); ++e) out.push_back(at + std::size_t(e));
    }
    return out;
}

// One table into the script: false when its records cannot all be read
// (reported; what was read is in the script).
void add_table(Script& out, Dialect d, const DumpTable& t, const Codepage& cp, Report& rep, int& status) {
    const bool pg = d == Dialect::postgres;
    const std::vector<std::string> names = flat_names(t);
    std::vector<const Column*> colof;  // by flat column
    for (const Column& c : t.cols)
        for (int e = 0; e < std::max(c.dim, 1); ++e) colof.push_back(&c);
    const std::string table = sqlname(t.name);
    std::string create = "\nCREATE TABLE " + table + " (\n  \"record\" " + (pg ? "integer" : "INTEGER") + " PRIMARY KEY";
    std::string list = "\"record\"";
    for (std::size_t i = 0; i < names.size(); ++i) {
        create += ",\n  " + sqlname(names[i]) + " " + sqltype(d, *colof[i]);
        list += ", " + sqlname(names[i]);
    }
    out.put(create + "\n);\n");
    if (pg) out.put("COPY " + table + " (" + list + ") FROM stdin;\n");
    const std::vector<std::size_t> key0 = t.def.keys.empty() ? std::vector<std::size_t>() : keycolumns(t, 0);
    std::vector<uint64_t> digests;  // of each record's key 0 values, as the script gives them
    std::vector<std::string> cells;
    const int rc = data_order(t, false, rep, [&](const Record& r) {
        cells.clear();
        for (const Value& v : values(t, r, cp, true))
            for (const Cell& c : v.cells) {
                const Column& col = *colof[cells.size()];
                cells.push_back(pg ? copyvalue(col, c) : literal(col, c));
            }
        std::string line = pg ? std::to_string(r.recno) : "INSERT INTO " + table + " VALUES (" + std::to_string(r.recno);
        for (const std::string& c : cells) line += (pg ? "\t" : ", ") + c;
        out.put(line + (pg ? "\n" : ");\n"));
        std::string key;
        for (std::size_t k : key0) key += cells[k] + '\0';
        digests.push_back(std::hash<std::string>()(key));
        return true;
    });
    if (rc != DUMP_OK) status = DUMP_PROBLEMS;
    if (pg) out.put("\\.\n");
    std::sort(digests.begin(), digests.end());
    const bool unique = std::adjacent_find(digests.begin(), digests.end()) == digests.end();
    for (std::size_t k = 0; k < t.def.keys.size(); ++k) {
        std::string cols;
        for (std::size_t c : keycolumns(t, k)) cols += (cols.empty() ? "" : ", ") + sqlname(names[c]);
        if (cols.empty()) continue;
        const std::string ix = sqlname(t.name + "_key" + std::to_string(k));
        out.put(std::string("CREATE ") + (k == 0 && unique ? "UNIQUE " : "") + "INDEX " + ix + " ON " + table + " (" +
                cols + ");\n");
    }
}

}  // namespace

int export_sql(const std::string& dir, const std::string& file, Dialect dialect, const FieldViews& views,
               const Codepage& cp, Report& rep, std::string& refused) {
    std::vector<DumpTable> loaded;
    int status = DUMP_OK;
    if (!load_directory(dir, views, loaded, rep, status, refused)) return status;
    Script out;
    std::string why = out.open(file);
    if (!why.empty()) {
        rep.warn(file, why);
        out.abandon();
        return DUMP_OUTPUT;
    }
    const bool pg = dialect == Dialect::postgres;
    out.put("-- tbldump (" + std::string(ORV_PACKAGE) + ") " + ORV_VERSION + ": the tables of " + dir + ", for " +
            (pg ? "PostgreSQL: psql -v ON_ERROR_STOP=1 -f FILE" : "SQLite: sqlite3 DATABASE < FILE") + "\n");
    out.put(pg ? "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\nBEGIN;\n" : "BEGIN TRANSACTION;\n");
    for (const DumpTable& t : loaded) add_table(out, dialect, t, cp, rep, status);
    out.put("COMMIT;\n");
    why = out.close();
    if (!why.empty()) {
        rep.warn(file, why);
        out.abandon();
        return DUMP_OUTPUT;
    }
    return status;
}

}  // namespace dump
