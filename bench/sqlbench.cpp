// The same workloads on SQLite: one table of the same four fields (the same
// bytes, as blobs), a unique index on (name, id) and an index on code.
//
// Two modes: "bulk" wraps every phase in one transaction with the journal
// and syncing off; "autocommit" makes every statement its own transaction,
// in WAL mode with synchronous=NORMAL.
#include <sqlite3.h>

#include <cstdio>
#include <cstring>

#include "bench/bench.h"
#include "bench/gen.h"

namespace bench {

namespace {

// Times four workloads against a fresh SQLite database: filling the table, looking up each record
// by key, scanning in key order, then deleting half the rows and inserting as many new ones.
// run_sqlite opens the file, sets the mode and schema, then runs the phases in that order on one
// connection, stopping at the first that returns a non-empty failure text. Each phase prepares its
// own statements through Stmt, wraps its work in Txn and stores elapsed time and operation count
// in its Phase.
struct Db {
    sqlite3* db = nullptr;
    std::string err;
    ~Db() {
        if (db) sqlite3_close(db);
    }
    bool exec(const char* sql) {
        char* msg = nullptr;
        if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) == SQLITE_OK) return true;
        err = std::string(sql) + ": " + (msg ? msg : "?");
        sqlite3_free(msg);
        return false;
    }
};

struct Stmt {
    sqlite3_stmt* s = nullptr;
    Stmt(Db& d, const char* sql) {
        if (sqlite3_prepare_v2(d.db, sql, -1, &s, nullptr) != SQLITE_OK) d.err = sqlite3_errmsg(d.db);
    }
    ~Stmt() { sqlite3_finalize(s); }
    // SQLITE_STATIC makes SQLite keep the pointer instead of copying, so the record must stay in
    // place until the parameter is bound again or the statement is finalized.
    void blob(int i, const uint8_t* p, int n) { sqlite3_bind_blob(s, i, p, n, SQLITE_STATIC); }
    // Name is ?1 and id is ?2 here, the reverse of fields(), so each binder fits only SQL that
    // numbers its parameters the same way.
    void key(const uint8_t* rec) {
        blob(1, rec + NAME_OFF, NAME_LEN);
        blob(2, rec + ID_OFF, ID_LEN);
    }
    void fields(const uint8_t* rec) {
        blob(1, rec + ID_OFF, ID_LEN);
        blob(2, rec + NAME_OFF, NAME_LEN);
        blob(3, rec + CODE_OFF, CODE_LEN);
        blob(4, rec + FILL_OFF, FILL_LEN);
    }
    // Copies the four result columns into a record body.
    void row(uint8_t* out) {
        // The offsets follow the SELECT column order id, name, code, filler; a query listing them
        // otherwise would scatter the bytes wrongly.
        static const int off[4] = {ID_OFF, NAME_OFF, CODE_OFF, FILL_OFF};
        for (int c = 0; c < 4; ++c) {
            int n = sqlite3_column_bytes(s, c);
            std::memcpy(out + off[c], sqlite3_column_blob(s, c), static_cast<std::size_t>(n));
        }
    }
    bool done() {  // steps a statement that returns no row, then resets it
        int rc = sqlite3_step(s);
        sqlite3_reset(s);
        return rc == SQLITE_DONE;
    }
};

// sqlite3_errmsg describes the latest call on the connection. In a phase, the returned string is
// built before Txn's destructor runs COMMIT, so the message is still that of the failed operation.
std::string fail(Db& d, const char* what, uint64_t i) {
    return std::string(what) + " failed at operation " + std::to_string(i) + ": " + sqlite3_errmsg(d.db);
}

struct Txn {  // one transaction around a phase in bulk mode
    Db& d;
    bool on;
    Txn(Db& db, bool bulk) : d(db), on(bulk) {
        if (on) d.exec("BEGIN");
    }
    // Runs on early returns too, so a failed bulk phase still commits the rows it had finished.
    ~Txn() {
        if (on) d.exec("COMMIT");
    }
};

std::string build(Db& d, const Inputs& in, bool bulk, Phase& ph) {
    Stmt ins(d, "INSERT INTO r(id, name, code, filler) VALUES(?1, ?2, ?3, ?4)");
    double t0 = now_ns();
    {
        Txn tx(d, bulk);
        for (uint32_t i = 0; i < in.n; ++i) {
            ins.fields(in.rec(i));
            if (!ins.done()) return fail(d, "insert", i);
        }
    }
    // Read after the block closes, so the COMMIT counts towards the time.
    ph.ns = now_ns() - t0;
    ph.ops = in.n;
    return {};
}

