// One key's entries sorted in bounded memory, and the work files beside
// the table's files that hold what does not fit.
//
// Entries are gathered in a buffer of budget / (entlen + 16) entries (each
// with a 16-byte place in the sort order: its number and a prefix of its
// key), taken in chunks of 1 MiB as it fills, so that a small table holds
// little. When the buffer is full it is
// sorted, put in order in place and written to the runs file as one run.
// Reading back merges the runs: F of them at a time, each through a block of
// budget / (F + 1) bytes (the last block is the output of a pass); while
// more than F runs are left, the first F are merged into a new run at the
// end of the file, and the last pass hands its entries to the caller one by
// one. So the memory held is the budget, whatever the number of entries;
// the runs file grows by the entries once per pass.
#include <algorithm>
#include <cstring>
#include <queue>

#include "dos/dos.h"
#include "dos/le.h"
#include "tools/tblreindex/reindex.h"

namespace reindex {

// ---- Work files ------------------------------------------------------------------

bool WorkFile::create(const std::string& path) {
    discard();
    keep_ = false;
    path_ = path;
    fd_ = dos_open(path.c_str(), DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC | DOS_O_NOFOLLOW);
    made_ = fd_ >= 0 && dos_fileid(fd_, &id_) == 0;
    return fd_ >= 0;
}

int WorkFile::close() {
    if (fd_ < 0) return 0;
    const int rc = dos_close(fd_);
    fd_ = -1;
    return rc;
}

bool WorkFile::write(const void* p, int64_t n, int64_t at) {
    const auto* b = static_cast<const uint8_t*>(p);
    while (n > 0) {
        if (at + n > INT32_MAX) {
            dos_setlasterror(DOSERR_WRITEFAULT);  // beyond what a DOS file can hold
            return false;
        }
        const auto chunk = static_cast<uint32_t>(std::min<int64_t>(n, int64_t{1} << 20));
        const int32_t put = dos_pwrite(fd_, b, chunk, static_cast<int32_t>(at));
        if (put < 0) return false;
        if (put != static_cast<int32_t>(chunk)) {
            dos_setlasterror(DOSERR_WRITEFAULT);
            return false;
        }
        b += put;
        at += put;
        n -= put;
    }
    return true;
}

bool WorkFile::read(void* p, int64_t n, int64_t at) const {
    auto* b = static_cast<uint8_t*>(p);
    while (n > 0) {
        const auto chunk = static_cast<uint32_t>(std::min<int64_t>(n, int64_t{1} << 20));
        if (at > INT32_MAX) {
            dos_setlasterror(DOSERR_READFAULT);
            return false;
        }
        const int32_t got = dos_pread(fd_, b, chunk, static_cast<int32_t>(at));
        if (got < 0) return false;
        if (got != static_cast<int32_t>(chunk)) {
            dos_setlasterror(DOSERR_READFAULT);  // the runs file is shorter than what was put in it
            return false;
        }
        b += got;
        at += got;
        n -= got;
    }
    return true;
}

void WorkFile::discard() {
    close();
    DOSFILEID now;
    if (made_ && !keep_ && dos_pathid(path_.c_str(), &now) == 0 && now == id_) dos_unlink(path_.c_str());
    made_ = false;
}

// ---- The sort -----------------------------------------------------------------------

namespace {

constexpr uint64_t MINBLOCK = 64 * 1024;  // a merge block, where the budget allows
constexpr int MAXFANIN = 256;
constexpr std::size_t CHUNKBYTES = std::size_t{1} << 20;

// The first up to 8 bytes of an entry's first key segment in a form that
// compares as unsigned 64-bit numbers in the entries' order: a smaller
// prefix is a smaller entry, equal prefixes leave the order to the full
// comparison. Strings (type 1) read as blank-padded from their first NUL,
// signed bytes turned unsigned; type 7 strings as zeros from their first
// NUL; integers and signed bytes with their sign bit flipped, most
// significant byte first. Other types, and arrays, give 0: the full
// comparison decides everything.
uint64_t sortprefix(const KeyShape& k, const uint8_t* entry) {
    if (k.segs.empty() || k.segs[0].dim > 1) return 0;
    const KeySeg& s = k.segs[0];
    const uint8_t* v = entry + DRECNOLEN;
    uint64_t p = 0;
    switch (s.type) {
    case DTYPE_STRING:
    case DTYPE_BYTES: {
        bool ended = false;
        for (int i = 0; i < 8; ++i) {
            uint8_t b = 0;
            if (i < s.length) {
                ended = ended || v[i] == 0;
                b = s.type == DTYPE_STRING ? static_cast<uint8_t>((ended ? 0x20 : v[i]) ^ 0x80) : ended ? 0 : v[i];
            }
            p = p << 8 | b;
        }
        return p;
    }
    case DTYPE_CHAR: return uint64_t{static_cast<uint8_t>(v[0] ^ 0x80)} << 56;
    case DTYPE_INT: case DTYPE_INT4: case DTYPE_INT8: case DTYPE_INT9:
        if (s.length == 2) return uint64_t{static_cast<uint16_t>(getu16(v) ^ 0x8000)} << 48;
        return s.length >= 4 ? uint64_t{getu32(v) ^ 0x80000000u} << 32 : 0;
    default: return 0;
    }
}

struct Run {
    int64_t at;     // byte offset in the runs file
    int64_t count;  // entries
};

// One run as it is read back through its block.
struct Reader {
    Run run;
    int64_t done = 0;               // entries taken
    std::vector<uint8_t> block;
    int64_t inblock = 0, pos = 0;   // entries in the block, the next one
    const uint8_t* cur(int e) const { return block.data() + pos * e; }
};

}  // namespace

struct Sorter::Impl {
    const KeyShape& k;
    const int e;                // entlen
    const uint64_t budget;
    const std::string runspath;
    int64_t capacity;           // entries the buffer holds
    int64_t perchunk;           // entries a chunk holds
    std::vector<std::vector<uint8_t>> chunks;
    struct Place {
        uint64_t prefix;
        uint32_t index;
    };
    std::vector<Place> order;
    int64_t inbuf = 0;
    WorkFile runs;
    std::vector<Run> pending;   // runs written, in the order they are merged
    int64_t end = 0;            // the end of the runs file
    // Reading: from the buffer (no runs), or through the readers' heap.
    int64_t readpos = 0;
    std::vector<Reader> readers;
    std::vector<int> heap;      // readers with entries left, smallest on top
    std::vector<uint8_t> out;   // the entry handed over

