// tblload --replace: the export's rows become the table's records, each at
// the record number its row gives (or at 1, 2, ... when the export has no
// record column), with the table held for this run alone (registered
// exclusively, its data file locked; tblhold).
//
// The new table is built beside the old one, in the work directory
// TABLE.L$$ of the data directory: its data file (every slot no row names
// deleted, on a fresh free-record chain where the table keeps one; in a
// hashed table a slot keeps the old file's status, deleted or never written,
// so that searches along the probe sequences go as before), a copy of the
// dictionary and an index built as tblreindex builds one. The checker passes
// it before anything is replaced; then the data file and the index take the
// old ones' places, each in one step, and the work directory is removed. A
// run that fails or is stopped before that leaves the table as it was.
#include <algorithm>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/le.h"
#include "engine/format.h"
#include "formats/check.h"
#include "formats/fileio.h"
#include "tools/tblload/loadrun.h"
#include "tools/tblload/tblload.h"
#include "tools/tblreindex/reindex.h"
#include "tools/toolhold.h"

namespace load {

namespace {

constexpr uint64_t BUDGET = 64ull * 1024 * 1024;  // the index build's sort

// The work directory and what is made in it, all removed at the end (what
// took the old files' places is no longer there to remove).
struct WorkDir {
    std::string path;
    std::vector<std::string> names;
    bool made = false;
    std::string file(const std::string& n) const { return path + "\\" + n; }
    void clear() const {
        for (const std::string& n : names) dos_unlink(file(n).c_str());
        if (made) dos_rmdir(path.c_str());
    }
    ~WorkDir() { clear(); }
};

std::string err() { return dos_errphrase(dos_lasterror()); }

void problems(const std::vector<Problem>& list) {
    for (const Problem& p : list) std::fprintf(stderr, "tblload: %s\n", problem_line(p).c_str());
}

}  // namespace

int Load::replace() {
    ToolHold hold(dir_, name_, "u");  // the table for this run alone; let go at every end
    const int16_t st = hold.hold(1);
    if (st == TBL_INUSE) {
        std::fprintf(stderr, "tblload: %s: in use by another process: nothing was written\n", name_.c_str());
        return LOAD_INUSE;
    }
    if (st != 0) {
        std::fprintf(stderr, "tblload: %s: the data file cannot be opened for reading and writing (%s)\n",
                     name_.c_str(), err().c_str());
        return LOAD_TABLE;
    }
    const DictCheck dict = check_dictionary(dir_, name_);
    if (!dict.usable) {
        problems(dict.problems);
        std::fprintf(stderr, "tblload: %s: cannot be loaded without a sound dictionary\n", name_.c_str());
        return LOAD_TABLE;
    }
    const DictDef& d = dict.def;
    const int reclen = *d.reclen, first = d.tflags & DTF_CHAIN;
    const bool hashed = d.org == ORG_HASH, chain = first != 0 && !hashed;
    reindex::DataFile old;
    if (!reindex::data_open(old, hold.fd(), reclen, d.hdrlen, first, hashed ? d.nslots : 0)) {
        std::fprintf(stderr, "tblload: %s: the data file cannot be read (%s)\n", name_.c_str(), err().c_str());
        return LOAD_TABLE;
    }
    // The old slot of record r, when it holds an active record.
    std::vector<uint8_t> oldslot(static_cast<std::size_t>(reclen));
    const auto oldrecord = [&](int64_t r) -> const uint8_t* {
        if (r > old.nrec) return nullptr;
        const int64_t at = old.slotoffset(int32_t(r));
        if (at > INT32_MAX - reclen || dos_pread(old.fd, oldslot.data(), uint32_t(reclen), int32_t(at)) != reclen)
            return nullptr;
        return oldslot[0] == DST_ACTIVE ? oldslot.data() : nullptr;
    };
    const int64_t limit = hashed ? int64_t{d.nslots} : int64_t{INT32_MAX} / reclen - first;

    // One pass over the rows: numbered, checked (and then, in the second
    // pass, written: the same numbering).
    std::vector<uint8_t> seen;
    int64_t top = 0;
    const auto each = [&](const std::function<bool(const Reader&, const Row&, int64_t)>& fn) -> int {
        std::unique_ptr<Reader> in = reader();
        if (!in) return -1;
        seen.assign(seen.size(), 0);
        Row row;
        std::string why;
        int64_t next = 0;
        int r;
        while ((r = in->next(row, why)) > 0) {
            if (dos_stopsignal()) return -2;
            if (!status_ok(*in, row) || row_deleted(row)) continue;
            int64_t rn = row_record(*in, row, why);
            if (rn < 0) {
                refuse(why);
                continue;
            }
            if (rn == 0) rn = ++next;
            if (rn > limit) {
                refuse(in->where(row, -1, 0) + ": record " + std::to_string(rn) + " lies beyond the " +
                       (hashed ? "table's " + std::to_string(limit) + " slots" : std::string("largest data file")));
                continue;
            }
            if (std::size_t(rn) >= seen.size()) seen.resize(std::size_t(rn) + 1, 0);
            if (seen[std::size_t(rn)]) {
                refuse(in->where(row, -1, 0) + ": record " + std::to_string(rn) + " is given twice");
                continue;
            }
            seen[std::size_t(rn)] = 1;
            top = std::max(top, rn);
            if (!fn(*in, row, rn)) return -3;
        }
        if (r < 0) refuse(why);
        return 0;
    };
    std::vector<uint8_t> rec;
    int rc = each([&](const Reader& in, const Row& row, int64_t rn) {
        const std::string bad = encode_row(t_, in, row, enc_, cp_, oldrecord(rn), rec);
        if (!bad.empty()) refuse(bad);
        return true;
    });
    if (rc == -1) return LOAD_INPUT;
    if (rc == -2) return stopped("nothing was written");
    if (refused_ > 0) return refusals();
    const int64_t slots = hashed ? limit : top;

    // The work directory, and in it the new data file.
    WorkDir work;
    work.path = dir_ + name_ + ".L$$";
    work.names = {name_, name_ + ".D", name_ + ".I", name_ + ".R$$"};
    work.clear();  // what a run that was killed left
    if (dos_mkdir(work.path.c_str()) != 0) {
        std::fprintf(stderr, "tblload: %s.L$$: the work directory cannot be made (%s); the table is as it was\n",
                     name_.c_str(), err().c_str());
        return LOAD_WRITE;
    }
    work.made = true;
    reindex::WorkFile data, index, dictfile;
    const auto failed = [&](const std::string& what) {
        std::fprintf(stderr, "tblload: %s: %s (%s); the table is as it was\n", name_.c_str(), what.c_str(), err().c_str());
        return LOAD_WRITE;
    };
    std::vector<uint8_t> dictbytes;
    if (!dictfile.create(work.file(name_ + ".D")) || !fmt_readfile(dir_ + name_ + ".D", dictbytes, DDICTMAXLEN) ||
        !dictfile.write(dictbytes.data(), int64_t(dictbytes.size()), 0) || dos_flush(dictfile.fd()) != 0)
        return failed("the dictionary cannot be copied into the work directory");
    if (!data.create(work.file(name_)) || dos_truncate(data.fd(), int32_t((slots + first) * reclen)) != 0)
        return failed("the new data file cannot be made");
    const auto slotat = [&](int64_t r) { return (r - 1 + first) * reclen; };
    bool ok = true;
    rc = each([&](const Reader& in, const Row& row, int64_t rn) {
        ok = encode_row(t_, in, row, enc_, cp_, oldrecord(rn), rec).empty() &&
             data.write(rec.data(), reclen, slotat(rn));
        return ok;
    });
    if (rc == -2) return stopped("the table is as it was");
    if (rc != 0 || refused_ > 0) return refused_ > 0 ? refusals() : failed("the new data file cannot be written");
    // Every slot no row names: deleted (and chained), or in a hashed table
    // as the old file had it.
    std::vector<int64_t> gaps;
    for (int64_t r = 1; r <= slots; ++r)
        if (std::size_t(r) >= seen.size() || !seen[std::size_t(r)]) gaps.push_back(r);
    for (std::size_t i = 0; ok && i < gaps.size(); ++i) {
        uint8_t head[1 + DLINKLEN] = {DST_DELETED, 0, 0, 0, 0};
        if (hashed) {
            const bool wasused = gaps[i] <= old.nrec &&
                                 dos_pread(old.fd, head, 1, int32_t(old.slotoffset(int32_t(gaps[i])))) == 1 &&
                                 head[0] != DST_EMPTY;
            if (!wasused) continue;
            ok = data.write(head, 1, slotat(gaps[i]));
            continue;
        }
        ok = data.write(head, 1, slotat(gaps[i]));
        if (ok && chain && i + 1 < gaps.size()) {
            put32(head + 1, uint32_t(gaps[i + 1]));
            ok = data.write(head + 1, DLINKLEN, slotat(gaps[i]) + d.hdrlen);
        }
    }
    if (ok && first && chain) {
        uint8_t head[1 + DLINKLEN] = {DST_ACTIVE, 0, 0, 0, 0};
        put32(head + 1, uint32_t(gaps.empty() ? 0 : gaps.front()));
        ok = data.write(head, 1, 0) && data.write(head + 1, DLINKLEN, d.hdrlen);
    }
    if (!ok || dos_flush(data.fd()) != 0) return failed("the new data file cannot be written");

    // Its index, and the check of the whole new table.
    std::vector<const KeyShape*> btree;
    for (const KeyShape& k : dict.keys)
        if (k.btree) btree.push_back(&k);
    if (d.has_index()) {
        if (!index.create(work.file(name_ + ".I"))) return failed("the new index cannot be made");
        reindex::DataFile nd;
        if (!reindex::data_open(nd, data.fd(), reclen, d.hdrlen, first, hashed ? d.nslots : 0))
            return failed("the new data file cannot be read back");
        const reindex::IndexResult r =
            reindex::build_index(nd, btree, BUDGET, work.file(name_ + ".R$$"), index, [&](const reindex::KeyBuilt& k) {
                std::printf("%s: key %d: %lld entries in %lld pages, depth %d\n", name_.c_str(), k.key,
                            static_cast<long long>(k.entries), static_cast<long long>(k.shape.pages), k.shape.depth);
            });
        if (r.end == reindex::BUILD_STOPPED) return stopped("the table is as it was");
        if (r.end != reindex::BUILD_DONE) {
            dos_setlasterror(r.doserr);
            return failed("the new index cannot be written" + (r.failure.empty() ? "" : ": " + r.failure));
        }
        if (dos_flush(index.fd()) != 0) return failed("the new index cannot be written");
    }
    const TableCheck c = check_table(work.path, name_);
    if (!c.sound()) {
        problems(c.problems);
        std::fprintf(stderr, "tblload: %s: the new table did not pass its check; the table is as it was\n", name_.c_str());
        return LOAD_WRITE;
    }
    if (dos_stopsignal()) return stopped("the table is as it was");

    // In place: the data file, then the index; each work file closed first.
    for (reindex::WorkFile* f : {&data, &index, &dictfile}) {
        f->keep();
        f->discard();
    }
    if (dos_replace(work.file(name_).c_str(), (dir_ + name_).c_str()) != 0) {
        const std::string why = err();
        if (dos_samefile(old.fd, (dir_ + name_).c_str())) {
            std::fprintf(stderr, "tblload: %s: the new data file cannot be put in place (%s); the table is as it was\n",
                         name_.c_str(), why.c_str());
            return LOAD_WRITE;
        }
        std::fprintf(stderr, "tblload: %s: the new data file is in place, but the directory could not be written "
                     "through to the disk (%s)\n", name_.c_str(), why.c_str());
    }
    if (d.has_index() && dos_replace(work.file(name_ + ".I").c_str(), (dir_ + name_ + ".I").c_str()) != 0) {
        const std::string why = err();
        if (dos_access(work.file(name_ + ".I").c_str(), 0) == 0) {
            std::fprintf(stderr, "tblload: %s: the new records are in place, but their index could not be put in "
                         "place (%s): run tblreindex %s %s\n", name_.c_str(), why.c_str(), a_.path.c_str(),
                         name_.c_str());
            return LOAD_WRITE;
        }
        std::fprintf(stderr, "tblload: %s: the new index is in place, but the directory could not be written "
                     "through to the disk (%s)\n", name_.c_str(), why.c_str());
    }
    int32_t records = 0;
    for (uint8_t s : seen) records += s;
    std::printf("%s: replaced by the %d records of %s, checked and in place\n", name_.c_str(), records, a_.file.c_str());
    return LOAD_OK;
}

}  // namespace load
