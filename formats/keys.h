// Keys of a table as the index file orders them, computed from the
// dictionary alone: the segments of a key, the geometry of its index entries
// and pages, the order of two entries, a key's bytes taken from a record
// slot, and the hash of a hashed table's key 0.
//
// An index entry is a 4-byte record number followed by the key's segments,
// each copied from the record at hdrlen + the segment's offset. The order
// of entries, and the file layouts these shapes follow (page size, entry
// limits, a page's geometry), are the engine's one definition of them:
// engine/keyorder.h and engine/format.h, which this header brings in.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/format.h"
#include "formats/dict.h"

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
    int maxent = 0;              // entries a page: dxmaxent(entlen)
};

// The shape of key k (0..maxkey) of d. False when the key record names a
// field that does not exist; missing then holds its number.
bool key_shape(const DictDef& d, int k, KeyShape& out, int& missing);

// Negative, 0 or positive as entry a sorts before, with or after entry b
// (entlen bytes each), in the index's order (engine/keyorder.h); withrec
// decides equal keys by their record numbers.
// Floating-point values that are not a number compare equal to every value,
// as the index has it, which orders no set that holds one; with total set
// they sort after every number instead (and equal to each other), so that
// a sort by it is well defined whatever the bytes, and the same as the
// index's order for keys without such a value.
int key_compare(const KeyShape& k, const uint8_t* a, const uint8_t* b, bool withrec, bool total = false);

// Copies the key's bytes (keylen of them) out of a record slot of reclen
// bytes whose fields start at hdrlen; bytes outside the slot read as 0.
void key_gather(const KeyShape& k, int hdrlen, const uint8_t* slot, int reclen, uint8_t* out);

// The hash of a hashed table's key: selector 0 (DHASH_SHIFT) doubles and
// adds, 2 (DHASH_ROTATE) rotates left by five and mixes in, any other gives 0; low seven bits of each byte;
// the absolute value (-2^31 gives 0). The key's home slot is
// (hash mod nslots) + 1.
int32_t key_hash(int sel, const uint8_t* bytes, int n);
