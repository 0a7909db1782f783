// The records of a table in two orders.
//
// Data order reads the data file itself, slot by slot in blocks, through
// formats/: it needs no index, so it works on a table whose index is
// missing or damaged (where the engine's open refuses the table).
//
// Index order walks a B-tree key through the engine, opened read-only:
// a find from the smallest key value there can be, then the next entry
// until there is none. A damaged index must not pass for a smaller table:
// the walk must meet exactly the active records the data file holds, in
// number and in the sum of their record numbers, may take no more steps
// than there are records, and must never go back: each record's entry
// (its number and its key bytes) sorts after the one before.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

#include "dos/dos.h"
#include "dos/le.h"
#include "engine/engine.h"
#include "formats/fileio.h"
#include "tablayer/tablayer.h"
#include "formats/keys.h"
#include "tools/tbldump/dump.h"
#include "tools/toolhold.h"
#include "tools/toolmain.h"

namespace dump {

namespace {

constexpr int BLOCK = 64 * 1024;  // bytes read from the data file at once

std::string hex2(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

// The smallest value each element of key k's segments can hold, in the
// body of a record (the record less its header), so that a find at or after
// it lands on the key's first entry: strings of signed bytes -128, integers
// at their minimum, floating point at minus infinity, NUL-ended byte
// strings empty.
void smallest_key(const KeyShape& ks, std::vector<uint8_t>& body) {
    for (const KeySeg& s : ks.segs) {
        const int unit = s.dim > 1 ? (s.elsize > 0 ? s.elsize : s.length / s.dim) : s.length;
        const int count = s.dim > 1 ? s.dim : 1;
        for (int e = 0; e < count; ++e) {
            const int64_t at = int64_t{s.offset} + int64_t{e} * unit;
            if (unit <= 0 || at < 0 || at + unit > int64_t(body.size())) continue;
            uint8_t* p = body.data() + at;
            std::memset(p, 0, std::size_t(unit));
            switch (s.type) {
                case DTYPE_STRING: case DTYPE_CHAR: std::memset(p, 0x80, std::size_t(unit)); break;
                case DTYPE_INT: case DTYPE_INT4: case DTYPE_INT8: case DTYPE_INT9:
                    if (unit == 2) {
                        put16(p, 0x8000);
                    } else {
                        uint8_t m[4];
                        put32(m, 0x80000000u);
                        std::memcpy(p, m, std::size_t(std::min(unit, 4)));
                    }
                    break;
                case DTYPE_FLOAT: case DTYPE_FLOAT5:
                    if (unit == 4) {
                        put32(p, std::bit_cast<uint32_t>(-std::numeric_limits<float>::infinity()));
                    } else if (unit >= 8) {
                        const uint64_t v = std::bit_cast<uint64_t>(-std::numeric_limits<double>::infinity());
                        put32(p, uint32_t(v));
                        put32(p + 4, uint32_t(v >> 32));
                    }
                    break;
                default: break;  // DTYPE_BYTES: the empty string; other types compare equal anyway
            }
        }
    }
}

std::string engine_error(int err) {
    return std::string(derrtext(err)) + " (engine error " + std::to_string(err) + ")";
}

}  // namespace

int64_t slot_count(const DumpTable& t) {
    FmtFile f;
    if (f.open(t.base) != 0 || f.length() < 0) return 0;
    return (f.length() + t.reclen - 1) / t.reclen;
}

int data_order(const DumpTable& t, bool deleted, Report& rep, const RecordFn& fn) {
    FmtFile f;
    if (int err = f.open(t.base)) {
        rep.warn(t.name, "cannot open the data file (" + dos_errphrase(err) + ")");
        return DUMP_UNREADABLE;
    }
    const int64_t len = f.length();
    int64_t slots = (len + t.reclen - 1) / t.reclen;
    if (t.def.org == ORG_HASH) slots = std::min<int64_t>(slots, int64_t{std::max(t.def.nslots, 0)} + t.first);
    const int64_t perblock = std::max<int64_t>(1, BLOCK / t.reclen);
    std::vector<uint8_t> buf(std::size_t(perblock * t.reclen));
    int status = DUMP_OK;
    for (int64_t s0 = t.first; s0 < slots; s0 += perblock) {
        const int64_t n = std::min(perblock, slots - s0);
        const int64_t want = n * t.reclen;
        const int32_t got = f.pread(buf.data(), uint32_t(want), s0 * t.reclen);
        if (got < 0 && f.refused()) {
            rep.warn(t.name, "in use by another user: a range of its data file is locked (slot " + std::to_string(s0) + ")");
            return DUMP_INUSE;
        }
        if (got < 0) {
            rep.warn(t.name, "the data file cannot be read at slot " + std::to_string(s0));
            return DUMP_UNREADABLE;
        }
        for (int64_t i = 0; i < n; ++i) {
            const int64_t have = std::min<int64_t>(t.reclen, int64_t{got} - i * t.reclen);
            if (have <= 0) break;
            Record r;
            r.recno = int32_t(s0 + i + 1 - t.first);
            r.slot = buf.data() + i * t.reclen;
            r.have = int(have);
            r.status = r.slot[0];
            if (have < t.reclen) {
                rep.warn(t.name, "record " + std::to_string(r.recno) + ": the last slot is cut short: " +
                                     std::to_string(have) + " of " + std::to_string(t.reclen) + " bytes");
                status = DUMP_PROBLEMS;
            }
            if (r.status == DST_EMPTY) continue;
            if (r.status != DST_ACTIVE && r.status != DST_DELETED) {
                rep.warn(t.name, "record " + std::to_string(r.recno) + ": status byte " + hex2(r.status) +
                                     " is none of 'a', 'd' and 0; left out");
                status = DUMP_PROBLEMS;
                continue;
            }
            if (r.status == DST_DELETED && !deleted) continue;
            if (!fn(r)) return status;
        }
        if (got < want) break;
    }
    return status;
}

namespace {

// The table held still for the walk (see key_order): a shared registration
// and its write lock, let go when the hold goes. 0 held; DUMP_INUSE another
// process has the table for itself; the status of a stop, DUMP_SIGNAL + the
// signal, when one ended the wait.
int holdstill(ToolHold& still) {
    const int16_t st = still.holdwait();
    if (st == 0) still.wlock();
    if (dos_stopsignal() != 0) return DUMP_SIGNAL + dos_stopsignal();
    if (st == TBL_INUSE || (st == 0 && !still.wlocked())) return DUMP_INUSE;
    return 0;  // a data file that cannot be opened shows in the dump itself
}

}  // namespace

int key_order(const DumpTable& t, int key, Report& rep, const RecordFn& fn, std::string& why) {
    ToolHold still(tool_dirprefix(t.dir), t.name, "r");
    if (const int held = holdstill(still); held != 0) {
        why = held == DUMP_INUSE ? "in use by another process, which holds it for itself" : "stopped";
        return held;
    }
    // What the walk must meet, from the data file.
    int64_t want = 0, wantsum = 0;
    int status = data_order(t, false, rep, [&](const Record& r) {
        ++want;
        wantsum += r.recno;
        return true;
    });
    if (status == DUMP_UNREADABLE || status == DUMP_INUSE) {
        if (status == DUMP_UNREADABLE) why = "the data file cannot be read";
        return status;
    }
    // The engine creates a missing index (for a table without records); a
    // dump writes nothing.
    if (dos_access((t.base + ".I").c_str(), 0) != 0) {
        why = "the table has no index file " + t.name + ".I";
        return DUMP_INDEX;
    }
    KeyShape ks;
    int missing = 0;
    if (!key_shape(t.def, key, ks, missing)) {
        why = "key " + std::to_string(key) + " names field " + std::to_string(missing) + ", which the table does not have";
        return DUMP_UNREADABLE;
    }
    DTAB* dt = dopen(t.base.c_str(), "r");
    if (dt == nullptr) {
        const int err = derror();
        why = "the table cannot be opened: " + engine_error(err);
        return err == DERR_INDEXDAMAGED ? DUMP_INDEX : err == DERR_INUSE ? DUMP_INUSE : DUMP_UNREADABLE;
    }
    std::vector<uint8_t> body(std::size_t(t.reclen - t.hdrlen) + 1, 0);
    std::vector<uint8_t> slot(std::size_t(t.reclen), 0);
    smallest_key(ks, body);
    int64_t met = 0, metsum = 0;
    int result = DUMP_OK;
    // The entry of the record before, to see that the walk never goes back.
    std::vector<uint8_t> prev(std::size_t(ks.entlen), 0), cur(std::size_t(ks.entlen), 0);
    int32_t backat = 0;
    int32_t r = dseti(key, dt) < 0 ? -1 : dfindi(body.data(), dt);
    while (r > 0) {
        if (dos_stopsignal() != 0) break;
        if (++met > want) break;
        metsum += r;
        slot.assign(slot.size(), 0);
        slot[0] = DST_ACTIVE;
        std::memcpy(slot.data() + t.hdrlen, body.data(), std::size_t(t.reclen - t.hdrlen));
        put32(cur.data(), uint32_t(r));
        key_gather(ks, t.hdrlen, slot.data(), t.reclen, cur.data() + DRECNOLEN);
        if (met > 1 && key_compare(ks, prev.data(), cur.data(), true) >= 0) {
            backat = r;
            break;
        }
        prev.swap(cur);
        if (!fn(Record{r, DST_ACTIVE, slot.data(), t.reclen})) break;
        r = dfindni(body.data(), dt);
    }
    const int err = derror();
    if (dos_stopsignal() != 0) {
        why = "stopped";
        result = DUMP_SIGNAL + dos_stopsignal();
    } else if (backat != 0) {
        why = "the walk of index " + std::to_string(key) + " goes back at record " + std::to_string(backat) +
              ": its entries are out of order";
        result = DUMP_INDEX;
    } else if (r < 0 && err != DERR_NOTFOUND && err != DERR_NOLAST) {
        why = "the walk of index " + std::to_string(key) + " failed: " + engine_error(err);
        result = err == DERR_INDEXDAMAGED || err == DERR_INACTIVE ? DUMP_INDEX
                 : err == DERR_INUSE                              ? DUMP_INUSE
                                                                  : DUMP_UNREADABLE;
    } else if (r > 0 && met > want) {
        why = "index " + std::to_string(key) + " has more entries than the table has records (" + std::to_string(want) + ")";
        result = DUMP_INDEX;
    } else if (r < 0 && (met != want || metsum != wantsum)) {
        why = "index " + std::to_string(key) + " does not lead to every record: the walk met " +
              std::to_string(met) + " of " + std::to_string(want);
        result = DUMP_INDEX;
    }
    dclose(dt);
    derror();
    return result != DUMP_OK ? result : status;
}

}  // namespace dump
