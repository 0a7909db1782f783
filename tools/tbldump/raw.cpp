// The raw views, for files that may be damaged: every page of the index
// file (--pages) and every slot of the data file (--slots), read through
// formats/ and trusting nothing they hold.
//
// Pages: the header page's roots and free-list head; then each key's tree
// from its root, level by level, every page with its count, children and
// entries (the record number and the key's fields decoded by their types);
// then the free list; then the pages that neither reaches. A page number
// outside the file, a page met a second time (a cycle, or a page in two
// trees) and a count outside its key's range are named and not followed,
// so the walk ends on any file: each page is shown at most once.
#include <cstdio>
#include <deque>
#include <map>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/fileio.h"
#include "formats/index.h"
#include "tools/tbldump/dump.h"
#include "tools/toolexit.h"

namespace dump {

namespace {

// Writes by length, so a zero byte inside converted text goes out like the others and does not end
// the string.
void put(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

std::string num(int64_t v) { return std::to_string(v); }

// An index entry's key shown as "name=value" for each of its fields.
std::string entrytext(const DumpTable& t, int k, const KeyShape& ks, const uint8_t* e, const Codepage& cp) {
    // The entry is turned back into a record slot so that decode can read its fields as it reads a
    // record's. Bytes the key does not cover stay zero, and only the key's own fields are printed
    // below.
    std::vector<uint8_t> slot(std::size_t(t.reclen), 0);
    // The first four bytes of an entry are its record number; the key's segments follow one after
    // another.
    int off = 4;
    for (const KeySeg& s : ks.segs) {
        const int64_t at = int64_t{t.hdrlen} + s.offset;
        // A segment that would fall outside the slot is not copied, so its field shows the zero
        // bytes. off still moves past it, which keeps the later segments aligned. With hdrlen 1,
        // offset 4 and length 2, slot bytes 5 and 6 are filled.
        if (at >= 0 && at + s.length <= t.reclen) std::copy(e + off, e + off + s.length, slot.begin() + at);
        off += s.length;
    }
    std::string out = "record " + num(get32(e));
    // Segment i belongs to the key's i-th field, so the loop stops at the shorter of the two
    // lists. Field numbers count from 1, hence the range test and the minus one.
    for (std::size_t i = 0; i < ks.segs.size() && i < t.def.keys[std::size_t(k)].size(); ++i) {
        const int f = t.def.keys[std::size_t(k)][i];
        if (f < 1 || std::size_t(f) > t.cols.size()) continue;
        const Column& c = t.cols[std::size_t(f) - 1];
        out += "  " + c.name + "=" + text_value(decode(t, c, slot.data(), t.reclen, cp, false));
    }
    return out;
}

// The state of one pass over an index file. tree, freelist and unreached share owner: the first
// two claim pages in it and unreached reports what is left, so it must run last.
struct PageWalk {
    const DumpTable& t;
    const IndexReader& ix;
    const FmtFile& file;
    Report& rep;
    const Codepage& cp;
    // Set by write_pages before the walk. Page 0 is the header, so with 5 pages a link may name 1
    // to 4.
    int32_t npages = 0;
    std::map<int32_t, std::string> owner = {};  // page: where it was shown first
    int status = DUMP_OK;

    // Puts the message in the listing beside the page concerned and also on standard error. The
    // status is never set back to DUMP_OK.
    void problem(const std::string& what) {
        put("  ! " + what + "\n");
        rep.warn(t.name, t.name + ".I: " + what);
        status = DUMP_PROBLEMS;
    }

    // Whether page p may be shown now as `where`; says why not.
    bool take(int32_t p, const std::string& where, const std::string& from) {
        if (p < 1 || p >= npages) {
            problem(from + " names page " + num(p) + ", which the file does not hold");
            return false;
        }
        auto it = owner.find(p);
        if (it != owner.end()) {
            problem(from + " names page " + num(p) + ", shown already (" + it->second + ")");
            return false;
        }
        // A page is claimed when it is named, not when it is printed, so two links to it from the
        // same level are caught while it still waits in the queue. Since no page is claimed twice,
        // the walks must end.
        owner[p] = where;
        return true;
    }

    // Reads the count straight from the file, for pages the index reader did not accept. A failed
    // read gives -32768.
    int rawcount(int32_t p) const {
        uint8_t b[2] = {0, 0};
        return file.pread(b, 2, int64_t{p} * DPAGE) == 2 ? get16(b) : -32768;
    }

    void tree(int k) {
        KeyShape ks;
        if (!ix.shape(k, ks) || !ks.btree) return;
        const int32_t root = ix.root(k);
        put("\nkey " + num(k) + ": root " + num(root) + ", entries of " + num(ks.entlen) + " bytes, " +
            num(ks.maxent) + " a page\n");
        if (root <= 0) return;
        // New pages join at the back and are taken from the front, which gives the level-by-level
        // order.
        std::deque<std::pair<int32_t, int>> todo;  // page, depth
        if (take(root, "key " + num(k) + " root", "the header")) todo.push_back({root, 0});
        while (!todo.empty() && tool_outputok()) {  // a reader that went away ends the walk
            auto [p, depth] = todo.front();
            todo.pop_front();
            BtPage pg;
            // The page was claimed already, so it does not turn up again in unreached. Its
            // children are not followed, and pages reachable only through it are listed there.
            if (!ix.page(k, p, pg) || pg.count < 0) {
                put("page " + num(p) + " (key " + num(k) + ", depth " + num(depth) + ")\n");
                const int c = rawcount(p);
                problem("page " + num(p) + ": count " + num(c) + " is outside 0.." + num(ks.maxent));
                continue;
            }
            // A first child of 0 marks a leaf; a 0 further along in a page that is not a leaf is
            // reported below.
            const bool leaf = pg.child[0] == 0;
            std::string out = "page " + num(p) + " (key " + num(k) + ", depth " + num(depth) + "): " + num(pg.count) +
                              (pg.count == 1 ? " entry" : " entries");
            if (leaf) {
                out += ", leaf\n";
            } else {
                out += ", children";
                for (int32_t c : pg.child) out.append(" ").append(num(c));
                out += "\n";
            }
            for (int i = 0; i < pg.count; ++i)
                out += "  " + num(i) + ": " + entrytext(t, k, ks, pg.entry[std::size_t(i)].data(), cp) + "\n";
            // Printed before the children are claimed, so that a complaint about a child follows
            // the page that names it.
            put(out);
            if (leaf) continue;
            for (std::size_t i = 0; i < pg.child.size(); ++i) {
                const int32_t c = pg.child[i];
                if (c == 0) {
                    problem("page " + num(p) + ": child " + num(int64_t(i)) + " is 0 in an inner page");
                    continue;
                }
                if (take(c, "key " + num(k) + " depth " + num(depth + 1), "page " + num(p)))
                    todo.push_back({c, depth + 1});
            }
        }
    }

    void freelist() {
        int32_t p = ix.freehead();
        put("\nfree list: head " + num(p) + "\n");
        // Names the holder of the link being followed, for the message when take refuses it.
        std::string from = "the header";
        while (p > 0) {
            if (!take(p, "free list", from)) return;
            constexpr int HEAD = DPGFREENEXT + DPGNOLEN;  // the count and the next page's number
            uint8_t pg[HEAD] = {};
            if (file.pread(pg, HEAD, int64_t{p} * DPAGE) != HEAD) {
                problem("free page " + num(p) + " cannot be read");
                return;
            }
            const int count = get16(pg);
            const int32_t next = get32(pg + DPGFREENEXT);
            put("page " + num(p) + ": count " + num(count) + ", next " + num(next) + "\n");
            // Without the free mark, the next number may be something other than a link, so the
            // list is not followed further.
            if (count != DPGFREE) {
                problem("page " + num(p) + " on the free list has count " + num(count) + ", not -1");
                return;
            }
            from = "free page " + num(p);
            p = next;
        }
    }

    void unreached() {
        // Collected first, because the total is printed ahead of the pages.
        std::string list;
        int n = 0;
        for (int32_t p = DXFIRSTPAGE; p < npages; ++p) {
            if (owner.count(p)) continue;
            ++n;
            list += "\npage " + num(p) + ": count " + num(rawcount(p));
        }
        put("\npages in no tree and not on the free list: " + num(n) + list + "\n");
    }
};

std::string hexline(const uint8_t* p, int n, int offset) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "  %04x ", offset);
    std::string out = buf;
    for (int i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, " %02x", p[i]);
        out += buf;
    }
    out += std::string(std::size_t(3 * (16 - n) + 2), ' ');
    for (int i = 0; i < n; ++i) out += p[i] >= 0x20 && p[i] < 0x7F ? char(p[i]) : '.';
    return out + "\n";
}

