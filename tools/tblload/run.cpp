// tblload's command line, the check of every row before anything is
// written, and --append: the rows inserted through the table layer as any
// user's change is made (the table registered shared in the lock file, its
// write lock taken for each insert), so that it works while others use the
// directory. A failure or a stop part way deletes again what was inserted,
// and says so. --replace is in replace.cpp.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "engine/engine.h"
#include "tablayer/tablayer.h"
#include "tools/tblload/load.h"
#include "tools/tblload/loadrun.h"
#include "tools/tblload/tblload.h"
#include "tools/toolmain.h"

namespace load {

namespace {

const char* const USAGE =
    "Usage: tblload PATH TABLE FILE [--format csv|json] [--append | --replace]\n"
    "                               [--codepage 437|850|1252|raw]\n";

// Its first two lines are those of USAGE, which a usage error prints, so an option changed in one
// must be changed in the other.
const char* const HELP =
    "Usage: tblload PATH TABLE FILE [--format csv|json] [--append | --replace]\n"
    "                               [--codepage 437|850|1252|raw]\n"
    "Puts the records of FILE, an export of tbldump (CSV or JSON: its column\n"
    "names, its forms of numbers, text, bytes and dates), into the table TABLE\n"
    "of the data directory PATH. Every row is checked first; a row that cannot\n"
    "be put (a text too long for its field, a character the code page cannot\n"
    "hold, a malformed number or date, a record number given twice) is named\n"
    "with its line and column, and nothing is written.\n"
    "\n"
    "  --format F     csv or json; without it, json for a FILE whose name ends\n"
    "                 in .json, csv for any other\n"
    "  --append       insert the rows as new records, as any user does (the\n"
    "                 default); the record column is not used\n"
    "  --replace      make the rows the table's records, each at the record\n"
    "                 number the record column gives; the table is held for\n"
    "                 the run alone and replaced in one step, checked first\n"
    "  --codepage CP  the code page the table's text is in: 437 (the default),\n"
    "                 850, 1252, or raw (the export holds the bytes as stored)\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Exit status: 0 loaded, 2 usage error, 3 the table cannot be loaded, 4\n"
    "FILE cannot be read or a row is refused, 5 in use by another process, 6 a\n"
    "change could not be made (the table is as it was), 7 standard output\n"
    "could not be written; 128 + the signal number when stopped.\n"
    "\n"
    "See tblload(1).\n";

constexpr int LISTED = 100;  // refused rows named before the rest are counted

int usage(const std::string& why) { return tool_usage("tblload", why, USAGE, LOAD_USAGE); }

std::string upper(std::string s) {
    for (char& c : s) c = dos_upper(c);
    return s;
}

// The size test must come first: for a four-letter name and ".json" the difference of the sizes
// would wrap below zero, and substr would throw.
bool endswith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && dos_samename(s.substr(s.size() - tail.size()).c_str(), tail.c_str());
}

// Fills a and returns "", or returns the first problem as a phrase for usage(). Options are all
// read before the operands, as the format may have to be taken from the name of FILE.
std::string parse(int argc, char** argv, Args& a) {
    bool modeset = false;
    ToolArgs args(argc, argv);
    while (args.nextoption()) {
        const std::string s = args.arg();
        if (s == "--append" || s == "--replace") {
            // The same option given twice is accepted; only two different ones are refused.
            // modeset is needed because a.replace starts false, so a first --replace would
            // otherwise look like a clash with an --append nobody gave.
            if (modeset && a.replace != (s == "--replace")) return "--append and --replace are two runs";
            modeset = true;
            a.replace = s == "--replace";
        } else if (s == "--format" || s == "--codepage") {
            const char* value = args.value();
            if (value == nullptr) return s + " needs a value";
            const std::string v = value;
            if (s == "--codepage") {
                // Taken as it stands: run() finds out whether there is such a code page when it
                // opens enc_ and cp_, after the table has been loaded.
                a.codepage = v;
            } else if (v == "csv" || v == "json") {
                a.json = v == "json";
                a.formatset = true;
            } else {
                return "--format " + v + ": csv or json";
            }
        } else {
            return "unknown option " + s;
        }
    }
    const std::vector<std::string>& pos = args.operands();
    if (pos.size() != 3) return pos.size() < 3 ? "PATH, TABLE and FILE are needed" : "too many arguments";
    a.path = pos[0];
    a.table = upper(pos[1]);
    a.file = pos[2];
    // The name is joined to the directory prefix to make file names, so a separator or a drive
    // colon in it would lead out of PATH.
    if (a.table.empty() || a.table.find_first_of("/\\:") != std::string::npos) return pos[1] + " is no table name in PATH";
    // Only without --format: "--format csv" with rows.json is read as CSV.
    if (!a.formatset) a.json = endswith(a.file, ".json");
    return "";
}

}  // namespace

