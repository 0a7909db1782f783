// End-to-end tests of tbldump --sql: the sample's script loaded into a real
// PostgreSQL server (a private cluster on a Unix socket in a scratch
// directory, stopped again also when a test fails; skipped with a message
// where PostgreSQL is not installed) and into SQLite, every table compared
// row for row with tbldump's CSV of it; names and values that need quoting
// or escaping; the indexes of the keys; the file the script goes to.
#include <gtest/gtest.h>

#include <bit>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "dos/le.h"
#include "engine/engine.h"
#include "formats/dict.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;
using Rows = std::vector<std::vector<std::string>>;

const std::string kExe = ORV_TOOL_TBLDUMP;
// Given as environment to the sample maker alone; tbldump itself is run without it.
const std::vector<std::string> kToday = {"DOS_TODAY=2026-03-15"};

std::string slurp(const std::string& path) {
    const Bytes b = read_host_file(path);
    return std::string(b.begin(), b.end());
}

// RFC 4180 text (CR LF or LF line ends) as rows of fields.
Rows csv(const std::string& text) {
    // The row in progress holds at least one field at all times, so row.back() is valid from the
    // first character on. An empty line therefore gives a row of one empty field, not a row of
    // none.
    Rows rows;
    std::vector<std::string> row(1);
    // any says that characters have come since the last line end. It keeps a last line without a
    // line end, and stops the final line end from adding an empty row.
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        any = true;
        if (quoted) {
            // Inside quotes a doubled quote is one quote of the value and both characters are
            // consumed: "a""b" gives a"b. A single quote ends the quoted part. Commas and line
            // ends are ordinary characters here.
            if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') row.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else row.back() += c;
        } else if (c == '"') {
            // The quotes themselves are dropped, so a quoted empty field and a bare empty field
            // both come out as "". A NULL and an empty string look the same to the comparisons
            // below.
            quoted = true;
        } else if (c == ',') {
            row.emplace_back();
        } else if (c == '\n' || (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            // Steps onto the LF of a CR LF pair, so that the pair ends one row and not two. A CR
            // without an LF after it stays in the field.
            if (c == '\r') ++i;
            rows.push_back(row);
            row.assign(1, "");
            any = false;
        } else {
            row.back() += c;
        }
    }
    if (any) rows.push_back(row);
    return rows;
}

// The kinds of a table's flat columns (after "record"), from its schema.
std::vector<std::string> kinds(const std::string& dir, const std::string& table) {
    const json s = json::parse(run_tool(kExe, {dir, table, "--schema", "--format", "json"}, dir).out);
    std::vector<std::string> k;
    // A dim of 0 still makes one column, hence the max; a dim of 3 makes three entries of the same
    // kind. So entry i belongs to CSV column i + 1, column 0 being the record number.
    for (const json& f : s["fields"])
        for (int e = 0; e < std::max(f["dim"].get<int>(), 1); ++e) k.push_back(f["kind"]);
    return k;
}

// tbldump's CSV of a table, with --date for those of dates it has.
Rows dumped(const std::string& dir, const std::string& table, const std::vector<std::string>& dates) {
    // The schema is asked first because tbldump refuses a --date that names a field the table does
    // not have, and the callers pass one list of dates for all their tables.
    const json s = json::parse(run_tool(kExe, {dir, table, "--schema", "--format", "json"}, dir).out);
    std::vector<std::string> args{dir, table, "--format", "csv"};
    for (const json& f : s["fields"])
        if (std::find(dates.begin(), dates.end(), f["name"].get<std::string>()) != dates.end())
            args.insert(args.end(), {"--date", f["name"]});
    const RunResult r = run_tool(kExe, args, dir);
    // The function returns a value, so it cannot use ASSERT: a failed run is noted and whatever
    // came out is still parsed. Callers check that the result is not empty before they use its
    // first row.
    EXPECT_EQ(r.status, 0) << r.err;
    return csv(r.out);
}

// Two values of a column the same: reals as numbers (not-a-number and the
// infinities by any of their names), anything else as text.
bool same(const std::string& kind, const std::string& a, const std::string& b) {
    // An empty field matches only an empty field. strtod would read it as 0, and a missing value
    // would pass for a zero.
    if (kind != "real" || a.empty() || b.empty()) return a == b;
    const double x = std::strtod(a.c_str(), nullptr), y = std::strtod(b.c_str(), nullptr);
    // Equal infinities pass by x == y; two NaNs need their own test, as NaN equals nothing. The
    // comparison as float is for 4-byte reals, which one side may print as 0.1 and the other as
    // 0.100000001490116: different doubles, the same float.
    return (std::isnan(x) && std::isnan(y)) || x == y || float(x) == float(y);
}

