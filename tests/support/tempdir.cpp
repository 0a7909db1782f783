// Temporary directories for tests (see tempdir.h).
#include "tests/support/tempdir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>

#ifndef _WIN32
#include <unistd.h>
#endif

namespace fs = std::filesystem;

#ifdef _WIN32
// Windows has no mkdtemp: a name of random letters is tried until one is
// new.
TempDir::TempDir() {
    std::random_device seed;
    std::mt19937 pick(seed());
    for (int tries = 0; tries < 100; ++tries) {
        std::string name = "orvtest.";
        for (int i = 0; i < 6; ++i) name += char('a' + pick() % 26);
        const fs::path p = fs::temp_directory_path() / name;
        std::error_code ec;
        // create_directory returns false both for a name already taken and for an error, and
        // either one moves on to the next name. Only a directory made here is adopted, which
        // matters because the destructor deletes it with its contents.
        if (fs::create_directory(p, ec)) {
            path_ = p.string();
            return;
        }
    }
    throw std::runtime_error("no temporary directory could be made");
}
#else
TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "orvtest.XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs a writable buffer, and tmpl then holds
    // the real name.
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}
#endif

TempDir::~TempDir() {
    // Errors go into ec because an exception leaving a destructor would end the test program.
    std::error_code ec;
    // Read-only files made by a test must not keep the directory alive.
    for (auto it = fs::recursive_directory_iterator(path_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

// Joined as text, so a rel with a leading slash still lands under path_; the path operator / would
// drop path_ instead.
std::string TempDir::file(const std::string& rel) const { return path_ + "/" + rel; }

void TempDir::write(const std::string& rel, const std::vector<uint8_t>& bytes) const {
    fs::path p = file(rel);
    fs::create_directories(p.parent_path());
    // Binary mode keeps "\r\n" and other bytes unchanged on Windows, and trunc discards what an
    // earlier write left.
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + p.string());
}

void TempDir::write(const std::string& rel, const std::string& text) const {
    write(rel, std::vector<uint8_t>(text.begin(), text.end()));
}

std::vector<uint8_t> TempDir::read(const std::string& rel) const {
    std::ifstream in(file(rel), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file(rel));
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

bool TempDir::exists(const std::string& rel) const { return fs::exists(file(rel)); }

void TempDir::mkdir(const std::string& rel) const { fs::create_directories(file(rel)); }

std::vector<uint8_t> read_host_file(const std::string& path) {
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::vector<uint8_t> b;
    // c is an int so that a 0xFF byte (255) stays distinct from EOF; a failed open skips the loop.
    for (int c; in && (c = std::fgetc(in)) != EOF;) b.push_back(static_cast<uint8_t>(c));
    if (in) std::fclose(in);
    return b;
}

// old_ is saved before the change; if the change throws, the destructor does not run and the
// directory was never left.
ChDir::ChDir(const std::string& dir) : old_(fs::current_path().string()) {
    fs::current_path(dir);
}

ChDir::~ChDir() {
    std::error_code ec;
    fs::current_path(old_, ec);
}
