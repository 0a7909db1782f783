// Damage done to a table's files with small byte patches, for the tests of
// the tools that judge and mend them: the pages of a key's tree found
// through the formats library's page reader, and one patch per kind of
// damage. Each function names what it did in its result ("" when the table
// offers no place for that damage, which the caller treats as a failed
// fixture).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/index.h"

namespace damage {

using Bytes = std::vector<uint8_t>;

// Byte patches of a file by host path.
void patch(const std::string& path, int64_t off, const Bytes& bytes);
void patch32(const std::string& path, int64_t off, int32_t v);
Bytes peek(const std::string& path, int64_t off, int n);

// A page of key k's tree, with its depth from the root (0).
struct PageAt {
    int32_t page;
    int depth;
    BtPage pg;
};
// The pages of key k of the table at base (path without extension), level
// by level from the root.
std::vector<PageAt> tree_pages(const std::string& base, int k);
// Whether a page is a leaf (its child 0 is 0).
bool leaf(const PageAt& p);
// File offsets in the index of page p's entry i (a key of shape ks) and of
// its child pointer i.
int64_t entry_at(const KeyShape& ks, int32_t p, int i);
int64_t child_at(int32_t p, int i);

// The kinds of damage. base is the table's host path without extension.
std::string leaf_out_of_order(const std::string& base, int k);  // two entries of a leaf swapped
std::string cycle(const std::string& base, int k);              // an inner page's child 0 made the root
std::string missing_entry(const std::string& base, int k);      // a leaf's last entry dropped
std::string cut_index(const std::string& base);                 // 700 bytes cut off the index
std::string wrong_key(const std::string& base, int k);          // an entry's key bytes changed
// One byte of an entry's record number changed (its lowest bit), so that
// the entry names a neighbouring record in place of its own: an entry in
// the middle of the middle leaf, whose record number stays 2 or above.
std::string wrong_record(const std::string& base, int k);
std::string zero_header(const std::string& base);               // every root slot 0
// A page of zeros appended to the index: in no tree and not on the free list.
std::string lost_page(const std::string& base);
// A free page appended to the index and put at the head of the free list
// (linking to the old head), with a byte past its link that is not zero.
std::string free_page_with_bytes(const std::string& base);
// The data file's free-record chain made a loop: the head's record links
// to itself (tflags bit 0, one header byte: link at 1).
std::string chain_loop(const std::string& base, int reclen, int hdrlen);

// Damage to the data file of a table whose record n lies in slot n (tflags
// bit 0) and whose slot 0 heads the free chain, link at hdrlen.
std::string cut_slot(const std::string& base, int reclen);                 // the file ends inside its last slot
std::string garble_status(const std::string& base, int reclen, int32_t r);  // record r's status byte 'a' made 'A'
std::string chain_outside(const std::string& base, int reclen, int hdrlen);  // the head links past the file's end
std::string head_to_active(const std::string& base, int hdrlen, int32_t r);  // slot 0 names active record r as free

}  // namespace damage
