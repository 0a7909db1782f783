// Tables and descriptors for the table-layer tests: a data directory with
// the indexed table ITEMS (and a second one, OTHER) of two 8-byte string
// fields, "key" (key 0) and "data" (key 1), and descriptors pointing at it.
//
// Header only: the programs that include it link the table layer and set
// its lockon/writeon switches themselves (tblsetup).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/internal.h"
#include "formats/dict.h"
#include "formats/lockfile.h"
#include "tablayer/internal.h"
#include "tests/support/tempdir.h"

namespace tabfix {

constexpr int RECSIZE = 16;  // the record structure without a field list: key, data

inline DictDef items_def() {
    DictDef d;
    d.org = 5;
    int key = d.add_field("key", 1, 8);
    int data = d.add_field("data", 1, 8);
    d.keys = {{key}, {data}};
    return d;
}

// The 16-byte record structure: key and data, each NUL-padded to 8 bytes.
inline void setrec(uint8_t* buf, const std::string& key, const std::string& data) {
    std::memset(buf, 0, RECSIZE);
    std::memcpy(buf, key.data(), std::min<std::size_t>(key.size(), 8));
    std::memcpy(buf + 8, data.data(), std::min<std::size_t>(data.size(), 8));
}

inline std::string field(const uint8_t* p) {
    return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), 8));
}

// A descriptor with its own record buffer (larger than a record, so that
// field-list layouts fit too).
struct Desc {
    TDESC td{};
    uint8_t buf[256]{};
    std::string dpath, name, mode;

    Desc(const std::string& dir, const std::string& table, const std::string& m = "u")
        : dpath(dir), name(table), mode(m) {
        td.tname = name.c_str();
        td.dpath = dpath.c_str();
        td.mode = mode.c_str();
        td.rbuf = buf;
        td.keyno = 0;
    }
    Desc(const Desc&) = delete;
    Desc& operator=(const Desc&) = delete;
    ~Desc() {
        if (td.isopen) tblcmd('c', &td, 0);
    }
    int16_t cmd(int letter, int16_t arg = 0) { return tblcmd(letter, &td, arg); }
    std::string key() const { return field(buf); }
    std::string data() const { return field(buf + 8); }
    void set(const std::string& key, const std::string& data) { setrec(buf, key, data); }
};

// A data directory holding ITEMS and OTHER; dpath() is its DOS form with the
// trailing separator the layer expects.
struct DataDir {
    TempDir dir;
    DataDir() {
        create_table(dir.path(), "ITEMS", items_def());
        create_table(dir.path(), "OTHER", items_def());
    }
    std::string dpath() const { return dir.path() + "/"; }
    std::string lockpath() const { return dir.file("ORVELLO.LOK"); }
    void lockfile(const LockDef& l) const { write_lockfile(lockpath(), l); }
    LockDef lock() const { return read_lockfile(lockpath()).value(); }

    // Inserts records key1..keyN (data "d1".."dN") through a descriptor of its
    // own and closes it again.
    void fill(const std::string& table, int n) const {
        Desc d(dpath(), table);
        ASSERT_EQ(d.cmd('o'), 0);
        for (int i = 1; i <= n; ++i) {
            d.set("key" + std::to_string(i), "d" + std::to_string(i));
            ASSERT_EQ(d.cmd('w'), 0) << i;
        }
        ASSERT_EQ(d.cmd('c'), 0);
    }
};

// Every test must leave the layer's and engine's process-wide state as it
// found it.
inline void expect_clean() {
    EXPECT_EQ(lklist, nullptr);
    EXPECT_EQ(lkcur, nullptr);
    EXPECT_EQ(dtablist, nullptr);
    EXPECT_EQ(derror(), 0);
}

}  // namespace tabfix
