// Dictionaries that both the seed writer and a harness build tables from.
#pragma once

#include "formats/dict.h"

// Indexed: every type code, an array field and keys over the text and over
// the array with the text.
inline DictDef typesdef() {
    DictDef d;
    d.org = 5;
    d.hdrlen = 3;
    int a = d.add_field("text", 1, 10);
    d.add_field("short", 2, 2);
    d.add_field("single", 3, 4);
    d.add_field("long", 4, 4);
    d.add_field("double", 5, 8);
    d.add_field("flag", 6, 1);
    d.add_field("bytes", 7, 5);
    d.add_field("l8", 8, 4);
    d.add_field("l9", 9, 2);
    int arr = d.add_field("amount", 2, 6, 3);
    d.keys = {{a}, {arr, a}};
    return d;
}
