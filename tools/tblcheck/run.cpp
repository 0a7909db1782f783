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
//
// A table that another process holds for itself (an exclusive registration,
// or the exclusive hold on its data file), or whose files another user's
// lock keeps from being read (SMB enforces locks), is in use, not damaged:
// it is reported as "in use by another process: not checked", without the
// problems a look saw, with status 3. A request to stop that comes while
// the run waits for another process's lock ends the wait at once.
#include <algorithm>
#include <numeric>
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "formats/check.h"
#include "formats/fileio.h"
#include "tablayer/tablayer.h"
#include "tools/tblcheck/report.h"
#include "tools/tblcheck/tblcheck.h"
#include "tools/toolexit.h"
#include "tools/toolhold.h"
#include "tools/toolmain.h"
#include "tools/toolprogress.h"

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
    "the directory unreadable, or a usage error, 3 a table or file in use by\n"
    "another process (not checked); of several, the worst: 2, 1, then 3.\n"
    "\n"
    "See tblcheck(1).\n";

const char* const USAGE = "Usage: tblcheck PATH [TABLE...] [--json]\n";

const char* const LOCKNAME = LKFILE;
const char* const BARNAME = BAR_FILE;

struct Args {
    std::string path;
    bool havepath = false;  // PATH was given (it may be empty)
    std::vector<std::string> names;  // upper case
    bool json = false;
};

std::string upper(std::string s) {
    for (char& c : s) c = dos_upper(c);
    return s;
}

int usage(const std::string& why) { return tool_usage("tblcheck", why, USAGE, TC_USAGE); }

// "" when the arguments make a run (or when PATH is missing, which the
// usage alone says); else what is wrong.
std::string parse(int argc, char** argv, Args& a) {
    ToolArgs args(argc, argv);
    while (args.next()) {
        const std::string s = args.arg();
        const ToolArg kind = args.kind();
        if (kind == ToolArg::option && s == "--json") {
            a.json = true;
        } else if (kind == ToolArg::option) {
            return "unknown option " + s;
        } else if (!a.havepath) {
            a.path = s;
            a.havepath = true;
        } else if (s.empty() || s.find_first_of("/\\:") != std::string::npos) {
            return s + " is no table name in PATH";
        } else {
            a.names.push_back(upper(s));
        }
    }
    return "";
}

// The tables of the directory: every NAME.D beside a data file NAME (names
// matched without case), in upper case and sorted; whether the lock file and
// the bar graph are there. False when the directory cannot be listed.
bool list_tables(Report& r, std::vector<std::string>& tables, bool& lock, bool& bar) {
    std::vector<std::string> names;
    if (dos_listdir(r.dir.empty() ? "." : r.dir.c_str(), names) != 0) {
        r.failure = "cannot be read (" + dos_errphrase(dos_lasterror()) + ")";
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
    ToolHold hold(r.dir, c.table, "r");
    if (hold.holdwait() != 0) return Recheck::refused;
    const bool registered = hold.td().lctx != nullptr;
    // Waits while another process changes the table; a stop ends the wait,
    // and the run ends before it reports anything more.
    if (hold.wlock() == 0) c = check_table(r.dir, c.table);
    return registered ? Recheck::locked : Recheck::unlocked;
}

// Whether another process holds table name for itself through its data
// file (phonemig's NEWDIR, a table tblreindex or tblreset holds): in use,
// whatever a look at it would find.
bool heldbyother(const Report& r, const std::string& name) {
    TDESC td{};
    td.tname = name.c_str();
    td.dpath = r.dir.c_str();
    return tblinuse(&td);
}

TableReport check_one(const Report& r, const std::string& name) {
    TableReport t;
    t.check.table = name;
    if (heldbyother(r, name)) {
        t.recheck = Recheck::refused;
        t.inuse = true;
        return t;
    }
    t.check = check_table(r.dir, name);
    if (!t.check.sound()) t.recheck = recheck(r, t.check);
    t.inuse = t.recheck == Recheck::refused || t.check.inuse;
    if (t.inuse) t.check.problems.clear();
    else t.mend = mend_command(r, t.check);
    return t;
}

// The slots of each table's data file (its length by the record length its
// dictionary gives; 0 when either cannot be had): what the progress line
// counts in.
std::vector<int64_t> slot_counts(const Report& r, const std::vector<std::string>& tables) {
    std::vector<int64_t> out;
    for (const std::string& t : tables) {
        const DictCheck d = check_dictionary(r.dir, t);
        FmtFile f;
        const int64_t reclen = d.def.reclen ? *d.def.reclen : 0;
        out.push_back(reclen > 0 && f.open(r.dir + t) == 0 && f.length() > 0 ? (f.length() + reclen - 1) / reclen : 0);
    }
    return out;
}

int status_of(bool unreadable, int errors, bool inuse = false) {
    if (inuse) return TC_INUSE;
    return unreadable ? TC_UNREADABLE : errors > 0 ? TC_PROBLEMS : TC_SOUND;
}

// The worse of two statuses: a file unreadable, then problems, then a file
// in use (to be checked again later), then sound.
int worse(int a, int b) {
    auto rank = [](int s) { return s == TC_UNREADABLE ? 3 : s == TC_PROBLEMS ? 2 : s == TC_INUSE ? 1 : 0; };
    return rank(a) >= rank(b) ? a : b;
}

int errors_of(const std::vector<Problem>& ps) {
    return static_cast<int>(std::count_if(ps.begin(), ps.end(), [](const Problem& p) { return p.severity == Severity::error; }));
}

}  // namespace