// Each call opens the export from its beginning. Both ways to load call it twice, once to check
// and once to write, so no rows need to be kept in memory in between. The message is printed here;
// a caller that gets nothing has only to return its status.
std::unique_ptr<Reader> Load::reader() {
    std::unique_ptr<Reader> in = a_.json ? open_json(a_.file, t_) : open_csv(a_.file, t_);
    if (!in) {
        std::fprintf(stderr, "tblload: %s: cannot be read (%s)\n", a_.file.c_str(), dos_errphrase(dos_lasterror()).c_str());
        return nullptr;
    }
    const std::string why = in->start();
    if (!why.empty()) {
        std::fprintf(stderr, "tblload: %s: %s\n", a_.file.c_str(), why.c_str());
        return nullptr;
    }
    return in;
}

// Counts every refusal, printed or not: the callers go on reading after one, so that a single run
// names as many bad rows as it can, and then test refused_ before they write.
void Load::refuse(const std::string& why) {
    if (++refused_ <= LISTED) std::fprintf(stderr, "tblload: %s: %s\n", a_.file.c_str(), why.c_str());
}

int Load::refusals() {
    // With 103 refusals the first 100 have been named, and this line tells of 3 more.
    if (refused_ > LISTED) std::fprintf(stderr, "tblload: %s: %d more rows refused\n", a_.file.c_str(), refused_ - LISTED);
    std::fprintf(stderr, "tblload: %s: %d %s refused: nothing was written\n", name_.c_str(), refused_,
                 refused_ == 1 ? "row" : "rows");
    return LOAD_INPUT;
}

int Load::stopped(const std::string& state) {
    std::fprintf(stderr, "tblload: %s: stopped by signal %d; %s\n", name_.c_str(), dos_stopsignal(), state.c_str());
    return LOAD_SIGNAL + dos_stopsignal();
}

// False means the row has already been refused and counted, so the caller just goes on to the next
// one. It is asked before row_deleted(), so a misspelt status is not taken for an active row.
bool Load::status_ok(const Reader& in, const Row& row) {
    // Absent means the export gives no status, and the row passes. A JSON null is of kind none,
    // not absent, and is refused below; so is "Active", as the words are compared exactly.
    if (row.status.kind == Elem::absent) return true;
    if (row.status.kind == Elem::text && (row.status.s == "active" || row.status.s == "deleted")) return true;
    refuse(in.where(row, -2, 0) + ": a status is active or deleted");
    return false;
}

// ---- --append ------------------------------------------------------------------------

namespace {

// The table opened through the layer, closed at every end.
struct Open {
    // Zeroed, so that isopen is 0 and the destructor closes nothing when the open never succeeded.
    TDESC td{};
    ~Open() {
        if (td.isopen) tblcmd(TBLC_CLOSE, &td, 0);
    }
};

// "records 5, 9, 61 to 70": the numbers, runs shortened.
std::string numbers(const std::vector<int32_t>& rs) {
    // For 5, 9, 61, 62 the outer loop makes three steps: "5", "9" and "61 to 62". An empty list
    // would give "records " with nothing after it, so callers ask only when there are numbers.
    std::string s;
    for (std::size_t i = 0; i < rs.size();) {
        // j moves to the last number of the run that begins at i; it stays at i for a number
        // standing alone, and then no "to" is written.
        std::size_t j = i;
        while (j + 1 < rs.size() && rs[j + 1] == rs[j] + 1) ++j;
        s += (s.empty() ? "" : ", ") + std::to_string(rs[i]) + (j > i ? " to " + std::to_string(rs[j]) : "");
        i = j + 1;
    }
    return (rs.size() == 1 ? "record " : "records ") + s;
}

}  // namespace

