// What a hold lets this process keep of a file (dos_keep): the bytes it read
// of it, read ahead in large pieces, and, for a file it has for itself, its
// length and the commit of a new one until the next flush point.
//
// Nothing is kept of a file unless the table layer says, by its name, that
// no other process can change it meanwhile: the table's write lock is held,
// which every change through the layer takes (DOS_KEEP_STILL), or the table
// is held exclusively (DOS_KEEP_OWN). Then a positional read that no
// mapping serves (a file on a network share, DOS_NOMAP, the end of a file
// that its mapping cannot serve) is answered from blocks of 4 KiB kept in
// memory; a block
// that is not there is read with the aligned piece of 256 KiB around it in
// one host call, when the whole file fits in what is kept (a pass over the
// data file, a walk over the index: each piece is read once), or on its
// own otherwise, so that a file larger than the budget costs no more reads
// than without this. Every write of this process to the file goes through
// to the file as ever (nothing is gathered) and into the blocks it
// overlaps, so that what is kept is what the file holds.
//
// For a file kept DOS_KEEP_OWN, no other process looks at its length or
// needs its new length on the disk before this one lets go: dos_filelength
// answers from what this process made it, and dos_commit only notes that a
// commit is due; the one commit is made at the next flush point (dos_flush,
// which records the length anyway, the close of the handle, or the keep
// lowered), instead of one per grown record. On a network share each
// commit is a close, a synchronous round trip to the server.
//
// The blocks are known by the file (its device and inode), whichever handle
// reads or writes: every handle of this process on a kept file sees the
// same bytes. Their memory is bounded (KEEPMAX for all files together); the
// least recently used block goes first.
//
// Process-wide state, touched only by this file; single-threaded.
#include <cerrno>
#include <cstring>
#include <memory>
#include <unordered_map>
#include <vector>

#include "dos/posix/posiximpl.h"

