// The shared lock file ORVELLO.LOK of a data directory: its description,
// bytes, writer and reader.
//
//   LockDef l;
//   l.entries = {{"OCCUR"}, {"DIRECTRY", 0, 7}};   // name, share count, sequence
//   write_lockfile(fmt_join(dir, LKFILE), l);
//   std::optional<LockDef> now = read_lockfile(fmt_join(dir, LKFILE));
//
// The layout (N, the use count, then per entry its name, share count, lock
// bytes and sequence counter) is the table layer's one definition of it,
// tablayer/lkformat.h, which this header brings in.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tablayer/lkformat.h"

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

// The lock file open on h read as other processes use it, byte by byte as
// the protocol allows, never in one read of the whole (on SMB a range
// another client has locked cannot be read, and a read that spans one fails
// whole): the header; then, for each of the N entries the file is long
// enough for, its name and its sequence counter (bytes no process locks),
// and its share count only while no other handle holds the share count's
// lock byte (the count is being changed while it is held). The exclusive
// and write-lock bytes are never read: they stand for held locks, and
// nothing is ever written in them. A read refused because another handle
// holds a lock over it (DOS error 33), or a share count whose byte is held,
// is tried again with the pauses of a lock wait, for about a second in all
// (a request to stop ends the waiting); what is still held then is left out
// and said so.
struct LockImage {
    enum class Result {
        ok,          // bytes holds the file as far as it was read
        short_,      // fewer than 4 bytes
        busy,        // the header could not be read: another process held it throughout
        unreadable,  // a read failed otherwise (err)
    } result = Result::ok;
    int err = 0;                 // the DOS error of an unreadable file
    int64_t length = 0;          // the file's length
    std::vector<uint8_t> bytes;  // the header and the entries read; bytes not read are zero
    std::vector<bool> sharebusy;  // by entry: its share count was held throughout, not read
    std::vector<bool> namebusy;   // by entry: its name or counter could not be read for a lock
};
LockImage read_lockimage(int h);
