// The shared lock file ORVELLO.LOK of a data directory: its description,
// bytes, writer and reader.
//
//   LockDef l;
//   l.entries = {{"OCCUR"}, {"DIRECTRY", 0, 7}};   // name, share count, sequence
//   write_lockfile(dir + "/ORVELLO.LOK", l);
//   std::optional<LockDef> now = read_lockfile(dir + "/ORVELLO.LOK");
//
// Layout: N (16-bit), use count (16-bit), then per entry 18 bytes: name (13,
// NUL-padded), share count (1), exclusive byte (1), write-lock byte (1),
// sequence counter (2). All integers little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr int LOCK_HEADER = 4;   // N and the use count
constexpr int LOCK_ENTRY = 18;   // one table's entry
constexpr int LOCK_NAME = 13;    // the name field of an entry

struct LockEntry {
    std::string name;  // up to 13 bytes; 13 leaves it without a terminator
    int share = 0;     // share count, 0..255
    int seq = 0;       // sequence counter, 16-bit
};

struct LockDef {
    int use = 0;                   // use count; -1 locks every process out
    std::vector<LockEntry> entries;
    std::optional<int> n;          // header N to write instead of the entry count
};

std::vector<uint8_t> lockfile_bytes(const LockDef& l);
// Writes lockfile_bytes(l) as the file path; false with the DOS error code
// in dos_lasterror().
bool write_lockfile(const std::string& path, const LockDef& l);

// Lock-file bytes read back: use, n (as stored) and as many whole entries as
// the bytes hold, at most N; nothing when fewer than 4 bytes.
std::optional<LockDef> parse_lockfile(const std::vector<uint8_t>& bytes);
// The same for the file path; nothing when it cannot be read either.
std::optional<LockDef> read_lockfile(const std::string& path);
