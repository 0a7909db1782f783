// tblcheck's run: the arguments, the tables of the directory, each table's
// check and, when it finds problems, a second check while no change is
// under way, then the lock file and the bar graph.
//
// Other users may be changing a table while it is read, so a first check
// that finds problems is not believed at once: the table is registered
// shared in ORVELLO.LOK (held, not opened: the engine may refuse a damaged
// index) and checked again under its write lock, which every change through
// the table layer takes. What that second check finds is what is reported;
// a change that was under way at the first look is gone from it. Nothing of
// a table is written; the registration raises and lowers the lock file's
// counts as any user's does.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "formats/fileio.h"
#include "tablayer/tablayer.h"
#include "tools/tblcheck/report.h"
#include "tools/tblcheck/tblcheck.h"
#include "tools/toolmain.h"

namespace {

const char* const HELP =
    "Usage: tblcheck PATH [TABLE...] [--json]\n"
    "Verifies the tables of the data directory PATH without changing them: each\n"
    "table's dictionary, its data file (slots, status bytes, the free-record\n"
    "chain), every B-tree of its index (order, counts, children, depth, pages\n"
    "in one place, the free-page list) and the index against the records both\n"
    "ways; a hashed table's records along their probe sequences. Also the lock\n"
    "file ORVELLO.LOK and the bar graph DAYBAR.BAR. Without TABLE every table\n"
    "of PATH (each NAME.D with its data file NAME) and both files; TABLE names\n"
    "a table, ORVELLO.LOK or DAYBAR.BAR.\n"
    "\n"
    "One line per problem, naming file, key, page or record, then a summary\n"
    "line per table and file, and the command that mends a damaged index.\n"
    "\n"
    "  --json     one JSON document on standard output instead of the lines\n"
    "  --help     print this text and exit\n"
    "  --version  print the version and exit\n"
    "\n"
    "Exit status: 0 sound (warnings allowed), 1 problems found, 2 a file or\n"
    "the directory unreadable, or a usage error.\n"
    "\n"
    "See tblcheck(1).\n";

const char* const USAGE = "Usage: tblcheck PATH [TABLE...] [--json]\n";

const char* const LOCKNAME = "ORVELLO.LOK";
const char* const BARNAME = "DAYBAR.BAR";

// Attempts at the shared registration before a table counts as held by
// another process for itself: a registration under way elsewhere holds the
// exclusive byte for a moment only (with dos_backoff, about a second).
constexpr unsigned HOLDTRIES = 200;

struct Args {
    std::string path;
    std::vector<std::string> names;  // upper case
    bool json = false;
};

std::string upper(std::string s) {
    for (char& c : s) c = dos_upper(c);
    return s;
}

// False with the usage line printed when the arguments are wrong.
bool parse(int argc, char** argv, Args& a) {
    bool options = true, havepath = false;
    for (int i = 1; i < argc; ++i) {
        const std::string s = argv[i];
        if (options && s == "--") {
            options = false;
        } else if (options && s == "--json") {
            a.json = true;
        } else if (options && s.size() > 1 && s[0] == '-') {
            std::fprintf(stderr, "tblcheck: unknown option %s\n%s", s.c_str(), USAGE);
            return false;
        } else if (!havepath) {
            a.path = s;
            havepath = true;
        } else if (s.empty() || s.find_first_of("/\\:") != std::string::npos) {
            std::fprintf(stderr, "tblcheck: %s is no table name in PATH\n%s", s.c_str(), USAGE);
            return false;
        } else {
            a.names.push_back(upper(s));
        }
    }
    if (!havepath) std::fputs(USAGE, stderr);
    return havepath;
}

// PATH as a prefix of names: a separator added unless it is empty or ends
// in one or in a drive's colon ("C:" is the current directory of drive C).
std::string dirprefix(const std::string& path) {
    if (path.empty() || std::strchr("/\\:", path.back()) != nullptr) return path;
    return path + "\\";
}

// The tables of the directory: every NAME.D beside a data file NAME (names
// matched without case), in upper case and sorted; whether the lock file and
// the bar graph are there. False when the directory cannot be listed.
bool list_tables(Report& r, std::vector<std::string>& tables, bool& lock, bool& bar) {
    std::vector<std::string> names;
    if (dos_listdir(r.dir.empty() ? "." : r.dir.c_str(), names) != 0) {
        r.failure = "cannot be read (DOS error " + std::to_string(dos_lasterror()) + ")";
        return false;
    }
    std::vector<std::string> up;
    for (const std::string& n : names) up.push_back(upper(n));
    auto has = [&](const std::string& n) { return std::find(up.begin(), up.end(), n) != up.end(); };
    tables = fmt_tables(names);
    lock = has(LOCKNAME);
    bar = has(BARNAME);
    return true;
}

// The second look at a table with problems (see the file's opening).
Recheck recheck(const Report& r, TableCheck& c) {
    TDESC td{};
    td.tname = c.table.c_str();
    td.dpath = r.dir.c_str();
    td.mode = "r";
    int16_t st = tblhold(&td, 0);
    for (unsigned attempt = 0; st == TBL_INUSE && attempt < HOLDTRIES; ++attempt) {
        dos_backoff(attempt);
        st = tblhold(&td, 0);
    }
    if (st != 0) return Recheck::refused;
    const bool registered = td.lctx != nullptr;
    tblwlock(&td);  // waits while another process changes the table
    c = check_table(r.dir, c.table);
    tblwunlock(&td);
    tblrelease(&td);
    return registered ? Recheck::locked : Recheck::unlocked;
}

TableReport check_one(const Report& r, const std::string& name) {
    TableReport t;
    t.check = check_table(r.dir, name);
    if (!t.check.sound()) t.recheck = recheck(r, t.check);
    t.mend = mend_command(r, t.check);
    return t;
}

int status_of(bool unreadable, int errors) { return unreadable ? TC_UNREADABLE : errors > 0 ? TC_PROBLEMS : TC_SOUND; }

int errors_of(const std::vector<Problem>& ps) {
    return static_cast<int>(std::count_if(ps.begin(), ps.end(), [](const Problem& p) { return p.severity == Severity::error; }));
}

}  // namespace

