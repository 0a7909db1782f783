// tblcheck's report as one JSON document (--json), for scripts: the same
// findings as the lines, every number of the summaries, each problem with
// its file, key, page, record and offset (null where there is none). Names
// read from files may hold any bytes: what is not UTF-8 is replaced, so the
// document always parses.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "tools/tblcheck/report.h"

namespace {

using json = nlohmann::ordered_json;

// The checks mark "no such key, page, record or offset" with a negative number, so -1 becomes
// null, while 0 is a real position and stays 0.
json orNull(int64_t v) { return v < 0 ? json(nullptr) : json(v); }

json problems_json(const std::vector<Problem>& ps) {
    // Starting from an explicit array makes a table without problems print as [], where a default
    // json value would print as null.
    json a = json::array();
    for (const Problem& p : ps) {
        // The list holds only pairs that start with a string, so the library reads it as one
        // object and appends that object to the array; ordered_json keeps the fields in the order
        // written here.
        a.push_back({
            {"severity", p.severity == Severity::error ? "error" : "warning"},
            {"file", p.file},
            {"key", orNull(p.key)},
            {"page", orNull(p.page)},
            {"record", orNull(p.record)},
            {"offset", orNull(p.offset)},
            {"message", p.message},
        });
    }
    return a;
}

int errors_of(const std::vector<Problem>& ps) {
    int n = 0;
    for (const Problem& p : ps) n += p.severity == Severity::error;
    return n;
}

// The order of the tests is the rule: in use hides unreadable, and unreadable hides a count of
// errors. Warnings are not passed in, so a table with warnings alone is "sound".
const char* verdict(bool unreadable, int errors, bool inuse = false) {
    return inuse ? "inuse" : unreadable ? "unreadable" : errors > 0 ? "damaged" : "sound";
}

const char* recheck_name(Recheck r) {
    switch (r) {
    case Recheck::locked: return "locked";
    case Recheck::unlocked: return "unlocked";
    case Recheck::refused: return "refused";
    default: return "none";
    }
}

// Keys without a B-tree are listed too, with btree false, whereas the line report skips them. The
// fill goes out as the plain fraction: 0.812 here is "81.2%" in the lines.
json summary_json(const TableSummary& s) {
    json keys = json::array();
    for (const KeySummary& k : s.keys) {
        keys.push_back({{"key", k.key},
                        {"btree", k.btree},
                        {"depth", k.depth},
                        {"pages", k.pages},
                        {"entries", k.entries},
                        {"maxent", k.maxent},
                        {"fill", k.fill()}});
    }
    return {
        {"organisation", s.org},
        {"slots", s.slots},
        {"records", s.records},
        {"deleted", s.deleted},
        {"freechain", orNull(s.freechain)},
        {"indexpages", s.indexpages},
        {"freepages", s.freepages},
        {"lostpages", s.lostpages},
        {"keys", keys},
    };
}

// An org of 0 means the dictionary gave nothing to summarise by, so the summary is null instead of
// a set of zeros. For a table in use check_one has emptied the problems and set no mend command.
json table_json(const TableReport& t) {
    const TableCheck& c = t.check;
    return {
        {"table", c.table},
        {"verdict", verdict(c.unreadable, c.errors(), t.inuse)},
        {"errors", c.errors()},
        {"warnings", c.warnings()},
        {"recheck", recheck_name(t.recheck)},
        {"summary", c.summary.org != 0 ? summary_json(c.summary) : json(nullptr)},
        {"problems", problems_json(c.problems)},
        {"mend", t.mend.empty() ? json(nullptr) : json(t.mend)},
    };
}

// The year counts from 1900: year 124, month 3, day 5 gives "2024-03-05".
std::string datetext(const BarDate& d) {
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d", 1900 + d.year, d.month, d.day);
    return s;
}

// Null means the lock file was not looked at. One asked for by name but missing still gets an
// object, because the run sets present after adding its "missing" problem.
json lock_json(const Report& r) {
    if (!r.lock || !r.lock->present) return nullptr;
    const LockCheck& l = *r.lock;
    const int errors = errors_of(l.problems);
    json entries = json::array();
    for (const LockEntry& e : l.lock.entries) entries.push_back({{"name", e.name}, {"share", e.share}, {"seq", e.seq}});
    return {
        {"verdict", verdict(l.unreadable, errors, l.inuse)},
        {"errors", errors},
        {"warnings", static_cast<int>(l.problems.size()) - errors},
        {"use", l.unreadable ? json(nullptr) : json(l.lock.use)},
        {"entries", entries},
        {"problems", problems_json(l.problems)},
        {"mend", r.lockmend},
    };
}

json bar_json(const Report& r) {
    if (!r.bar || !r.bar->present) return nullptr;
    const DaybarCheck& b = *r.bar;
    const int errors = errors_of(b.problems);
    // The dates are given only when the file was read and had no error, since a damaged header
    // could hold any numbers; otherwise both are null.
    const bool dates = !b.unreadable && errors == 0;
    return {
        {"verdict", verdict(b.unreadable, errors, b.inuse)},
        {"errors", errors},
        {"warnings", static_cast<int>(b.problems.size()) - errors},
        {"first", dates ? json(datetext(b.bar.start)) : json(nullptr)},
        {"last", dates ? json(datetext(b.bar.end)) : json(nullptr)},
        {"problems", problems_json(b.problems)},
    };
}

}  // namespace

// Called once, after the last check, so the document carries the final status. When the directory
// could not be listed, tables is [] and failure holds the reason.
void print_json(const Report& r) {
    json tables = json::array();
    for (const TableReport& t : r.tables) tables.push_back(table_json(t));
    const json doc = {
        {"path", r.path},
        {"status", r.status},
        {"failure", r.failure.empty() ? json(nullptr) : json(r.failure)},
        {"tables", tables},
        {"mend", mend_all(r).empty() ? json(nullptr) : json(mend_all(r))},
        {"lockfile", lock_json(r)},
        {"daybar", bar_json(r)},
    };
    // The third argument leaves valid UTF-8 unescaped. The replace handler matters because the
    // default one throws on an invalid byte, which would lose the whole report.
    const std::string text = doc.dump(2, ' ', false, json::error_handler_t::replace);
    // A zero byte inside a name cannot cut the text short here: dump writes control characters as
    // escapes.
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
}