// The database's rows of a table against tbldump's CSV of it.
void expect_rows(const std::string& table, const std::vector<std::string>& kind, const Rows& want, const Rows& got,
                 bool nonumbernull = false) {
    // With the sizes equal and want checked by the callers to hold at least its header, both first
    // rows exist. A failed ASSERT leaves only this function, so the caller goes on with its next
    // table.
    ASSERT_EQ(got.size(), want.size()) << table;
    EXPECT_EQ(got[0], want[0]) << table << ": the columns";
    for (std::size_t r = 1; r < want.size(); ++r) {
        ASSERT_EQ(got[r].size(), want[r].size()) << table << " row " << r;
        for (std::size_t c = 0; c < want[r].size(); ++c) {
            const std::string& k = c == 0 ? "integer" : kind[c - 1];
            // SQLite stores a NaN as NULL, which its shell prints as an empty field. Only a wanted
            // nan is excused this way; an infinity has to come back as one.
            if (nonumbernull && k == "real" && want[r][c] == "nan" && got[r][c].empty()) continue;
            EXPECT_TRUE(same(k, want[r][c], got[r][c]))
                << table << " row " << r << " column " << want[0][c] << ": " << want[r][c] << " / " << got[r][c];
        }
    }
}

// The select list that shows a table as tbldump's CSV does: byte strings in
// hex.
std::string selectlist(const std::vector<std::string>& names, const std::vector<std::string>& kind, bool pg) {
    // names is the header row of tbldump's CSV, so names[0] is "record" and names[i + 1] goes with
    // kind[i].
    std::string s = "\"record\"";
    for (std::size_t i = 0; i < kind.size(); ++i) {
        std::string id = "\"";
        // A quote within an identifier is doubled: it"s becomes "it""s".
        for (char c : names[i + 1]) id += c == '"' ? std::string("\"\"") : std::string(1, c);
        id += "\"";
        // The alias keeps the column's own name in the header, which expect_rows compares; without
        // it the header would show the expression or the function. SQLite's hex() writes capitals
        // and tbldump small letters, hence lower().
        s += ", " + (kind[i] == "bytes" ? (pg ? "encode(" + id + ", 'hex')" : "lower(hex(" + id + "))") + " AS " + id : id);
    }
    return s;
}

// ---- SQLite ----------------------------------------------------------------------

RunResult sqlite3(const std::string& db, const std::string& input, const std::vector<std::string>& args = {}) {
    // Options go before the database name. With SQL in a -cmd option the input stays empty, so the
    // shell runs that command, meets the end of its input and stops.
    std::vector<std::string> a = args;
    a.push_back(db);
    return run_tool(ORV_SQLITE3_SHELL, a, ".", input);
}

void compare_sqlite(const std::string& dir, const std::string& db, const std::vector<std::string>& tables,
                    const std::vector<std::string>& dates) {
    for (const std::string& t : tables) {
        const Rows want = dumped(dir, t, dates);
        const std::vector<std::string> k = kinds(dir, t);
        ASSERT_FALSE(want.empty()) << t;
        // The order is asked for because SQL promises none without it, while the rows are compared
        // by position. The quotes around the table name are needed for a name with a blank, such
        // as ODD TABLE.
        const RunResult got = sqlite3(db, "", {"-csv", "-header", "-cmd",
                                               "SELECT " + selectlist(want[0], k, false) + " FROM \"" + t + "\" ORDER BY record"});
        ASSERT_EQ(got.status, 0) << got.err;
        expect_rows(t, k, want, csv(got.out), true);
    }
}

// Both sample tests compare exactly these tables; a table added to the sample is compared only
// once it is named here.
const std::vector<std::string> kSampleTables = {"ATTENDEE", "DIRECTRY", "MAILENCL", "MAILNOTE", "MAILTOCO",
                                                "MEETINGS", "MEETNOTE", "NEWTOCO",  "OCCUR",    "ORVNGRUP"};

