// Dictionaries of a remote site's three mail tables as remsetup works on
// them (the domain table, ORVNINFO and ORVNPATH): key 0 the entry number,
// fields at the offsets the tool writes. Header-only; remsetup's tests and
// its fuzz harness build their sites from them. org 3 gives a hashed table
// of 16 slots.
#pragma once

#include "formats/dict.h"

// Domain table: entry number (key 0), then fields at the offsets the tool
// writes; key 1, when asked for, on the 15-byte field at 36.
inline DictDef domain_dict(bool secondary, int org = 5, int tail = 238) {
    DictDef d;
    d.org = org;
    d.tflags = org == 3 ? 0 : 1;
    d.nslots = org == 3 ? 16 : 0;
    int entry = d.add_field("entry", 2, 2);
    d.add_field("f2", 7, 4);
    d.add_field("id", 1, 9);      // 6
    d.add_field("f15", 7, 11);
    d.add_field("own", 1, 9);     // 26
    d.add_field("f35", 7, 1);
    int addr = d.add_field("addr", 1, 15);  // 36
    d.add_field("f51", 7, 1);
    d.add_field("name", 1, 46);   // 52
    d.add_field("mail", 1, tail); // 98
    d.keys = {{entry}};
    if (secondary) d.keys.push_back({addr});
    return d;
}

inline DictDef info_dict(bool secondary, int org = 5) {
    DictDef d;
    d.org = org;
    d.nslots = org == 3 ? 16 : 0;
    int entry = d.add_field("entry", 2, 2);
    int id = d.add_field("id", 1, 9);  // 2
    d.add_field("f11", 7, 159);
    d.add_field("one", 2, 2);          // 170
    d.add_field("tail", 7, 208);
    d.keys = {{entry}};
    if (secondary) d.keys.push_back({id});
    return d;
}

inline DictDef path_dict(int org = 5) {
    DictDef d;
    d.org = org;
    d.tflags = org == 3 ? 0 : 1;
    d.nslots = org == 3 ? 16 : 0;
    int entry = d.add_field("entry", 2, 2);
    d.add_field("kind", 6, 1);  // 2
    d.add_field("tel", 1, 77);  // 3
    d.add_field("tail", 7, 240);
    d.keys = {{entry}};
    return d;
}