    Impl(const KeyShape& key, uint64_t b, const std::string& path)
        : k(key), e(key.entlen), budget(b), runspath(path) {
        capacity = std::max<int64_t>(2, static_cast<int64_t>(budget / static_cast<uint64_t>(e + sizeof(Place))));
        capacity = std::min<int64_t>(capacity, INT32_MAX / 2);
        perchunk = std::max<int64_t>(1, static_cast<int64_t>(std::min<uint64_t>(CHUNKBYTES, budget) / std::size_t(e)));
    }

    // The index's order, made total where a float key is not a number: a
    // sort by an order that is none would be undefined.
    bool less(const uint8_t* a, const uint8_t* b) const { return key_compare(k, a, b, true, true) < 0; }

    // The buffer sorted, then its entries moved into that order in place
    // (each cycle of the permutation with one spare entry).
    void sortbuffer() {
        order.resize(static_cast<std::size_t>(inbuf));
        for (uint32_t i = 0; i < order.size(); ++i) order[i] = Place{sortprefix(k, at(i)), i};
        std::sort(order.begin(), order.end(), [&](const Place& a, const Place& b) {
            return a.prefix != b.prefix ? a.prefix < b.prefix : less(at(a.index), at(b.index));
        });
        std::vector<uint8_t> spare(static_cast<std::size_t>(e));
        // Entry i belongs where entry order[i] is now: follow each cycle.
        for (uint32_t i = 0; i < order.size(); ++i) {
            if (order[i].index == i) continue;
            std::memcpy(spare.data(), at(i), std::size_t(e));
            uint32_t j = i;
            for (;;) {
                const uint32_t from = order[j].index;
                order[j].index = j;
                if (from == i) {
                    std::memcpy(at(j), spare.data(), std::size_t(e));
                    break;
                }
                std::memcpy(at(j), at(from), std::size_t(e));
                j = from;
            }
        }
    }
    uint8_t* at(int64_t i) {
        return chunks[std::size_t(i / perchunk)].data() + std::size_t(i % perchunk) * std::size_t(e);
    }
    // Room for one more entry: false when the buffer holds capacity.
    bool room() {
        if (inbuf == capacity) return false;
        if (inbuf == static_cast<int64_t>(chunks.size()) * perchunk) {
            const int64_t left = capacity - inbuf;
            chunks.emplace_back(static_cast<std::size_t>(std::min(perchunk, left) * e));
            if (order.capacity() == 0) order.reserve(static_cast<std::size_t>(capacity));
        }
        return true;
    }

    bool spill() {
        if (!runs.isopen() && !runs.create(runspath)) return false;
        sortbuffer();
        for (int64_t i = 0; i < inbuf; i += perchunk) {
            const int64_t n = std::min(perchunk, inbuf - i);
            if (!runs.write(at(i), n * e, end + i * e)) return false;
        }
        pending.push_back({end, inbuf});
        end += inbuf * e;
        inbuf = 0;
        return true;
    }

