// The byte layout of a table's files, as the engine reads and writes them:
// the dictionary (base path + ".d"), the data file (the base path) and the
// index file (base path + ".i"). docs/dictionary.md, docs/data-file.md and
// docs/index-file.md describe the same layouts in prose and tables.
//
// Every integer in these files is little-endian and goes through dos/le.h.
// Nothing here depends on the engine's in-memory types, so code that writes
// or checks the files without the engine uses it too: this is the one home
// of these layouts (the checker and the writers of formats/, the tools that
// read the files themselves). The order of index entries is beside it, in
// engine/keyorder.h.
//
// Constants here and in the engine's other headers are upper case with the
// engine's prefix D; a family of related values is an unnamed enum whose
// names carry the family before an underscore (DH_, ORG_, DST_), a single
// value a constexpr without one (DPAGE).
#pragma once

#include <cstdint>

// ---- Dictionary file ---------------------------------------------------------

constexpr int DDICTVERSION = 2;  // the word a dictionary begins with
constexpr int DHDRMAX = 100;     // a header record holds at most 100 bytes
constexpr int DHDRWORDS = 20;    // the header's fields fill its first 20 bytes (DH_ offsets)
constexpr int DFLDMAX = 32;      // a field record holds at most 32 bytes
constexpr int DFNAMELEN = 16;    // a field's name: bytes 0 to 15 of its record, NUL-padded
constexpr int DKEYMAX = 16;      // a key record: at most eight 16-bit field numbers
constexpr int DSEGMAX = 8;       // segments (field numbers) a key has at most
constexpr int DNFIELDMAX = 32767;  // field records a dictionary can count (nfields is 16-bit)

// Offsets of the header record's fields.
enum : int {
    DH_NSLOTS = 0, DH_RECLEN = 4, DH_HDRLEN = 6, DH_ORG = 8, DH_HASHFN = 10,
    DH_PROBE = 12, DH_MAXKEY = 14, DH_NFIELDS = 16, DH_TFLAGS = 18,
};

// Offsets of a field record's words (the name fills bytes 0 to 15; bits 0
// to 2 of the flag word are three flags).
enum : int {
    DF_NAME = 0, DF_W16 = 16, DF_TYPE = 18, DF_LENGTH = 20, DF_OFFSET = 22, DF_DIM = 24,
    DF_ELSIZE = 26, DF_FLAGS = 28, DF_W30 = 30,
};

// Field type codes: how a key segment compares (engine/keyorder.h) and how
// dalign places the field. Codes 4, 5, 8 and 9 are further integer and floating-point kinds,
// named by their codes; 4 and 8 are placed as 4-byte values. Any other code
// compares as equal.
enum : int {
    DTYPE_STRING = 1,  // character string, blank-padded
    DTYPE_INT = 2,     // integer: 16-bit when 2 bytes long, else 32-bit
    DTYPE_FLOAT = 3,   // floating point: single when 4 bytes long, else double
    DTYPE_INT4 = 4,
    DTYPE_FLOAT5 = 5,
    DTYPE_CHAR = 6,    // one signed byte
    DTYPE_BYTES = 7,   // byte string ending at its first NUL
    DTYPE_INT8 = 8,
    DTYPE_INT9 = 9,
};

// Table organisations (the header's org).
enum : int { ORG_SEQ = 1, ORG_HASH = 3, ORG_INDEX = 5 };

// A hashed table's hash function (the header's hashfn; any other value
// hashes every key to 0) and collision method (probe).
enum : int { DHASH_SHIFT = 0, DHASH_ROTATE = 2 };
enum : int { DPROBE_LINEAR = 1, DPROBE_QUADRATIC = 2 };

// Table flags (the header's tflags): slot 0 of the data file holds the head
// of the free-record chain, and record n lies in slot n.
enum : int { DTF_CHAIN = 1 };

// ---- Data file ---------------------------------------------------------------

// The status byte that begins every slot.
enum : uint8_t { DST_EMPTY = 0, DST_ACTIVE = 'a', DST_DELETED = 'd' };

// A free-chain link: the 32-bit record number at hdrlen of slot 0 and of
// every deleted record of a table with DTF_CHAIN.
constexpr int DLINKLEN = 4;

constexpr int DRECMAX = 32767;  // the longest record: reclen is a signed 16-bit count

// ---- Index file --------------------------------------------------------------

constexpr int DPAGE = 512;       // index page size
constexpr int DPGNOLEN = 4;      // a page number: a header-page slot, a child number
constexpr int DKEYLIMIT = 127;   // header-page slots 0..126 name key roots
constexpr int DXFREESLOT = 127;  // header-page slot 127 names the first free page
constexpr int DXFIRSTPAGE = 2;   // pages 0 (the header) and 1 are never tree pages
// A new index file: the header page and page 1, all zero.
constexpr int DNEWINDEX = 2 * DPAGE;

// The longest well-formed dictionary: the version word, the header record,
// DNFIELDMAX field records and a key record for each of the DKEYLIMIT keys,
// each with its length word and at its longest. A reader never parses
// bytes beyond it.
constexpr int32_t DDICTMAXLEN = 2 + (2 + DHDRMAX) + DNFIELDMAX * (2 + DFLDMAX) + DKEYLIMIT * (2 + DKEYMAX);

// A tree page: its entry count (16 bits) at 0, child page numbers from
// DPGCHILDREN, the entries after the last child.
constexpr int DPGCHILDREN = 2;
// What a page has for its entries and their child numbers: the page less
// the count and the one child more than it has entries. An entry of E bytes
// costs E + 4 of it.
constexpr int DPGROOM = DPAGE - 6;
// An index entry begins with the 32-bit number of the record it stands for.
constexpr int DRECNOLEN = 4;
// The longest entry of a key kept as a B-tree: two entries a page.
constexpr int DENTMAX = DPGROOM / 2 - 4;

// The geometry of a tree page of a key whose entries are entlen bytes long:
// maxent entries a page, as many as DPGROOM holds at entlen + DPGNOLEN
// bytes each, rounded down to an even number (0 for entries longer than
// DENTMAX); child i at dxchildat(i); entry i after the maxent + 1 children.
constexpr int dxmaxent(int entlen) { return DPGROOM / (entlen + DPGNOLEN) / 2 * 2; }
constexpr int dxchildat(int i) { return DPGCHILDREN + DPGNOLEN * i; }
constexpr int dxentat(int maxent, int entlen, int i) { return dxchildat(maxent + 1) + entlen * i; }

// A free page: count DPGFREE, the next free page (0 at the end) at DPGFREENEXT,
// zeros after.
constexpr int DPGFREE = -1;
constexpr int DPGFREENEXT = 2;

// The last page whose bytes lie below 2^31 (offsets are 32-bit).
constexpr int32_t DXPAGEMAX = (INT32_MAX - (DPAGE - 1)) / DPAGE;
// More levels than any tree in a file of 2^31 bytes can have.
constexpr int DXDEPTHMAX = 35;
