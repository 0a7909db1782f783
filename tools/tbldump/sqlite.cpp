// tbldump --sqlite FILE: every table of a data directory (each dictionary
// NAME.D with its data file NAME) as one SQLite database.
//
// Each table becomes one SQL table of its name: a column "record" (the
// record number, the primary key) and one typed column per field (TEXT for
// strings and dates, INTEGER, REAL, BLOB for byte strings), an array's
// elements one column each ("amount[1]" ...), the active records in data
// order (no index is trusted), and one SQL index per key over its fields.
// All in one transaction.
//
// The database is built in memory by the system's SQLite (as large as the
// database file it becomes) and then written as a new file through dos/,
// so that SQLite itself never opens a host path: FILE is opened without following a link, must be new or empty (a
// file with anything in it is never overwritten), is locked whole for the
// run, written, flushed and checked for length; a file this run created is
// removed again when writing it fails, or when a request to stop (SIGINT,
// SIGTERM, SIGHUP) comes before it is written: the run then ends with 128 +
// the signal's number.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <set>

#include <sqlite3.h>

#include "dos/dos.h"
#include "formats/fileio.h"
#include "tools/tbldump/dump.h"

namespace dump {

namespace {

std::string quoted(const std::string& id) {
    std::string q = "\"";
    for (char c : id) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

const char* sqltype(const Column& c) {
    if (c.date) return "TEXT";
    switch (c.kind) {
        case Kind::string: case Kind::character: return "TEXT";
        case Kind::integer: return "INTEGER";
        case Kind::real: return "REAL";
        case Kind::bytes: return "BLOB";
    }
    return "BLOB";
}

// The tables of the directory: each NAME.D whose data file NAME is there,
// by name, in upper case; a name that two entries share but for case is
// ambiguous and left out.
std::vector<std::string> tables(const std::string& dir, Report& rep, bool& listed) {
    std::vector<std::string> names, out;
    listed = dos_listdir(dir.c_str(), names) == 0;
    std::set<std::string> seen, twice;
    for (const std::string& n : names) {
        if (n.size() < 3 || (n.substr(n.size() - 2) != ".D" && n.substr(n.size() - 2) != ".d")) continue;
        std::string base = n.substr(0, n.size() - 2);
        for (char& c : base) c = dos_upper(c);
        if (!seen.insert(base).second) twice.insert(base);
    }
    for (const std::string& b : seen) {
        if (twice.count(b)) {
            rep.warn(b, "two dictionaries differ only in the case of their names; left out");
            continue;
        }
        if (dos_access(fmt_join(dir, b).c_str(), 0) != 0) continue;  // a dictionary alone: no table yet
        out.push_back(b);
    }
    return out;
}

class Db {
public:
    ~Db() {
        if (db_) sqlite3_close(db_);
    }
    // In memory, in one contiguous block (the memdb file system), which
    // serialize then hands over without a copy.
    // Its size is bounded by what a DOS file offset reaches (2 GiB), which
    // the file is written with; beyond it SQLite reports a full database.
    bool open() {
        if (sqlite3_open_v2("file:/tbldump.db?vfs=memdb", &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI, nullptr) != SQLITE_OK)
            return false;
        sqlite3_int64 limit = INT32_MAX;
        sqlite3_file_control(db_, "main", SQLITE_FCNTL_SIZE_LIMIT, &limit);
        return true;
    }
    bool exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        err_ = sqlite3_errmsg(db_);
        return false;
    }
    sqlite3* get() { return db_; }
    const std::string& error() const { return err_; }
    void seterror() { err_ = sqlite3_errmsg(db_); }

private:
    sqlite3* db_ = nullptr;
    std::string err_;
};

void bind(sqlite3_stmt* st, int i, const Cell& c) {
    switch (c.type) {
        case Cell::none: sqlite3_bind_null(st, i); break;
        case Cell::integer: sqlite3_bind_int64(st, i, c.i); break;
        case Cell::real: sqlite3_bind_double(st, i, c.d); break;
        case Cell::text: sqlite3_bind_text(st, i, c.s.data(), int(c.s.size()), SQLITE_TRANSIENT); break;
        case Cell::bytes: sqlite3_bind_blob(st, i, c.s.data(), int(c.s.size()), SQLITE_TRANSIENT); break;
    }
}

// One table into the open transaction. False when SQLite failed (the
// export is then abandoned); problems in the table's files are reported
// and the table goes in with what could be read.
bool add_table(Db& db, const DumpTable& t, const Codepage& cp, Report& rep, int& status) {
    const std::vector<std::string> names = flat_names(t);
    std::string create = "CREATE TABLE " + quoted(t.name) + " (\"record\" INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO " + quoted(t.name) + " VALUES (?";
    std::size_t n = 0;
    for (const Column& c : t.cols) {
        for (int e = 0; e < std::max(c.dim, 1); ++e, ++n) {
            create += ", " + quoted(names[n]) + " " + sqltype(c);
            insert += ", ?";
        }
    }
    if (!db.exec(create + ")")) return false;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db.get(), (insert + ")").c_str(), -1, &st, nullptr) != SQLITE_OK) {
        db.seterror();
        return false;
    }
    bool ok = true;
    const int rc = data_order(t, false, rep, [&](const Record& r) {
        if (dos_stopsignal() != 0) {  // the export is abandoned
            ok = false;
            return false;
        }
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, r.recno);
        int i = 2;
        for (const Value& v : values(t, r, cp, true))
            for (const Cell& c : v.cells) bind(st, i++, c);
        if (sqlite3_step(st) != SQLITE_DONE) {
            db.seterror();
            ok = false;
        }
        return ok;
    });
    sqlite3_finalize(st);
    if (rc != DUMP_OK) status = DUMP_PROBLEMS;
    if (!ok) return false;
    for (std::size_t k = 0; k < t.def.keys.size(); ++k) {
        std::string cols;
        for (int f : t.def.keys[k]) {
            if (f < 1 || std::size_t(f) > t.cols.size()) continue;
            std::size_t at = 0;
            for (int j = 0; j < f - 1; ++j) at += std::size_t(std::max(t.cols[std::size_t(j)].dim, 1));
            for (int e = 0; e < std::max(t.cols[std::size_t(f) - 1].dim, 1); ++e)
                cols += (cols.empty() ? "" : ", ") + quoted(names[at + std::size_t(e)]);
        }
        if (cols.empty()) continue;
        const std::string ix = t.name + "_key" + std::to_string(k);
        if (!db.exec("CREATE INDEX " + quoted(ix) + " ON " + quoted(t.name) + " (" + cols + ")")) return false;
    }
    return true;
}

