// Shared mappings of table files: positional reads, and where the file
// system allows, positional writes, served by a copy from or to memory in
// place of a host call.
//
// Why this keeps nothing stale: on a file system local to this host, a
// shared mapping and every process's read and write calls go through the
// host's one page cache, so a copy from the mapping sees each write of
// every process the moment it is made, as a read call would. That does not
// hold on network file systems (each client caches on its own) nor on file
// systems whose pages are not the file's own (FUSE, overlays); files there,
// and every file when DOS_NOMAP is set, are read and written with plain
// calls only. Only opens that ask (DOS_O_MAP: a table's data and index
// files) are mapped; sequential transfers never use a mapping.
//
// One mapping per handle spans every offset a DOS transfer can name (2 GiB),
// so a file that grows needs no new mapping: its new pages show up in the
// span. The span is address space, not memory: only pages read or written
// are resident, and they are the page cache's own.
//
// A file that is cut shorter (by another process, or by ours) loses its
// pages beyond the new end: touching one raises SIGBUS. The page that holds
// the new end stays, zeros after the end. So a mapped transfer is guarded:
// it copies, then touches the first byte of the file's last page as last
// seen (the probe), a page that lies wholly after the transfer's last byte.
// When the probe finds that page, the file went at least that far after the
// copy, so the copy saw bytes of the file only. (Every transfer probes the
// same page, which stays in the processor's caches.) When the copy or the
// probe raise SIGBUS, the handler jumps back out and the transfer is made
// again with a plain call, which sees the file exactly as it is (a short
// count at its end, or an extended file for a write).
//
// A transfer that ends in the file's last page has no page after it to
// probe. It is served from the mapping only when it lies inside what this
// process itself wrote up to (`own`): a write is made under the table's
// write lock, which every change of the file holds, and no process cuts a
// file below a length another one made it (a failed change cuts off only
// the pages it appended itself; emptying a table takes it for one process
// alone). Any other transfer there (the file's end as another process left
// it, or past the end) goes plain, and so do transfers beyond the file's
// length as last seen (`known`), so that the usual end-of-file reads raise
// no signal.
//
// Writes through a mapping never extend a file (those go plain: the host
// call allocates the space or reports a full disk) and are made only where
// the file system overwrites blocks in place (ext2/3/4, xfs, tmpfs) and
// only within the part of the file known to have no holes (`solid`): a
// mapped write into an allocated block needs no space, so a full disk can
// never turn into a signal. Should one still fault (a block shared by a
// reflink copy, a hole another process punched), the SIGBUS is caught like
// a read's and the write is made again with a plain call, which reports the
// full disk as an error. A flush (fsync) writes pages changed through a
// mapping as well as written ones: on Linux an fsync covers every dirty page
// of the file (msync with MS_SYNC is an fsync of the range), so a flush
// stays one host call. A port to a host where that does not hold msyncs
// first.
//
// Process-wide state, touched only by this file; single-threaded.
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "dos/posix/posiximpl.h"