int tblcheck_run(int argc, char** argv) {
    tblsetup(true, true);  // the shared lock file, for the registration of a second look
    if (tool_helpversion(argc, argv, "tblcheck", HELP)) return TC_SOUND;
    Args a;
    if (const std::string bad = parse(argc, argv, a); !bad.empty() || !a.havepath) return usage(bad);
    dos_catchstop();  // a registration taken must be withdrawn before the run ends
    Report r;
    r.path = a.path;
    r.dir = tool_dirprefix(a.path);
    tool_lockreach("tblcheck", r.dir.c_str(), false);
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
    const std::vector<int64_t> slots = dos_isterminal(DOS_STDERR) ? slot_counts(r, tables)
                                                                  : std::vector<int64_t>(tables.size(), 0);
    const int64_t total = std::accumulate(slots.begin(), slots.end(), int64_t{0});
    int64_t done = 0;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (dos_stopsignal()) return TC_SIGNAL + dos_stopsignal();
        if (!tool_outputok()) return r.status;  // a reader that went away: nothing more to tell
        tool_progress("tblcheck", tables[i], done, total);
        r.tables.push_back(check_one(r, tables[i]));
        done += slots[i];
        tool_progress_end();
        if (dos_stopsignal()) return TC_SIGNAL + dos_stopsignal();
        const TableReport& t = r.tables.back();
        r.status = worse(r.status, status_of(t.check.unreadable, t.check.errors(), t.inuse));
        if (!a.json) print_table(r, t);
    }
    if (lock) {
        r.lock = check_lockfile(r.dir);
        if (!r.lock->present) r.lock->problems.push_back({Severity::error, LOCKNAME, -1, -1, -1, -1, "missing"});
        if (r.lock->inuse) r.lock->problems.clear();
        else r.lockmend = lock_mends(r, *r.lock);
        r.lock->unreadable = r.lock->unreadable || !r.lock->present;
        r.lock->present = true;
        r.status = worse(r.status, status_of(r.lock->unreadable, errors_of(r.lock->problems), r.lock->inuse));
    }
    if (bar) {
        r.bar = check_daybar(r.dir);
        if (!r.bar->present) r.bar->problems.push_back({Severity::error, BARNAME, -1, -1, -1, -1, "missing"});
        if (r.bar->inuse) r.bar->problems.clear();
        r.bar->unreadable = r.bar->unreadable || !r.bar->present;
        r.bar->present = true;
        r.status = worse(r.status, status_of(r.bar->unreadable, errors_of(r.bar->problems), r.bar->inuse));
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