// Writes all of bytes to h at offset 0, flushed: 0, or the DOS error code.
int writeall(int h, const unsigned char* p, int64_t n) {
    int64_t done = 0;
    while (done < n) {
        const uint32_t chunk = uint32_t(std::min<int64_t>(n - done, 1 << 20));
        const int32_t k = dos_pwrite(h, p + done, chunk, int32_t(done));
        if (k != int32_t(chunk)) return k < 0 ? dos_lasterror() : DOSERR_WRITEFAULT;
        done += k;
    }
    if (dos_flush(h) != 0) return dos_lasterror();
    return dos_filelength(h) == n ? 0 : DOSERR_WRITEFAULT;
}

// The output file, taken for this run: true with h open and locked (and
// created telling whether this run made it), else false with why.
bool takefile(const std::string& file, int& h, bool& created, std::string& why) {
    created = dos_access(file.c_str(), 0) != 0;
    h = dos_open(file.c_str(), DOS_O_RDWR | DOS_O_CREATE | DOS_O_NOFOLLOW);
    if (h < 0) {
        why = "cannot create " + file + " (DOS error " + std::to_string(dos_lasterror()) + ")";
        return false;
    }
    const int lk = dos_lock(h, 0, 0, true);
    if (dos_filelength(h) != 0 || (lk != 0 && lk != DOSERR_INVFUNC)) {
        why = lk != 0 && lk != DOSERR_INVFUNC ? file + " is in use by another program"
                                              : file + " exists and is not empty: the export makes a new file only";
        dos_close(h);
        h = -1;
        return false;
    }
    return true;
}

}  // namespace

void discard_output(int h, const std::string& file, bool created) {
    dos_truncate(h, 0);
    if (created && dos_samefile(h, file.c_str())) dos_unlink(file.c_str());
    dos_close(h);
}

int export_sqlite(const std::string& dir, const std::string& file, const std::vector<std::string>& dates,
                  const Codepage& cp, Report& rep) {
    bool listed = false;
    const std::vector<std::string> names = tables(dir, rep, listed);
    if (!listed) {
        rep.warn(dir, "cannot list the directory (DOS error " + std::to_string(dos_lasterror()) + ")");
        return DUMP_UNREADABLE;
    }
    int h = -1;
    bool created = false;
    std::string why;
    dos_catchstop();  // from here on, a stop removes the file made
    if (!takefile(file, h, created, why)) {
        rep.warn(file, why);
        return DUMP_OUTPUT;
    }
    Db db;
    int status = DUMP_OK;
    bool ok = db.open() && db.exec("BEGIN");
    for (std::size_t i = 0; ok && i < names.size() && dos_stopsignal() == 0; ++i) {
        DumpTable t;
        if (!load_table(dir, names[i], {}, t, why)) {
            rep.warn(names[i], why + "; left out");
            status = DUMP_PROBLEMS;
            continue;
        }
        for (Column& c : t.cols)
            c.date = std::find(dates.begin(), dates.end(), c.field.name) != dates.end() ||
                     std::find(dates.begin(), dates.end(), c.name) != dates.end();
        ok = add_table(db, t, cp, rep, status);
    }
    if (dos_stopsignal() != 0) {
        rep.warn(file, std::string("stopped by a signal: nothing written") + (created ? ", the file removed" : ""));
        discard_output(h, file, created);
        return DUMP_SIGNAL + dos_stopsignal();
    }
    ok = ok && db.exec("COMMIT");
    sqlite3_int64 size = 0;
    unsigned char* bytes = ok ? sqlite3_serialize(db.get(), "main", &size, SQLITE_SERIALIZE_NOCOPY) : nullptr;
    bool copied = false;
    if (ok && !bytes) {  // a SQLite that keeps it otherwise: a copy
        bytes = sqlite3_serialize(db.get(), "main", &size, 0);
        copied = true;
    }
    int err = bytes ? writeall(h, bytes, size) : 0;
    if (copied) sqlite3_free(bytes);
    if (!ok || !bytes || err != 0) {
        rep.warn(file, !ok ? "SQLite: " + db.error()
                           : !bytes ? std::string("SQLite cannot hand over the database")
                                    : "cannot write the database (DOS error " + std::to_string(err) + ")");
        discard_output(h, file, created);
        return DUMP_OUTPUT;
    }
    dos_close(h);
    return status;
}

}  // namespace dump
