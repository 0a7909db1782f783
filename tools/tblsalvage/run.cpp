// tblsalvage's run: the damaged table read under the lock file's rules as
// any reader reads it (registered shared, its write lock held while it is
// read, so that no change is seen half made), every slot judged on its own,
// the old index's entries followed for the report, and the records that are
// whole written as a new table in DIR at the numbers they had: the data
// file, the dictionary (the table's own or the one --dict names) and an index
// built as tblreindex builds one. The new table is checked by the checker
// before the run ends; a run that fails or is stopped removes what it made.
// The original's files are only read.
//
// The new data file has the old one's slots: a kept record in its slot;
// every other slot deleted (status 'd', zeros), linked into a fresh
// free-record chain in ascending order where the table keeps one. A hashed
// table's slots never written stay so (a search ends there, as before) and
// its file holds all nslots slots.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/le.h"
#include "engine/format.h"
#include "formats/check.h"
#include "formats/fileio.h"
#include "tablayer/tablayer.h"
#include "tools/tblreindex/reindex.h"
#include "tools/tblsalvage/salvage.h"
#include "tools/tblsalvage/tblsalvage.h"
#include "tools/toolhold.h"
#include "tools/toolmain.h"
#include "tools/tooloutput.h"

using namespace salvage;
using reindex::WorkFile;

namespace {

const char* const USAGE = "Usage: tblsalvage PATH TABLE --to DIR [--dict FILE] [--date FIELD]...\n";

const char* const HELP =
    "Usage: tblsalvage PATH TABLE --to DIR [--dict FILE] [--date FIELD]...\n"
    "Writes the records of the table TABLE of the data directory PATH whose\n"
    "data file is damaged as a new, sound table in the directory DIR (made\n"
    "when missing), each at the record number it had. Each slot is judged on\n"
    "its own: an active record whose fields fit their types goes over;\n"
    "anything else becomes a deleted slot. The index is built afresh. The\n"
    "original is only read, under the lock file's rules for a reader.\n"
    "\n"
    "  --to DIR      where the new table goes (it must not hold TABLE yet)\n"
    "  --dict FILE   the dictionary to read the table by, from another copy,\n"
    "                when the table's own is damaged\n"
    "  --date FIELD  FIELD holds a date (a 3-byte packed date or a 4-byte day\n"
    "                number): a record whose FIELD names no day is dropped\n"
    "  --help        print this text and exit\n"
    "  --version     print the version and exit\n"
    "\n"
    "Exit status: 0 every active slot kept, 1 some slots dropped (each is\n"
    "named), 2 usage error or the table cannot be read, 3 in use by another\n"
    "process, 4 the new table could not be made in DIR, 7 standard output\n"
    "could not be written; 128 + the signal number when stopped.\n"
    "\n"
    "See tblsalvage(1).\n";

constexpr uint64_t BUDGET = 64ull * 1024 * 1024;  // the index build's sort
constexpr std::size_t WRITEBYTES = 1 << 20;       // the new data file, written in pieces of this
constexpr int LISTED = 100;                        // records named for each way of the comparison

struct Args {
    std::string path, table, to, dict;
    std::vector<std::string> dates;
};

std::string upper(std::string s) {
    for (char& c : s) c = dos_upper(c);
    return s;
}

int usage(const std::string& why) { return tool_usage("tblsalvage", why, USAGE, SALV_USAGE); }

// "" when the arguments make a run, else what is wrong.
std::string parse(int argc, char** argv, Args& a) {
    ToolArgs args(argc, argv);
    while (args.nextoption()) {
        const std::string s = args.arg();
        if (s == "--to" || s == "--dict" || s == "--date") {
            const char* value = args.value();
            if (value == nullptr || value[0] == '\0') return s + " needs a value";
            const std::string v = value;
            if (s == "--to") a.to = v;
            else if (s == "--dict") a.dict = v;
            else a.dates.push_back(v);
        } else {
            return "unknown option " + s;
        }
    }
    const std::vector<std::string>& pos = args.operands();
    if (pos.size() != 2) return pos.size() < 2 ? "PATH and TABLE are needed" : "too many arguments";
    if (a.to.empty()) return "--to DIR is needed: the new table is written there";
    a.path = pos[0];
    a.table = upper(pos[1]);
    if (a.table.empty() || a.table.find_first_of("/\\:") != std::string::npos)
        return pos[1] + " is no table name in PATH";
    return "";
}

std::string doserr(int code) { return dos_errphrase(code); }

// One dropped or one-way record for the report.
struct Named {
    int32_t record;
    int64_t offset;
    std::string why;
};

class Salvage {
public:
    explicit Salvage(const Args& a) : a_(a), src_(tool_dirprefix(a.path)), name_(a.table), hold_(src_, name_, "r") {}
    ~Salvage() {
        if (srcfd_ >= 0) dos_close(srcfd_);
    }
    Salvage(const Salvage&) = delete;
    Salvage& operator=(const Salvage&) = delete;
    int run();

private:
    int stopped();
    int output_error(const std::string& what, int code);
    bool unreadable(int& status);
    bool read_dictionary(int& status);
    bool take_output(int& status);
    bool hold(int& status);
    bool first_pass(int& status);
    bool write_data(int& status);
    bool build_index(int& status);
    bool finish(int& status);
    void report_index() const;
    void probe_paths();
    int32_t out_slots() const { return def_.org == ORG_HASH ? std::max<int32_t>(def_.nslots, 0) : nrec_; }

