// The checker's reading of a data file: whole slots, status bytes, the zero
// bytes before hdrlen, slots beyond a hashed table's nslots, and the
// free-record chain that starts in slot 0 (tflags bit 0).
#include <algorithm>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/checkint.h"

namespace fmtcheck {

namespace {

constexpr int32_t BLOCKBYTES = 64 * 1024;
constexpr std::size_t LISTMAX = 10;  // records named one by one in a summary line

std::string recordlist(const std::vector<int32_t>& rs, int32_t total) {
    std::string s;
    for (std::size_t i = 0; i < rs.size() && i < LISTMAX; ++i) {
        s += ' ';  // appended on its own: g++ 12 at -O3 warns falsely of an overlap in " " + text
        s += std::to_string(rs[i]);
    }
    if (total > static_cast<int32_t>(LISTMAX)) s += " ...";
    return s;
}

// A search by key 0 of a sequential table reads from record 1 up to the
// first slot never written: active records after that one cannot be found.
void check_scan(const Table& t, Findings& out) {
    int32_t gap = 0, after = 0;
    for (int32_t r = 1; r <= t.nrec; ++r) {
        if (t.kind(r) == SLOT_EMPTY && gap == 0) gap = r;
        if (t.kind(r) == SLOT_ACTIVE && gap != 0) ++after;
    }
    if (after > 0)
        out.warning(at_record(t.dataname, gap), "never written: a search by key 0 stops here, before the " +
                                                    std::to_string(after) + " active record(s) after it");
}

// Slot kinds and counts of records 1..nrec.
void read_slots(Table& t, Findings& out, TableSummary& sum) {
    const bool read = each_slot(t, 1, t.nrec, [&](int32_t r, const uint8_t* p, int n) {
        uint8_t kind = SLOT_CUT;
        if (n == t.reclen) {
            kind = p[0] == DST_ACTIVE    ? SLOT_ACTIVE
                   : p[0] == DST_DELETED ? SLOT_DELETED
                   : p[0] == DST_EMPTY   ? SLOT_EMPTY
                                         : SLOT_BADSTATUS;
        }
        t.slot[std::size_t(r)] = kind;
        if (kind == SLOT_BADSTATUS)
            out.error(at_record(t.dataname, r), "status byte 0x" + hexbytes(p, 1) + " is none of 'a', 'd' and 0");
        if (kind == SLOT_ACTIVE) ++sum.records;
        if (kind == SLOT_DELETED) ++sum.deleted;
        if ((kind == SLOT_ACTIVE || kind == SLOT_DELETED) && std::any_of(p + 1, p + t.hdrlen, [](uint8_t b) { return b != 0; }))
            out.warning(at_record(t.dataname, r), "bytes 1 to " + std::to_string(t.hdrlen - 1) + " are not zero");
    });
    if (!read) unreadable(t, out, t.dataname, dos_lasterror());
}

// A hashed table's slots after its last one (nslots) should be empty.
void read_beyond(const Table& t, int32_t recs, Findings& out) {
    int32_t used = 0, firstused = 0;
    each_slot(t, t.nrec + 1, recs, [&](int32_t r, const uint8_t* p, int n) {
        if (!std::any_of(p, p + n, [](uint8_t b) { return b != 0; })) return;
        if (used++ == 0) firstused = r;
    });
    if (used > 0)
        out.warning(at_record(t.dataname, firstused), std::to_string(used) + " slot(s) beyond the table's " +
                                                          std::to_string(t.nslots) + " hold data");
}

// The head of the free chain from slot 0, or 0.
int32_t chain_head(const Table& t, Findings& out) {
    std::vector<uint8_t> s0(static_cast<std::size_t>(t.reclen));
    if (t.data.pread(s0.data(), static_cast<uint32_t>(t.reclen), 0) != t.reclen) return 0;
    if (s0[0] == DST_ACTIVE) return get32(&s0[std::size_t(t.hdrlen)]);
    if (s0[0] != DST_EMPTY)
        out.error(at_file(t.dataname, 0), "slot 0, the free-chain head: status byte 0x" + hexbytes(s0.data(), 1) +
                                              " is neither 'a' nor 0");
    return 0;
}

// Walks the chain from slot 0: each link must name a deleted record of the
// file not met before. Returns the records met.
int32_t walk_chain(Table& t, Findings& out) {
    int32_t r = chain_head(t, out), count = 0;
    std::string from = "slot 0";
    while (r != 0) {
        const Problem where = at_record(t.dataname, r);
        if (r < 1 || r > t.nrec) {
            out.error(at_file(t.dataname), "free chain: the link in " + from + " names record " + std::to_string(r) +
                                               ", which the file does not hold (" + std::to_string(t.nrec) + " records)");
            break;
        }
        uint8_t& s = t.slot[std::size_t(r)];
        if (s & SLOT_ONCHAIN) {
            out.error(where, "free chain: reached twice (the chain has a cycle), from " + from);
            break;
        }
        s |= SLOT_ONCHAIN;
        if (t.kind(r) != SLOT_DELETED) {
            out.error(where, std::string("free chain: the record is ") + kindname(t.kind(r)) + ", not deleted (from " + from + ")");
            break;
        }
        ++count;
        uint8_t link[DLINKLEN];
        if (t.data.pread(link, DLINKLEN, t.slotoffset(r) + t.hdrlen) != DLINKLEN) break;
        from = "record " + std::to_string(r);
        r = get32(link);
    }
    return count;
}

void check_chain(Table& t, Findings& out, TableSummary& sum) {
    sum.freechain = walk_chain(t, out);
    std::vector<int32_t> off;
    int32_t total = 0;
    for (int32_t r = 1; r <= t.nrec; ++r) {
        if (t.kind(r) != SLOT_DELETED || (t.slot[std::size_t(r)] & SLOT_ONCHAIN)) continue;
        if (off.size() < LISTMAX) off.push_back(r);
        ++total;
    }
    if (total > 0)
        out.warning(at_file(t.dataname), std::to_string(total) + " deleted record(s) not on the free chain:" +
                                             recordlist(off, total));
}

}  // namespace

const char* kindname(SlotKind k) {
    switch (k) {
    case SLOT_ACTIVE: return "active";
    case SLOT_DELETED: return "deleted";
    case SLOT_BADSTATUS: return "of no known status";
    case SLOT_CUT: return "cut short";
    default: return "never written";
    }
}

bool each_slot(const Table& t, int32_t from, int32_t to, const std::function<void(int32_t, const uint8_t*, int)>& fn) {
    const int32_t per = std::max<int32_t>(1, BLOCKBYTES / t.reclen);
    std::vector<uint8_t> buf(static_cast<std::size_t>(per) * static_cast<std::size_t>(t.reclen));
    for (int32_t r = from; r <= to;) {
        const int32_t n = std::min<int32_t>(per, to - r + 1);
        const int32_t got = t.data.pread(buf.data(), static_cast<uint32_t>(n * t.reclen), t.slotoffset(r));
        if (got <= 0) return false;
        for (int32_t i = 0; i < n && i * t.reclen < got; ++i)
            fn(r + i, buf.data() + std::size_t(i) * t.reclen, std::min(t.reclen, got - i * t.reclen));
        if (got < n * t.reclen) return true;
        r += n;
    }
    return true;
}

void check_data(Table& t, Findings& out, TableSummary& sum) {
    const int64_t len = t.data.length();
    const int64_t slots = (len + t.reclen - 1) / t.reclen;
    const auto recs = static_cast<int32_t>(std::max<int64_t>(0, slots - t.first));
    t.nrec = t.org == ORG_HASH ? std::min(recs, t.nslots) : recs;
    t.slot.assign(std::size_t(t.nrec) + 1, SLOT_EMPTY);
    t.used(t.slot.size());
    sum.slots = t.nrec;
    if (len % t.reclen != 0) {
        const auto r = static_cast<int32_t>(slots - t.first);  // the record of the last slot
        out.error(r >= 1 ? at_record(t.dataname, r) : at_file(t.dataname, 0),
                  "the last slot is cut short: " + std::to_string(len % t.reclen) + " of " + std::to_string(t.reclen) +
                      " bytes");
    }
    read_slots(t, out, sum);
    if (t.org == ORG_SEQ) check_scan(t, out);
    if (t.org == ORG_HASH && recs > t.nrec) read_beyond(t, recs, out);
    if (t.chain) check_chain(t, out, sum);
}

}  // namespace fmtcheck