    int fanin() const {
        const auto f = static_cast<int64_t>(budget / MINBLOCK) - 1;
        return static_cast<int>(std::clamp<int64_t>(f, 2, MAXFANIN));
    }
    int64_t blockentries(int f) const {
        return std::max<int64_t>(1, static_cast<int64_t>(budget / static_cast<uint64_t>(f + 1)) / e);
    }

    bool fill(Reader& r) {
        const int64_t n = std::min<int64_t>(static_cast<int64_t>(r.block.size()) / e, r.run.count - r.done);
        r.inblock = n;
        r.pos = 0;
        return n == 0 || runs.read(r.block.data(), n * e, r.run.at + r.done * e);
    }

    // The heap's order: reader a below reader b when b's entry comes first.
    struct HeapLess {
        const Impl* s;
        bool operator()(int a, int b) const {
            return s->less(s->readers[std::size_t(b)].cur(s->e), s->readers[std::size_t(a)].cur(s->e));
        }
    };
    HeapLess heapless() const { return HeapLess{this}; }

    // Opens readers on runs [0, n) of pending and builds the heap.
    bool openreaders(std::size_t n, int64_t block) {
        readers.clear();
        heap.clear();
        for (std::size_t i = 0; i < n; ++i) {
            Reader r;
            r.run = pending[i];
            r.block.resize(static_cast<std::size_t>(block * e));
            readers.push_back(std::move(r));
        }
        for (std::size_t i = 0; i < readers.size(); ++i) {
            if (!fill(readers[i])) return false;
            if (readers[i].inblock > 0) heap.push_back(static_cast<int>(i));
        }
        std::make_heap(heap.begin(), heap.end(), heapless());
        return true;
    }

    // The smallest entry into out; false at the end; failed on a read error.
    bool pop(bool& failed) {
        if (heap.empty()) return false;
        std::pop_heap(heap.begin(), heap.end(), heapless());
        Reader& r = readers[std::size_t(heap.back())];
        std::memcpy(out.data(), r.cur(e), std::size_t(e));
        ++r.done;
        if (++r.pos == r.inblock) {
            if (!fill(r)) {
                failed = true;
                return false;
            }
        }
        if (r.inblock > 0) std::push_heap(heap.begin(), heap.end(), heapless());
        else heap.pop_back();
        return true;
    }

    // Merges the first f runs into one new run at the end of the file.
    bool mergepass(int f, int64_t block) {
        if (!openreaders(std::size_t(f), block)) return false;
        std::vector<uint8_t> wbuf(static_cast<std::size_t>(block * e));
        int64_t n = 0, total = 0, start = end;
        bool failed = false;
        while (pop(failed)) {
            std::memcpy(wbuf.data() + n * e, out.data(), std::size_t(e));
            if (++n == block) {
                if (!runs.write(wbuf.data(), n * e, end)) return false;
                end += n * e;
                total += n;
                n = 0;
            }
        }
        if (failed) return false;
        if (n > 0 && !runs.write(wbuf.data(), n * e, end)) return false;
        end += n * e;
        total += n;
        pending.erase(pending.begin(), pending.begin() + f);
        pending.push_back({start, total});
        readers.clear();
        return true;
    }
};

Sorter::Sorter(const KeyShape& k, uint64_t budget, const std::string& runspath)
    : impl_(std::make_unique<Impl>(k, budget, runspath)) {}

Sorter::~Sorter() = default;

bool Sorter::add(const uint8_t* entry) {
    Impl& s = *impl_;
    if (!s.room() && !s.spill()) {
        failed_ = true;
        return false;
    }
    std::memcpy(s.at(s.inbuf), entry, std::size_t(s.e));
    ++s.inbuf;
    ++count_;
    return true;
}

bool Sorter::finish() {
    Impl& s = *impl_;
    s.out.resize(std::size_t(s.e));
    if (s.pending.empty()) {
        s.sortbuffer();  // everything fits: read from the buffer
        s.readpos = 0;
        return true;
    }
    failed_ = true;  // until the readers stand
    if (s.inbuf > 0 && !s.spill()) return false;
    std::vector<std::vector<uint8_t>>().swap(s.chunks);
    std::vector<Impl::Place>().swap(s.order);
    runsmade_ = static_cast<int>(s.pending.size());
    const int f = s.fanin();
    const int64_t block = s.blockentries(f);
    while (static_cast<int>(s.pending.size()) > f)
        if (!s.mergepass(f, block)) return false;
    if (!s.openreaders(s.pending.size(), s.blockentries(static_cast<int>(s.pending.size())))) return false;
    failed_ = false;
    return true;
}

const uint8_t* Sorter::next() {
    Impl& s = *impl_;
    if (failed_) return nullptr;
    if (s.pending.empty()) return s.readpos < s.inbuf ? s.at(s.readpos++) : nullptr;
    bool failed = false;
    if (s.pop(failed)) return s.out.data();
    failed_ = failed;
    return nullptr;
}

}  // namespace reindex