namespace {

constexpr int64_t SPAN = int64_t{1} << 31;  // every offset of a DOS transfer

struct Map {
    unsigned char* base = nullptr;  // SPAN bytes from offset 0; null: not mapped
    bool writable = false;          // writes may be copied into the mapping
    int64_t known = 0;              // the file's length as last seen (a hint)
    int64_t own = 0;                // the file is this long at least: this process wrote up to here
    int64_t solid = 0;              // [0, solid) has no hole: its blocks are allocated
    int64_t asked = -1;             // `known` when holes were last looked for
};

std::vector<Map> maps;  // by host descriptor
int64_t pagesize = 0;   // the host's, once a mapping exists

// ---- File system types ------------------------------------------------------

struct FsType {
    unsigned long magic;
    bool inplace;  // overwrites allocated blocks in place: mapped writes allowed
};

// Block and memory file systems of this host. Everything else (NFS, SMB/CIFS,
// FUSE, 9p, overlays, and any type not listed) is read and written plainly.
constexpr FsType localfs[] = {
    {0xEF53, true},        // ext2, ext3, ext4
    {0x58465342, true},    // xfs
    {0x01021994, true},    // tmpfs
    {0x9123683E, false},   // btrfs (copy on write)
    {0xF2F52010, false},   // f2fs (log-structured)
    {0xCA451A4E, false},   // bcachefs (copy on write)
    {0x858458F6, false},   // ramfs
    {0x3153464A, false},   // jfs
    {0x52654973, false},   // reiserfs
    {0x4D44, false},       // msdos, vfat
    {0x2011BAB0, false},   // exfat
};

const FsType* fstype(unsigned long magic) {
    for (const FsType& f : localfs)
        if (f.magic == magic) return &f;
    return nullptr;
}

// ---- The SIGBUS guard -------------------------------------------------------

sigjmp_buf jump;
volatile std::sig_atomic_t guarding = 0;  // a guarded copy is under way
const unsigned char* volatile guardlo = nullptr;  // its mapping
const unsigned char* volatile guardhi = nullptr;
struct sigaction previous {};  // the disposition the guard took over
bool installed = false;

// A SIGBUS inside a guarded copy, at an address of its mapping, ends the copy
// (the mask is not touched: SA_NODEFER left SIGBUS unblocked). Any other one
// is not ours: the previous disposition is put back; a fault meets it when
// the access is retried on return, a signal sent by a process is sent again.
extern "C" void onbus(int sig, siginfo_t* info, void*) {
    const auto* at = static_cast<const unsigned char*>(info->si_addr);
    if (info->si_code > 0 && guarding && at >= guardlo && at < guardhi) {
        guarding = 0;
        siglongjmp(jump, 1);
    }
    struct sigaction ours {};
    dos_host().sigaction(SIGBUS, &previous, &ours);
    if (info->si_code > 0) {
        installed = false;
        return;
    }
    dos_host().raise(sig);
    dos_host().sigaction(SIGBUS, &ours, nullptr);  // the previous disposition let the process go on
}

bool install() {
    if (installed) return true;
    struct sigaction sa {};
    sa.sa_sigaction = onbus;
    sa.sa_flags = SA_SIGINFO | SA_NODEFER;
    sigemptyset(&sa.sa_mask);
    if (dos_host().sigaction(SIGBUS, &sa, &previous) != 0) return false;
    installed = true;
    return true;
}

// Copies n bytes from src to dst, then reads the byte at probe; false when a
// page of m's mapping was missing on the way. The copy is kept between the
// two stores of `guarding` by the fences.
[[gnu::noinline]] bool guarded_copy(const Map& m, void* dst, const void* src, std::size_t n,
                                    const unsigned char* probe) {
    if (sigsetjmp(jump, 0) != 0) return false;
    guardlo = m.base;
    guardhi = m.base + SPAN;
    guarding = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    std::memcpy(dst, src, n);
    (void)*static_cast<const volatile unsigned char*>(probe);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    guarding = 0;
    return true;
}

// ---- The table of mappings --------------------------------------------------

Map* entry(int fd) {
    if (fd < 0 || static_cast<std::size_t>(fd) >= maps.size() || maps[fd].base == nullptr) return nullptr;
    return &maps[fd];
}

bool disabled() {
    const char* v = std::getenv("DOS_NOMAP");
    return v != nullptr && v[0] != '\0' && std::strcmp(v, "0") != 0;
}

// The byte a transfer of n bytes at off touches after its copy, when it may
// use m's mapping: the first byte of the file's last page as last seen, when
// that page lies after the transfer's last byte, or that last byte itself
// inside what this process wrote up to. Null when the transfer must go
// plain.
const unsigned char* probe_of(const Map& m, int32_t off, uint32_t n) {
    const int64_t end = int64_t{off} + n;
    if (end <= m.own) return m.base + end - 1;
    const int64_t last = (m.known - 1) & ~(pagesize - 1);  // page sizes are powers of two
    return end <= last && last < SPAN ? m.base + last : nullptr;
}

// After a SIGBUS: the file is shorter than m said, and no longer than the
// probe's offset. Someone cut it under us: what this process wrote is not
// taken for there any more until it writes again.
void cut_under(Map& m, const unsigned char* probe) {
    const int64_t at = probe - m.base;
    if (m.known > at) m.known = at;
    m.own = 0;
}

// Whether [0, end) is known to have no hole; looks again (from `solid`)
// when the file has grown since it last looked. The file position is kept.
bool solid_to(Map& m, int fd, int64_t end) {
    if (end <= m.solid) return true;
    if (m.asked >= m.known) return false;
    m.asked = m.known;
    const off_t pos = dos_host().lseek(fd, 0, SEEK_CUR);
    if (pos < 0) return false;
    const off_t hole = dos_host().lseek(fd, m.solid, SEEK_HOLE);
    dos_host().lseek(fd, pos, SEEK_SET);
    if (hole > m.solid) m.solid = hole;
    return end <= m.solid;
}

}  // namespace

