// tblcopy's run. DEST is made (with its name as typed; an existing one must
// be an empty directory, never a link). The tables the lock file lists are
// taken together (hold.cpp) and their data, index and dictionary files
// copied while they are held, so that every one of them is copied as it
// was at one moment, the moment the last lock was had; then they are let
// go. The directory's other tables (which no lock covers) and its other
// files are copied as they are; a table among them whose copy does not pass
// its check (a change was under way) is copied again, twice at most. The
// lock file is written fresh for DEST: the same tables and sequence numbers
// (read while the write locks were held), every count 0, since no user has
// the copy open. Every file is written through to the disk, and so is DEST's
// list of them; then every copied table is checked by the checker. A run
// that fails or is stopped removes what it made.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "formats/check.h"
#include "formats/fileio.h"
#include "tablayer/tablayer.h"
#include "tools/tblcopy/copy.h"
#include "tools/tblcopy/tblcopy.h"
#include "tools/toolmain.h"
#include "tools/tooloutput.h"

using namespace copy;

namespace {

const char* const USAGE = "Usage: tblcopy PATH DEST [--tables A,B...] [--wait SECONDS]\n";

const char* const HELP =
    "Usage: tblcopy PATH DEST [--tables A,B...] [--wait SECONDS]\n"
    "Copies the data directory PATH into DEST (made when missing; an existing\n"
    "DEST must be an empty directory) while other users keep working: the\n"
    "tables its lock file lists are held together, registered as a reader\n"
    "with their write locks (changes wait; reads go on), and copied at one\n"
    "moment; then the other tables and files. The lock file is written fresh\n"
    "for DEST, every count 0. Every copied table is checked.\n"
    "\n"
    "  --tables A,B   copy these tables only (and a fresh lock file)\n"
    "  --wait S       try for at most S seconds to have the tables together\n"
    "                 (60 when not given)\n"
    "  --help         print this text and exit\n"
    "  --version      print the version and exit\n"
    "\n"
    "Exit status: 0 copied and checked, 1 copied but a table did not pass its\n"
    "check, 2 usage error, 3 PATH cannot be read, 4 DEST refused or not\n"
    "written, 5 the tables could not be had in time, 7 standard output could\n"
    "not be written; 128 + the signal number when stopped. Short of 0 and 1,\n"
    "nothing of the copy is left.\n"
    "\n"
    "See tblcopy(1).\n";

constexpr double DEFAULT_WAIT = 60;
constexpr int RECOPIES = 2;  // more copies of an unlisted table whose copy did not check

struct Args {
    std::string path, dest;
    std::vector<std::string> tables;
    double wait = DEFAULT_WAIT;
};

int usage(const std::string& why) { return tool_usage("tblcopy", why, USAGE, COPY_USAGE); }

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::string cur;
    for (char c : s + ",") {
        if (c != ',') {
            cur += dos_upper(c);
        } else if (!cur.empty()) {
            out.push_back(cur);
            cur.clear();
        }
    }
    return out;
}

std::string parse(int argc, char** argv, Args& a) {
    ToolArgs args(argc, argv);
    while (args.nextoption()) {
        const std::string s = args.arg();
        if (s == "--tables" || s == "--wait") {
            const char* value = args.value();
            if (value == nullptr) return s + " needs a value";
            const std::string v = value;
            if (s == "--tables") {
                a.tables = split(v);
                if (a.tables.empty()) return "--tables needs table names";
            } else {
                char* end = nullptr;
                a.wait = std::strtod(v.c_str(), &end);
                if (v.empty() || *end != '\0' || !(a.wait >= 0 && a.wait <= 86400))
                    return "--wait " + v + ": seconds, from 0 to 86400";
            }
        } else {
            return "unknown option " + s;
        }
    }
    const std::vector<std::string>& pos = args.operands();
    if (pos.size() != 2) return pos.size() < 2 ? "PATH and DEST are needed" : "too many arguments";
    a.path = pos[0];
    a.dest = pos[1];
    if (a.dest.empty()) return "DEST is empty";
    return "";
}

using Clock = std::chrono::steady_clock;

