// tbldump's command line and the order of its work.
//
//   tbldump PATH TABLE [--key N] [--format text|csv|json] [--deleted]
//                      [--codepage 437|850|1252|raw] [--date FIELD]... [--time FIELD]...
//   tbldump PATH TABLE --schema [--format ...]
//   tbldump PATH TABLE --pages | --slots [--codepage ...] [--date FIELD]... [--time FIELD]...
//   tbldump PATH --sqlite FILE [--codepage ...] [--date FIELD]... [--time FIELD]...
//
// PATH is the data directory (a DOS or host path), TABLE a table's base
// name there. Output goes to standard output, warnings to standard error.
// Nothing is written to a table; only --sqlite writes, and only its new
// FILE.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tablayer/tablayer.h"
#include "tools/tbldump/dump.h"
#include "tools/tbldump/tbldump.h"
#include "tools/toolexit.h"
#include "tools/toolmain.h"

namespace {

using namespace dump;

// Shown by usage() under each refused command line and set ahead of HELP for the help text, so a
// change to the options parse() takes has to be made here as well.
constexpr char USAGE[] =
    "Usage: tbldump PATH TABLE [--key N] [--format text|csv|json] [--deleted]\n"
    "                          [--codepage 437|850|1252|raw] [--date FIELD]...\n"
    "                          [--time FIELD]...\n"
    "       tbldump PATH TABLE --schema [--format text|csv|json]\n"
    "       tbldump PATH TABLE --pages | --slots [--codepage CP] [--date FIELD]...\n"
    "                          [--time FIELD]...\n"
    "       tbldump PATH --sqlite FILE [--codepage CP] [--date FIELD]...\n"
    "                          [--time FIELD]...\n"
    "       tbldump PATH --sql FILE [--dialect postgres|sqlite] [--codepage CP]\n"
    "                          [--date FIELD]... [--time FIELD]...\n";

// Printed after USAGE and a blank line. The key range, the defaults and the exit statuses are
// written out by hand here, so they must be kept in step with parse(), Options and what
// tbldump_run returns.
constexpr char HELP[] =
    "tbldump shows a table of a data directory as text, and exports the\n"
    "directory's tables into a new SQLite database. It never writes to a table.\n"
    "\n"
    "  --schema           the fields (name, type, width, offset, dimension,\n"
    "                     element size) and the keys, instead of the records\n"
    "  --key N            the records in the order of index N (through the\n"
    "                     table's index); without it, in the order of the data\n"
    "                     file, which needs no index\n"
    "  --format F         text (the default), csv (RFC 4180) or json\n"
    "  --deleted          deleted records too (data order only)\n"
    "  --codepage CP      the code page of the tables' text: 437 (the default),\n"
    "                     850, 1252, or raw (no conversion)\n"
    "  --date FIELD       show FIELD (a 3-byte packed date or a 4-byte day\n"
    "                     number) as an ISO date; may be given more than once\n"
    "  --time FIELD       show FIELD (an integer of seconds since midnight) as\n"
    "                     HH:MM:SS; may be given more than once. Field names\n"
    "                     are matched without regard to case\n"
    "  --pages            the index file's header and every page, trusting\n"
    "                     nothing in it\n"
    "  --slots            every slot of the data file with its status byte\n"
    "  --sqlite FILE      every table of PATH into the new SQLite database FILE\n"
    "  --sql FILE         every table of PATH as an SQL script (- for standard\n"
    "                     output) that makes it in a database server\n"
    "  --dialect D        the script's: postgres (COPY, the default) or sqlite\n"
    "\n"
    "With --key the table is held still while it is walked: registered in the\n"
    "directory's lock file ORVELLO.LOK and its write lock kept, so that other\n"
    "users' changes wait (their reads do not).\n"
    "\n"
    "Exit status: 0 done; 1 done, but something in the files could not be\n"
    "shown; 2 usage; 3 the table cannot be read; 4 the index cannot be walked\n"
    "or does not lead to every record; 5 the database file cannot be made;\n"
    "6 the table is in use by another process; 7 standard output could not be\n"
    "written; 128 + the signal's number when a --key walk or an export is\n"
    "stopped (the files it made removed).\n"
    "See tbldump(1).\n";

// What parse() found on the command line. The initial values double as "not given": an empty
// sqlite, sql or dialect and a negative key mean the option was absent, which is why parse()
// refuses empty values for the first three.
struct Options {
    std::vector<std::string> args;  // PATH, TABLE
    bool schema = false, deleted = false, pages = false, slots = false;
    // Tells a typed --format text from the default, which leaves the same value in format. The
    // runs that take no format can then refuse the option even when it names the default.
    bool formatset = false;
    // -1 stands for data order. Zero could not, because key 0 is a valid number to ask for.
    int key = -1;
    Format format = Format::text;
    std::string codepage = "437";
    FieldViews views;
    std::string sqlite;
    std::string sql;  // --sql FILE
    // Empty unless --dialect was given; tbldump_run then takes postgres, as it does for anything
    // but "sqlite".
    std::string dialect;
};

int usage(const std::string& why) { return tool_usage("tbldump", why, USAGE, DUMP_USAGE); }

// A key number: digits only, 0 to 126.
bool keynumber(const char* s, int& k) {
    // Three characters at most keep atoi far from overflow: the largest number that gets past here
    // is 999. Leading zeros are allowed, so "007" is key 7.
    if (*s == '\0' || std::strlen(s) > 3) return false;
    for (const char* p = s; *p; ++p)
        if (*p < '0' || *p > '9') return false;
    // k is set even when the number is then refused: "200" leaves 200 in it and returns false. The
    // caller must go by the result, as parse() does by returning at once.
    k = std::atoi(s);
    return k < DKEYLIMIT;
}

// Parses the command line into o; an empty string, or what is wrong.
std::string parse(int argc, char** argv, Options& o) {
    // Options are judged one at a time in this loop, and combinations only after it, so their
    // order on the command line does not matter. A repeated option overwrites the earlier value,
    // except --date and --time, which add to their lists.
    ToolArgs args(argc, argv);
    while (args.nextoption()) {
        const std::string a = args.arg();
        if (a == "--schema") o.schema = true;
        else if (a == "--deleted") o.deleted = true;
        else if (a == "--pages") o.pages = true;
        else if (a == "--slots") o.slots = true;
        else if (a == "--sql" || a == "--dialect") {
            // An empty value is refused here because an empty sql or dialect later reads as an
            // option not given.
            const char* v = args.value();
            if (v == nullptr || v[0] == '\0') return a + " needs a value";
            (a == "--sql" ? o.sql : o.dialect) = v;
        } else if (a == "--key" || a == "--format" || a == "--codepage" || a == "--date" || a == "--time" ||
                   a == "--sqlite") {
            // An empty value passes this test and is left to the option itself: --key and --format
            // refuse it below, while --codepage hands it on to be judged when the code page is
            // opened.
            const char* value = args.value();
            if (value == nullptr) return a + " needs a value";
            const std::string v = value;
            if (a == "--key") {
                if (!keynumber(v.c_str(), o.key)) return "--key " + v + ": not a key number (0 to 126)";
            } else if (a == "--format") {
                o.formatset = true;
                if (v == "text") o.format = Format::text;
                else if (v == "csv") o.format = Format::csv;
                else if (v == "json") o.format = Format::json;
                else return "--format " + v + ": text, csv or json";
            } else if (a == "--codepage") {
                o.codepage = v;
            } else if (a == "--date") {
                o.views.dates.push_back(v);
            } else if (a == "--time") {
                o.views.times.push_back(v);
            } else {
                // Without this the run would look like one without --sqlite and be checked as the
                // dump of a single table.
                if (v.empty()) return "--sqlite needs a file name";
                o.sqlite = v;
            }
        } else {
            return "unknown option " + a;
        }
    }
    o.args = args.operands();
    // A lone --dialect enters here too, so that it is refused instead of being silently ignored by
    // a table dump.
    if (!o.sql.empty() || !o.dialect.empty()) {
        if (o.sql.empty()) return "--dialect goes with --sql";
        if (o.dialect != "" && o.dialect != "postgres" && o.dialect != "sqlite")
            return "--dialect " + o.dialect + ": postgres or sqlite";
        // tbldump_run looks at sqlite first, so with both names set the script would never be
        // made.
        if (!o.sqlite.empty()) return "--sql and --sqlite are two runs";
        // An accepted command line has one operand for an export and two for the rest; tbldump_run
        // indexes args on the strength of that without checking again.
        if (o.args.size() != 1) return "--sql takes the directory alone, no table";
        if (o.schema || o.deleted || o.pages || o.slots || o.key >= 0 || o.formatset)
            return "--sql goes with --dialect, --codepage, --date and --time only";
        return "";
    }
    if (!o.sqlite.empty()) {
        if (o.args.size() != 1) return "--sqlite takes the directory alone, no table";
        if (o.schema || o.deleted || o.pages || o.slots || o.key >= 0 || o.formatset)
            return "--sqlite goes with --codepage, --date and --time only";
        return "";
    }
    if (o.args.size() != 2) return o.args.size() < 2 ? "PATH and TABLE are needed" : "too many arguments";
    if (o.pages && o.slots) return "--pages and --slots are two runs";
    // This also refuses --schema beside --pages or --slots, so the test of --schema below need not
    // look for them.
    if ((o.pages || o.slots) && (o.schema || o.deleted || o.key >= 0 || o.formatset))
        return std::string(o.pages ? "--pages" : "--slots") + " goes with --codepage, --date and --time only";
    if (o.schema && (o.deleted || o.key >= 0))
        return "--schema goes with --format, --date and --time only";
    if (o.deleted && o.key >= 0) return "--deleted shows data order: an index holds no deleted record";
    return "";
}

// Key k of the table, checked: a B-tree key.
std::string checkkey(const DumpTable& t, int k) {
    // The highest key number: 2 for a table with three keys. A table without keys gives -1, and
    // then every key number is refused.
    const int maxkey = int(t.def.keys.size()) - 1;
    if (k > maxkey) return "--key " + std::to_string(k) + ": the table has keys 0 to " + std::to_string(maxkey);
    if (k == 0 && t.def.org != ORG_INDEX)
        return "--key 0: key 0 of a table that is not indexed has no index; data order is its own order";
    return "";
}

int records(const Options& o, const DumpTable& t, const Codepage& cp, Report& rep) {
    const bool unicode = o.format == Format::json;
    std::unique_ptr<Writer> w = make_writer(o.format, t, o.deleted);
    w->begin();
    // A progress line while the records go to a file or a pipe; on the
    // terminal the records themselves show how far the dump has come.
    const int64_t total = !dos_isterminal(DOS_STDOUT) && dos_isterminal(DOS_STDERR) ? slot_count(t) : -1;
    // In index order record numbers jump about, so the records are counted: 40, 7, 19 show as 1,
    // 2, 3. In data order the record number itself tells how far the file has been read, skipped
    // slots included. The total counts slots, not active records, so the line may end short of it.
    int64_t done = 0;
    const RecordFn fn = [&](const Record& r) {
        w->record(r, values(t, r, cp, unicode));
        if (total >= 0) tool_progress("tbldump", t.name, o.key >= 0 ? ++done : r.recno, total);
        return tool_outputok();  // a reader that went away ends the walk at once
    };
    // Filled by key_order only; data_order reports its own troubles through rep. It also stays
    // empty when key_order's first pass over the data file finds it locked, since that has been
    // reported already.
    std::string why;
    const int status = o.key >= 0 ? key_order(t, o.key, rep, fn, why) : data_order(t, o.deleted, rep, fn);
    tool_progress_end();
    w->end();
    if (!why.empty()) {
        // Only a fault of the index is helped by a rebuild or by data order, so the advice is left
        // off when the table is in use, unreadable or the walk was stopped.
        const bool index = status == DUMP_INDEX;
        rep.warn(t.name, why + (index ? "; rebuild the index with tblreindex, or dump in data order (without --key)" : ""));
    }
    return status;
}

}  // namespace