// The character is shown only for printable ASCII, so a control byte cannot disturb the listing:
// 0x61 begins as 'a' 0x61, 0x00 as 0x00 alone.
std::string statustext(uint8_t b) {
    char buf[32];
    if (b >= 0x20 && b < 0x7F) std::snprintf(buf, sizeof buf, "'%c' 0x%02x", b, b);
    else std::snprintf(buf, sizeof buf, "0x%02x", b);
    std::string s = buf;
    if (b == DST_ACTIVE) s += " active";
    else if (b == DST_DELETED) s += " deleted";
    else if (b == DST_EMPTY) s += " never written";
    else s += " (no meaning)";
    return s;
}

}  // namespace

int write_pages(const DumpTable& t, const Codepage& cp, Report& rep) {
    IndexReader ix;
    FmtFile file;
    if (!t.hasindex) {
        rep.warn(t.name, "the table keeps no index");
        return DUMP_UNREADABLE;
    }
    // The file is opened twice: ix gives roots and decoded pages, file gives the length, raw
    // counts and free pages.
    if (!ix.open(t.base) || file.open(t.base + ".I") != 0) {
        rep.warn(t.name, "cannot read the index file " + t.name + ".I");
        return DUMP_UNREADABLE;
    }
    PageWalk w{t, ix, file, rep, cp};
    const int64_t len = file.length();
    // Only whole pages count: a file of ten and a half pages gives 10, and the remainder is
    // reported below.
    w.npages = int32_t(std::min<int64_t>(len / DPAGE, INT32_MAX));
    put(t.name + ".I: " + num(len) + " bytes, " + num(w.npages) + " pages of " + num(DPAGE) + "\n");
    if (len % DPAGE != 0) w.problem("the file is not a whole number of pages (" + num(len % DPAGE) + " bytes over)");
    if (w.npages < 1) {
        w.problem("the file has no header page");
        return DUMP_PROBLEMS;
    }
    std::string head = "header:";
    for (std::size_t k = 0; k < t.def.keys.size() && k < DXFREESLOT; ++k) head += " key " + num(int64_t(k)) + " root " + num(ix.root(int(k))) + ";";
    put(head + " free list " + num(ix.freehead()) + "\n");
    // Trees go before the free list, so a page found in both is reported as a fault of the free
    // list's link.
    for (int k = 0; std::size_t(k) < t.def.keys.size() && k < DXFREESLOT; ++k) w.tree(k);
    w.freelist();
    w.unreached();
    // A locked range makes reads fail much as damage does, so this status replaces the one the
    // walk gathered.
    if (ix.refused() || file.refused()) {
        rep.warn(t.name, "in use by another user: a range of its index file is locked, so pages above could not be read");
        return DUMP_INUSE;
    }
    return w.status;
}

