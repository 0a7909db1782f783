// One engine table in its own temporary directory, opened for update: the
// fixture of the engine's search and change tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "formats/dict.h"
#include "tests/support/tempdir.h"

struct Table {
    TempDir dir;
    std::string name, base;
    DTAB* t = nullptr;
    int body = 0;  // bytes of the caller's structure (record without header)

    explicit Table(const DictDef& d, const std::string& tname = "T") : name(tname) {
        create_table(dir.path(), name, d);
        base = dir.path() + "/" + name;
        open();
        body = d.record_length() - d.hdrlen;
    }
    ~Table() {
        close();
        derror();
    }
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    void open() {
        t = dopen(base.c_str(), "u");
        derror();
    }
    void close() {
        if (t != nullptr) dclose(t);
        t = nullptr;
    }
    std::vector<uint8_t> rec() const { return std::vector<uint8_t>(static_cast<std::size_t>(body), 0); }
    std::string file(const std::string& suffix = "") const { return base + suffix; }
    std::vector<uint8_t> data() const { return dir.read(name); }  // the data file
};
