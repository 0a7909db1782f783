// The byte layout of a table's files, as the engine reads and writes them:
// the dictionary (base path + ".d"), the data file (the base path) and the
// index file (base path + ".i"). docs/dictionary.md, docs/data-file.md and
// docs/index-file.md describe the same layouts in prose and tables.
//
// Every integer in these files is little-endian and goes through dos/le.h.
// Nothing here depends on the engine's in-memory types, so code that writes
// or checks the files without the engine can use it too.
#pragma once

#include <cstdint>

// ---- Dictionary file --------------------------------------------------------

constexpr int DFLDMAX = 32;     // a field record holds at most 32 bytes
constexpr int DKEYMAX = 16;     // a key record: at most eight 16-bit field numbers

// Offsets of the header record's fields.
enum : int {
    DH_NSLOTS = 0, DH_RECLEN = 4, DH_HDRLEN = 6, DH_ORG = 8, DH_HASHFN = 10,
    DH_PROBE = 12, DH_MAXKEY = 14, DH_NFIELDS = 16, DH_TFLAGS = 18,
};

// Table organisations (the header's org).
enum : int { ORG_SEQ = 1, ORG_HASH = 3, ORG_INDEX = 5 };

// ---- Index file -------------------------------------------------------------

constexpr int DPAGE = 512;      // index page size
constexpr int DKEYLIMIT = 127;  // header-page slots 0..126 name key roots

// The last page whose bytes lie below 2^31 (offsets are 32-bit).
constexpr int32_t DXPAGEMAX = (INT32_MAX - (DPAGE - 1)) / DPAGE;
// More levels than any tree in a file of 2^31 bytes can have.
constexpr int DXDEPTHMAX = 35;
