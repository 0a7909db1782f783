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
// FILE is the user's own host file, named as typed (a new one keeps the
// case it was given). It is opened without following a link, must be new or
// empty (a file with anything in it is never overwritten) and is held for
// the run (its hold lies past every offset a transfer names, so no reader is
// refused by it), so that two exports to it cannot mix. The database is
// built by the system's SQLite in the work file FILE.work beside it, in a
// page cache of a bounded size (the memory a run takes does not grow with
// the tables), then written through to the disk and put in place of FILE
// in one step. Any failure, and an interrupt (SIGINT, SIGTERM, SIGHUP),
// removes the work file and a FILE this run created (Output::discard, the
// one way out of a run that did not finish).
#include <algorithm>
#include <numeric>
#include <climits>
#include <cstdlib>
#include <set>

#include <sqlite3.h>

#include "dos/dos.h"
#include "formats/fileio.h"
#include "tools/tbldump/dump.h"
#include "tools/toolprogress.h"

namespace dump {

namespace {

const char* sqltype(const Column& c) {
    if (c.date || c.time) return "TEXT";
    switch (c.kind) {
        case Kind::string: case Kind::character: return "TEXT";
        case Kind::integer: return "INTEGER";
        case Kind::real: return "REAL";
        case Kind::bytes: return "BLOB";
    }
    return "BLOB";
}

// The page cache and the sorter's memory (KiB), and the heap SQLite
// should keep within (bytes): what bounds the run's memory.
constexpr int CACHE_KIB = 16 * 1024;
constexpr sqlite3_int64 HEAP_LIMIT = 40ll * 1024 * 1024;

class Db {
public:
    ~Db() { close(); }
    // The work file at host path, which exists and is empty: no journal
    // (a failed run discards the file), no syncs until the end, a bounded
    // cache; the file is the run's alone (FILE's hold keeps other exports
    // out), and a link planted at its name is refused. SQLite takes no
    // locks of its own on it (its "unix-none" file layer): they would keep
    // nobody out that the hold does not, and on an SMB share, where locks
    // are enforced per handle, SQLite's own change of a shared lock into an
    // exclusive one is refused ("database is locked").
    bool open(const std::string& host) {
        sqlite3_soft_heap_limit64(HEAP_LIMIT);
        if (sqlite3_open_v2(host.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, "unix-none") != SQLITE_OK) {
            seterror();
            return false;
        }
        return exec("PRAGMA journal_mode = OFF") && exec("PRAGMA synchronous = OFF") &&
               exec("PRAGMA locking_mode = EXCLUSIVE") && exec("PRAGMA cache_size = -" + std::to_string(CACHE_KIB));
    }
    // Closes the database; false when SQLite could not (the file may then
    // lack what it still held).
    bool close() {
        if (!db_) return true;
        const bool ok = sqlite3_close(db_) == SQLITE_OK;
        if (!ok) {
            seterror();
            sqlite3_close_v2(db_);
        }
        db_ = nullptr;
        return ok;
    }
    bool exec(const std::string& sql) {
        if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) return true;
        err_ = sqlite3_errmsg(db_);
        return false;
    }
    sqlite3* get() { return db_; }
    const std::string& error() const { return err_; }
    void seterror() { err_ = db_ ? sqlite3_errmsg(db_) : "cannot open the database"; }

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
bool add_table(Db& db, const DumpTable& t, const Codepage& cp, Report& rep, int& status, int64_t& done,
               int64_t total) {
    const std::vector<std::string> names = flat_names(t);
    std::string create = "CREATE TABLE " + sqlname(t.name) + " (\"record\" INTEGER PRIMARY KEY";
    std::string insert = "INSERT INTO " + sqlname(t.name) + " VALUES (?";
    std::size_t n = 0;
    for (const Column& c : t.cols) {
        for (int e = 0; e < std::max(c.dim, 1); ++e, ++n) {
            create += ", " + sqlname(names[n]) + " " + sqltype(c);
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
    const int64_t before = done;
    const int rc = data_order(t, false, rep, [&](const Record& r) {
        done = before + r.recno;
        tool_progress("tbldump", t.name, done, total);
        sqlite3_reset(st);
        sqlite3_bind_int64(st, 1, r.recno);
        int i = 2;
        for (const Value& v : values(t, r, cp, true))
            for (const Cell& c : v.cells) bind(st, i++, c);
        if (sqlite3_step(st) != SQLITE_DONE) {
            db.seterror();
            ok = false;
        }
        return ok && !dos_stopsignal();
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
                cols += (cols.empty() ? "" : ", ") + sqlname(names[at + std::size_t(e)]);
        }
        if (cols.empty()) continue;
        const std::string ix = t.name + "_key" + std::to_string(k);
        if (!db.exec("CREATE INDEX " + sqlname(ix) + " ON " + sqlname(t.name) + " (" + cols + ")")) return false;
    }
    return true;
}

// The output of a run: FILE, taken for the run, and the work file the
// database is built in. finish puts the work file in place of FILE;
// discard (every other end of a run, the interrupted one included) removes
// the work file and a FILE the run created, and leaves an older FILE as it
// was.
class Output {
public:
    ~Output() { discard(); }
    // FILE taken (open, locked, empty) and the work file made: true, or
    // false with why.
    bool take(const std::string& file, std::string& why);
    const std::string& workhost() const { return workhost_; }
    // The database written through to the disk and in place of FILE: 0, or
    // the DOS error code; then inplace() tells whether the database took
    // FILE's place all the same (only the directory's write to the disk
    // failed).
    int finish();
    bool inplace() const { return inplace_; }
    void discard();

private:
    std::string file_, work_, workhost_;
    int h_ = -1, workh_ = -1;
    DOSFILEID workid_{}, fileid_{};  // the work file this run made, and FILE as it took it
    bool created_ = false, inplace_ = false;
};

bool Output::take(const std::string& file, std::string& why) {
    file_ = file;
    work_ = file + ".work";
    created_ = dos_access(file.c_str(), 0) != 0;
    h_ = dos_open(file.c_str(), DOS_O_RDWR | DOS_O_CREATE | DOS_O_NOFOLLOW | DOS_O_ASGIVEN);
    if (h_ < 0) {
        created_ = false;
        why = "cannot create " + file + " (" + dos_errphrase(dos_lasterror()) + ")";
        return false;
    }
    const int lk = dos_hold(h_, true);  // past the data: a reader is never refused by it
    if (lk != 0 && lk != DOSERR_INVFUNC) {
        why = file + " is in use by another program";
        created_ = false;  // the other program's file
        return false;
    }
    if (dos_fileid(h_, &fileid_) != 0) created_ = false;
    if (dos_filelength(h_) != 0) {
        why = file + " exists and is not empty: the export makes a new file only";
        return false;
    }
    // A work file left by a run that was killed is this file's alone (FILE
    // is held): it is started afresh.
    workh_ = dos_open(work_.c_str(), DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC | DOS_O_NOFOLLOW | DOS_O_ASGIVEN);
    if (workh_ < 0 || dos_hostpath(work_.c_str(), false, workhost_) != 0 || dos_fileid(workh_, &workid_) != 0) {
        why = "cannot create the work file " + work_ + " (" + dos_errphrase(dos_lasterror()) + ")";
        return false;
    }
    return true;
}

int Output::finish() {
    if (!dos_samefile(workh_, work_.c_str())) return DOSERR_ACCESS;  // the name no longer leads to what was built
    if (dos_flush(workh_) != 0) return dos_lasterror();
    // A file that is open cannot be renamed, or be renamed over, on an SMB
    // share, FUSE mounts or Windows: the work file and FILE are closed
    // first (FILE's hold with it, for the moment of the rename), and their
    // identities tell afterwards what each name leads to.
    dos_close(workh_);
    workh_ = -1;
    dos_close(h_);
    h_ = -1;
    const int rc = dos_replace(work_.c_str(), file_.c_str()) == 0 ? 0 : dos_lasterror();
    DOSFILEID now{};
    inplace_ = rc == 0 || (dos_pathid(file_.c_str(), &now) == 0 && now == workid_);
    return rc;
}

// Removes name when it still leads to the file id this run made.
void remove_made(const std::string& name, const DOSFILEID& id) {
    DOSFILEID now{};
    if (!name.empty() && dos_pathid(name.c_str(), &now) == 0 && now == id) dos_unlink(name.c_str());
}

void Output::discard() {
    if (!inplace_) {
        remove_made(work_, workid_);
        if (created_) remove_made(file_, fileid_);
    }
    if (workh_ >= 0) dos_close(workh_);
    if (h_ >= 0) dos_close(h_);
    workh_ = h_ = -1;
    created_ = false;
}

}  // namespace

int export_sqlite(const std::string& dir, const std::string& file, const FieldViews& views, const Codepage& cp,
                  Report& rep, std::string& refused) {
    std::vector<DumpTable> loaded;
    int status = DUMP_OK;
    std::string why;
    if (!load_directory(dir, views, loaded, rep, status, refused)) return status;
    dos_catchstop();  // an interrupted export removes what it made
    Output out;
    if (!out.take(file, why)) {
        rep.warn(file, why);
        return DUMP_OUTPUT;
    }
    Db db;
    bool ok = db.open(out.workhost()) && db.exec("BEGIN");
    std::vector<int64_t> slots;  // of each table, for the progress line
    for (const DumpTable& t : loaded) slots.push_back(dos_isterminal(DOS_STDERR) ? slot_count(t) : 0);
    const int64_t total = std::accumulate(slots.begin(), slots.end(), int64_t{0});
    int64_t done = 0, before = 0;
    for (std::size_t i = 0; ok && i < loaded.size() && !dos_stopsignal(); ++i) {
        ok = add_table(db, loaded[i], cp, rep, status, done, total);
        done = before += slots[i];
    }
    tool_progress_end();
    if (dos_stopsignal()) return DUMP_SIGNAL + dos_stopsignal();  // out discards
    ok = ok && db.exec("COMMIT");
    ok = db.close() && ok;
    const int err = ok ? out.finish() : 0;
    if (!ok || err != 0) {
        rep.warn(file, !ok           ? "SQLite: " + db.error()
                       : out.inplace() ? "in place, but its directory could not be written through to the disk (" +
                                             dos_errphrase(err) + ")"
                                       : "cannot write the database (" + dos_errphrase(err) + ")");
        return DUMP_OUTPUT;
    }
    return status;
}

}  // namespace dump
