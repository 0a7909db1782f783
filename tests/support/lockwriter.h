// Writer and reader of a data directory's shared lock file ORVELLO.LOK, for
// tests and tools' tests:
//
//   LockDef l;
//   l.entries = {{"OCCUR"}, {"DIRECTRY", 0, 7}};   // name, share count, sequence
//   write_lockfile(dir.file("ORVELLO.LOK"), l);
//   LockDef now = read_lockfile(dir.file("ORVELLO.LOK"));
//
// Layout: N (16-bit), use count (16-bit), then per entry 18 bytes: name (13,
// NUL-padded), share count (1), exclusive byte (1), write-lock byte (1),
// sequence counter (2). All integers little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
// Writes lockfile_bytes(l) to the host file path.
void write_lockfile(const std::string& path, const LockDef& l);
// Reads a lock file back: use, n (as stored) and as many whole entries as the
// file holds, at most N.
LockDef read_lockfile(const std::string& path);