namespace {

constexpr uint32_t BLOCK = 4096;                  // the unit kept
constexpr uint32_t PIECE = 256 * 1024;            // what a miss reads, when the file fits
constexpr int64_t KEEPMAX = int64_t{64} << 20;    // bytes kept of all files together
constexpr uint32_t NBLOCKS = static_cast<uint32_t>(KEEPMAX / BLOCK);
constexpr uint32_t NONE = UINT32_MAX;

// One block of a kept file, in the pool: which file, which block, how many
// of its bytes the file holds (fewer than BLOCK at its end), and its place
// in the list of blocks by last use.
struct Slot {
    int file = -1;
    int64_t no = 0;
    uint32_t valid = 0;
    uint32_t newer = NONE, older = NONE;
};

struct Kept {
    DOSFILEID id;
    int level = DOS_KEEP_NONE;
    int64_t length = -1;    // the file's length as this process left it; -1 unknown
    int commitfd = -1;      // DOS_KEEP_OWN: the handle whose commit is due, -1 none
    std::unordered_map<int64_t, uint32_t> blocks;  // block number -> slot
};

std::vector<Kept> files;                    // by index; a file let go keeps its place, level NONE
std::vector<DOSFILEID> fdfile;              // the file each descriptor is open on
std::vector<Slot> slots;                    // the pool, grown up to NBLOCKS
std::unique_ptr<uint8_t[]> pool;            // NBLOCKS blocks, allocated at the first keep
std::vector<uint32_t> freeslots;
uint32_t newest = NONE, oldest = NONE;
int nkept = 0;                              // files kept at a level above NONE
std::unique_ptr<uint8_t[]> piecebuf;        // one piece as read

uint8_t* bytes(uint32_t s) { return pool.get() + std::size_t{s} * BLOCK; }

// ---- Which file ---------------------------------------------------------------

int fileindex(const DOSFILEID& id) {
    for (std::size_t i = 0; i < files.size(); ++i)
        if (files[i].level != DOS_KEEP_NONE && files[i].id == id) return static_cast<int>(i);
    return -1;
}

Kept* keptof(int fd) {
    if (nkept == 0 || fd < 0 || static_cast<std::size_t>(fd) >= fdfile.size()) return nullptr;
    const DOSFILEID& id = fdfile[static_cast<std::size_t>(fd)];
    if (id.ino == 0 && id.dev == 0) return nullptr;
    const int i = fileindex(id);
    return i < 0 ? nullptr : &files[static_cast<std::size_t>(i)];
}

int indexof(const Kept* k) { return static_cast<int>(k - files.data()); }

// ---- The pool and its order of use ----------------------------------------------

void unlink(uint32_t s) {
    Slot& b = slots[s];
    if (b.newer != NONE) slots[b.newer].older = b.older;
    else newest = b.older;
    if (b.older != NONE) slots[b.older].newer = b.newer;
    else oldest = b.newer;
    b.newer = b.older = NONE;
}

void linknewest(uint32_t s) {
    Slot& b = slots[s];
    b.older = newest;
    b.newer = NONE;
    if (newest != NONE) slots[newest].newer = s;
    newest = s;
    if (oldest == NONE) oldest = s;
}

void touch(uint32_t s) {
    if (newest == s) return;
    unlink(s);
    linknewest(s);
}

void release(uint32_t s) {
    unlink(s);
    slots[s].file = -1;
    freeslots.push_back(s);
}

void drop(Kept& k, int64_t no) {
    auto it = k.blocks.find(no);
    if (it == k.blocks.end()) return;
    release(it->second);
    k.blocks.erase(it);
}

void dropall(Kept& k) {
    for (const auto& [no, s] : k.blocks) release(s);
    k.blocks.clear();
}

// A slot for block no of file k: a free one, a new one while the pool has
// room, else the least recently used block's.
uint32_t newslot(Kept& k, int64_t no) {
    uint32_t s;
    if (!freeslots.empty()) {
        s = freeslots.back();
        freeslots.pop_back();
    } else if (slots.size() < NBLOCKS) {
        s = static_cast<uint32_t>(slots.size());
        slots.emplace_back();
    } else {
        s = oldest;
        Kept& owner = files[static_cast<std::size_t>(slots[s].file)];
        owner.blocks.erase(slots[s].no);
        unlink(s);
    }
    slots[s].file = indexof(&k);
    slots[s].no = no;
    slots[s].valid = 0;
    linknewest(s);
    k.blocks[no] = s;
    return s;
}

// ---- Reads ------------------------------------------------------------------------

// Whether the whole file fits in what may be kept, so that a miss reads its
// piece ahead.
bool fits(const Kept& k) { return k.length >= 0 && k.length <= KEEPMAX / 2; }

// Puts the bytes of a read of got bytes at off (block-aligned) into blocks of
// k: whole blocks, and the last, partial one when the read ended the file.
void store(Kept& k, const uint8_t* data, int64_t off, int32_t got, bool ended) {
    for (int32_t at = 0; at < got; at += BLOCK) {
        const uint32_t n = static_cast<uint32_t>(got - at < int32_t{BLOCK} ? got - at : int32_t{BLOCK});
        if (n < BLOCK && !ended) break;
        const int64_t no = (off + at) / BLOCK;
        auto it = k.blocks.find(no);
        const uint32_t s = it != k.blocks.end() ? it->second : newslot(k, no);
        std::memcpy(bytes(s), data + at, n);
        slots[s].valid = n;
        touch(s);
    }
    if (ended) k.length = off + got;  // a short read ends at the end of the file
}

// Reads the piece that holds block no (or the blocks from no to last, for a
// file that does not fit) into k's blocks: 0, or -1 with the DOS error set.
// A read that another handle's lock refuses is made again for the request
// alone by the caller (what the piece asked beyond it is no business of the
// caller's).
int load(int fd, Kept& k, int64_t no, int64_t last) {
    int64_t from = no * BLOCK;
    int64_t size = (last - no + 1) * BLOCK;
    if (fits(k)) {
        from = from / PIECE * PIECE;
        size = PIECE;
    }
    if (size > PIECE) size = PIECE;
    if (from > INT32_MAX) return 0;
    if (from + size > int64_t{INT32_MAX} + 1) size = int64_t{INT32_MAX} + 1 - from;
    if (!piecebuf) piecebuf.reset(new uint8_t[PIECE]);
    ssize_t got;
    do {
        got = dos_host().pread(fd, piecebuf.get(), static_cast<std::size_t>(size), static_cast<off_t>(from));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return dosimpl::fail(dosimpl::transfer_error(fd, errno, dosimpl::Op::read));
    store(k, piecebuf.get(), from, static_cast<int32_t>(got), got < size);
    return 0;
}

// The file is now end bytes long, when that is longer than it was: the
// block that held its old end (partial, when it is kept) reads zeros up to
// the new end, as the file does. True when the file grew.
bool grow(Kept& k, int64_t end) {
    if (k.length < 0 || end <= k.length) return false;
    const int64_t last = k.length / BLOCK;
    auto it = k.blocks.find(last);
    if (it != k.blocks.end()) {
        Slot& b = slots[it->second];
        const int64_t upto = end - last * BLOCK < int64_t{BLOCK} ? end - last * BLOCK : int64_t{BLOCK};
        if (upto > b.valid) {
            std::memset(bytes(it->second) + b.valid, 0, static_cast<std::size_t>(upto - b.valid));
            b.valid = static_cast<uint32_t>(upto);
        }
    }
    k.length = end;
    return true;
}

}  // namespace

// ---- The service --------------------------------------------------------------------

int dos_keep(const char* path, int level) {
    std::string host;
    if (int rc = dos_hostpath(path, false, host)) return dosimpl::fail(rc);
    struct stat st;
    if (dos_host().stat(host.c_str(), &st) != 0) return dosimpl::fail(dosimpl::errno_to_dos(errno, dosimpl::Op::path));
    const DOSFILEID id{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    int i = fileindex(id);
    if (level <= DOS_KEEP_NONE) {
        if (i < 0) return 0;
        Kept& k = files[static_cast<std::size_t>(i)];
        dosimpl::commit_now(k.commitfd);
        dropall(k);
        k = Kept{};
        --nkept;
        return 0;
    }
    if (i < 0) {
        if (!pool) pool.reset(new uint8_t[std::size_t{NBLOCKS} * BLOCK]);
        for (i = 0; i < static_cast<int>(files.size()) && files[static_cast<std::size_t>(i)].level != DOS_KEEP_NONE; ++i) {
        }
        if (i == static_cast<int>(files.size())) files.emplace_back();
        files[static_cast<std::size_t>(i)] = Kept{};
        files[static_cast<std::size_t>(i)].id = id;
        files[static_cast<std::size_t>(i)].length = st.st_size;
        ++nkept;
    }
    Kept& k = files[static_cast<std::size_t>(i)];
    if (k.level == DOS_KEEP_OWN && level < DOS_KEEP_OWN) {
        dosimpl::commit_now(k.commitfd);
        k.commitfd = -1;
    }
    k.level = level > DOS_KEEP_OWN ? int{DOS_KEEP_OWN} : level;
    return 0;
}

int dos_kept(int h) {
    const Kept* k = keptof(h);
    return k == nullptr ? int{DOS_KEEP_NONE} : k->level;
}

namespace dosimpl {

void keep_opened(int fd, const struct stat& st) {
    if (fd < 0) return;
    if (static_cast<std::size_t>(fd) >= fdfile.size()) fdfile.resize(static_cast<std::size_t>(fd) + 1);
    fdfile[static_cast<std::size_t>(fd)] = DOSFILEID{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

void keep_dupped(int from, int to) {
    if (to < 0) return;
    if (static_cast<std::size_t>(to) >= fdfile.size()) fdfile.resize(static_cast<std::size_t>(to) + 1);
    fdfile[static_cast<std::size_t>(to)] =
        from >= 0 && static_cast<std::size_t>(from) < fdfile.size() ? fdfile[static_cast<std::size_t>(from)] : DOSFILEID{};
}

void keep_closed(int fd) {
    if (Kept* k = keptof(fd); k != nullptr && k->commitfd == fd) k->commitfd = -1;  // the close records the length
    if (fd >= 0 && static_cast<std::size_t>(fd) < fdfile.size()) fdfile[static_cast<std::size_t>(fd)] = DOSFILEID{};
}

int32_t keep_pread(int fd, void* buf, uint32_t n, int32_t off) {
    Kept* k = keptof(fd);
    if (k == nullptr || n == 0) return KEEP_PLAIN;
    const int64_t end = int64_t{off} + n;
    // A large read of a file that does not fit is a pass: it is made as it is.
    if (!fits(*k) && n >= PIECE / 4) return KEEP_PLAIN;
    auto* out = static_cast<uint8_t*>(buf);
    int64_t at = off;
    while (at < end) {
        if (k->length >= 0 && at >= k->length) break;
        const int64_t no = at / BLOCK;
        auto it = k->blocks.find(no);
        if (it == k->blocks.end()) {
            if (load(fd, *k, no, (end - 1) / BLOCK) != 0) {
                if (dos_lasterror() == DOSERR_LOCKED) return KEEP_PLAIN;  // the request alone, plainly
                return -1;
            }
            it = k->blocks.find(no);
            if (it == k->blocks.end()) break;  // the file ends before the block
        }
        const uint32_t s = it->second;
        touch(s);
        const uint32_t inblock = static_cast<uint32_t>(at - no * BLOCK);
        if (inblock >= slots[s].valid) break;
        uint32_t take = slots[s].valid - inblock;
        if (int64_t{take} > end - at) take = static_cast<uint32_t>(end - at);
        std::memcpy(out + (at - off), bytes(s) + inblock, take);
        at += take;
        if (slots[s].valid < BLOCK && at >= no * BLOCK + slots[s].valid) break;  // the end of the file
    }
    return static_cast<int32_t>(at - off);
}

void keep_wrote(int fd, const void* buf, int32_t off, int32_t moved) {
    Kept* k = keptof(fd);
    if (k == nullptr || moved == 0) return;
    if (moved < 0) {  // a failed write may have changed part of the range
        keep_changed(fd);
        return;
    }
    const auto* in = static_cast<const uint8_t*>(buf);
    const int64_t end = int64_t{off} + moved;
    grow(*k, end);
    for (int64_t no = off / BLOCK; no * BLOCK < end; ++no) {
        auto it = k->blocks.find(no);
        if (it == k->blocks.end()) continue;
        Slot& b = slots[it->second];
        const int64_t bstart = no * BLOCK;
        const int64_t from = off > bstart ? off : bstart;
        const int64_t to = end < bstart + BLOCK ? end : bstart + BLOCK;
        if (from - bstart > b.valid) {  // a write past the end that leaves a gap: not kept
            drop(*k, no);
            continue;
        }
        std::memcpy(bytes(it->second) + (from - bstart), in + (from - off), static_cast<std::size_t>(to - from));
        if (to - bstart > b.valid) b.valid = static_cast<uint32_t>(to - bstart);
    }
}

void keep_changed(int fd) {
    if (Kept* k = keptof(fd)) {
        dropall(*k);
        k->length = -1;
    }
}

void keep_cut(int fd, int64_t length) {
    Kept* k = keptof(fd);
    if (k == nullptr) return;
    if (grow(*k, length)) return;
    for (auto it = k->blocks.begin(); it != k->blocks.end();) {
        const int64_t bstart = it->first * BLOCK;
        if (bstart >= length) {
            release(it->second);
            it = k->blocks.erase(it);
            continue;
        }
        Slot& b = slots[it->second];
        if (bstart + b.valid > length) b.valid = static_cast<uint32_t>(length - bstart);
        ++it;
    }
    k->length = length;
}

void keep_seen(int fd, int64_t length) {
    Kept* k = keptof(fd);
    if (k == nullptr || k->length == length) return;
    dropall(*k);  // not as this process left it: nothing kept of it can be trusted
    k->length = length;
}

int64_t keep_length(int fd) {
    const Kept* k = keptof(fd);
    return k != nullptr && k->level == DOS_KEEP_OWN ? k->length : -1;
}

bool keep_commit(int fd) {
    Kept* k = keptof(fd);
    if (k == nullptr || k->level != DOS_KEEP_OWN) return false;
    k->commitfd = fd;
    return true;
}

void keep_flushed(int fd) {
    if (Kept* k = keptof(fd); k != nullptr) k->commitfd = -1;
}

}  // namespace dosimpl
