// The formats library's file access, all through dos/: whole files written
// and read, directories made, and a read-only handle for the checker.
//
// Paths are DOS paths (a host path works too: it is a path on drive C).
// A file that is written is opened without following a final symbolic link
// and cut to length zero first: the caller holds the right to replace it.
// Failures return false (or a negative count) with the DOS error code in
// dos_lasterror().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Writes bytes as the whole content of path, creating the file when missing.
bool fmt_writefile(const std::string& path, const std::vector<uint8_t>& bytes);

// Reads up to max bytes of path into out (the whole file when it is shorter).
bool fmt_readfile(const std::string& path, std::vector<uint8_t>& out, int32_t max = INT32_MAX);

// Makes directory path and every missing directory above it; directories
// made get upper-case names, as DOS stores them, or with asgiven the names
// as written in path (a directory the user named). True when each one
// existed or was made.
bool fmt_mkdirs(const std::string& path, bool asgiven = false);

// dir joined with name: a '/' between them unless dir is empty or already
// ends with a separator.
std::string fmt_join(const std::string& dir, const std::string& name);

// The tables among the names of a directory's listing: each NAME for which
// NAME.D and NAME are both there (names matched without regard to case), in
// upper case, in name order, each once. A dictionary without its data file
// is no table yet.
std::vector<std::string> fmt_tables(const std::vector<std::string>& names);

// A file opened read-only for as long as the object lives.
class FmtFile {
public:
    FmtFile() = default;
    ~FmtFile();
    FmtFile(const FmtFile&) = delete;
    FmtFile& operator=(const FmtFile&) = delete;

    // 0, or the DOS error code (2 for a missing file).
    int open(const std::string& path);
    bool isopen() const { return h_ >= 0; }
    int64_t length() const { return len_; }  // at open; -1 when unknown
    // Reads n bytes at offset; the count read (short at the end), or -1.
    int32_t pread(void* buf, uint32_t n, int64_t offset) const;
    // Whether a read was refused because another handle holds a lock over
    // its range (DOS error 33, where the file system enforces locks): the
    // file is in use by another user, what could not be read is no damage.
    bool refused() const { return refused_; }
    int handle() const { return h_; }

private:
    int h_ = -1;
    int64_t len_ = -1;
    mutable bool refused_ = false;
};