bool dos_islocalfs(unsigned long fstype_magic) { return fstype(fstype_magic) != nullptr; }

int dos_mapped(int h) {
    const Map* m = entry(h);
    return m == nullptr ? 0 : m->writable ? 2 : 1;
}

namespace dosimpl {

void map_attach(int fd, unsigned flags, int64_t length) {
    if (!(flags & DOS_O_MAP) || fd < 0 || disabled()) return;
    struct statfs fs;
    if (dos_host().fstatfs(fd, &fs) != 0) return;
    const FsType* type = fstype(static_cast<unsigned long>(fs.f_type));
    if (type == nullptr || !install()) return;
    if (pagesize == 0) {
        const long ps = dos_host().sysconf(_SC_PAGESIZE);
        if (ps <= 0 || (ps & (ps - 1)) != 0) return;
        pagesize = ps;
    }
    // Appending writes go to the end whatever their offset says: never copied.
    const bool rdwr = (flags & DOS_O_ACCMODE) == DOS_O_RDWR && !(flags & DOS_O_APPEND);
    const bool writable = rdwr && type->inplace;
    if ((flags & DOS_O_ACCMODE) == DOS_O_WRONLY) return;  // a mapping needs read access
    void* p = dos_host().mmap(nullptr, static_cast<std::size_t>(SPAN), PROT_READ | (writable ? PROT_WRITE : 0),
                              MAP_SHARED, fd, 0);
    if (p == MAP_FAILED) return;
    if (static_cast<std::size_t>(fd) >= maps.size()) maps.resize(static_cast<std::size_t>(fd) + 1);
    maps[fd] = Map{static_cast<unsigned char*>(p), writable, length, 0, 0, -1};
}

void map_detach(int fd) {
    Map* m = entry(fd);
    if (m == nullptr) return;
    dos_host().munmap(m->base, static_cast<std::size_t>(SPAN));
    *m = Map{};
}

int32_t map_pread(int fd, void* buf, uint32_t n, int32_t off) {
    Map* m = entry(fd);
    if (m == nullptr || n == 0) return MAP_PLAIN;
    const unsigned char* probe = probe_of(*m, off, n);
    if (probe == nullptr) return MAP_PLAIN;
    if (dos_host().mapped(fd, n, off, false) < 0) return fail(transfer_error(fd, errno, Op::read));
    if (guarded_copy(*m, buf, m->base + off, n, probe)) return static_cast<int32_t>(n);
    cut_under(*m, probe);  // cut short under us: the plain read sees how far
    return MAP_PLAIN;
}

int32_t map_pwrite(int fd, const void* buf, uint32_t n, int32_t off) {
    Map* m = entry(fd);
    if (m == nullptr || !m->writable || n == 0) return 0;
    const int64_t end = int64_t{off} + n;
    const unsigned char* probe = probe_of(*m, off, n);
    if (probe == nullptr || !solid_to(*m, fd, end)) return 0;
    const ssize_t may = dos_host().mapped(fd, n, off, true);
    if (may < 0) return fail(transfer_error(fd, errno, Op::write));
    const uint32_t moved = static_cast<std::size_t>(may) < n ? static_cast<uint32_t>(may) : n;
    if (moved == 0) return 0;
    if (!guarded_copy(*m, m->base + off, buf, moved, probe)) {
        cut_under(*m, probe);
        return 0;  // the plain write makes the whole transfer again
    }
    if (off + int64_t{moved} > m->own) m->own = off + int64_t{moved};
    return static_cast<int32_t>(moved);
}

void map_moved(int fd, int32_t off, uint32_t asked, int32_t moved, bool write) {
    Map* m = entry(fd);
    if (m == nullptr || moved < 0) return;
    const int64_t end = int64_t{off} + moved;
    if (!write && static_cast<uint32_t>(moved) < asked) {
        map_length(fd, end);  // a short read ends at the end of the file
        return;
    }
    if (end > m->known) m->known = end;
    if (!write) return;
    if (end > m->own) m->own = end;
    if (off <= m->solid && end > m->solid) m->solid = end;
}

void map_length(int fd, int64_t length) {
    Map* m = entry(fd);
    if (m == nullptr) return;
    m->known = length;
    if (m->own > length) m->own = length;
    if (m->solid > length) m->solid = length;
}

void map_cut(int fd, int64_t length) {
    Map* m = entry(fd);
    if (m == nullptr) return;
    map_length(fd, length);
    m->own = length;
}

}  // namespace dosimpl
