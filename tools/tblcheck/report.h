// tblcheck's findings as it reports them: each table's check (after the
// second look a table with problems gets), the lock file's and the bar
// graph's, the commands that mend what was found, and the two forms of the
// report (lines, or one JSON document).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "formats/check.h"

// How a table with problems was looked at again before they were reported.
enum class Recheck {
    none,      // sound at the first look: no second one
    locked,    // checked again under the table's write lock in ORVELLO.LOK
    unlocked,  // checked again, but no lock-file entry keeps writers out
    refused,   // another process holds the table exclusively: not checked again
};

struct TableReport {
    TableCheck check;
    Recheck recheck = Recheck::none;
    // Another process holds the table for itself (refused), or another
    // user's lock kept a file of it from being read: what a look found is
    // not reported (check.problems is empty), the table counts as not
    // checked.
    bool inuse = false;
    std::string mend;  // the command that mends the problems found, "" when none does
};

struct Report {
    std::string path;  // PATH as given
    std::string dir;   // PATH as the checks use it: "" or ending in a separator
    std::string failure;  // the directory could not be read: why
    bool notables = false;  // the directory holds no table and neither file
    std::vector<TableReport> tables;
    std::optional<LockCheck> lock;
    std::optional<DaybarCheck> bar;
    std::vector<std::string> lockmend;  // commands for stale counts of the lock file
    int status = 0;
};

// The command that mends a table's problems: tblreindex (with --chain for
// the free-record chain) when every error of the index file, or of the
// chain, is one a rebuild from the records cures; "" when there is none.
std::string mend_command(const Report& r, const TableCheck& c);
// With two tables or more to mend, the one command that mends them all
// (tblreindex with each of them, and --chain when any needs it); "" else.
std::string mend_all(const Report& r);
// The lock file's stale counts and the tbllock commands that clear them.
std::vector<std::string> lock_mends(const Report& r, const LockCheck& l);

// "sound", "sound, 1 warning", "2 errors, 1 warning" or "unreadable".
std::string verdict_text(bool unreadable, int errors, int warnings);
// What a table or file in use gets instead of a verdict.
constexpr char INUSE_TEXT[] = "in use by another process: not checked";

// The report as lines: one table's at a time as it is done (the caller
// prints each table's part when its check ends), the files and the end.
// A directory that cannot be read is a failure of the run, not a finding:
// print_failure writes it to standard error, "tblcheck: PATH: why".
void print_table(const Report& r, const TableReport& t);
void print_mendall(const Report& r);  // after the tables: "PATH: to mend: ..." for several
void print_lock(const Report& r);
void print_bar(const Report& r);
void print_failure(const Report& r);
// The whole report as one JSON document.
void print_json(const Report& r);

// s quoted for a POSIX shell when it holds anything but letters, digits and
// _ . / : = @ % + , -: a command the user can paste.
std::string shell_word(const std::string& s);