std::string lookup(Db& d, const Inputs& in, bool bulk, Phase& ph) {
    Stmt q(d, "SELECT id, name, code, filler FROM r WHERE name = ?1 AND id = ?2");
    uint8_t buf[RECBODY];
    double t0 = now_ns();
    {
        Txn tx(d, bulk);
        for (uint32_t k = 0; k < in.n; ++k) {
            const uint8_t* want = in.rec(in.lookups[k]);
            q.key(want);
            bool ok = sqlite3_step(q.s) == SQLITE_ROW;
            if (ok) q.row(buf);
            // Must follow row(), because the column pointers die with the reset.
            sqlite3_reset(q.s);
            if (!ok || std::memcmp(buf, want, RECBODY) != 0) return fail(d, "lookup", k);
        }
    }
    ph.ns = now_ns() - t0;
    ph.ops = in.n;
    return {};
}

std::string scan(Db& d, const Inputs& in, bool bulk, Phase& ph) {
    Stmt q(d, "SELECT id, name, code, filler FROM r ORDER BY name, id");
    uint8_t buf[RECBODY];
    uint64_t rows = 0;
    double t0 = now_ns();
    {
        Txn tx(d, bulk);
        while (sqlite3_step(q.s) == SQLITE_ROW) {
            q.row(buf);
            ++rows;
        }
        sqlite3_reset(q.s);
    }
    ph.ns = now_ns() - t0;
    ph.ops = rows;
    // An error also ends the stepping loop, and shows up here as a short count.
    if (rows != in.n) return "scan saw " + std::to_string(rows) + " rows";
    return {};
}

std::string churn(Db& d, const Inputs& in, bool bulk, Phase& ph) {
    Stmt del(d, "DELETE FROM r WHERE name = ?1 AND id = ?2");
    Stmt ins(d, "INSERT INTO r(id, name, code, filler) VALUES(?1, ?2, ?3, ?4)");
    // Rounds down: n = 7 gives 3 deletes, 3 inserts and 6 operations. The inputs must hold records
    // up to n + half - 1.
    const uint32_t half = in.n / 2;
    double t0 = now_ns();
    {
        Txn tx(d, bulk);
        for (uint32_t k = 0; k < half; ++k) {
            del.key(in.rec(in.deletes[k]));
            // A DELETE that matches nothing still finishes with SQLITE_DONE, so the change count
            // proves that the row existed.
            if (!del.done() || sqlite3_changes(d.db) != 1) return fail(d, "delete", k);
        }
    }
    {
        Txn tx(d, bulk);
        for (uint32_t k = 0; k < half; ++k) {
            ins.fields(in.rec(in.n + k));
            if (!ins.done()) return fail(d, "insert", k);
        }
    }
    ph.ns = now_ns() - t0;
    ph.ops = 2 * half;
    return {};
}

}  // namespace

SqlRun run_sqlite(const Inputs& in, const std::string& file, bool autocommit) {
    SqlRun run;
    // The empty suffix names the database itself; a leftover one would make CREATE TABLE fail.
    for (const char* sfx : {"", "-wal", "-shm", "-journal"}) std::remove((file + sfx).c_str());
    Db d;
    if (sqlite3_open(file.c_str(), &d.db) != SQLITE_OK) {
        run.failure = "cannot open " + file;
        return run;
    }
    const char* mode = autocommit ? "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                                  : "PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;";
    bool bulk = !autocommit;
    if (!d.exec(mode) ||
        !d.exec("CREATE TABLE r(id BLOB NOT NULL, name BLOB NOT NULL, code BLOB NOT NULL, filler BLOB);"
                "CREATE UNIQUE INDEX r0 ON r(name, id); CREATE INDEX r1 ON r(code);")) {
        run.failure = d.err;
        return run;
    }
    run.failure = build(d, in, bulk, run.build);
    if (run.failure.empty()) run.failure = lookup(d, in, bulk, run.lookup);
    if (run.failure.empty()) run.failure = scan(d, in, bulk, run.scan);
    // Goes last because it removes records that lookup and scan expect to find.
    if (run.failure.empty()) run.failure = churn(d, in, bulk, run.churn);
    // The phases have finalized their statements by now, which sqlite3_close needs to succeed.
    // Clearing the pointer keeps ~Db from closing twice.
    sqlite3_close(d.db);
    d.db = nullptr;
    for (const char* sfx : {"", "-wal", "-shm", "-journal"}) std::remove((file + sfx).c_str());
    return run;
}

}  // namespace bench
