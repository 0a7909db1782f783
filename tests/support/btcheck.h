// The B-tree invariant checker: reads a table's index file (and its data
// file) directly and lists every way in which it breaks the rules of the
// index. Empty means sound. Tests EXPECT it empty; tools and people use the
// messages to see what is wrong. Robust to any bytes: every page number,
// count and depth is bounded before use, and each page is read at most once.
//
// Rules checked, for every key kept as a B-tree (key 0 of an indexed table,
// keys 1..maxkey of any), from its header slot:
//   - every page count is 0..maxent, pages other than the root hold at least
//     maxent / 2 entries, a root holds at least one;
//   - a page is a leaf (all children 0) or an inner page (all m + 1 children
//     are pages); all leaves lie at one depth;
//   - entries ascend strictly by the full comparison (key, then record
//     number) inside each page and across subtrees: every entry of a subtree
//     lies between the separators around it;
//   - no page is reached twice, within a tree or across trees;
// and for the file as a whole:
//   - the free list (slot 127) has no cycle, its pages have count -1, the
//     next-page number at offset 2 and zeros after, and none is in a tree;
//   - every page from 2 on is in a tree or on the free list (none is lost);
//   - slots of keys that are not B-tree keys are 0;
//   - with records: the entries of every key equal, byte for byte, those
//     built from the active records of the data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"

struct BtCheckOptions {
    bool records = true;  // compare with the data file (needs t->datafd)
    bool lost = true;     // report pages in no tree and not on the free list
};

// Checks every B-tree key of the table. The table's key selection (curkey,
// curseg, entlen, maxent) is as it was afterwards.
std::vector<std::string> btcheck(DTAB* t, const BtCheckOptions& opt = {});

// One page as read, under key k's geometry (for tests and page dumps).
struct BtPage {
    int count = 0;
    std::vector<int32_t> child;               // c[0..count]
    std::vector<std::vector<uint8_t>> entry;  // e[0..count-1], entlen bytes each
};
// False when the page cannot be read or its count is outside -1..maxent (a
// free page, count -1, gives no children or entries).
bool btreadpage(DTAB* t, int k, int32_t p, BtPage& out);

// The root page of key k (header slot k), or -1 when it cannot be read.
int32_t btroot(DTAB* t, int k);
// The head of the free list (slot 127), or -1.
int32_t btfreehead(DTAB* t);

// All entries of key k's tree in order, as read from the index file (stops
// at anything the checker would report).
std::vector<std::vector<uint8_t>> btentries(DTAB* t, int k);

// One text line per problem, joined, for EXPECT messages.
std::string btreport(const std::vector<std::string>& problems);