int write_slots(const DumpTable& t, Report& rep) {
    FmtFile f;
    if (int err = f.open(t.base)) {
        rep.warn(t.name, "cannot open the data file (" + dos_errphrase(err) + ")");
        return DUMP_UNREADABLE;
    }
    const int64_t len = f.length();
    // Rounded up so that a cut last slot is shown too: 250 bytes with a reclen of 100 make 3
    // slots, the last holding 50 bytes.
    const int64_t slots = (len + t.reclen - 1) / t.reclen;
    std::string head = t.name + ": " + num(len) + " bytes, " + num(slots) + " slots of " + num(t.reclen) + " bytes";
    if (t.chain) head += "; slot 0 holds the head of the free-record chain";
    put(head + "\n");
    int status = DUMP_OK;
    std::vector<uint8_t> slot(std::size_t(t.reclen));
    for (int64_t s = 0; s < slots && tool_outputok(); ++s) {
        const int32_t got = f.pread(slot.data(), uint32_t(t.reclen), s * t.reclen);
        // Tested before the general failure, so that another user's lock is not reported as an
        // unreadable file.
        if (got < 0 && f.refused()) {
            rep.warn(t.name, "in use by another user: a range of its data file is locked (slot " + num(s) + ")");
            return DUMP_INUSE;
        }
        if (got <= 0) {
            rep.warn(t.name, "the data file cannot be read at slot " + num(s));
            return DUMP_UNREADABLE;
        }
        std::string out = "\nslot " + num(s);
        // With first 1, slot 0 has no record number and slot 1 is record 1; with first 0, slot 0
        // is record 1.
        if (s >= t.first) out += " (record " + num(s + 1 - t.first) + ")";
        out += ": " + statustext(slot[0]);
        const bool chained = t.chain && (s == 0 || slot[0] == DST_DELETED);
        // The link lies at hdrlen, where the fields of a record in use begin. The buffer is reused
        // from slot to slot, so bytes past got are left over from the previous one and must not be
        // read as a link.
        if (chained && got >= t.hdrlen + DLINKLEN) out += (s == 0 ? ", first free record " : ", next free record ") + num(get32(slot.data() + t.hdrlen));
        if (got < t.reclen) {
            out += ", cut short: " + num(got) + " of " + num(t.reclen) + " bytes";
            rep.warn(t.name, "the last slot is cut short: " + num(got) + " of " + num(t.reclen) + " bytes");
            status = DUMP_PROBLEMS;
        }
        out += "\n";
        // A slot of 40 bytes gives lines at offsets 0, 16 and 32, the last with 8 bytes.
        for (int o = 0; o < got; o += 16) out += hexline(slot.data() + o, std::min(16, got - o), o);
        put(out);
    }
    return status;
}

}  // namespace dump
