// The table check's order and its problem list (see check.h): dictionary
// first, since nothing else can be read without it; then the data file, whose
// slot kinds the index checks use; then the index file key by key, each key
// matched against the records while its tree is walked; hashed probes last.
#include <algorithm>
#include <new>

#include "dos/dos.h"
#include "formats/checkint.h"

namespace fmtcheck {

// Problems are capped per pair of file and key, so a badly damaged key cannot crowd out what is
// found in another. Past PERSTREAM a problem is only counted, and its message is dropped.
void Findings::add(Severity s, Problem where, const std::string& message) {
    const auto stream = std::make_pair(where.file, where.key);
    if (listed_[stream] >= PERSTREAM) {
        Left& l = left_[stream];
        ++l.count;
        // Only an error changes worst, so a later warning cannot lower the severity of the summary
        // line.
        if (s == Severity::error) l.worst = s;
        return;
    }
    ++listed_[stream];
    where.severity = s;
    where.message = message;
    list_.push_back(std::move(where));
}

// Adds one line for each stream that overflowed, then hands the list over. With PERSTREAM + 3
// problems in one stream, the result holds PERSTREAM of them and "3 further problem(s) not
// listed". The counts are cleared, so the cap starts afresh for later findings.
std::vector<Problem> Findings::take() {
    for (const auto& [stream, left] : left_) {
        Problem p = at_key(stream.first, stream.second);
        p.severity = left.worst;
        p.message = std::to_string(left.count) + " further problem(s) not listed";
        // Goes straight into the list: through add, the full stream would swallow its own summary.
        list_.push_back(std::move(p));
    }
    left_.clear();
    listed_.clear();
    // The list is a member, so without the move it would be copied on return.
    return std::move(list_);
}

Problem at_file(const std::string& file, int64_t offset) {
    Problem p;
    p.file = file;
    p.offset = offset;
    return p;
}

Problem at_key(const std::string& file, int key, int32_t page) {
    Problem p = at_file(file);
    p.key = key;
    p.page = page;
    return p;
}

Problem at_record(const std::string& file, int32_t record, int key) {
    Problem p = at_file(file);
    p.record = record;
    p.key = key;
    return p;
}

int open_part(const Table& t, FmtFile& f, const std::string& name) { return open_path(f, fmt_join(t.dir, name)); }

// A file that opens but cannot tell its length counts as failed. check_data calculates with the
// length without testing it, so the failure has to be caught here.
int open_path(FmtFile& f, const std::string& path) {
    const int err = f.open(path);
    if (err != 0) return err;
    return f.length() < 0 ? dos_lasterror() : 0;
}

// Marks the table as well as listing the problem, so that the result can tell a table that could
// not be checked from a faulty one. A missing file sets the mark too.
void unreadable(Table& t, Findings& out, const std::string& name, int err) {
    t.unreadable = true;
    if (err == DOSERR_LOCKED) t.inuse = true;
    out.error(at_file(name), err == DOSERR_NOFILE ? "missing" : "cannot be read (" + dos_errphrase(err) + ")");
}

std::string hexbytes(const uint8_t* p, int n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

namespace {

// Needs the keys that check_dict gathered, and keeps their order.
void summarise_keys(const Table& t, TableSummary& sum) {
    for (const KeyShape& k : t.keys) {
        KeySummary ks;
        ks.key = k.key;
        ks.btree = k.btree;
        ks.maxent = k.maxent;
        sum.keys.push_back(ks);
    }
}

// The whole check of one table (check_table without its guard).
void check_all(Table& t, Findings& out, TableSummary& sum, const CheckOptions& opt) {
    // A failed dictionary ends the check: check_data divides by the record length, which
    // check_dict has made sure is positive.
    if (!check_dict(t, out)) return;
    sum.org = t.org;
    if (const int err = open_part(t, t.data, t.dataname)) {
        unreadable(t, out, t.dataname, err);
        return;
    }
    summarise_keys(t, sum);
    // Must come before the index and probe checks: it sets nrec and the slot kinds, by which
    // RecordMatch sizes its tables and tells active records.
    check_data(t, out, sum);
    if (t.hasindex)
        check_index(t, out, sum, opt, [&](int k) -> std::unique_ptr<EntrySink> {
            // Without the records option there is no sink, and the index is checked without
            // matching. Each RecordMatch reads all the records once to hash their key, and refers
            // to t and out, so it must not outlive them.
            if (!opt.records) return nullptr;
            return std::make_unique<RecordMatch>(t, out, k);
        });
    if (opt.records && t.org == ORG_HASH) check_probes(t, out);
}

}  // namespace

}  // namespace fmtcheck

using namespace fmtcheck;

int TableCheck::errors() const {
    return static_cast<int>(std::count_if(problems.begin(), problems.end(),
                                          [](const Problem& p) { return p.severity == Severity::error; }));
}

// Whatever is not an error counts as a warning.
int TableCheck::warnings() const { return static_cast<int>(problems.size()) - errors(); }

// A negative number means that the place is not given. The offset is shown only when key, page and
// record are all absent, as in "X.D: offset 4: ..."; with key 1 and page 3 the line starts "X.I:
// key 1: page 3: ". Errors carry no label, warnings do.
std::string problem_line(const Problem& p) {
    std::string s = p.file + ": ";
    if (p.key >= 0) s += "key " + std::to_string(p.key) + ": ";
    if (p.page >= 0) s += "page " + std::to_string(p.page) + ": ";
    if (p.record >= 0) s += "record " + std::to_string(p.record) + ": ";
    if (p.key < 0 && p.page < 0 && p.record < 0 && p.offset >= 0) s += "offset " + std::to_string(p.offset) + ": ";
    if (p.severity == Severity::warning) s += "warning: ";
    return s + p.message;
}

std::string problem_lines(const std::vector<Problem>& problems) {
    std::string s;
    for (const Problem& p : problems) s += problem_line(p) + "\n";
    return s;
}

namespace {

// Table CUST has the files CUST.D, CUST and CUST.I. The index path is kept whole, apart from dir,
// because check_with may point it elsewhere.
void name_files(Table& t, const std::string& dir, const std::string& table) {
    t.dir = dir;
    t.name = table;
    t.dname = table + ".D";
    t.dataname = table;
    t.iname = table + ".I";
    t.ipath = fmt_join(dir, t.iname);
}

// The last component of a DOS or host path.
std::string lastname(const std::string& path) {
    // The colon counts as a separator too, so "C:X.I" gives "X.I" just as "C:\DATA\X.I" does.
    const std::size_t cut = path.find_last_of("/\\:");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Memory for the tables by record and page is the one thing the check may
// not get (a file of millions of short slots): that makes the table one it
// could not check, never an exception out of here.
TableCheck check_with(const std::string& dir, const std::string& table, const std::string* indexpath,
                      const CheckOptions& opt) {
    // Declared outside the try so that the handler can still fill it in. The findings live inside,
    // so when memory runs out those not yet handed over are lost, and the memory message is added
    // instead.
    TableCheck res;
    res.table = table;
    try {
        Findings out;
        Table t;
        name_files(t, dir, table);
        if (indexpath != nullptr) {
            t.iname = lastname(*indexpath);
            t.ipath = *indexpath;
        }
        check_all(t, out, res.summary, opt);
        // The files are asked as well, since not every failed read goes through unreadable:
        // walk_chain, for one, simply ends when a link cannot be read.
        res.inuse = t.inuse || t.data.refused() || t.index.refused();
        // A table in use always counts as unreadable too, so a caller may test unreadable alone.
        res.unreadable = t.unreadable || res.inuse;
        res.summary.workbytes = t.workbytes;
        res.problems = out.take();
    } catch (const std::bad_alloc&) {
        res.unreadable = true;
        res.problems.push_back(at_file(table));
        res.problems.back().message = "not enough memory to check the table";
    }
    return res;
}

}  // namespace

TableCheck check_table(const std::string& dir, const std::string& table, const CheckOptions& opt) {
    return check_with(dir, table, nullptr, opt);
}

TableCheck check_table_index(const std::string& dir, const std::string& table, const std::string& indexpath,
                             const CheckOptions& opt) {
    return check_with(dir, table, &indexpath, opt);
}

// Checks the dictionary alone; the data and index files are not opened. The definition is handed
// back even when unusable, as far as it was parsed, but the keys only when usable, since check_key
// also stores keys with faulty segments.
DictCheck check_dictionary(const std::string& dir, const std::string& table) {
    DictCheck res;
    Findings out;
    Table t;
    name_files(t, dir, table);
    res.usable = check_dict(t, out);
    res.unreadable = t.unreadable;
    res.inuse = t.inuse;
    res.def = t.def;
    if (res.usable) res.keys = t.keys;
    res.problems = out.take();
    return res;
}
