// tblcheck's report as lines: the checker's problem lines, a summary line
// per table and file, and the command that mends what a rebuild can mend.
#include <algorithm>
#include <cstdio>

#include "tools/tblcheck/report.h"

namespace {

int count_of(const std::vector<Problem>& ps, Severity s) {
    return static_cast<int>(std::count_if(ps.begin(), ps.end(), [s](const Problem& p) { return p.severity == s; }));
}

// Problems of the data file's free-record chain, which tblreindex --chain
// relinks from the deleted slots: the chain's own walk ("free chain: ..."),
// its head in slot 0, and deleted records the chain misses.
bool chain_problem(const Problem& p) {
    // The problem is recognised by its message text alone, so rewording these messages in the
    // checker would quietly drop --chain from the commands offered.
    return p.message.find("free chain") != std::string::npos || p.message.find("free-chain head") != std::string::npos;
}

// The text is written with fputs, never as a format, so a '%' in a file name or path comes out
// unchanged.
void put_line(const std::string& s) {
    std::fputs(s.c_str(), stdout);
    std::fputc('\n', stdout);
}

void put_problems(const std::vector<Problem>& ps) { std::fputs(problem_lines(ps).c_str(), stdout); }

// Takes a fraction, not a percentage: 0.812 gives "81.2%".
std::string percent(double f) {
    char s[32];
    std::snprintf(s, sizeof s, "%.1f%%", 100.0 * f);
    return s;
}

// "1520 records, 12 deleted; key 0: depth 3, 70 pages, fill 81.2%; ..."
std::string summary_text(const TableSummary& s) {
    std::string t = std::to_string(s.records) + " records, " + std::to_string(s.deleted) + " deleted";
    for (const KeySummary& k : s.keys) {
        // A key without a B-tree has no depth or fill to show; a hashed table's line may therefore
        // end after the deleted count.
        if (!k.btree) continue;
        t += "; key " + std::to_string(k.key) + ": ";
        if (k.depth == 0) t += "no tree";
        else
            t += "depth " + std::to_string(k.depth) + ", " + std::to_string(k.pages) + " pages, fill " +
                 percent(k.fill());
    }
    return t;
}

// Gives the same form as the JSON report's datetext, with the year counted from 1900; a change to
// one belongs in both.
std::string datetext(const BarDate& d) {
    char s[32];
    std::snprintf(s, sizeof s, "%04d-%02d-%02d", 1900 + d.year, d.month, d.day);
    return s;
}

}  // namespace

std::string shell_word(const std::string& s) {
    // An empty string is not plain: unquoted it would vanish from the command line and shift the
    // later arguments, so it becomes ''. The ranges are spelled out so that the locale has no say
    // and bytes above 127 get quoted.
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string("_./:=@%+,-").find(c) != std::string::npos;
    });
    if (plain) return s;
    std::string q = "'";
    // Within single quotes only the quote itself is special. It is written by closing the quotes,
    // adding an escaped quote and opening them again, so it's becomes 'it'\''s'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

namespace {

// What a rebuild from the records mends in a table: errors of its index
// file, errors of its free-record chain (--chain). False when neither.
bool mendable(const TableCheck& c, bool& chain) {
    // Set before the early return, so the caller's flag is defined whatever the outcome.
    chain = false;
    if (c.summary.org == 0) return false;  // the dictionary could not be used: nothing to rebuild by
    const std::string iname = c.table + ".I";
    bool index = false;
    // One matching error is enough, and warnings never count. For a table T, an error in T.I asks
    // for a rebuild, and a free-chain error in T itself also asks for --chain.
    for (const Problem& p : c.problems) {
        if (p.file == iname && p.severity == Severity::error) index = true;
        if (p.file == c.table && chain_problem(p) && p.severity == Severity::error) chain = true;
    }
    return index || chain;
}

}  // namespace

// Uses the path as the user typed it, not the prefix form in dir, and quotes path and table
// separately so that each stays one argument.
std::string mend_command(const Report& r, const TableCheck& c) {
    bool chain = false;
    if (!mendable(c, chain)) return "";
    return "tblreindex " + shell_word(r.path) + " " + shell_word(c.table) + (chain ? " --chain" : "");
}

// Works from the problems again instead of joining the finished mend strings, because the tables
// share one command and one --chain. If A needs its index rebuilt and B its chain relinked, the
// result is "tblreindex PATH A B --chain". Tables in use drop out, as their problems were cleared.
std::string mend_all(const Report& r) {
    std::string names;
    int n = 0;
    bool anychain = false;
    for (const TableReport& t : r.tables) {
        bool chain = false;
        if (!mendable(t.check, chain)) continue;
        names += ' ';  // appended on its own: g++ 12 at -O3 warns falsely of an overlap in " " + text
        names += shell_word(t.check.table);
        anychain = anychain || chain;
        ++n;
    }
    // A single table already has its command on its own "to mend" line.
    if (n < 2) return "";
    return "tblreindex " + shell_word(r.path) + names + (anychain ? " --chain" : "");
}

