// The layout of the shared lock file ORVELLO.LOK of a data directory: the
// one home of its offsets and limits (docs/lock-file.md describes them),
// used by the table layer, which takes part in the file, by the formats
// library's writer, reader and checker, and by the tools that read it
// themselves. Header-only and free of the layer's code.
//
// Little-endian: N (16-bit, signed), the use count (16-bit, signed), then N
// entries of LKENTRY bytes: the table's name (LKNAME bytes, NUL-terminated),
// its share count (1 byte), its exclusive byte (1), its write-lock byte (1)
// and its sequence counter (2). The exclusive and write-lock bytes are only
// ever locked, never written; record locks lie beyond the end of the file.
#pragma once

constexpr char LKFILE[] = "ORVELLO.LOK";

constexpr int LKHDR = 4;     // N and the use count
constexpr int LKUSE = 2;     // offset of the use count
constexpr int LKENTRY = 18;  // one table's entry, from LKHDR + LKENTRY * i
constexpr int LKNAME = 13;   // the name field of an entry
// Offsets inside an entry.
enum : int { LKE_SHARE = 13, LKE_EXCL = 14, LKE_WRITE = 15, LKE_SEQ = 16 };

constexpr int LKLOCKEDOUT = -1;  // a use count that locks every process out
constexpr int LKUSEMAX = 32767;  // a use count that cannot count one more process
constexpr int LKSHAREMAX = 255;  // a share count that cannot count one more user
constexpr int LKNMAX = 32767;    // the most entries N can name