// Two passes over the export: the first encodes every row and throws the bytes away, the second
// encodes again and inserts. The table is opened only after the first has found nothing to refuse.
// From the first insert on, added lists what must be deleted again if anything fails.
int Load::append() {
    // Every row checked, nothing written.
    {
        std::unique_ptr<Reader> in = reader();
        if (!in) return LOAD_INPUT;
        Row row;
        std::string why;
        std::vector<uint8_t> rec;
        int r;
        while ((r = in->next(row, why)) > 0) {
            if (dos_stopsignal()) return stopped("nothing was written");
            // A deleted row is passed over before it is encoded, so a bad value in it is not
            // refused. The second pass has the same test and must keep it, or it would insert rows
            // that were never checked.
            if (!status_ok(*in, row) || row_deleted(row)) continue;
            // No old record is handed over, as an appended row replaces none: what the export
            // leaves out stays zero.
            const std::string bad = encode_row(t_, *in, row, enc_, cp_, nullptr, rec);
            if (!bad.empty()) refuse(bad);
        }
        // The reader cannot go on in a malformed file, so this counts as one more refusal and ends
        // the check, with the rows refused before it.
        if (r < 0) {
            refuse(why);
            return refusals();
        }
        if (refused_ > 0) return refusals();
    }
    Open o;
    std::vector<uint8_t> buf(std::size_t(t_.reclen) + 64);
    o.td.tname = name_.c_str();
    o.td.dpath = dir_.c_str();
    o.td.mode = "u";
    // The layer is given this address for the whole run: tostruct() refills buf in place, and buf
    // must not be resized while the table is open.
    o.td.rbuf = buf.data();
    tblcmd(TBLC_OPEN, &o.td, 0);
    if (!o.td.isopen) {
        const int16_t st = tblstat;
        if (st == TBL_INUSE) {
            std::fprintf(stderr, "tblload: %s: in use by another process that holds it for itself: nothing was written\n",
                         name_.c_str());
            return LOAD_INUSE;
        }
        std::fprintf(stderr, "tblload: %s: cannot be opened: %s (engine error %d)\n", name_.c_str(), derrtext(st), st);
        return LOAD_TABLE;
    }
    // Must come before the first tostruct(), which lays out the bytes by the map that is in force
    // then.
    if (!fieldmap(o.td)) return LOAD_TABLE;
    std::unique_ptr<Reader> in = reader();
    if (!in) return LOAD_INPUT;
    std::vector<int32_t> added;
    std::string failure;
    Row row;
    std::string why;
    std::vector<uint8_t> rec;
    int r;
    // The stop signal is looked at between rows, so an insert that has begun is finished and its
    // number noted before the undoing starts.
    while (failure.empty() && !dos_stopsignal() && (r = in->next(row, why)) > 0) {
        if (!status_ok(*in, row) || row_deleted(row)) continue;
        // The row passed this in the first pass; a problem here, as when FILE has changed since,
        // ends the loop and has the earlier inserts taken back.
        failure = encode_row(t_, *in, row, enc_, cp_, nullptr, rec);
        if (!failure.empty()) break;
        tostruct(o.td, rec, buf);
        if (tblcmd(TBLC_INSERT, &o.td, 0) != 0) {
            failure = std::string("an insert failed: ") + derrtext(tblstat) + " (engine error " + std::to_string(tblstat) + ")";
            break;
        }
        // The record number the insert left in the descriptor; the undoing below finds the record
        // by it.
        added.push_back(o.td.recno);
    }
    if (failure.empty() && r < 0) failure = why;
    // Success is reported only after the flush. If it fails, the records are deleted again just as
    // after a failed insert.
    if (failure.empty() && !dos_stopsignal() && tblflush(&o.td) != 0)
        failure = "the table could not be written through to the disk";
    // The signal is asked for once more, so a stop that arrives during the flush also takes the
    // records back.
    if (failure.empty() && !dos_stopsignal()) {
        std::printf("%s: %zu %s appended%s%s\n", name_.c_str(), added.size(), added.size() == 1 ? "record" : "records",
                    added.empty() ? "" : ": ", added.empty() ? "" : numbers(added).c_str());
        return LOAD_OK;
    }
    // Taken out again, newest first.
    std::vector<int32_t> left;
    // The signal is not tested here, since the stop that led here must not end the undoing as
    // well. A record that cannot be read or deleted is noted in left, and the rest are still
    // tried.
    for (auto it = added.rbegin(); it != added.rend(); ++it) {
        o.td.recno = *it;
        if (tblcmd(TBLC_READ, &o.td, 0) != 0 || tblcmd(TBLC_DELETE, &o.td, 0) != 0) left.push_back(*it);
    }
    tblflush(&o.td);
    // left is tested first, because with even one record remaining the table is not as it was.
    const std::string state =
        !left.empty()       ? "could not delete again " + numbers(left) + " of the records appended"
        : added.empty()     ? std::string("nothing was appended: the table is as it was")
        : added.size() == 1 ? std::string("the record appended was deleted again: the table is as it was")
                            : "the " + std::to_string(added.size()) + " records appended were deleted again: the table is as it was";
    // When an insert failed and a stop came too, the failure is what is reported, with LOAD_WRITE
    // as the status.
    if (dos_stopsignal() && failure.empty()) return stopped(state);
    std::fprintf(stderr, "tblload: %s: %s; %s\n", name_.c_str(), failure.c_str(), state.c_str());
    return LOAD_WRITE;
}

