// tblcheck and tblreindex on the engine bench's table, beside SQLite's
// PRAGMA integrity_check and REINDEX of the same two indexes.
//
// The table is built as the engine bench builds it: n records of gen.h
// inserted through the engine in index order (random key order), then every
// tenth record deleted again, so that the table has a free-record chain.
// SQLite gets the same rows that stay (the same bytes, as blobs) in bulk
// mode, with a unique index on (name, id) and one on code. Each tool runs as
// its own process (wall time and peak resident size, as for the other
// tools): tblcheck on the engine-built index; tblreindex with its default
// budget; tblreindex --chain with a budget small enough that key 0 is
// sorted in runs on disk; tblcheck again on the rebuilt index.
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>

#include "bench/bench.h"
#include "bench/gen.h"
#include "engine/engine.h"
#include "formats/dict.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

constexpr uint64_t SPILLKIB = 8 * 1024;  // a tenth of key 0's entries at 1M

}  // namespace

std::string build_ours(const std::string& dir, uint32_t n, uint32_t& live) {
    create_table(dir, "BENCH", table_def());
    const std::string base = dir + "/BENCH";
    DTAB* t = dopen(base.c_str(), "u");
    if (t == nullptr) return "dopen: engine error " + std::to_string(derror());
    std::string err;
    uint8_t buf[RECBODY];
    for (uint32_t i = 0; i < n && err.empty(); ++i) {
        record(i, buf);
        if (dinsert(buf, t) <= 0) err = "dinsert: engine error " + std::to_string(derror());
    }
    live = n;
    for (uint32_t r = DROPEVERY; r <= n && err.empty(); r += DROPEVERY, --live)
        if (dread(buf, static_cast<int32_t>(r), t) != static_cast<int32_t>(r) || ddelete(t) <= 0)
            err = "ddelete: engine error " + std::to_string(derror());
    dclose(t);
    derror();
    return err;
}

namespace {

struct Sql {
    sqlite3* db = nullptr;
    ~Sql() {
        if (db) sqlite3_close(db);
    }
    bool exec(const char* q, std::string& err) {
        char* msg = nullptr;
        if (sqlite3_exec(db, q, nullptr, nullptr, &msg) == SQLITE_OK) return true;
        err = std::string(q) + ": " + (msg ? msg : "?");
        sqlite3_free(msg);
        return false;
    }
};

// The same rows in SQLite (record i is record number i + 1 in ours).
std::string build_sqlite_into(const std::string& file, uint32_t n, Sql& s) {
    std::string err;
    if (sqlite3_open(file.c_str(), &s.db) != SQLITE_OK) return "cannot open " + file;
    if (!s.exec("PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF;"
                "CREATE TABLE r(id BLOB NOT NULL, name BLOB NOT NULL, code BLOB NOT NULL, filler BLOB);"
                "CREATE UNIQUE INDEX r0 ON r(name, id); CREATE INDEX r1 ON r(code); BEGIN",
                err))
        return err;
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(s.db, "INSERT INTO r(id, name, code, filler) VALUES(?1, ?2, ?3, ?4)", -1, &ins, nullptr);
    uint8_t buf[RECBODY];
    for (uint32_t i = 0; i < n && err.empty(); ++i) {
        if ((i + 1) % DROPEVERY == 0) continue;
        record(i, buf);
        sqlite3_bind_blob(ins, 1, buf + ID_OFF, ID_LEN, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 2, buf + NAME_OFF, NAME_LEN, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 3, buf + CODE_OFF, CODE_LEN, SQLITE_STATIC);
        sqlite3_bind_blob(ins, 4, buf + FILL_OFF, FILL_LEN, SQLITE_STATIC);
        if (sqlite3_step(ins) != SQLITE_DONE) err = std::string("insert: ") + sqlite3_errmsg(s.db);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    if (err.empty()) s.exec("COMMIT", err);
    return err;
}

// Seconds of PRAGMA integrity_check (which must answer "ok").
double sql_check(Sql& s, std::string& err) {
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(s.db, "PRAGMA integrity_check", -1, &q, nullptr);
    const double t0 = now_ns();
    std::string answer;
    while (sqlite3_step(q) == SQLITE_ROW) answer += reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    const double sec = (now_ns() - t0) / 1e9;
    sqlite3_finalize(q);
    if (answer != "ok") err = "integrity_check: " + answer;
    return sec;
}

double sql_reindex(Sql& s, std::string& err) {
    const double t0 = now_ns();
    s.exec("REINDEX r0; REINDEX r1;", err);
    return (now_ns() - t0) / 1e9;
}

void tool(ToolRun& run, const char* name, const char* exe, const std::vector<std::string>& args) {
    run.tool = name;
    runchild(run, exe, args, nullptr);
}

}  // namespace

std::string build_sqlite(const std::string& file, uint32_t n) {
    Sql s;
    return build_sqlite_into(file, n, s);
}

CheckRun run_checktools(uint32_t n, const std::string& dir) {
    CheckRun run;
    run.n = n;
    run.spillkib = SPILLKIB;
    fs::remove_all(dir);
    fs::create_directories(dir);
    run.failure = build_ours(dir, n, run.live);
    Sql s;
    const std::string db = dir + "/bench.db";
    if (run.failure.empty()) run.failure = build_sqlite_into(db, n, s);
    if (run.failure.empty()) run.sql_check = sql_check(s, run.failure);
    if (run.failure.empty()) run.sql_reindex = sql_reindex(s, run.failure);
    const std::string spill = std::to_string(SPILLKIB);
    if (run.failure.empty()) tool(run.check, "tblcheck", ORV_BENCH_TBLCHECK, {dir, "BENCH"});
    if (run.failure.empty()) tool(run.reindex, "tblreindex", ORV_BENCH_TBLREINDEX, {dir, "BENCH"});
    if (run.failure.empty())
        tool(run.spill, "tblreindex", ORV_BENCH_TBLREINDEX, {dir, "BENCH", "--chain", "--memory", spill});
    if (run.failure.empty()) tool(run.recheck, "tblcheck", ORV_BENCH_TBLCHECK, {dir, "BENCH"});
    for (const ToolRun* t : {&run.check, &run.reindex, &run.spill, &run.recheck})
        if (run.failure.empty() && !t->failure.empty()) run.failure = t->failure;
    sqlite3_close(s.db);
    s.db = nullptr;
    fs::remove_all(dir);
    return run;
}

}  // namespace bench