std::vector<std::string> lock_mends(const Report& r, const LockCheck& l) {
    std::vector<std::string> out;
    // The run calls this before it sets present for a missing file, so a missing lock file yields
    // no commands.
    if (!l.present || l.unreadable) return out;
    const std::string head = "tbllock " + shell_word(r.path);
    if (l.lock.use == LKLOCKEDOUT) out.push_back(head + " --unlock");
    // An entry is stale when its share count is at LKSHAREMAX or above the number of users: with a
    // use count of 2, a share of 3 is cleared and a share of 2 is left. A negative use count is no
    // number of users, so the comparison is skipped then. Entries without a name cannot be
    // addressed by --clear.
    for (const LockEntry& e : l.lock.entries)
        if (!e.name.empty() && (e.share == LKSHAREMAX || (l.lock.use >= 0 && e.share > l.lock.use)))
            out.push_back(head + " --clear " + shell_word(e.name));
    return out;
}

// An unreadable file gets no counts. With no errors the text begins with "sound" even when
// warnings follow, in line with the exit status, which warnings do not raise.
std::string verdict_text(bool unreadable, int errors, int warnings) {
    if (unreadable) return "unreadable";
    auto n = [](int k, const char* what) { return std::to_string(k) + " " + what + (k == 1 ? "" : "s"); };
    std::string v = errors == 0 ? "sound" : n(errors, "error");
    if (warnings > 0) v += ", " + n(warnings, "warning");
    return v;
}

// The run calls this as each table finishes, so output appears during a long check. A table in use
// gets one line and nothing else.
void print_table(const Report&, const TableReport& t) {
    const TableCheck& c = t.check;
    if (t.inuse) {
        put_line(c.table + ": " + INUSE_TEXT);
        return;
    }
    put_problems(c.problems);
    std::string line = c.table + ": " + verdict_text(c.unreadable, c.errors(), c.warnings());
    // The figures follow only when the data could be read and the dictionary was usable; without
    // those they would be meaningless zeros.
    if (!c.unreadable && c.summary.org != 0) line += ": " + summary_text(c.summary);
    put_line(line);
    if (!t.mend.empty()) put_line(c.table + ": to mend: " + t.mend);
}

void print_lock(const Report& r) {
    if (!r.lock || !r.lock->present) return;
    const LockCheck& l = *r.lock;
    if (l.inuse) {
        put_line(std::string("ORVELLO.LOK: ") + INUSE_TEXT);
        return;
    }
    put_problems(l.problems);
    std::string line = "ORVELLO.LOK: " + verdict_text(l.unreadable, count_of(l.problems, Severity::error),
                                                      count_of(l.problems, Severity::warning));
    // The table and use counts are shown only for a lock file without errors, as a damaged one
    // gives no counts worth quoting.
    if (!l.unreadable && count_of(l.problems, Severity::error) == 0)
        line += ": " + std::to_string(l.lock.entries.size()) + " tables, use count " + std::to_string(l.lock.use);
    put_line(line);
    // These come from lock_mends and are printed even after errors. The wording holds the user
    // back because clearing counts while others work would withdraw live registrations.
    for (const std::string& m : r.lockmend) put_line("ORVELLO.LOK: once nobody uses the directory: " + m);
}

void print_bar(const Report& r) {
    if (!r.bar || !r.bar->present) return;
    const DaybarCheck& b = *r.bar;
    if (b.inuse) {
        put_line(std::string("DAYBAR.BAR: ") + INUSE_TEXT);
        return;
    }
    put_problems(b.problems);
    const int errors = count_of(b.problems, Severity::error);
    std::string line = "DAYBAR.BAR: " + verdict_text(b.unreadable, errors, count_of(b.problems, Severity::warning));
    // The period is shown under the same condition as the JSON dates: read, and without errors.
    if (!b.unreadable && errors == 0) line += ": " + datetext(b.bar.start) + " to " + datetext(b.bar.end);
    put_line(line);
}

// Prints nothing for fewer than two tables to mend, since mend_all is then empty.
void print_mendall(const Report& r) {
    const std::string all = mend_all(r);
    if (!all.empty()) put_line(r.path + ": to mend: " + all);
}

// The two branches cannot both apply: notables is set only after the directory was listed, and
// failure only when it was not. An empty directory is an ordinary result, so it goes to standard
// output.
void print_failure(const Report& r) {
    if (!r.failure.empty()) std::fprintf(stderr, "tblcheck: %s: %s\n", r.path.c_str(), r.failure.c_str());
    else if (r.notables) put_line(r.path + ": no tables");
}
