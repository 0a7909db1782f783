// A temporary data directory for one test, removed with everything in it when
// the object goes out of scope. Files are written by their host names (tests
// choose the upper-case names DOS would store).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    // path() + "/" + rel
    std::string file(const std::string& rel) const;
    // Writes (creating directories on the way) and reads whole files.
    void write(const std::string& rel, const std::vector<uint8_t>& bytes) const;
    void write(const std::string& rel, const std::string& text) const;
    std::vector<uint8_t> read(const std::string& rel) const;
    bool exists(const std::string& rel) const;
    void mkdir(const std::string& rel) const;

private:
    std::string path_;
};

// A whole file by host path, read through stdio; empty when it is missing or
// cannot be read (a test compares what is there, nothing included).
std::vector<uint8_t> read_host_file(const std::string& path);

// Runs the rest of a scope with the working directory set to dir, and puts the
// old one back at the end.
class ChDir {
public:
    explicit ChDir(const std::string& dir);
    ~ChDir();
    ChDir(const ChDir&) = delete;
    ChDir& operator=(const ChDir&) = delete;

private:
    std::string old_;
};
