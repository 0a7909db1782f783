// tblreindex's run: the table held for this run alone, the free-record
// chain relinked (--chain), every B-tree key's entries taken from the data
// file's active records and sorted, the new index written beside the old one
// as NAME.I$$, checked against the data file, written through to the disk
// and put in place of NAME.I in one step. With several tables (named, or
// every table of the directory with --all), each in turn, in name order,
// each under its own hold; the run ends with the worst status.
//
// The old index is never read: it may be missing, cut or damaged in any
// way, which is why the table is held through the table layer's tblhold
// rather than opened through the engine (which refuses such an index). Until
// the replace, nothing of the table has changed but the chain's links; a run
// that fails or is stopped before it leaves NAME.I byte for byte as it was
// and removes its work files (NAME.I$$, and NAME.R$$ where the entries of a
// key did not fit the memory budget); work files that a run killed before
// it could remove them left behind are removed by the next run once it
// holds the table. The records are only read.
//
// On a shared volume: the hold on the data file lies past the data, so the
// check, which reads the data file through a handle of its own, is not
// refused by it where locks are enforced (SMB); a range another user has
// locked is that user at work (status 4, nothing changed), not damage.
// NAME.I$$ is closed before it is renamed over NAME.I, and a replace that
// failed is followed by a look at what NAME.I is now: the new index, the old
// one, or nothing (a file system that refused the rename may have removed
// the old one all the same, as smbnetfs does: NAME.I$$ is then kept, and the
// run says so). Where byte-range locks do not reach other computers (FUSE,
// 9p, NFS without its lock manager) the hold keeps nobody out, and the run
// refuses (4) unless DOS_LOCKS=local.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/check.h"
#include "formats/fileio.h"
#include "tablayer/tablayer.h"
#include "tools/tblreindex/reindex.h"
#include "tools/tblreindex/tblreindex.h"
#include "tools/toolhold.h"
#include "tools/toolmain.h"
#include "tools/toolprogress.h"

using namespace reindex;

