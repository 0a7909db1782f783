// Keys of a table as the index file orders them, computed from the
// dictionary alone: the segments of a key, the geometry of its index entries
// and pages, the order of two entries, a key's bytes taken from a record
// slot, and the hash of a hashed table's key 0.
//
// An index entry is a 4-byte record number followed by the key's segments,
// each copied from the record at hdrlen + the segment's offset. Entries order
// segment by segment, each by its type (1 blank-padded string, signed bytes;
// 2, 4, 8, 9 signed integers of 2 or 4 bytes; 3, 5 IEEE single or double,
// not-a-number equal to anything; 6 a signed byte; 7 a string ending at its
// first NUL, unsigned bytes; any other type always equal), an array segment
// element by element; equal keys then by record number.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/dict.h"

constexpr int INDEX_PAGE = 512;
constexpr int INDEX_FREESLOT = 127;    // header slot of the free-page list
constexpr int INDEX_ENTRYMAX = 249;    // longest entry of a B-tree key (two a page)

struct KeySeg {
    int length = 0, offset = 0, type = 0, dim = 1, elsize = 0;
};

struct KeyShape {
    int key = 0;
    bool btree = false;          // kept in the index file: key 0 of org 5, keys 1 and up
    std::vector<KeySeg> listed;  // one per field number of the key record
    std::vector<KeySeg> segs;    // those that count: up to the first of length 0
    int keylen = 0;              // bytes of the key: the lengths of segs
    int entlen = 4;              // 4 + keylen
    int maxent = 0;              // entries a page: 506 / (entlen + 4), rounded down to even
};

// The shape of key k (0..maxkey) of d. False when the key record names a
// field that does not exist; missing then holds its number.
bool key_shape(const DictDef& d, int k, KeyShape& out, int& missing);

// Negative, 0 or positive as entry a sorts before, with or after entry b
// (entlen bytes each); withrec decides equal keys by their record numbers.
// Floating-point values that are not a number compare equal to every value,
// as the index has it, which orders no set that holds one; with total set
// they sort after every number instead (and equal to each other), so that
// a sort by it is well defined whatever the bytes, and the same as the
// index's order for keys without such a value.
int key_compare(const KeyShape& k, const uint8_t* a, const uint8_t* b, bool withrec, bool total = false);

// Blank-padded comparison of two strings of at most n bytes: each ends at
// its first NUL or after n bytes and counts as padded with blanks; bytes are
// signed.
int blank_compare(const uint8_t* a, const uint8_t* b, int n);

// Copies the key's bytes (keylen of them) out of a record slot of reclen
// bytes whose fields start at hdrlen; bytes outside the slot read as 0.
void key_gather(const KeyShape& k, int hdrlen, const uint8_t* slot, int reclen, uint8_t* out);

// The hash of a hashed table's key: selector 0 doubles and adds, 2 rotates
// left by five and mixes in, any other gives 0; low seven bits of each byte;
// the absolute value (-2^31 gives 0). The key's home slot is
// (hash mod nslots) + 1.
int32_t key_hash(int sel, const uint8_t* bytes, int n);
