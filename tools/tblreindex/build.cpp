// A table's new index built from its data file: every B-tree key's entries
// taken from the active records, sorted in bounded memory and laid into
// pages, one key after another, into a work file. tblreindex builds the
// index of a table it holds this way; tblsalvage and tblload build the index
// of the table they write the same way, so that every index the tools make
// has one shape.
#include "dos/dos.h"
#include "dos/le.h"
#include "engine/format.h"
#include "tools/tblreindex/reindex.h"
#include "tools/toolprogress.h"

namespace reindex {

namespace {

// One key: its entries from the active whole slots, sorted, laid into pages.
void build_key(const DataFile& d, const KeyShape& k, uint64_t budget, const std::string& runspath, IndexBuild& b,
               IndexResult& res, KeyBuilt& built, const BuildProgress& progress) {
    Sorter sort(k, budget, runspath);
    std::vector<uint8_t> e(static_cast<std::size_t>(k.entlen));
    bool stop = false, added = true;
    const std::string label = progress.label + ": key " + std::to_string(k.key);
    const bool read = each_slot(
        d,
        [&](int32_t r, const uint8_t* slot, int n) {
            if (progress.tool) tool_progress(progress.tool, label, r, d.nrec);
            if (n == d.reclen && slot[0] == DST_ACTIVE) {
                put32(e.data(), static_cast<uint32_t>(r));
                key_gather(k, d.hdrlen, slot, n, e.data() + DRECNOLEN);
                added = sort.add(e.data());
            }
            return added && dos_stopsignal() == 0;
        },
        stop);
    if (progress.tool) tool_progress_end();
    res.key = k.key;
    if (stop && added) {
        res.end = BUILD_STOPPED;
        return;
    }
    if (!read && added) {
        res.end = BUILD_READ;
        res.doserr = dos_lasterror();
        return;
    }
    if (!added || !sort.finish() || !b.key(k, sort.count(), [&] { return sort.next(); }, built.shape) ||
        sort.failed()) {
        res.end = BUILD_KEY;
        res.doserr = dos_lasterror();
        if (!b.failure.empty() && !sort.failed() && added) res.failure = b.failure;
        return;
    }
    built.key = k.key;
    built.entries = sort.count();
    built.runs = sort.runs();
}

}  // namespace

IndexResult build_index(const DataFile& d, const std::vector<const KeyShape*>& keys, uint64_t budget,
                        const std::string& runspath, WorkFile& index, const std::function<void(const KeyBuilt&)>& each,
                        const BuildProgress& progress) {
    IndexResult res;
    IndexBuild b(index);
    if (!b.start()) {
        res.end = BUILD_FILE;
        res.doserr = dos_lasterror();
        return res;
    }
    for (const KeyShape* k : keys) {
        KeyBuilt built;
        build_key(d, *k, budget, runspath, b, res, built, progress);
        if (res.end != BUILD_DONE) return res;
        if (each) each(built);
    }
    res.key = -1;
    if (!b.finish()) {
        res.end = BUILD_FILE;
        res.doserr = dos_lasterror();
        return res;
    }
    res.pages = b.pages();
    return res;
}

}  // namespace reindex