namespace {

const char* const HELP =
    "Usage: tblreindex PATH TABLE... [--chain] [--memory KIB]\n"
    "       tblreindex PATH --all [--chain] [--memory KIB]\n"
    "Rebuilds every index of the table TABLE of the data directory PATH from\n"
    "its data file: each key kept as a B-tree gets its entries from the active\n"
    "records, sorted and laid into pages about 85% full. The new index is\n"
    "written as TABLE.I$$, checked against the data file, written through to\n"
    "the disk and put in place of TABLE.I in one step. The old index is never\n"
    "read, so a missing, cut or damaged one is rebuilt all the same. Records\n"
    "are never changed. The table is held for this run alone (registered\n"
    "exclusively in ORVELLO.LOK, and its data file locked); while another\n"
    "process uses it the run is refused and changes nothing. Several tables\n"
    "are rebuilt one after the other in name order, each held in its turn, and\n"
    "the run ends with the worst status of them.\n"
    "\n"
    "  --all         every table of PATH (each NAME.D beside a data file NAME);\n"
    "                tables that keep no index are passed over\n"
    "  --chain       also relink the free-record chain from the deleted records\n"
    "                (with several tables: of each table that keeps one)\n"
    "  --memory KIB  sort in at most KIB KiB (default 65536, at least 16); what\n"
    "                does not fit goes to the work file TABLE.R$$\n"
    "  --help        print this text and exit\n"
    "  --version     print the version and exit\n"
    "\n"
    "Exit status: 0 rebuilt, 2 usage error, 3 the table cannot be rebuilt as\n"
    "asked, 4 in use by another process, 5 the new index could not be written\n"
    "or failed its check, 6 it could not be put in place, 7 standard output\n"
    "could not be written, 8 the chain could not be written; 128 + the signal\n"
    "number when stopped.\n"
    "\n"
    "See tblreindex(1).\n";

const char* const USAGE =
    "Usage: tblreindex PATH TABLE... [--chain] [--memory KIB]\n"
    "       tblreindex PATH --all [--chain] [--memory KIB]\n";

constexpr uint64_t DEFAULT_KIB = 64 * 1024;
constexpr uint64_t MIN_KIB = 16;
constexpr uint64_t MAX_KIB = 4ull * 1024 * 1024;

struct Args {
    std::string path;
    std::vector<std::string> tables;  // upper case, in name order, each once
    bool all = false;
    bool chain = false;
    uint64_t budget = DEFAULT_KIB * 1024;
    bool several() const { return all || tables.size() > 1; }
};

std::string upper(std::string s) {
    for (char& c : s) c = dos_upper(c);
    return s;
}

bool kibarg(const char* s, uint64_t& bytes) {
    char* end = nullptr;
    const unsigned long long v = std::strtoull(s, &end, 10);
    if (end == s || *end != '\0' || v < MIN_KIB || v > MAX_KIB || s[0] == '-') return false;
    bytes = v * 1024;
    return true;
}

int usage(const std::string& why) { return tool_usage("tblreindex", why, USAGE, REINDEX_USAGE); }

// What the arguments lack or get wrong: "" when they make a run. Missing
// operands are told by the usage alone (missing is set).
std::string parse(int argc, char** argv, Args& a, bool& missing) {
    missing = false;
    ToolArgs args(argc, argv);
    while (args.nextoption()) {
        const std::string s = args.arg();
        if (s == "--chain") {
            a.chain = true;
        } else if (s == "--all") {
            a.all = true;
        } else if (s == "--memory") {
            const char* v = args.value();
            if (v == nullptr || !kibarg(v, a.budget))
                return "--memory takes a number of KiB from " + std::to_string(MIN_KIB) + " to " + std::to_string(MAX_KIB);
        } else {
            return "unknown option " + s;
        }
    }
    const std::vector<std::string>& pos = args.operands();
    missing = pos.empty() || (pos.size() == 1 && !a.all);
    if (missing) return "";
    if (a.all && pos.size() > 1) return "--all names every table: no TABLE with it";
    a.path = pos[0];
    for (std::size_t i = 1; i < pos.size(); ++i) {
        const std::string t = upper(pos[i]);
        if (t.empty() || t.find_first_of("/\\:") != std::string::npos) return pos[i] + " is no table name in PATH";
        a.tables.push_back(t);
    }
    std::sort(a.tables.begin(), a.tables.end());
    a.tables.erase(std::unique(a.tables.begin(), a.tables.end()), a.tables.end());
    return "";
}

std::string doserr() { return dos_errphrase(dos_lasterror()); }

// A failure of the run: "tblreindex: " and the message on standard error,
// where a script's report on standard output (the keys built, the index in
// place) does not mix with it.
[[gnu::format(printf, 1, 2)]] void fail(const char* format, ...) {
    std::fputs("tblreindex: ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
}

// Lines that explain a failure (the checker's problems), each with the
// prefix, on standard error.
void fail_lines(const std::string& lines) {
    std::size_t at = 0;
    while (at < lines.size()) {
        const std::size_t end = lines.find('\n', at);
        const std::string line = lines.substr(at, end == std::string::npos ? std::string::npos : end - at);
        fail("%s\n", line.c_str());
        if (end == std::string::npos) break;
        at = end + 1;
    }
}

class Rebuild {
public:
    Rebuild(const Args& a, const std::string& table)
        : a_(a), dir_(tool_dirprefix(a.path)), name_(table), hold_(dir_, name_, "u") {}
    int run();

private:
    int stopped();
    bool prepare(int& status);
    bool whatto(int& status);
    void leftovers();
    int relink();
    int build();
    int check_and_replace(WorkFile& index, int32_t pages);
    int failed_replace(WorkFile& index, bool hadold, const DOSFILEID& old);

    const Args& a_;
    const std::string dir_, name_;
    DictCheck dict_;
    std::vector<const KeyShape*> btree_;
    bool haschain_ = false;
    bool chain_ = false;  // relink this table's chain
    ToolHold hold_;  // the table for this run alone; let go at every end of it
    DataFile data_;
};

int Rebuild::stopped() {
    fail("%s: stopped by signal %d; %s.I is as it was\n", name_.c_str(), dos_stopsignal(), name_.c_str());
    return REINDEX_SIGNAL + dos_stopsignal();
}

// Another user's lock keeps a file of the table from being read.
int inuse(const std::string& name) {
    fail("%s: in use by another user (a range of its files is locked): nothing was changed\n", name.c_str());
    return REINDEX_INUSE;
}

bool refused() { return dos_lasterror() == DOSERR_LOCKED; }

// What there is to do by the dictionary: the keys kept as B-trees, and
// whether the chain is relinked. With several tables, --chain relinks the
// chains of those that keep one, and --all passes over a table that keeps no
// index (status 0); asked of one table by name, either is refused (3).
bool Rebuild::whatto(int& status) {
    const DictDef& d = dict_.def;
    for (const KeyShape& k : dict_.keys)
        if (k.btree) btree_.push_back(&k);
    haschain_ = (d.tflags & DTF_CHAIN) != 0 && d.org != ORG_HASH;
    chain_ = a_.chain && haschain_;
    const char* nochain = d.org == ORG_HASH ? "a hashed table" : "tflags bit 0 is clear";
    if (a_.chain && !haschain_ && !a_.several()) {
        fail("%s: keeps no free-record chain (%s): nothing for --chain to relink\n", name_.c_str(), nochain);
        return false;
    }
    if (btree_.empty() && !chain_) {
        if (a_.all) {
            std::printf("%s: keeps no index: none of its keys is kept as a B-tree\n", name_.c_str());
            status = REINDEX_OK;
        } else {
            fail("%s: keeps no index: none of its keys is kept as a B-tree\n", name_.c_str());
        }
        return false;
    }
    if (a_.chain && !haschain_)
        std::printf("%s: keeps no free-record chain (%s): its index alone is rebuilt\n", name_.c_str(), nochain);
    return true;
}

// Work files of this table that a run killed before it could remove them
// left behind: removed, now that the table is held (no other run of ours
// can be writing them). A name that is a link, or no file of ours, is left
// alone; creating the work file then refuses it.
void Rebuild::leftovers() {
    for (const char* ext : {".I$$", ".R$$"}) {
        const std::string path = dir_ + name_ + ext;
        const int fd = dos_open(path.c_str(), DOS_O_RDWR | DOS_O_NOFOLLOW);
        if (fd < 0) continue;
        const bool same = dos_samefile(fd, path.c_str());
        dos_close(fd);
        if (same && dos_unlink(path.c_str()) == 0)
            std::printf("%s%s: left by a run that did not end: removed\n", name_.c_str(), ext);
    }
}

// The dictionary, what there is to do, the hold, the data file's size.
bool Rebuild::prepare(int& status) {
    status = REINDEX_TABLE;
    dict_ = check_dictionary(dir_, name_);
    if (dict_.inuse) {
        status = inuse(name_);
        return false;
    }
    if (!dict_.usable) {
        fail_lines(problem_lines(dict_.problems));
        fail("%s: cannot be rebuilt without a sound dictionary\n", name_.c_str());
        return false;
    }
    if (!whatto(status)) return false;
    const DictDef& d = dict_.def;
    const int16_t st = hold_.hold(1);
    if (st != 0 && dos_stopsignal() != 0) {  // a stop ended a wait for the lock file
        status = stopped();
        return false;
    }
    if (st == TBL_INUSE) {
        fail("%s: in use by another process: nothing was changed\n", name_.c_str());
        status = REINDEX_INUSE;
        return false;
    }
    if (st != 0) {
        fail("%s: the data file cannot be opened for reading and writing (%s)\n", name_.c_str(), doserr().c_str());
        return false;
    }
    leftovers();
    if (!data_open(data_, hold_.fd(), *d.reclen, d.hdrlen, d.tflags & DTF_CHAIN, d.org == ORG_HASH ? d.nslots : 0)) {
        fail("%s: the data file cannot be read (%s)\n", name_.c_str(), doserr().c_str());
        return false;
    }
    return true;
}

// --chain: the deleted records, in order, linked from slot 0.
int Rebuild::relink() {
    std::vector<int32_t> deleted;
    bool stop = false;
    const bool read = each_slot(
        data_,
        [&](int32_t r, const uint8_t* slot, int n) {
            if (n == data_.reclen && slot[0] == DST_DELETED) deleted.push_back(r);
            return dos_stopsignal() == 0;
        },
        stop);
    if (stop) return stopped();
    if (!read && refused()) return inuse(name_);
    if (!read) {
        fail("%s: the data file cannot be read (%s)\n", name_.c_str(), doserr().c_str());
        return REINDEX_TABLE;
    }
    int written = 0;
    if (!relink_chain(data_, deleted, written) || dos_flush(data_.fd) != 0) {
        fail("%s: the free-record chain could not be written whole (%s); %s.I is as it was\n", name_.c_str(),
                    doserr().c_str(), name_.c_str());
        return REINDEX_CHAIN;
    }
    std::printf("%s: free-record chain relinked: %zu deleted records, %d links written\n", name_.c_str(),
                deleted.size(), written);
    return REINDEX_OK;
}

// The checker on the new file against the data file; then the replace.
int Rebuild::check_and_replace(WorkFile& index, int32_t pages) {
    const std::string workname = name_ + ".I$$";
    if (dos_flush(index.fd()) != 0 || dos_filelength(index.fd()) != int64_t{pages} * DPAGE) {
        fail("%s: could not be written through to the disk (%s); %s.I is as it was\n", workname.c_str(),
                    doserr().c_str(), name_.c_str());
        return REINDEX_BUILD;
    }
    const TableCheck c = check_table_index(dir_, name_, index.path());
    if (c.inuse) return inuse(name_);
    std::vector<Problem> ours, data;
    for (const Problem& p : c.problems) {
        if (p.file == workname) ours.push_back(p);
        else if (p.severity == Severity::error) data.push_back(p);
    }
    const bool bad = c.unreadable || std::any_of(ours.begin(), ours.end(), [](const Problem& p) {
                         return p.severity == Severity::error;
                     });
    if (bad) {
        fail_lines(problem_lines(c.problems));
        fail("%s: the new index did not pass its check; %s.I is as it was\n", workname.c_str(), name_.c_str());
        return REINDEX_BUILD;
    }
    if (dos_stopsignal()) return stopped();
    const std::string target = dir_ + name_ + ".I";
    if (!dos_samefile(index.fd(), index.path().c_str())) {
        fail("%s: its name no longer leads to the file written; %s.I is as it was\n", workname.c_str(),
                    name_.c_str());
        return REINDEX_BUILD;
    }
    if (index.close() != 0) {
        fail("%s: could not be closed (%s); %s.I is as it was\n", workname.c_str(), doserr().c_str(),
                    name_.c_str());
        return REINDEX_BUILD;
    }
    DOSFILEID old;
    const bool hadold = dos_pathid(target.c_str(), &old) == 0;
    if (dos_replace(index.path().c_str(), target.c_str()) != 0) return failed_replace(index, hadold, old);
    index.keep();
    index.discard();
    std::printf("%s.I: rebuilt, checked and in place: %d pages\n", name_.c_str(), pages);
    if (!data.empty()) {
        std::fputs(problem_lines(data).c_str(), stdout);
        std::printf("%s: the data file has problems that a rebuild of the index does not mend (above)\n",
                    name_.c_str());
    }
    return REINDEX_OK;
}

// What NAME.I is after a replace that failed, looked at on the disk and
// said: the new index (the rename was made, only writing the directory
// through failed), the old one (nothing happened), nothing (the file system
// removed it while it refused the rename; NAME.I$$, checked and whole, is
// kept for the user to rename) or another file.
int Rebuild::failed_replace(WorkFile& index, bool hadold, const DOSFILEID& old) {
    const std::string err = doserr();
    const std::string target = dir_ + name_ + ".I";
    DOSFILEID now, work;
    const bool there = dos_pathid(target.c_str(), &now) == 0;
    const bool workthere = dos_pathid(index.path().c_str(), &work) == 0 && work == index.id();
    if (there && now == index.id()) {
        index.keep();
        fail("%s.I: rebuilt, checked and in place, but the directory could not be written through to "
                    "the disk (%s)\n",
                    name_.c_str(), err.c_str());
    } else if (there && hadold && now == old) {
        fail("%s.I: cannot be replaced (%s); it is as it was\n", name_.c_str(), err.c_str());
    } else if (!there && workthere) {
        index.keep();
        fail("%s.I: cannot be replaced (%s), and the file system removed it all the same: the new index\n"
                    "is %s.I$$, checked and whole: rename it to %s.I, or run tblreindex again\n",
                    name_.c_str(), err.c_str(), name_.c_str(), name_.c_str());
    } else if (!there) {
        fail("%s.I: cannot be replaced (%s), and neither it nor %s.I$$ is there now: run tblreindex again\n",
                    name_.c_str(), err.c_str(), name_.c_str());
    } else {
        fail("%s.I: cannot be replaced (%s); another file has taken its name meanwhile\n", name_.c_str(),
                    err.c_str());
    }
    return REINDEX_REPLACE;
}

int Rebuild::build() {
    WorkFile index;
    if (!index.create(dir_ + name_ + ".I$$")) {
        fail("%s.I$$: cannot be created (%s); %s.I is as it was\n", name_.c_str(), doserr().c_str(),
                    name_.c_str());
        return REINDEX_BUILD;
    }
    const IndexResult r = build_index(
        data_, btree_, a_.budget, dir_ + name_ + ".R$$", index,
        [&](const KeyBuilt& k) {
            std::printf("%s: key %d: %lld entries in %lld pages, depth %d", name_.c_str(), k.key,
                        static_cast<long long>(k.entries), static_cast<long long>(k.shape.pages), k.shape.depth);
            if (k.runs > 0) std::printf(", sorted in %d runs", k.runs);
            std::printf("\n");
        },
        BuildProgress{"tblreindex", name_});
    const std::string err = dos_errphrase(r.doserr);
    switch (r.end) {
        case BUILD_DONE: break;
        case BUILD_STOPPED: return stopped();
        case BUILD_READ:
            if (r.doserr == DOSERR_LOCKED) return inuse(name_);
            fail("%s: the data file cannot be read (%s); %s.I is as it was\n", name_.c_str(), err.c_str(),
                 name_.c_str());
            return REINDEX_TABLE;
        case BUILD_KEY:
            fail("%s: key %d: the new index could not be written (%s); %s.I is as it was\n", name_.c_str(), r.key,
                 (r.failure.empty() ? err : r.failure).c_str(), name_.c_str());
            return REINDEX_BUILD;
        case BUILD_FILE:
            fail("%s.I$$: cannot be written (%s); %s.I is as it was\n", name_.c_str(), err.c_str(), name_.c_str());
            return REINDEX_BUILD;
    }
    return check_and_replace(index, r.pages);
}

int Rebuild::run() {
    int status = REINDEX_TABLE;
    if (!prepare(status)) return status;
    if (chain_ && (status = relink()) != REINDEX_OK) return status;
    if (dos_stopsignal()) return stopped();
    return btree_.empty() ? REINDEX_OK : build();
}

// --all: the tables of the directory, each NAME.D beside its data file NAME.
bool alltables(const Args& a, std::vector<std::string>& tables) {
    const std::string dir = tool_dirprefix(a.path);
    std::vector<std::string> names;
    if (dos_listdir(dir.empty() ? "." : dir.c_str(), names) != 0) {
        fail("%s: cannot be read (%s)\n", a.path.c_str(), doserr().c_str());
        return false;
    }
    tables = fmt_tables(names);
    if (tables.empty()) std::printf("%s: no tables\n", a.path.c_str());
    return true;
}

}  // namespace

int tblreindex_run(int argc, char** argv) {
    tblsetup(true, true);  // the shared lock file: the exclusive registration
    if (tool_helpversion(argc, argv, "tblreindex", HELP)) return REINDEX_OK;
    Args a;
    bool missing = false;
    if (const std::string bad = parse(argc, argv, a, missing); !bad.empty() || missing) return usage(bad);
    dos_catchstop();  // a stop must not leave the hold or the work files behind
    if (!tool_lockreach("tblreindex", tool_dirprefix(a.path).c_str(), true)) return REINDEX_INUSE;
    std::vector<std::string> tables = a.tables;
    if (a.all && !alltables(a, tables)) return REINDEX_TABLE;
    // One table after the other, each held in its turn; a stop ends the run
    // before the next one.
    int worst = REINDEX_OK;
    for (const std::string& t : tables) {
        if (dos_stopsignal()) {
            fail("%s: stopped by signal %d before it was begun\n", t.c_str(), dos_stopsignal());
            return REINDEX_SIGNAL + dos_stopsignal();
        }
        const int status = Rebuild(a, t).run();
        if (status >= REINDEX_SIGNAL) return status;
        worst = std::max(worst, status);
    }
    return worst;
}
