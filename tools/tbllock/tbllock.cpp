// tbllock: ORVELLO.LOK as a table.
//
// The file is read (never through the table layer, which would count this
// process as a user) and shown: the entry count and use count, then per
// table its share count, its sequence number and which of its lock bytes
// other processes hold right now (exclusive, write, share-count) and how
// many record locks beyond the end of the file. It is read as other
// processes use it (read_lockimage): the header and each entry's name and
// counter, its share count only while nobody holds the share count's lock,
// never the lock bytes; on SMB a range another client has locked cannot be
// read at all. A header held throughout (a second or so) is a file in use
// (status 1); a share count held throughout is shown as "busy". What is held is asked of
// the host without taking any lock (dos_lockheld): each query names one
// held range, and the ranges on either side of it are asked again, so every
// lock on the file is found with about two queries per lock (a few dozen
// where the host names only the window it was asked about, as on SMB).
//
// --unlock sets the use count back to 0 (the administration step 'U' of
// the lock file), --clear TABLE a table's share count. Both are refused
// while any byte of the file is locked by anyone: a process in the middle
// of a registration, a table held exclusively or for writing, a record
// lock. To change the file the run then takes a lock on the whole file
// (the very range a live user would hold a part of) for the few bytes it
// writes, so that no user can start meanwhile; it writes only the counts
// asked for, flushes them to the disk and reads them back.
//
// A process that has a table open shared holds no lock on the file, so a
// share count that a live user holds cannot be told from a stale one: the
// administrator runs --clear when the users are gone.
#include "tools/tbllock/tbllock.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/fileio.h"
#include "formats/lockfile.h"
#include "tools/toolmain.h"

