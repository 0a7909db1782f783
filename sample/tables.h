// Dictionaries of the sample tables, shared by mksample and the tools'
// tests: the occurrence table OCCUR, the telephone directory DIRECTRY and
// the migrated directory NEWDIR. Header-only, so that a test can use it
// without linking the sample program.
//
//   OCCUR     94-byte body: draw (1), private (1), date (day number, 4),
//             start (seconds, 4), seq (2), end (seconds, 4), desc (68),
//             code (1), filler (9); key 0 = date, start, seq. A test may ask
//             for a longer filler, to give records longer than slotmend reads.
//   DIRECTRY  270-byte body of NUL-terminated strings and one byte at 217;
//             key 0 = last name (at 11), then first name (at 0).
//   NEWDIR    the same with both telephone fields 16 bytes wide (280-byte
//             body); key 0 as DIRECTRY's, key 1 = company (at 48).
#pragma once

#include "formats/dict.h"

namespace sample {

inline DictDef occur_dict(int filler = 9) {
    DictDef d;
    d.org = 5;
    d.tflags = 1;
    d.hdrlen = 1;
    d.add_field("draw", 6, 1);
    d.add_field("private", 6, 1);
    int date = d.add_field("date", 4, 4);
    int start = d.add_field("start", 4, 4);
    int seq = d.add_field("seq", 2, 2);
    d.add_field("end", 4, 4);
    d.add_field("desc", 1, 68);
    d.add_field("code", 6, 1);
    d.add_field("filler", 7, filler);
    d.keys = {{date, start, seq}};
    return d;
}

// phonewidth is 11 for DIRECTRY and 16 for NEWDIR.
inline DictDef directory_dict(int phonewidth, bool companykey) {
    DictDef d;
    d.org = 5;
    d.tflags = 1;
    d.hdrlen = 1;
    int first = d.add_field("first", 1, 11);
    int last = d.add_field("last", 1, 26);
    d.add_field("salute", 1, 11);
    int company = d.add_field("company", 1, 26);
    d.add_field("title", 1, 16);
    d.add_field("addr1", 1, 26);
    d.add_field("addr2", 1, 26);
    d.add_field("city", 1, 21);
    d.add_field("state", 1, 16);
    d.add_field("zip", 1, 11);
    d.add_field("phone", 1, phonewidth);
    d.add_field("ext", 1, 5);
    d.add_field("fax", 1, phonewidth);
    d.add_field("kind", 6, 1);
    d.add_field("note1", 1, 26);
    d.add_field("note2", 1, 26);
    d.keys = {{last, first}};
    if (companykey) d.keys.push_back({company});
    return d;
}

inline DictDef directry_dict() { return directory_dict(11, false); }
inline DictDef newdir_dict() { return directory_dict(16, true); }

}  // namespace sample