int tblcheck_run(int argc, char** argv) {
    tblsetup(true, true);  // the shared lock file, for the registration of a second look
    if (tool_helpversion(argc, argv, "tblcheck", HELP)) return TC_SOUND;
    Args a;
    if (!parse(argc, argv, a)) return TC_USAGE;
    dos_catchstop();  // a registration taken must be withdrawn before the run ends
    Report r;
    r.path = a.path;
    r.dir = dirprefix(a.path);
    std::vector<std::string> tables;
    bool lock = false, bar = false;
    if (a.names.empty()) {
        if (list_tables(r, tables, lock, bar)) r.notables = tables.empty() && !lock && !bar;
        else r.status = TC_UNREADABLE;
    } else {
        for (const std::string& n : a.names) {
            if (n == LOCKNAME) lock = true;
            else if (n == BARNAME) bar = true;
            else if (std::find(tables.begin(), tables.end(), n) == tables.end()) tables.push_back(n);
        }
    }
    for (const std::string& name : tables) {
        if (dos_stopsignal()) return TC_SIGNAL + dos_stopsignal();
        r.tables.push_back(check_one(r, name));
        const TableCheck& c = r.tables.back().check;
        r.status = std::max(r.status, status_of(c.unreadable, c.errors()));
        if (!a.json) print_table(r, r.tables.back());
    }
    if (lock) {
        r.lock = check_lockfile(r.dir);
        if (!r.lock->present) r.lock->problems.push_back({Severity::error, LOCKNAME, -1, -1, -1, -1, "missing"});
        r.lockmend = lock_mends(r, *r.lock);
        r.lock->unreadable = r.lock->unreadable || !r.lock->present;
        r.lock->present = true;
        r.status = std::max(r.status, status_of(r.lock->unreadable, errors_of(r.lock->problems)));
    }
    if (bar) {
        r.bar = check_daybar(r.dir);
        if (!r.bar->present) r.bar->problems.push_back({Severity::error, BARNAME, -1, -1, -1, -1, "missing"});
        r.bar->unreadable = r.bar->unreadable || !r.bar->present;
        r.bar->present = true;
        r.status = std::max(r.status, status_of(r.bar->unreadable, errors_of(r.bar->problems)));
    }
    if (dos_stopsignal()) return TC_SIGNAL + dos_stopsignal();
    if (a.json) {
        print_json(r);
    } else {
        print_mendall(r);
        print_lock(r);
        print_bar(r);
        print_failure(r);
    }
    return r.status;
}
