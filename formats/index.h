// A table's index file read page by page, for tests, page dumps and
// measurements: the roots in the header page, the free-list head, one page
// as its count, children and entries, and all entries of a key in tree
// order. The key geometry comes from the table's dictionary. Reads only;
// nothing is trusted (a walk stops at a page it cannot use, at a page met
// before, and after 64 levels). The checker (check.h) is the judge of a
// tree; this only shows it.
//
//   IndexReader ix;
//   if (ix.open(dir + "/OCCUR")) { int32_t root = ix.root(0); ... }
//   std::vector<std::vector<uint8_t>> all = btentries(dir + "/OCCUR", 0);
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/dict.h"
#include "formats/fileio.h"
#include "formats/keys.h"

// One page as read, under a key's geometry.
struct BtPage {
    int count = 0;
    std::vector<int32_t> child;               // c[0..count]
    std::vector<std::vector<uint8_t>> entry;  // e[0..count-1], entlen bytes each
};

class IndexReader {
public:
    // Reads base + ".D" and opens base + ".I" (base: the table's path
    // without an extension). False when either cannot be read.
    bool open(const std::string& base);
    // Opens the index file at indexpath under a dictionary had elsewhere
    // (the table's own may be the damaged part). False when it cannot be
    // opened.
    bool open(const std::string& indexpath, const DictDef& dict);
    const DictDef& dict() const { return dict_; }
    // Key k's shape; false when k is no key of the dictionary or its
    // segments name a missing field.
    bool shape(int k, KeyShape& out) const;
    // Header slot k (0..126 a key's root, 127 the free list), -1 when it
    // cannot be read.
    int32_t slot(int k) const;
    int32_t root(int k) const { return k >= 0 && k < DXFREESLOT ? slot(k) : -1; }
    int32_t freehead() const { return slot(DXFREESLOT); }
    // Page p under key k's geometry. False when it cannot be read or its
    // count is outside -1..maxent (a free page, count -1, gives no children
    // or entries).
    bool page(int k, int32_t p, BtPage& out) const;
    // Key k's entries in tree order.
    std::vector<std::vector<uint8_t>> entries(int k) const;
    // The same, each entry (entlen bytes) handed to fn as it is met, so that
    // a tree of any size is walked in the memory of its path.
    void each_entry(int k, const std::function<void(const uint8_t*)>& fn) const;

    // Whether a read was refused by another user's lock (FmtFile::refused).
    bool refused() const { return file_.refused(); }

private:
    void inorder(const KeyShape& ks, int32_t p, int depth, const std::function<void(const uint8_t*)>& fn,
                 std::vector<bool>& seen) const;
    DictDef dict_;
    FmtFile file_;
};

// The same, each opening the files afresh: for tests that look once.
int32_t btroot(const std::string& base, int k);
int32_t btfreehead(const std::string& base);
bool btreadpage(const std::string& base, int k, int32_t p, BtPage& out);
std::vector<std::vector<uint8_t>> btentries(const std::string& base, int k);
