// The run of tblload, shared by its two ways to put the rows in: --append
// (run.cpp) and --replace (replace.cpp).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "tablayer/tablayer.h"
#include "tools/tblload/load.h"
#include "tools/toolmain.h"

namespace load {

struct Args {
    std::string path, table, file;
    bool json = false, formatset = false, replace = false;
    std::string codepage = "437";
};

class Load {
public:
    explicit Load(const Args& a) : a_(a), dir_(tool_dirprefix(a.path)), name_(a.table) {}
    int run();

private:
    int append();
    int replace();
    // The export opened and started, or nothing (the message printed).
    std::unique_ptr<Reader> reader();
    // A refused row, named on standard error (the first hundred).
    void refuse(const std::string& why);
    int refusals();  // the closing line; LOAD_INPUT
    int stopped(const std::string& state);
    bool status_ok(const Reader& in, const Row& row);
    bool fieldmap(TDESC& td);
    void tostruct(const TDESC& td, const std::vector<uint8_t>& rec, std::vector<uint8_t>& buf) const;

    const Args& a_;
    const std::string dir_, name_;
    dump::DumpTable t_;
    dump::Codepage cp_;
    Encoder enc_;
    int refused_ = 0;
};

}  // namespace load