class Copy {
public:
    explicit Copy(const Args& a) : a_(a), src_(tool_dirprefix(a.path)) {}
    ~Copy() {
        for (int h : handles_)
            if (h >= 0) dos_close(h);
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;
    int run();

private:
    int stopped();
    int dest_error(const std::string& what, int code);
    int source_error(const std::string& what, int code);
    bool choose(int& status);
    bool take_dest(int& status);
    bool copy_files(const std::vector<std::string>& files, int& status);
    bool copy_listed(int& status);
    bool copy_rest(int& status);
    bool write_lockfile(int& status);
    bool flush(int& status);
    int check();

    const Args& a_;
    const std::string src_;
    Listing list_;
    std::vector<const Table*> tables_, listed_, unlisted_;
    LockNames locks_;
    bool haslocks_ = false;
    ToolOutput out_;
    std::vector<int> handles_;  // the copies' files, flushed and closed at the end
    double heldms_ = 0;
    int attempts_ = 0;
};

int Copy::stopped() {
    std::fprintf(stderr, "tblcopy: stopped by signal %d; nothing of the copy is left in %s\n", dos_stopsignal(),
                 a_.dest.c_str());
    return COPY_SIGNAL + dos_stopsignal();
}

int Copy::dest_error(const std::string& what, int code) {
    std::fprintf(stderr, "tblcopy: %s (%s); nothing of the copy is left in %s\n", what.c_str(),
                 dos_errphrase(code).c_str(), a_.dest.c_str());
    return COPY_DEST;
}

int Copy::source_error(const std::string& what, int code) {
    std::fprintf(stderr, "tblcopy: %s (%s); nothing of the copy is left in %s\n", what.c_str(),
                 dos_errphrase(code).c_str(), a_.dest.c_str());
    return code == DOSERR_LOCKED ? COPY_INUSE : COPY_SOURCE;
}

// The tables to copy (all, or those --tables names) and which of them the
// lock file lists.
bool Copy::choose(int& status) {
    status = COPY_SOURCE;
    if (!list_directory(a_.path, list_)) {
        source_error(a_.path + ": cannot be listed as a directory", dos_lasterror());
        return false;
    }
    std::set<std::string> wanted(a_.tables.begin(), a_.tables.end());
    for (const Table& t : list_.tables)
        if (a_.tables.empty() || wanted.erase(t.name)) tables_.push_back(&t);
    if (!wanted.empty()) {
        status = usage(*wanted.begin() + ": no such table in " + a_.path);
        return false;
    }
    if (!list_.lockfile.empty()) {
        if (const int err = read_locknames(fmt_join(a_.path, list_.lockfile), locks_)) {
            source_error(list_.lockfile + ": cannot be read as a lock file", err);
            return false;
        }
        haslocks_ = true;
    }
    for (const Table* t : tables_) {
        bool inlock = false;
        for (const std::string& n : locks_.names)
            inlock = inlock || dos_samename(n.c_str(), t->name.c_str());
        (inlock ? listed_ : unlisted_).push_back(t);
    }
    // In the lock file's order, the order every user who takes several
    // tables' locks takes them in.
    std::vector<const Table*> ordered;
    for (const std::string& n : locks_.names)
        for (const Table* t : listed_)
            if (dos_samename(n.c_str(), t->name.c_str()) &&
                std::find(ordered.begin(), ordered.end(), t) == ordered.end())
                ordered.push_back(t);
    listed_ = ordered;
    return true;
}

bool Copy::take_dest(int& status) {
    status = COPY_DEST;
    if (const int err = out_.directory(a_.dest)) {
        dest_error(a_.dest + ": cannot be made or used as a directory", err);
        return false;
    }
    std::vector<std::string> there;
    if (!out_.madedir() && (dos_listdir(a_.dest.c_str(), there) != 0 || !there.empty())) {
        std::fprintf(stderr, "tblcopy: %s: exists and is not empty: a copy goes into a new or empty directory\n",
                     a_.dest.c_str());
        return false;
    }
    return true;
}

bool Copy::copy_files(const std::vector<std::string>& files, int& status) {
    for (const std::string& f : files) {
        if (dos_stopsignal()) {
            status = stopped();
            return false;
        }
        const int h = out_.create(f, true);
        if (h < 0) {
            status = dest_error(out_.path(f) + ": cannot be created", dos_lasterror());
            return false;
        }
        handles_.push_back(h);
        int64_t bytes = 0;
        bool write = false;
        if (const int err = copy_file(fmt_join(a_.path, f), h, bytes, write)) {
            status = write ? dest_error(out_.path(f) + ": cannot be written", err)
                           : source_error(fmt_join(a_.path, f) + ": cannot be read", err);
            return false;
        }
    }
    return true;
}

// The listed tables, held together while they are copied.
bool Copy::copy_listed(int& status) {
    Holds holds(src_, listed_);
    std::string busy;
    if (!holds.take(a_.wait, busy)) {
        if (dos_stopsignal()) {
            status = stopped();
            return false;
        }
        std::fprintf(stderr, "tblcopy: %s: in use by another process: the tables could not be had together within "
                     "%g seconds; nothing of the copy is left in %s\n", busy.c_str(), a_.wait, a_.dest.c_str());
        status = COPY_INUSE;
        return false;
    }
    attempts_ = holds.attempts();
    const Clock::time_point held = Clock::now();
    for (const Table* t : listed_)
        if (!copy_files(t->files, status)) return false;
    // The sequence numbers as the held tables leave them.
    if (haslocks_) {
        if (const int err = read_locknames(fmt_join(a_.path, list_.lockfile), locks_)) {
            status = source_error(list_.lockfile + ": cannot be read as a lock file", err);
            return false;
        }
    }
    holds.release();
    heldms_ = std::chrono::duration<double, std::milli>(Clock::now() - held).count();
    return true;
}

bool Copy::copy_rest(int& status) {
    for (const Table* t : unlisted_)
        if (!copy_files(t->files, status)) return false;
    return !a_.tables.empty() || copy_files(list_.others, status);
}

bool Copy::write_lockfile(int& status) {
    if (!haslocks_) return true;
    const int h = out_.create(list_.lockfile, true);
    const std::vector<uint8_t> bytes = fresh_lockfile(locks_);
    if (h >= 0) handles_.push_back(h);
    if (h < 0 || dos_pwrite(h, bytes.data(), uint32_t(bytes.size()), 0) != int32_t(bytes.size())) {
        status = dest_error(out_.path(list_.lockfile) + ": cannot be written", dos_lasterror());
        return false;
    }
    return true;
}

bool Copy::flush(int& status) {
    for (int& h : handles_) {
        const int rc = dos_flush(h);
        dos_close(h);
        h = -1;
        if (rc != 0) {
            status = dest_error("a copied file cannot be written through to the disk", dos_lasterror());
            return false;
        }
    }
    if (const int err = out_.flushdir()) {
        status = dest_error(a_.dest + ": its entries cannot be written through to the disk", err);
        return false;
    }
    return true;
}

// Every copied table checked; an unlisted one that does not pass is copied
// again (a change may have been under way), the listed ones were held.
int Copy::check() {
    int status = COPY_OK;
    for (const Table* t : tables_) {
        TableCheck c = check_table(out_.dir(), t->name);
        const bool unlisted = std::find(unlisted_.begin(), unlisted_.end(), t) != unlisted_.end();
        for (int again = 0; unlisted && !c.sound() && again < RECOPIES; ++again) {
            for (const std::string& f : t->files) dos_unlink(out_.path(f).c_str());
            int st = COPY_OK;
            const std::vector<int> before = handles_;
            if (!copy_files(t->files, st)) return st;
            for (std::size_t i = before.size(); i < handles_.size(); ++i) {
                dos_flush(handles_[i]);
                dos_close(handles_[i]);
                handles_[i] = -1;
            }
            c = check_table(out_.dir(), t->name);
        }
        if (c.sound()) {
            std::printf("%s: copied and checked: %d records\n", t->name.c_str(), c.summary.records);
            continue;
        }
        std::fputs(problem_lines(c.problems).c_str(), stdout);
        std::printf("%s: copied, but the copy did not pass its check%s\n", t->name.c_str(),
                    unlisted ? " (the lock file does not list it: a change may have been under way)" : "");
        status = COPY_DAMAGED;
    }
    return status;
}

int Copy::run() {
    int status = COPY_OK;
    if (!choose(status) || !take_dest(status)) return status;
    if (!copy_listed(status) || !copy_rest(status) || !write_lockfile(status) || !flush(status)) return status;
    if (dos_stopsignal()) return stopped();
    status = check();
    if (status != COPY_OK && status != COPY_DAMAGED) return status;
    if (dos_stopsignal()) return stopped();
    out_.keep();
    for (const std::string& d : list_.dirs)
        if (a_.tables.empty()) std::printf("%s: a directory: not copied\n", d.c_str());
    if (haslocks_) std::printf("%s: written fresh: %d tables, every count 0\n", list_.lockfile.c_str(), locks_.n);
    const std::size_t others = a_.tables.empty() ? list_.others.size() : 0;
    std::printf("%s: copied into %s: %zu %s, %zu other %s; the %zu %s the lock file lists %s held together for %.0f ms\n",
                a_.path.c_str(), a_.dest.c_str(), tables_.size(), tables_.size() == 1 ? "table" : "tables", others,
                others == 1 ? "file" : "files", listed_.size(), listed_.size() == 1 ? "table" : "tables",
                listed_.size() == 1 ? "was" : "were", heldms_);
    return status;
}

}  // namespace

int tblcopy_run(int argc, char** argv) {
    tblsetup(true, true);  // the shared lock file: registered as a reader, the write locks held
    if (tool_helpversion(argc, argv, "tblcopy", HELP)) return COPY_OK;
    Args a;
    const std::string bad = parse(argc, argv, a);
    if (!bad.empty()) return usage(bad);
    dos_catchstop();  // a stop lets the locks go and removes what was made
    return Copy(a).run();
}
