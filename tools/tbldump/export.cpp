// What both exports of a whole directory share (--sqlite, --sql): the
// tables of the directory, their dictionaries loaded before anything is
// written, and SQL's quoting of a name.
#include <set>

#include "dos/dos.h"
#include "formats/fileio.h"
#include "tools/tbldump/dump.h"

namespace dump {

std::string sqlname(const std::string& id) {
    std::string q = "\"";
    for (char c : id) q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

// The tables of the directory: each NAME.D whose data file NAME is there,
// by name, in upper case; a name that two entries share but for case is
// ambiguous and left out.
std::vector<std::string> dir_tables(const std::string& dir, Report& rep, bool& listed) {
    std::vector<std::string> names, out;
    listed = dos_listdir(dir.c_str(), names) == 0;
    std::set<std::string> seen, twice;
    for (const std::string& n : names) {
        if (n.size() < 3 || (n.substr(n.size() - 2) != ".D" && n.substr(n.size() - 2) != ".d")) continue;
        std::string base = n.substr(0, n.size() - 2);
        for (char& c : base) c = dos_upper(c);
        if (!seen.insert(base).second) twice.insert(base);
    }
    for (const std::string& b : seen) {
        if (twice.count(b)) {
            rep.warn(b, "two dictionaries differ only in the case of their names; left out");
            continue;
        }
        if (dos_access(fmt_join(dir, b).c_str(), 0) != 0) continue;  // a dictionary alone: no table yet
        out.push_back(b);
    }
    return out;
}

// The dictionaries of the directory's tables, their columns marked as
// views asks, before anything is written: a table whose dictionary cannot
// be used is left out (said, status 1); a --date or --time that no table
// has a field of, or names a field that cannot hold it, is a usage error.
bool load_all(const std::string& dir, const std::vector<std::string>& names, const FieldViews& views,
              std::vector<DumpTable>& out, Report& rep, int& status, std::string& usage) {
    std::vector<bool> any(views.dates.size() + views.times.size(), false);
    for (const std::string& n : names) {
        DumpTable t;
        std::string why;
        if (!load_table(dir, n, t, why)) {
            rep.warn(n, why + "; left out");
            status = DUMP_PROBLEMS;
            continue;
        }
        std::vector<bool> found;
        if (!mark_views(t, views, false, found, usage)) return false;
        for (std::size_t i = 0; i < found.size(); ++i) any[i] = any[i] || found[i];
        out.push_back(std::move(t));
    }
    for (std::size_t i = 0; i < any.size(); ++i) {
        if (any[i]) continue;
        const bool time = i >= views.dates.size();
        usage = (time ? "--time " + views.times[i - views.dates.size()] : "--date " + views.dates[i]) +
                ": no table of the directory has such a field";
        return false;
    }
    return true;
}

bool load_directory(const std::string& dir, const FieldViews& views, std::vector<DumpTable>& out, Report& rep,
                    int& status, std::string& usage) {
    bool listed = false;
    const std::vector<std::string> names = dir_tables(dir, rep, listed);
    if (!listed) {
        rep.warn(dir, "cannot list the directory (" + dos_errphrase(dos_lasterror()) + ")");
        status = DUMP_UNREADABLE;
        return false;
    }
    status = DUMP_OK;
    if (load_all(dir, names, views, out, rep, status, usage)) return true;
    status = DUMP_USAGE;
    return false;
}

}  // namespace dump