    const Args& a_;
    const std::string src_, name_;
    std::vector<uint8_t> dictbytes_;
    DictDef def_;
    std::vector<int> dates_;
    DictCheck dict_;
    std::vector<const KeyShape*> btree_;
    int reclen_ = 0, first_ = 0;
    bool chain_ = false;
    ToolHold hold_;  // for the reading: registered shared, its write lock held
    ToolOutput out_;
    WorkFile dictfile_, datafile_, indexfile_;  // after out_: removed before its directory
    int srcfd_ = -1;
    reindex::DataFile src_data_;
    int32_t nrec_ = 0;
    std::vector<uint8_t> kind_, whole_;
    std::vector<std::vector<uint64_t>> digests_;
    std::vector<int32_t> home_;  // hashed: each kept record's home slot
    std::vector<Named> dropped_;
    int32_t kept_ = 0, deleted_ = 0, empty_ = 0, bridged_ = 0;
    IndexWay way_;
};

// Problems the checker found, each a line on standard error.
void problems(const std::vector<Problem>& list) {
    for (const Problem& p : list) std::fprintf(stderr, "tblsalvage: %s\n", problem_line(p).c_str());
}

int Salvage::stopped() {
    std::fprintf(stderr, "tblsalvage: %s: stopped by signal %d; nothing of the new table is left in %s\n", name_.c_str(),
                 dos_stopsignal(), a_.to.c_str());
    return SALV_SIGNAL + dos_stopsignal();
}

// A read of the data file that failed: another client's lock on a range of
// it (a file server that enforces locks) is that user's, not damage.
bool Salvage::unreadable(int& status) {
    const int err = dos_lasterror();
    if (err == DOSERR_LOCKED) {
        std::fprintf(stderr, "tblsalvage: %s: in use by another user, whose lock covers a part of the data file "
                     "(%s); nothing of the new table is left in %s\n", name_.c_str(), doserr(err).c_str(), a_.to.c_str());
        status = SALV_INUSE;
    } else {
        std::fprintf(stderr, "tblsalvage: %s: the data file cannot be read (%s)\n", name_.c_str(), doserr(err).c_str());
        status = SALV_USAGE;
    }
    return false;
}

int Salvage::output_error(const std::string& what, int code) {
    std::fprintf(stderr, "tblsalvage: %s (%s); nothing of the new table is left in %s\n", what.c_str(),
                 doserr(code).c_str(), a_.to.c_str());
    return SALV_OUTPUT;
}

// The dictionary's bytes, from the table or --dict, read as a dictionary;
// the --date fields found in it.
bool Salvage::read_dictionary(int& status) {
    status = SALV_USAGE;
    const std::string from = a_.dict.empty() ? src_ + name_ + ".D" : a_.dict;
    const std::string shown = a_.dict.empty() ? name_ + ".D" : a_.dict;
    if (!fmt_readfile(from, dictbytes_, DDICTMAXLEN)) {
        std::fprintf(stderr, "tblsalvage: %s: cannot be read (%s)\n", shown.c_str(), doserr(dos_lasterror()).c_str());
        return false;
    }
    DictFault fault;
    if (!parse_dict(dictbytes_, def_, fault)) {
        std::fprintf(stderr, "tblsalvage: %s: at byte %d: %s%s\n", shown.c_str(), fault.offset, fault.message.c_str(),
                     a_.dict.empty() ? "; give the dictionary of another copy with --dict FILE" : "");
        return false;
    }
    for (const std::string& d : a_.dates) {
        int found = 0;
        for (std::size_t i = 0; i < def_.fields.size() && found == 0; ++i)
            if (dos_samename(def_.fields[i].name.substr(0, 15).c_str(), d.c_str())) found = int(i) + 1;
        if (found == 0) {
            usage("--date " + d + ": the table has no such field");
            return false;
        }
        const DictField& f = def_.fields[std::size_t(found) - 1];
        if ((f.length != 3 && f.length != 4) || f.dim > 1) {
            usage("--date " + d + ": a date is a 3-byte packed date or a 4-byte day number; " + f.name + " has " +
                  std::to_string(f.length) + " bytes");
            return false;
        }
        dates_.push_back(found);
    }
    return true;
}

// DIR made or taken; the table's three files must not be there yet.
bool Salvage::take_output(int& status) {
    status = SALV_OUTPUT;
    if (const int err = out_.directory(a_.to)) {
        output_error(a_.to + ": cannot be made or used as a directory", err);
        return false;
    }
    for (const std::string& n : {name_, name_ + ".D", name_ + ".I"}) {
        if (dos_access(out_.path(n).c_str(), 0) == 0) {
            std::fprintf(stderr, "tblsalvage: %s already holds %s: salvage into a directory without the table\n",
                         a_.to.c_str(), n.c_str());
            return false;
        }
    }
    return true;
}

bool Salvage::hold(int& status) {
    if (hold_.hold(0) != 0 || hold_.wlock() != 0) {
        std::fprintf(stderr, "tblsalvage: %s: in use by another process that holds it for itself: nothing was read\n",
                     name_.c_str());
        status = SALV_INUSE;
        return false;
    }
    return true;
}

// Every slot judged; the digests of each B-tree key's bytes kept for the
// comparison with the old index.
bool Salvage::first_pass(int& status) {
    status = SALV_USAGE;
    srcfd_ = dos_open((src_ + name_).c_str(), DOS_O_RDONLY | DOS_O_MAP);
    if (srcfd_ < 0 ||
        !reindex::data_open(src_data_, srcfd_, reclen_, def_.hdrlen, first_, def_.org == ORG_HASH ? def_.nslots : 0)) {
        std::fprintf(stderr, "tblsalvage: %s: the data file cannot be read (%s)\n", name_.c_str(),
                     doserr(dos_lasterror()).c_str());
        return false;
    }
    nrec_ = src_data_.nrec;
    kind_.assign(std::size_t(std::max(nrec_, out_slots())) + 1, SK_EMPTY);  // a hashed file may lack slots
    whole_.assign(std::size_t(nrec_) + 1, 0);
    digests_.assign(btree_.size(), std::vector<uint64_t>(std::size_t(nrec_) + 1, 0));
    if (def_.org == ORG_HASH) home_.assign(std::size_t(nrec_) + 1, 0);
    const Judge judge(def_, dates_);
    std::vector<uint8_t> key(std::size_t(DENTMAX) + 1);
    bool stop = false;
    const bool read = reindex::each_slot(
        src_data_,
        [&](int32_t r, const uint8_t* slot, int n) {
            const Verdict v = judge.slot(slot, n);
            kind_[std::size_t(r)] = v.kind;
            whole_[std::size_t(r)] = v.fieldswhole;
            if (v.kind == SK_KEPT) ++kept_;
            if (v.kind == SK_DELETED) ++deleted_;
            if (v.kind == SK_EMPTY) ++empty_;
            if (v.kind == SK_DROPPED) dropped_.push_back({r, src_data_.slotoffset(r) + v.at, v.why});
            if (v.kind == SK_KEPT && def_.org == ORG_HASH && def_.nslots > 0) {
                const KeyShape& k0 = dict_.keys[0];
                key_gather(k0, def_.hdrlen, slot, n, key.data());
                home_[std::size_t(r)] = key_hash(def_.hashfn, key.data(), k0.keylen) % def_.nslots + 1;
            }
            if (v.fieldswhole)
                for (std::size_t i = 0; i < btree_.size(); ++i) {
                    key_gather(*btree_[i], def_.hdrlen, slot, n, key.data());
                    digests_[i][std::size_t(r)] = keydigest(key.data(), btree_[i]->keylen);
                }
            return dos_stopsignal() == 0;
        },
        stop);
    if (stop) {
        status = stopped();
        return false;
    }
    if (!read) return unreadable(status);
    probe_paths();
    for (const Named& d : dropped_)
        std::printf("%s: record %d (byte %lld): dropped: %s\n", name_.c_str(), d.record, static_cast<long long>(d.offset),
                    d.why.c_str());
    std::printf("%s: %d slots: %d records kept, %zu dropped, %d deleted, %d never written\n", name_.c_str(), nrec_,
                kept_, dropped_.size(), deleted_, empty_);
    if (bridged_ > 0)
        std::printf("%s: %d slots never written lie on the way from a kept record's home slot to it: written as "
                    "deleted, so that a search goes on past them\n",
                    name_.c_str(), bridged_);
    if (def_.has_index() && !btree_.empty()) way_ = follow_index(src_ + name_ + ".I", def_, btree_, digests_, whole_, nrec_);
    return true;
}

// A hashed table's record is found by a search from its key's home slot
// along the probe sequence, which ends at a slot never written and after
// nslots / 2 + 1 steps. A kept record such a search does not reach (its key
// bytes damaged, or a record that was never in its place) is dropped; a
// slot never written on the way to a kept record (a status byte damaged to
// 0, most likely) is written as deleted, so that the search goes on past it.
void Salvage::probe_paths() {
    if (def_.org != ORG_HASH || def_.nslots <= 0) return;
    const int64_t limit = def_.nslots / 2 + 1;
    std::vector<int32_t> bridge;
    for (int32_t r = 1; r <= nrec_; ++r) {
        if (kind_[std::size_t(r)] != SK_KEPT) continue;
        bridge.clear();
        int64_t p = home_[std::size_t(r)], step = 1, n = 0;
        for (; p != r && n + 1 < limit; ++n) {
            if (kind_[std::size_t(p)] == SK_EMPTY) bridge.push_back(int32_t(p));
            if (def_.probe == DPROBE_QUADRATIC) {
                p = (p + step - 1) % def_.nslots + 1;
                step += 2;
            } else {
                p = p % def_.nslots + 1;
            }
        }
        if (p != r) {
            kind_[std::size_t(r)] = SK_DROPPED;
            --kept_;
            dropped_.push_back({r, src_data_.slotoffset(r),
                                "not found from its key's home slot " + std::to_string(home_[std::size_t(r)]) +
                                    " within the probe limit of " + std::to_string(limit) + " steps"});
            continue;
        }
        for (int32_t b : bridge) {
            if (kind_[std::size_t(b)] != SK_EMPTY) continue;
            kind_[std::size_t(b)] = SK_DELETED;
            if (b <= nrec_) --empty_;
            ++bridged_;
        }
    }
    std::sort(dropped_.begin(), dropped_.end(), [](const Named& a, const Named& b) { return a.record < b.record; });
}

// The records the two ways find, and those only one way finds.
void Salvage::report_index() const {
    if (!def_.has_index() || btree_.empty()) return;
    if (!way_.read) {
        std::printf("%s.I: cannot be read (%s): the records were taken slot by slot alone\n", name_.c_str(),
                    doserr(way_.err).c_str());
        return;
    }
    int32_t byindex = 0, both = 0;
    std::vector<std::string> onlyindex, onlyslots;
    for (int32_t r = 1; r <= nrec_; ++r) {
        const bool viaindex = way_.via[std::size_t(r)] != 0, kept = kind_[std::size_t(r)] == SK_KEPT;
        byindex += viaindex;
        both += viaindex && kept;
        if (viaindex && !kept)
            onlyindex.push_back("record " + std::to_string(r) + ": found only through the old index (key " +
                                std::to_string(way_.via[std::size_t(r)] - 1) + "): its slot is " +
                                (kind_[std::size_t(r)] == SK_DELETED ? "deleted" : "dropped"));
        if (kept && !viaindex)
            onlyslots.push_back("record " + std::to_string(r) + ": found only slot by slot: no entry of the old index leads to it");
    }
    std::printf("%s.I: %lld entries lead to %d whole records; %d of them kept slot by slot as well\n", name_.c_str(),
                static_cast<long long>(way_.entries), byindex, both);
    for (const std::vector<std::string>* list : {&onlyindex, &onlyslots}) {
        for (std::size_t i = 0; i < list->size() && i < std::size_t(LISTED); ++i)
            std::printf("%s: %s\n", name_.c_str(), (*list)[i].c_str());
        if (list->size() > std::size_t(LISTED))
            std::printf("%s: ... and %zu more like the last\n", name_.c_str(), list->size() - std::size_t(LISTED));
    }
}

// The new data file: the kept records in their slots, every other slot
// deleted (and chained) or, in a hashed table, never written as before.
bool Salvage::write_data(int& status) {
    status = SALV_OUTPUT;
    const std::string path = out_.path(name_);
    if (!datafile_.create(path)) {
        output_error(path + ": cannot be created", dos_lasterror());
        return false;
    }
    const int32_t slots = out_slots();
    std::vector<int32_t> chain;
    if (chain_)
        for (int32_t r = 1; r <= slots; ++r)
            if (kind_[std::size_t(r)] != SK_KEPT) chain.push_back(r);
    std::vector<uint8_t> buf;
    int64_t at = 0;
    bool ok = true;
    const auto put = [&](const uint8_t* slot) {
        buf.insert(buf.end(), slot, slot + reclen_);
        if (buf.size() < WRITEBYTES) return;
        ok = ok && datafile_.write(buf.data(), int64_t(buf.size()), at);
        at += int64_t(buf.size());
        buf.clear();
    };
    std::vector<uint8_t> blank(std::size_t(reclen_), 0);
    if (first_) {  // slot 0: the chain's head, or nothing
        if (chain_) {
            blank[0] = DST_ACTIVE;
            put32(&blank[std::size_t(def_.hdrlen)], uint32_t(chain.empty() ? 0 : chain.front()));
        }
        put(blank.data());
    }
    std::size_t link = 0;  // chain[link] is the next deleted slot to write
    const auto deleted = [&](int32_t r) {
        std::fill(blank.begin(), blank.end(), uint8_t{0});
        if (def_.org == ORG_HASH && kind_[std::size_t(r)] == SK_EMPTY) {
            put(blank.data());
            return;
        }
        blank[0] = DST_DELETED;
        if (chain_) {
            ++link;
            put32(&blank[std::size_t(def_.hdrlen)], uint32_t(link < chain.size() ? chain[link] : 0));
        }
        put(blank.data());
    };
    bool stop = false;
    const bool read = reindex::each_slot(
        src_data_,
        [&](int32_t r, const uint8_t* slot, int n) {
            if (r > slots) return false;
            if (kind_[std::size_t(r)] == SK_KEPT && n == reclen_) put(slot);
            else deleted(r);
            return ok && dos_stopsignal() == 0;
        },
        stop);
    if (dos_stopsignal()) {
        status = stopped();
        return false;
    }
    if (!read) return unreadable(status);
    for (int32_t r = nrec_ + 1; r <= slots; ++r) deleted(r);  // a hashed table's slots the file lacked
    ok = ok && (buf.empty() || datafile_.write(buf.data(), int64_t(buf.size()), at));
    if (!ok || dos_flush(datafile_.fd()) != 0) {
        output_error(path + ": cannot be written", dos_lasterror());
        return false;
    }
    return true;
}

bool Salvage::build_index(int& status) {
    status = SALV_OUTPUT;
    if (!def_.has_index()) return true;
    const std::string path = out_.path(name_ + ".I");
    if (!indexfile_.create(path)) {
        output_error(path + ": cannot be created", dos_lasterror());
        return false;
    }
    reindex::DataFile d;
    if (!reindex::data_open(d, datafile_.fd(), reclen_, def_.hdrlen, first_, def_.org == ORG_HASH ? def_.nslots : 0)) {
        output_error(out_.path(name_) + ": cannot be read back", dos_lasterror());
        return false;
    }
    const reindex::IndexResult r =
        reindex::build_index(d, btree_, BUDGET, out_.path(name_ + ".R$$"), indexfile_, [&](const reindex::KeyBuilt& k) {
            std::printf("%s: key %d: %lld entries in %lld pages, depth %d\n", name_.c_str(), k.key,
                        static_cast<long long>(k.entries), static_cast<long long>(k.shape.pages), k.shape.depth);
        });
    if (r.end == reindex::BUILD_STOPPED) {
        status = stopped();
        return false;
    }
    if (r.end != reindex::BUILD_DONE || dos_flush(indexfile_.fd()) != 0) {
        const std::string why = r.failure.empty() ? "" : " (" + r.failure + ")";
        output_error(path + ": cannot be written" + why, r.end != reindex::BUILD_DONE ? r.doserr : dos_lasterror());
        return false;
    }
    return true;
}

// The dictionary written, everything flushed, the new table checked.
bool Salvage::finish(int& status) {
    status = SALV_OUTPUT;
    if (dos_flushdir(a_.to.c_str()) != 0) {
        output_error(a_.to + ": its entries cannot be written through to the disk", dos_lasterror());
        return false;
    }
    const TableCheck c = check_table(out_.dir(), name_);
    if (!c.sound()) {
        problems(c.problems);
        std::fprintf(stderr, "tblsalvage: %s: the new table did not pass its check; nothing of it is left in %s\n",
                     name_.c_str(), a_.to.c_str());
        return false;
    }
    return true;
}

int Salvage::run() {
    int status = SALV_USAGE;
    if (!read_dictionary(status) || !take_output(status) || !hold(status)) return status;
    const std::string dpath = out_.path(name_ + ".D");
    if (!dictfile_.create(dpath) || !dictfile_.write(dictbytes_.data(), int64_t(dictbytes_.size()), 0) ||
        dos_flush(dictfile_.fd()) != 0)
        return output_error(dpath + ": cannot be written", dos_lasterror());
    dict_ = check_dictionary(out_.dir(), name_);
    if (!dict_.usable) {
        problems(dict_.problems);
        std::fprintf(stderr, "tblsalvage: %s: cannot be salvaged without a sound dictionary%s\n", name_.c_str(),
                     a_.dict.empty() ? "; give the dictionary of another copy with --dict FILE" : "");
        return SALV_USAGE;
    }
    def_ = dict_.def;
    reclen_ = *def_.reclen;
    first_ = def_.tflags & DTF_CHAIN;
    chain_ = first_ != 0 && def_.org != ORG_HASH;
    for (const KeyShape& k : dict_.keys)
        if (k.btree) btree_.push_back(&k);
    if (!first_pass(status) || !write_data(status)) return status;
    hold_.release();
    dos_close(srcfd_);
    srcfd_ = -1;
    report_index();
    if (!build_index(status) || !finish(status)) return status;
    if (dos_stopsignal()) return stopped();
    dictfile_.keep();
    datafile_.keep();
    indexfile_.keep();
    out_.keep();
    std::printf("%s: salvaged into %s and checked: %d records\n", name_.c_str(), a_.to.c_str(), kept_);
    return dropped_.empty() ? SALV_OK : SALV_DROPPED;
}

}  // namespace

int tblsalvage_run(int argc, char** argv) {
    tblsetup(true, true);  // the shared lock file: registered as a reader, the write lock held
    if (tool_helpversion(argc, argv, "tblsalvage", HELP)) return SALV_OK;
    Args a;
    const std::string bad = parse(argc, argv, a);
    if (!bad.empty()) return usage(bad);
    dos_catchstop();  // a stop must not leave the hold or a part of the new table behind
    return Salvage(a).run();
}