// A table with a field list (TABLE.ORV) hands the engine a structure of the
// fields it lists: the whole record is mapped instead, every field in order,
// so that no field of a loaded row is lost.
bool Load::fieldmap(TDESC& td) {
    if (!dmapped(td.dt)) return true;
    std::vector<std::string> names;
    std::vector<const char*> list;
    // All names are stored before list takes pointers to them in the next loop: a push_back that
    // moves the strings would leave earlier pointers dangling. Names are cut to 15 characters, so
    // CUSTOMER_ADDRESS1 and CUSTOMER_ADDRESS2 both become CUSTOMER_ADDRES and are refused as
    // repeated.
    for (const dump::Column& c : t_.cols) names.push_back(c.field.name.substr(0, 15));
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (names[i].empty() || names[i] == names[j]) {
                std::fprintf(stderr, "tblload: %s: its field list %s.ORV maps the record, and field %zu cannot be "
                             "named to map it whole (an empty or repeated name)\n", name_.c_str(), name_.c_str(), i + 1);
                return false;
            }
        }
        list.push_back(names[i].c_str());
    }
    list.push_back(nullptr);
    if (dblist(list.data(), td.dt) < 0) {
        std::fprintf(stderr, "tblload: %s: the whole record cannot be mapped (engine error %d)\n", name_.c_str(), derror());
        return false;
    }
    return true;
}

// Lays rec, a whole record with its header in front, into buf in the form the engine takes: the
// fields at the places the map gives, or without a map the bytes after the header.
void Load::tostruct(const TDESC& td, const std::vector<uint8_t>& rec, std::vector<uint8_t>& buf) const {
    // buf serves every row in turn; without this, bytes the map does not cover would still hold
    // the row before.
    std::fill(buf.begin(), buf.end(), uint8_t{0});
    if (!dmapped(td.dt)) {
        // With a header of 5 bytes and a record of 40, bytes 5 to 39 go to 0 to 34.
        std::copy(rec.begin() + t_.hdrlen, rec.end(), buf.begin());
        return;
    }
    for (DMAP* const* m = td.dt->fieldmap; *m != nullptr; ++m) {
        const DMAP& e = **m;
        // copy_n checks no bounds, so an entry that reaches outside rec or buf is passed over. In
        // a record of 40, offset 36 with length 4 still fits; length 5 does not.
        if (e.recoff < 0 || e.structoff < 0 || e.len < 0 || e.recoff + e.len > t_.reclen ||
            std::size_t(e.structoff + e.len) > buf.size())
            continue;
        std::copy_n(rec.begin() + e.recoff, e.len, buf.begin() + e.structoff);
    }
}

// t_, enc_ and cp_ are filled here, before either way to load begins: both use them in every
// encode_row() call, and the readers need t_ to match the export's columns.
int Load::run() {
    std::string why;
    if (!dump::load_table(a_.path, name_, t_, why)) {
        std::fprintf(stderr, "tblload: %s: %s\n", name_.c_str(), why.c_str());
        return LOAD_TABLE;
    }
    if (!enc_.open(a_.codepage) || !cp_.open(a_.codepage)) return usage("--codepage " + a_.codepage + ": 437, 850, 1252 or raw");
    return a_.replace ? replace() : append();
}

}  // namespace load

int tblload_run(int argc, char** argv) {
    tblsetup(true, true);  // the shared lock file: registration, write locks
    // Asked before parse(), which would refuse a lone --help for its missing operands.
    if (tool_helpversion(argc, argv, "tblload", load::HELP)) return LOAD_OK;
    load::Args a;
    const std::string bad = load::parse(argc, argv, a);
    if (!bad.empty()) return load::usage(bad);
    dos_catchstop();  // a stop takes back what was appended, or leaves the work files of a replace behind
    // Load keeps a reference to a, not a copy, so a must live until run() has returned.
    return load::Load(a).run();
}