namespace {

constexpr char USAGE[] = "Usage: tbllock PATH [--unlock] [--clear TABLE]...\n";
constexpr char HELP[] =
    "tbllock shows the lock file ORVELLO.LOK of the data directory PATH: its\n"
    "use count, each table's share count and sequence number, and which of its\n"
    "lock bytes other processes hold right now (asked without taking them).\n"
    "\n"
    "  --unlock        set the use count back to 0\n"
    "  --clear TABLE   set TABLE's share count back to 0 (more than once: more\n"
    "                  tables)\n"
    "\n"
    "Both are refused while any byte of the file is locked by anyone. Run them\n"
    "only when nobody uses the directory: a user who has a table open without\n"
    "holding a lock cannot be seen.\n"
    "\n"
    "Exit status: 0 done; 1 refused, the file is in use; 2 usage; 3 no usable\n"
    "lock file; 4 --clear names a table the file does not list; 5 a change\n"
    "could not be written; 7 standard output could not be written.\n"
    "See tbllock(1).\n";

constexpr int64_t END = int64_t{1} << 32;  // past every DOS offset: "to the end of any file"
constexpr int MAXLOCKS = 100000;           // locks looked for at most

struct Span {
    int64_t from, to;  // [from, to); to END for a lock to the end of any file
};

// Whether another open file holds any byte of [from, to): 1, 0, or -1 (the
// DOS code then in dos_lasterror()).
int anyheld(int h, int64_t from, int64_t to, DOSLOCKSPAN* found = nullptr) {
    const int32_t len = to >= END ? 0 : int32_t(uint32_t(to - from));
    return dos_lockheld(h, int32_t(uint32_t(from)), len, found);
}

constexpr int64_t BYTEWISE = 64;  // held bytes looked at one by one before the steps double

// The held range that begins at the first held byte of w, for hosts that
// answer a query with the window asked instead of the lock they found (the
// SMB client does: it learns only that a lock over the window was refused).
// The first held byte is found by halving the window; the run of held bytes
// from there byte by byte, then in doubling steps, and its end by halving,
// so that single-byte locks side by side (those of the lock file) are each
// found exactly and a lock to the end of the file in a few dozen queries.
bool narrow(int h, const Span& w, Span& s) {
    int64_t lo = w.from, hi = w.to;  // [lo, hi) holds a held byte
    while (hi - lo > 1) {
        const int64_t mid = lo + (hi - lo) / 2;
        const int r = anyheld(h, lo, mid);
        if (r < 0) return false;
        if (r == 1) hi = mid;
        else lo = mid;
    }
    int64_t held = lo, step = 1;  // held: the last byte known held
    for (;;) {
        const int64_t next = held + step;
        if (next >= w.to) break;
        const int r = anyheld(h, next, next + 1);
        if (r < 0) return false;
        if (r == 0) break;
        held = next;
        if (held - lo >= BYTEWISE) step *= 2;
    }
    int64_t free = std::min(held + step, w.to);  // w.to, or a byte found free
    while (free - held > 1) {
        const int64_t mid = held + (free - held) / 2;
        const int r = anyheld(h, mid, mid + 1);
        if (r < 0) return false;
        if (r == 1) held = mid;
        else free = mid;
    }
    s = {lo, free};
    return true;
}

// Every range of the file that another open file holds. False when the host
// cannot tell (err then holds the DOS code).
bool heldspans(int h, std::vector<Span>& out, bool& more, int& err) {
    out.clear();
    more = false;
    std::vector<Span> todo = {{0, END}};
    while (!todo.empty()) {
        const Span w = todo.back();
        todo.pop_back();
        if (w.from >= w.to) continue;
        if (out.size() >= std::size_t(MAXLOCKS)) {
            more = true;
            break;
        }
        DOSLOCKSPAN found{};
        const int rc = anyheld(h, w.from, w.to, &found);
        if (rc < 0) {
            err = dos_lasterror();
            return false;
        }
        if (rc == 0) continue;
        Span s{std::max(found.offset, w.from), found.length == 0 ? w.to : std::min(found.offset + found.length, w.to)};
        if (s.from >= s.to) s = w;  // an answer outside the window: as if the window came back
        if (s.from == w.from && s.to == w.to && w.to - w.from > 1 && !narrow(h, w, s)) {
            err = dos_lasterror();
            return false;
        }
        out.push_back(s);
        todo.push_back({w.from, s.from});
        todo.push_back({s.to, w.to});
    }
    return true;
}

// What the held ranges mean for each entry.
struct EntryLocks {
    bool excl = false, write = false, share = false;
    std::vector<int64_t> records;  // record numbers of record locks held
};

struct Held {
    bool header = false;
    std::vector<EntryLocks> entries;
    std::vector<Span> other;  // ranges that are none of the above
    bool any = false;
};

int bitsof(int n) {
    int b = 0;
    while (n >> b) ++b;
    return b;
}

Held classify(const std::vector<Span>& spans, int n) {
    Held h;
    h.entries.resize(std::size_t(std::max(n, 0)));
    h.any = !spans.empty();
    const int64_t base = LKHDR + int64_t{LKENTRY} * n;
    const int b = bitsof(n);
    for (const Span& s : spans) {
        bool known = true;
        // Byte by byte only over ranges of a few bytes: a lock over a long
        // range is shown as the range.
        if (s.to - s.from > 4096) {
            h.other.push_back(s);
            continue;
        }
        for (int64_t o = s.from; o < s.to; ++o) {
            if (o < LKHDR) {
                h.header = true;
            } else if (o < base) {
                const int64_t i = (o - LKHDR) / LKENTRY, at = (o - LKHDR) % LKENTRY;
                EntryLocks& e = h.entries[std::size_t(i)];
                if (at == LKE_SHARE) e.share = true;
                else if (at == LKE_EXCL) e.excl = true;
                else if (at == LKE_WRITE) e.write = true;
                else known = false;
            } else {
                const int64_t rel = o - base;
                const int64_t i = rel & ((int64_t{1} << b) - 1);
                if (i < n) h.entries[std::size_t(i)].records.push_back(rel >> b);
                else known = false;
            }
        }
        if (!known) h.other.push_back(s);
    }
    for (EntryLocks& e : h.entries) std::sort(e.records.begin(), e.records.end());
    std::sort(h.other.begin(), h.other.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    return h;
}

std::string printable(const std::string& s) {
    std::string out;
    for (unsigned char c : s) out += c >= 0x20 && c < 0x7F ? char(c) : '?';
    return out;
}

// The name as the layer reads it: at most 12 characters, up to a NUL.
std::string entryname(const LockEntry& e) {
    std::string n = e.name.substr(0, std::min<std::size_t>(e.name.size(), 12));
    return n.substr(0, n.find('\0'));
}

void show(const LockDef& l, const LockImage& im, int n, const Held& h, bool more) {
    std::printf("ORVELLO.LOK: %d %s, use count %d%s\n", n, n == 1 ? "table" : "tables", l.use,
                l.use == LKLOCKEDOUT ? " (locked out)" : "");
    std::printf("header lock: %s\n", h.header ? "held" : "free");
    std::printf("%-12s  %5s  %5s  %-9s  %-5s  %-10s  %s\n", "table", "share", "seq", "exclusive", "write",
                "share-lock", "record locks");
    for (std::size_t i = 0; i < l.entries.size(); ++i) {
        const LockEntry& e = l.entries[i];
        const bool namebusy = i < im.namebusy.size() && im.namebusy[i];
        const bool sharebusy = namebusy || (i < im.sharebusy.size() && im.sharebusy[i]);
        const std::string share = sharebusy ? "busy" : std::to_string(e.share);
        const std::string seq = namebusy ? "busy" : std::to_string(e.seq);
        const EntryLocks none;
        const EntryLocks& k = i < h.entries.size() ? h.entries[i] : none;
        std::string recs = std::to_string(k.records.size());
        for (std::size_t r = 0; r < k.records.size() && r < 8; ++r)
            recs += (r == 0 ? " (" : ", ") + std::to_string(k.records[r]);
        if (!k.records.empty()) recs += k.records.size() > 8 ? ", ...)" : ")";
        std::printf("%-12s  %5s  %5s  %-9s  %-5s  %-10s  %s\n", printable(entryname(e)).c_str(), share.c_str(),
                    seq.c_str(), k.excl ? "held" : "-", k.write ? "held" : "-", k.share ? "held" : "-", recs.c_str());
    }
    for (const Span& s : h.other) {
        if (s.to >= END) std::printf("other lock: from byte %lld to the end\n", static_cast<long long>(s.from));
        else std::printf("other lock: bytes %lld to %lld\n", static_cast<long long>(s.from), static_cast<long long>(s.to - 1));
    }
    if (more) std::printf("more than %d locks are held; the rest are not shown\n", MAXLOCKS);
}

struct Options {
    std::string path;
    bool unlock = false;
    std::vector<std::string> clear;
};

int usage(const std::string& why) { return tool_usage("tbllock", why, USAGE, TBLLOCK_USAGE); }

std::string parse(int argc, char** argv, Options& o) {
    ToolArgs args(argc, argv);
    while (args.next()) {
        const std::string a = args.arg();
        const ToolArg kind = args.kind();
        if (kind == ToolArg::option && a == "--unlock") {
            o.unlock = true;
        } else if (kind == ToolArg::option && a == "--clear") {
            const char* v = args.value();
            if (v == nullptr || v[0] == '\0') return "--clear needs a table name";
            o.clear.push_back(v);
        } else if (std::string bad = tool_patharg(kind, a, o.path); !bad.empty()) {
            return bad;
        }
    }
    return o.path.empty() ? "PATH is needed" : "";
}

// The file on h as read_lockimage reads it, parsed; nothing (with why, and
// the status to end with) when it cannot be had.
std::optional<LockDef> readlock(int h, LockImage& im, std::string& why, int& status) {
    im = read_lockimage(h);
    std::optional<LockDef> l;
    switch (im.result) {
        case LockImage::Result::busy:
            why = "its header is held by another process (it is changing the counts): try again";
            status = TBLLOCK_REFUSED;
            break;
        case LockImage::Result::unreadable:
            why = "it cannot be read (" + dos_errphrase(im.err) + ")";
            status = TBLLOCK_BADFILE;
            break;
        case LockImage::Result::short_:
            why = "shorter than its 4-byte header";
            status = TBLLOCK_BADFILE;
            break;
        default: l = parse_lockfile(im.bytes);
    }
    return l;
}

// Writes n bytes at offset, flushed, and checks them by reading them back.
bool writeback(int h, const uint8_t* p, uint32_t n, int32_t offset) {
    uint8_t back[4] = {};
    return dos_pwrite(h, p, n, offset) == int32_t(n) && dos_flush(h) == 0 &&
           dos_pread(h, back, n, offset) == int32_t(n) && std::equal(p, p + n, back);
}

// The changes, under a lock of the whole file. The file is read again
// under the lock: what is written is the state at that moment.
int change(int h, const Options& o) {
    const int rc = dos_lock(h, 0, 0, true);
    if (rc != 0) {
        std::fprintf(stderr, "tbllock: %s\n", rc == DOSERR_INVFUNC ? "the file system cannot lock ORVELLO.LOK: whether it is in use cannot be seen; nothing changed"
                                                                      : "ORVELLO.LOK was locked meanwhile; nothing changed");
        return TBLLOCK_REFUSED;
    }
    int status = TBLLOCK_OK;
    LockImage im;
    std::string why;
    std::optional<LockDef> l = readlock(h, im, why, status);
    if (!l) {
        std::fprintf(stderr, "tbllock: ORVELLO.LOK cannot be read again; nothing changed\n");
        status = TBLLOCK_BADFILE;
    }
    for (const std::string& name : o.clear) {
        if (status != TBLLOCK_OK) break;
        std::size_t i = 0;
        while (i < l->entries.size() && !dos_samename(entryname(l->entries[i]).c_str(), name.c_str())) ++i;
        if (i == l->entries.size()) {
            std::fprintf(stderr, "tbllock: ORVELLO.LOK lists no table %s\n", printable(name).c_str());
            status = TBLLOCK_NOTABLE;
            break;
        }
        const uint8_t zero = 0;
        if (!writeback(h, &zero, 1, int32_t(LKHDR + LKENTRY * i + LKE_SHARE))) {
            std::fprintf(stderr, "tbllock: the share count of %s cannot be written\n", printable(name).c_str());
            status = TBLLOCK_WRITE;
            break;
        }
        std::printf("%s: share count %d set to 0\n", printable(entryname(l->entries[i])).c_str(), l->entries[i].share);
    }
    if (status == TBLLOCK_OK && o.unlock) {
        uint8_t zero[2] = {0, 0};
        if (!writeback(h, zero, 2, LKUSE)) {
            std::fprintf(stderr, "tbllock: the use count cannot be written\n");
            status = TBLLOCK_WRITE;
        } else {
            std::printf("use count %d set to 0\n", l->use);
        }
    }
    dos_lock(h, 0, 0, false);
    return status;
}

}  // namespace

int tbllock_run(int argc, char** argv) {
    if (tool_helpversion(argc, argv, "tbllock", (std::string(USAGE) + "\n" + HELP).c_str())) return TBLLOCK_OK;
    Options o;
    const std::string bad = parse(argc, argv, o);
    if (!bad.empty()) return usage(bad);
    const bool changing = o.unlock || !o.clear.empty();
    if (!tool_lockreach("tbllock", o.path.c_str(), changing)) return TBLLOCK_REFUSED;
    const std::string file = fmt_join(o.path, LKFILE);
    // A change is written in place, never through a link planted under the name.
    int h = dos_open(file.c_str(), changing ? DOS_O_RDWR | DOS_O_NOFOLLOW : DOS_O_RDONLY);
    // A file that can be read but not written (read-only, or on a read-only
    // mount) is still shown; the change asked for is then not written (5).
    int nowrite = 0;
    if (h < 0 && changing) {
        nowrite = dos_lasterror();
        h = dos_open(file.c_str(), DOS_O_RDONLY | DOS_O_NOFOLLOW);
    }
    if (h < 0) {
        std::fprintf(stderr, "tbllock: cannot open %s (%s)\n", file.c_str(), dos_errphrase(dos_lasterror()).c_str());
        return TBLLOCK_BADFILE;
    }
    LockImage im;
    std::string why;
    int readstatus = TBLLOCK_BADFILE;
    std::optional<LockDef> l = readlock(h, im, why, readstatus);
    if (!l) {
        if (readstatus == TBLLOCK_REFUSED) std::fprintf(stderr, "tbllock: %s is in use: %s\n", file.c_str(), why.c_str());
        else std::fprintf(stderr, "tbllock: %s is no lock file: %s\n", file.c_str(), why.c_str());
        dos_close(h);
        return readstatus;
    }
    const int n = l->n.value_or(int(l->entries.size()));
    int status = TBLLOCK_OK;
    std::vector<Span> spans;
    bool more = false;
    int err = 0;
    const bool seen = heldspans(h, spans, more, err);
    show(*l, im, n, classify(spans, int(l->entries.size())), more);
    if (!seen) std::printf("held locks: cannot be seen (%s)\n", dos_errphrase(err).c_str());
    if (n < 0 || std::size_t(n) > l->entries.size()) {
        std::fprintf(stderr, "tbllock: %s is not a usable lock file: %s\n", file.c_str(),
                     n < 0 ? "its entry count is negative" : "it is too short for its entry count");
        status = TBLLOCK_BADFILE;
    } else if (changing && nowrite != 0) {
        std::fprintf(stderr, "tbllock: %s cannot be opened for writing (DOS error %d); nothing changed\n", file.c_str(),
                     nowrite);
        status = TBLLOCK_WRITE;
    } else if (changing && (!seen || !spans.empty())) {
        std::fprintf(stderr, "tbllock: %s; nothing changed\n",
                     seen ? "ORVELLO.LOK is in use: another process holds a lock on it"
                          : "whether ORVELLO.LOK is in use cannot be seen");
        status = TBLLOCK_REFUSED;
    } else if (changing) {
        status = change(h, o);
    }
    dos_close(h);
    return status;
}