TEST(TblDumpSql, TheSamplesScriptLoadsIntoSqlite) {
    TempDir tmp;
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", kToday).status, 0);
    const std::string data = tmp.file("DATA");
    const RunResult r = run_tool(kExe, {data, "--sql", "load.sql", "--dialect", "sqlite", "--date", "date"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    ASSERT_TRUE(fs::exists(tmp.file("load.sql")));  // the name as typed
    // With -bail the shell stops at the first failing statement and ends with an error status, so
    // the status check covers the whole script.
    const RunResult load = sqlite3(tmp.file("s.db"), slurp(tmp.file("load.sql")), {"-bail"});
    ASSERT_EQ(load.status, 0) << load.err;
    compare_sqlite(data, tmp.file("s.db"), kSampleTables, {"date"});
    // Key 0 unique where no two records share it; DIRECTRY holds namesakes.
    const RunResult ix = sqlite3(tmp.file("s.db"), "", {"-cmd", "SELECT name || ' ' || sql FROM sqlite_master WHERE "
                                                               "name IN ('OCCUR_key0', 'DIRECTRY_key0', 'MAILTOCO_key1') ORDER BY name"});
    EXPECT_EQ(ix.out, "DIRECTRY_key0 CREATE INDEX \"DIRECTRY_key0\" ON \"DIRECTRY\" (\"last\", \"first\")\n"
                      "MAILTOCO_key1 CREATE INDEX \"MAILTOCO_key1\" ON \"MAILTOCO\" (\"user\")\n"
                      "OCCUR_key0 CREATE UNIQUE INDEX \"OCCUR_key0\" ON \"OCCUR\" (\"date\", \"start\", \"seq\")\n");
    // The script declares a --date field as DATE, and a field of byte strings as BLOB. Ordering by
    // cid gives the columns in the order of the table, which the expected text relies on.
    EXPECT_EQ(sqlite3(tmp.file("s.db"), "", {"-cmd", "SELECT type FROM pragma_table_info('OCCUR') WHERE name IN "
                                                     "('record', 'date', 'desc', 'filler') ORDER BY cid"}).out,
              "INTEGER\nDATE\nTEXT\nBLOB\n");
}

// A table whose names and values need quoting and escaping in both
// dialects: a quote in a field name, text with a quote, a backslash, a tab,
// a line end and a semicolon, reals that are no numbers, byte strings.
struct Odd {
    TempDir dir;
    Odd() {
        DictDef d;
        d.org = 5;
        d.tflags = 1;
        // add_field returns the field's number, from which the key is built below. The lengths 24,
        // 8, 4, 8, 3 and 2 put the fields at offsets 0, 24, 32, 36, 44 and 47, the offsets used
        // when the records are filled.
        const int name = d.add_field("it\"s", 1, 24);
        d.add_field("back\\slash", 1, 8);
        d.add_field("f", 3, 4);
        d.add_field("d", 5, 8);
        d.add_field("raw", 7, 3);
        d.add_field("n", 2, 2);
        d.keys = {{name}};
        EXPECT_TRUE(create_table(dir.path(), "ODD TABLE", d));
        DTAB* t = dopen(dir.file("ODD TABLE").c_str(), "u");
        EXPECT_NE(t, nullptr);
        struct Rec {
            std::string a, b;
            float f;
            double dd;
            Bytes raw;
            int16_t n;
        };
        // Several values mean something in PostgreSQL's COPY text format if they are not escaped:
        // a tab parts columns, a line end parts rows, \N is NULL and a line of \. ends the data.
        // The bytes 0, 9, 10 and 13 test the same for byte strings, and 32767 is the largest
        // 2-byte integer.
        const Rec recs[] = {
            {"O'Neil; DROP", "a\\.b", 0.1f, 1e300, {0, 1, 0xff}, -3},
            {"tab\there", "line\nend", std::nanf(""), -INFINITY, {'\\', 'N', 0}, 0},
            {"\\.", "\"q\"", INFINITY, 2.5, {9, 10, 13}, 32767},
        };
        for (const Rec& r : recs) {
            // 49 is the sum of the field lengths (24 + 8 + 4 + 8 + 3 + 2). The zeros also pad the
            // two strings, which are copied without a terminator.
            Bytes b(49, 0);
            std::copy(r.a.begin(), r.a.end(), b.begin());
            std::copy(r.b.begin(), r.b.end(), b.begin() + 24);
            put32(&b[32], std::bit_cast<uint32_t>(r.f));
            const uint64_t v = std::bit_cast<uint64_t>(r.dd);
            // The 8-byte real is stored as two 32-bit halves, the low one first, which together
            // make one little-endian number.
            put32(&b[36], uint32_t(v));
            put32(&b[40], uint32_t(v >> 32));
            std::copy(r.raw.begin(), r.raw.end(), b.begin() + 44);
            put16(&b[47], uint16_t(r.n));
            EXPECT_GT(dinsert(b.data(), t), 0);
        }
        // Closed within the constructor, so tbldump runs on the table only after the engine has
        // let go of it.
        EXPECT_EQ(dclose(t), 1);
    }
};

TEST(TblDumpSql, NamesAndValuesThatNeedQuotingInSqlite) {
    Odd o;
    // A file name of - sends the script to standard output, from where it is piped into the shell.
    const RunResult r = run_tool(kExe, {o.dir.path(), "--sql", "-", "--dialect", "sqlite"}, o.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult load = sqlite3(o.dir.file("o.db"), r.out, {"-bail"});
    ASSERT_EQ(load.status, 0) << load.err << r.out;
    compare_sqlite(o.dir.path(), o.dir.file("o.db"), {"ODD TABLE"}, {});
}

// ---- PostgreSQL ---------------------------------------------------------------------

// A private PostgreSQL cluster: made with initdb in a scratch directory,
// reached on a Unix socket there (no TCP), run by an unprivileged user when
// the test runs as root (the server refuses root), stopped when the object
// goes, whatever happened meanwhile.
class Cluster {
public:
    // Ends in one of three states: no programs found (installed() is false), a step failed
    // (failure() holds its output), or a server that accepts connections. NEED_POSTGRES tells them
    // apart before a test uses the object.
    Cluster() {
        // With the error code passed in, a missing directory gives an empty loop instead of an
        // exception, and the cluster counts as not installed.
        for (const auto& e : fs::directory_iterator("/usr/lib/postgresql", ec_)) {
            const std::string bin = e.path().string() + "/bin";
            // All three programs must be there, as a client-only installation has psql without the
            // server. With several versions present, the last one the iteration comes to is taken,
            // in no specified order.
            if (fs::exists(bin + "/initdb") && fs::exists(bin + "/pg_ctl") && fs::exists(bin + "/psql")) bin_ = bin;
        }
        if (bin_.empty()) return;
        if (geteuid() == 0) {
            fs::permissions(tmp_.path(), fs::perms::all);  // nobody works in it
            as_ = {"/usr/sbin/runuser", "-u", "nobody", "--"};
        }
        // The superuser is called postgres whoever runs the test, and trust lets psql connect
        // without a password. Skipping the sync to disk saves time on a cluster that is thrown
        // away.
        RunResult r = as({bin_ + "/initdb", "-D", data(), "-U", "postgres", "-A", "trust", "-E", "UTF8", "--no-locale",
                          "--no-sync"});
        if (r.status != 0) {
            why_ = "initdb: " + r.out + r.err;
            return;
        }
        // -w waits until the server accepts connections, so the first psql call need not retry.
        // The options after -o go to the server: -k puts its socket in the scratch directory, the
        // empty listen_addresses turns TCP off and -F turns fsync off.
        r = as({bin_ + "/pg_ctl", "-D", data(), "-w", "-l", tmp_.file("server.log"), "-o",
                "-k " + tmp_.path() + " -c listen_addresses= -F", "start"});
        // Set before the status is looked at: pg_ctl can report a failure, such as a wait that
        // timed out, while a server process is there, and the destructor must then still stop it.
        started_ = true;
        if (r.status != 0) why_ = "pg_ctl start: " + r.out + r.err + slurp(tmp_.file("server.log"));
    }
    ~Cluster() {
        // An immediate stop skips the clean shutdown, as the data is not kept. The wait matters:
        // tmp_ is destroyed after this body, and the server should no longer be using the
        // directory then.
        if (started_) as({bin_ + "/pg_ctl", "-D", data(), "-m", "immediate", "-w", "stop"});
    }
    // A copy would stop the same server a second time.
    Cluster(const Cluster&) = delete;
    Cluster& operator=(const Cluster&) = delete;
    bool installed() const { return !bin_.empty(); }
    const std::string& failure() const { return why_; }
    const TempDir& dir() const { return tmp_; }
    RunResult psql(const std::vector<std::string>& args, const std::string& input = "",
                   const std::string& db = "postgres") const {
        // -X ignores a psqlrc of the user. ON_ERROR_STOP makes psql end with an error status at
        // the first failing statement of a script; without it psql would carry on and end with 0.
        // psql is run directly and not through as(), since trust accepts any system user.
        std::vector<std::string> a{"-X", "-h", tmp_.path(), "-U", "postgres", "-d", db, "-v", "ON_ERROR_STOP=1"};
        a.insert(a.end(), args.begin(), args.end());
        return run_tool(bin_ + "/psql", a, tmp_.path(), input);
    }
    Rows query(const std::string& select) const {
        // COPY wraps the query so that the server itself writes CSV with a header, the form csv()
        // reads. The select must therefore come without a semicolon at its end.
        const RunResult r = psql({"-c", "COPY (" + select + ") TO STDOUT WITH (FORMAT csv, HEADER)"});
        EXPECT_EQ(r.status, 0) << r.err;
        return csv(r.out);
    }

private:
    std::string data() const { return tmp_.file("pgdata"); }
    RunResult as(std::vector<std::string> args) const {
        // as_ is empty unless the test runs as root, so the first word of the joined list is the
        // program to run in either case: runuser with the real command behind it, or the command
        // itself.
        std::vector<std::string> all = as_;
        all.insert(all.end(), args.begin(), args.end());
        const std::string exe = all[0];
        all.erase(all.begin());
        return run_tool(exe, all, tmp_.path());
    }
    TempDir tmp_;
    std::error_code ec_;
    std::string bin_, why_;
    std::vector<std::string> as_;
    bool started_ = false;
};

// A macro because GTEST_SKIP and ASSERT_EQ return from the function they stand in: within a helper
// function they would end only the helper, and the test would go on without a server.
#define NEED_POSTGRES(c)                                                                                              \
    do {                                                                                                              \
        if (!(c).installed())                                                                                         \
            GTEST_SKIP() << "PostgreSQL is not installed (scripts/install-deps.sh installs Debian's postgresql where " \
                            "it can): the script is not loaded into a server here";                                   \
        ASSERT_EQ((c).failure(), "");                                                                                 \
    } while (0)

void compare_postgres(const Cluster& c, const std::string& dir, const std::vector<std::string>& tables,
                      const std::vector<std::string>& dates) {
    for (const std::string& t : tables) {
        const Rows want = dumped(dir, t, dates);
        const std::vector<std::string> k = kinds(dir, t);
        ASSERT_FALSE(want.empty()) << t;
        // Only the opening quote is put here; the closing one is in the text that follows id in
        // the query.
        std::string id = "\"";
        for (char ch : t) id += ch == '"' ? std::string("\"\"") : std::string(1, ch);
        // Unlike SQLite, PostgreSQL keeps a NaN in a real column, so no empty field is excused
        // here.
        expect_rows(t, k, want, c.query("SELECT " + selectlist(want[0], k, true) + " FROM " + id + "\" ORDER BY record"));
    }
}

TEST(TblDumpSql, TheSamplesScriptLoadsIntoPostgres) {
    Cluster c;
    NEED_POSTGRES(c);
    const TempDir& tmp = c.dir();
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", kToday).status, 0);
    const std::string data = tmp.file("DATA");
    // No --dialect is given: this also tests that the script is for PostgreSQL by default.
    const RunResult r = run_tool(kExe, {data, "--sql", tmp.file("load.sql"), "--date", "date"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult load = c.psql({"-q", "-f", tmp.file("load.sql")});
    ASSERT_EQ(load.status, 0) << load.out << load.err;
    // -q silences psql's own messages, so text here would be a warning or a notice from the
    // server.
    EXPECT_EQ(load.err, "");
    compare_postgres(c, data, kSampleTables, {"date"});
    // PostgreSQL prints a name in quotes only where it needs them, so the capitals of "OCCUR" are
    // quoted and date, start and seq are not.
    EXPECT_EQ(c.query("SELECT indexname, indexdef FROM pg_indexes WHERE indexname IN ('OCCUR_key0', 'DIRECTRY_key0') "
                      "ORDER BY indexname"),
              (Rows{{"indexname", "indexdef"},
                    {"DIRECTRY_key0", "CREATE INDEX \"DIRECTRY_key0\" ON public.\"DIRECTRY\" USING btree (last, first)"},
                    {"OCCUR_key0", "CREATE UNIQUE INDEX \"OCCUR_key0\" ON public.\"OCCUR\" USING btree (date, start, seq)"}}));
    EXPECT_EQ(c.query("SELECT column_name, data_type FROM information_schema.columns WHERE table_name = 'OCCUR' AND "
                      "column_name IN ('record', 'date', 'seq', 'desc', 'filler') ORDER BY ordinal_position"),
              (Rows{{"column_name", "data_type"},
                    {"record", "integer"},
                    {"date", "date"},
                    {"seq", "smallint"},
                    {"desc", "text"},
                    {"filler", "bytea"}}));
    // One transaction: a script that fails at its end leaves nothing.
    std::string script = slurp(tmp.file("load.sql"));
    // Checked first because the next step inserts at this place: the last 8 characters are COMMIT;
    // and its line end.
    ASSERT_EQ(script.substr(script.size() - 8), "COMMIT;\n");
    script.insert(script.size() - 8, "SELECT no_such_function();\n");
    // The first database already holds the tables, so the failing script needs an empty one of its
    // own for the count to mean anything.
    ASSERT_EQ(c.psql({"-q", "-c", "CREATE DATABASE second"}).status, 0);
    // psql stops at the unknown function, before COMMIT, and the server rolls the open transaction
    // back when the connection ends.
    EXPECT_NE(c.psql({"-q"}, script, "second").status, 0);
    const RunResult left = c.psql({"-At", "-c", "SELECT count(*) FROM pg_tables WHERE schemaname = 'public'"}, "", "second");
    EXPECT_EQ(left.out, "0\n");
}

TEST(TblDumpSql, NamesAndValuesThatNeedQuotingInPostgres) {
    Cluster c;
    NEED_POSTGRES(c);
    Odd o;
    const RunResult r = run_tool(kExe, {o.dir.path(), "--sql", "-"}, o.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult load = c.psql({"-q"}, r.out);
    ASSERT_EQ(load.status, 0) << load.err << r.out;
    compare_postgres(c, o.dir.path(), {"ODD TABLE"}, {});
}

// ---- The file ----------------------------------------------------------------------

TEST(TblDumpSql, TheScriptGoesIntoANewOrEmptyFileOnly) {
    Odd o;
    o.dir.write("kept.sql", "precious");
    RunResult r = run_tool(kExe, {o.dir.path(), "--sql", "kept.sql"}, o.dir.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "tbldump: kept.sql: exists and is not empty: the script goes into a new file only\n");
    EXPECT_EQ(o.dir.read("kept.sql"), Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    // The link's target does not exist, so a run that followed the link would create
    // elsewhere.sql.
    fs::create_symlink(o.dir.file("elsewhere.sql"), o.dir.file("link.sql"));
    r = run_tool(kExe, {o.dir.path(), "--sql", "link.sql"}, o.dir.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_FALSE(fs::exists(o.dir.file("elsewhere.sql")));
    // An existing file of no length is accepted and filled; the script begins with an SQL comment.
    o.dir.write("empty.sql", "");
    r = run_tool(kExe, {o.dir.path(), "--sql", "empty.sql", "--dialect", "sqlite"}, o.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(o.dir.file("empty.sql")).substr(0, 2), "--");
    const std::string usage = "Usage: tbldump PATH TABLE";
    struct Case {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{".", "--dialect", "sqlite"}, "--dialect goes with --sql"},
        {{".", "--sql", "x.sql", "--dialect", "oracle"}, "--dialect oracle: postgres or sqlite"},
        {{".", "T", "--sql", "x.sql"}, "--sql takes the directory alone, no table"},
        {{".", "--sql", "x.sql", "--sqlite", "x.db"}, "--sql and --sqlite are two runs"},
        {{".", "--sql", "x.sql", "--format", "csv"}, "--sql goes with --dialect, --codepage, --date and --time only"},
    };
    for (const Case& c : cases) {
        r = run_tool(kExe, c.args, o.dir.path());
        EXPECT_EQ(r.status, 2) << c.why;
        // Only the first line of the error text is compared, without its line end, so whatever
        // follows it is left open.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "tbldump: " + c.why);
    }
    // Four of the cases name x.sql: a refused command line must not have created it.
    EXPECT_FALSE(fs::exists(o.dir.file("x.sql")));
}

}  // namespace
