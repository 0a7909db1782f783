// Each slot of a damaged data file judged on its own, by the status byte
// and the record's fields, with nothing else to go on (the free chain and
// the index may be the damaged parts).
//
// A slot is kept when it is whole (all reclen bytes in the file), its
// status byte is 'a', the bytes between it and the first field are zero (as
// every insert writes them) and every field fits its type. The field rules
// only refuse what no program writing through the engine leaves in a
// record: a string that goes on after the NULs that end it (its padding),
// a floating-point value that is no number, a date field that names no day.
// Control characters in a string are text: DOS users type them into names.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <string_view>

#include "dos/le.h"
#include "engine/format.h"
#include "tablayer/tablayer.h"
#include "tools/tblsalvage/salvage.h"

namespace salvage {

namespace {

std::string hex2(uint8_t b) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", b);
    return buf;
}

std::string hexof(const uint8_t* p, int n) {
    std::string s = "0x";
    for (int i = 0; i < n; ++i) s += hex2(p[i]).substr(2);
    return s;
}

// A string element: where its text ends (a NUL) only NULs may follow.
int string_fault(const uint8_t* p, int n) {
    const uint8_t* nul = std::find(p, p + n, uint8_t{0});
    const uint8_t* bad = std::find_if(nul, p + n, [](uint8_t b) { return b != 0; });
    return bad == p + n ? -1 : int(bad - p);
}

bool finite(const uint8_t* p, int n) {
    if (n == 4) return std::isfinite(std::bit_cast<float>(getu32(p)));
    const uint64_t v = uint64_t{getu32(p)} | (uint64_t{getu32(p + 4)} << 32);
    return std::isfinite(std::bit_cast<double>(v));
}

// 0 or a day of the calendar: a packed date (year since 1900, month, day)
// or a day number (1 January 1800 is day 1).
bool dateok(const uint8_t* p, int n) {
    if (n == 3) return (p[0] == 0 && p[1] == 0 && p[2] == 0) || datetodn(PDATE{p[0], p[1], p[2], ' '}) != 0;
    const int32_t dn = get32(p);
    return dn == 0 || dntodate(dn).month != 0;
}

}  // namespace

uint64_t keydigest(const uint8_t* key, int n) {
    return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(key), std::size_t(n)));
}

Judge::Judge(const DictDef& d, const std::vector<int>& dates) : reclen_(d.record_length()), hdrlen_(d.hdrlen) {
    for (std::size_t i = 0; i < d.fields.size(); ++i) {
        const DictField& f = d.fields[i];
        Rule r;
        r.name = f.name;
        r.offset = f.offset;
        r.type = f.type;
        r.count = f.dim > 1 ? f.dim : 1;
        r.elsize = f.elsize > 0 ? f.elsize : f.length / r.count;
        if (r.elsize <= 0 || int64_t{r.elsize} * r.count > f.length) {
            r.count = 1;  // elements that do not fit the field: the field as one
            r.elsize = f.length;
        }
        r.date = std::find(dates.begin(), dates.end(), int(i) + 1) != dates.end();
        rules_.push_back(r);
    }
}

// "field NAME: " or "field NAME[i]: " for element e, for a message. (Built
// by appending: g++ 12 at -O3 warns falsely of an overlap in "x" + text.)
std::string Judge::fieldname(const Rule& r, int e) {
    std::string s = "field ";
    s.append(r.name);
    if (r.count > 1) s.append("[").append(std::to_string(e + 1)).append("]");
    return s.append(": ");
}

std::string Judge::fields(const uint8_t* slot, int& at) const {
    for (const Rule& r : rules_) {
        for (int e = 0; e < r.count; ++e) {
            const int64_t off = int64_t{hdrlen_} + r.offset + int64_t{e} * r.elsize;
            if (r.offset < 0 || r.elsize <= 0 || off + r.elsize > reclen_) continue;  // outside the record
            const uint8_t* p = slot + off;
            at = int(off);
            if (r.date) {
                if (!dateok(p, r.elsize)) return fieldname(r, e).append(hexof(p, r.elsize)).append(" is no date");
            } else if (r.type == DTYPE_STRING) {
                const int bad = string_fault(p, r.elsize);
                if (bad >= 0) {
                    at = int(off) + bad;
                    return fieldname(r, e).append("byte ").append(hex2(p[bad])).append(" after the NUL that ends the text");
                }
            } else if ((r.type == DTYPE_FLOAT || r.type == DTYPE_FLOAT5) && (r.elsize == 4 || r.elsize == 8)) {
                if (!finite(p, r.elsize)) return fieldname(r, e).append(hexof(p, r.elsize)).append(" is not a finite number");
            }
        }
    }
    return "";
}

Verdict Judge::slot(const uint8_t* slot, int have) const {
    Verdict v;
    const uint8_t status = slot[0];
    if (have < reclen_) {
        v.kind = status == DST_ACTIVE || (status != DST_DELETED && status != DST_EMPTY) ? SK_DROPPED
                 : status == DST_DELETED                                                ? SK_DELETED
                                                                                        : SK_EMPTY;
        v.why = "cut short by the end of the file: " + std::to_string(have) + " of " + std::to_string(reclen_) + " bytes";
        return v;
    }
    v.why = fields(slot, v.at);
    v.fieldswhole = v.why.empty();
    if (status == DST_DELETED) {
        v.kind = SK_DELETED;
        return v;
    }
    if (status == DST_EMPTY) {
        v.kind = SK_EMPTY;
        return v;
    }
    v.kind = SK_DROPPED;
    if (status != DST_ACTIVE) {
        v.why = "status byte " + hex2(status) + " is none of 'a', 'd' and 0";
        v.at = 0;
        return v;
    }
    for (int i = 1; i < hdrlen_; ++i) {
        if (slot[i] != 0) {
            v.why = "header byte " + std::to_string(i) + " is " + hex2(slot[i]) + ", not 0";
            v.at = i;
            return v;
        }
    }
    if (v.fieldswhole) v.kind = SK_KEPT;
    return v;
}

}  // namespace salvage