// The checks run from the cheapest to the dearest: help, the command line and the code page need
// no table, the date and time fields and the key number need its definition, and only then are
// records read. A wrong request thus ends in a usage message before any output has begun.
int tbldump_run(int argc, char** argv) {
    // The shared lock file: --key registers the table and holds its write
    // lock while it walks (the counts are the only bytes ever written).
    tblsetup(true, true);
    if (tool_helpversion(argc, argv, "tbldump", (std::string(USAGE) + "\n" + HELP).c_str())) return DUMP_OK;
    Options o;
    const std::string bad = parse(argc, argv, o);
    if (!bad.empty()) return usage(bad);
    // Opened once, ahead of the split between exports and table dumps, because both convert text
    // through it.
    Codepage cp;
    if (!cp.open(o.codepage)) return usage("--codepage " + o.codepage + ": 437, 850, 1252 or raw");
    Report rep;
    tool_lockreach("tbldump", o.args[0].c_str(), false);
    // Exports must leave here: they have a single operand, and the code below reads args[1] as the
    // table name.
    if (!o.sqlite.empty() || !o.sql.empty()) {
        // Used only with DUMP_USAGE, when the request itself was refused; for other statuses the
        // export's reports have gone through rep.
        std::string refused;
        const int status = !o.sqlite.empty()
                               ? export_sqlite(o.args[0], o.sqlite, o.views, cp, rep, refused)
                               : export_sql(o.args[0], o.sql, o.dialect == "sqlite" ? Dialect::sqlite : Dialect::postgres,
                                            o.views, cp, rep, refused);
        return status == DUMP_USAGE ? usage(refused) : status;
    }
    DumpTable t;
    std::string why;
    if (!load_table(o.args[0], o.args[1], t, why)) {
        rep.warn(o.args[1], why);
        return t.inuse ? DUMP_INUSE : DUMP_UNREADABLE;
    }
    std::vector<bool> found;
    // Field names can be checked only against a loaded table, so a name mark_views turns down is a
    // usage error that comes this late.
    if (!mark_views(t, o.views, true, found, why)) return usage(why);
    // A registration taken for --key must be withdrawn before the run ends.
    if (o.key >= 0) dos_catchstop();
    if (o.key >= 0) {
        const std::string k = checkkey(t, o.key);
        if (!k.empty()) return usage(k);
    }
    // parse() lets at most one of --pages, --slots and --schema through, and none of them with
    // --key, so the order of these three tests decides nothing.
    if (o.pages) return write_pages(t, cp, rep);
    if (o.slots) return write_slots(t, rep);
    if (o.schema) {
        write_schema(o.format, t);
        return DUMP_OK;
    }
    return records(o, t, cp, rep);
}
