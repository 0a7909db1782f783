// Table dictionaries (".d" files): a compact description of a table, the
// bytes it makes, writers for a dictionary and for a whole empty table, raw
// records for corrupt files, and the reader the checker and the inspection
// tools use.
//
//   DictDef d;
//   d.org = ORG_INDEX; d.tflags = DTF_CHAIN;
//   int name = d.add_field("name", DTYPE_STRING, 30);  // placed at the end, number 1
//   int when = d.add_field("when", DTYPE_INT4, 4);     // number 2
//   d.keys = {{when}, {name, when}};            // key 0, key 1 (maxkey 1)
//   create_table(dir, "OCCUR", d);              // OCCUR.D, OCCUR, OCCUR.I
//
// Corrupt files are built record by record with DictBuilder:
//   DictBuilder b;
//   b.word(2).record(101, std::vector<uint8_t>(101));   // header too long
//
// Layout written: version word 2; the header record (hdrsize bytes, 20 by
// default: nslots, reclen, hdrlen, org, hashfn, probe, maxkey, nfields,
// tflags); one 32-byte record per field; one record per key of two bytes per
// segment (at least one word: a key without segments is a single 0 word).
// All integers little-endian. Writers return false with the DOS error code in
// dos_lasterror(); nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/format.h"

struct DictField {
    std::string name;  // up to 15 significant characters
    int type = DTYPE_STRING;  // type code (DTYPE_STRING, DTYPE_INT, DTYPE_INT4 ...)
    int length = 0;    // bytes, all elements together
    int offset = 0;    // from the first field byte (hdrlen) of the record
    int dim = 1;       // elements of an array field
    int elsize = 0;    // element size; 0 means length / dim when written
    int flags = 0;     // the flag word (DF_FLAGS)
    int w16 = 0;       // the words DF_W16 and DF_W30, carried but not interpreted
    int w30 = 0;
};

struct DictDef {
    int32_t nslots = 0;  // slots of a hashed table (ORG_HASH)
    std::optional<int> reclen;  // unset: hdrlen + end of the last field
    int hdrlen = 1;
    int org = ORG_SEQ;   // ORG_SEQ, ORG_HASH or ORG_INDEX
    int hashfn = 0;
    int probe = 0;
    int tflags = 0;
    std::vector<DictField> fields;
    // Key 0 first; each key a list of field numbers (from 1), at most eight.
    // Empty: one key 0 without segments.
    std::vector<std::vector<int>> keys;
    // Header counts to write instead of the real ones (for corrupt files).
    std::optional<int> maxkey;
    std::optional<int> nfields;
    int hdrsize = DHDRWORDS;  // length of the header record (20..100; extra bytes zero)

    // Appends a field after the last one and returns its number.
    int add_field(const std::string& name, int type, int length, int dim = 1);
    // The record length written: reclen, or hdrlen + the end of the last field.
    int record_length() const;
    // The largest key number written: maxkey, or one less than the keys given.
    int max_key() const;
    // Whether the table keeps an index file (ORG_INDEX or a key beyond key 0).
    bool has_index() const;
};

// The records of a dictionary, without their length words.
std::vector<uint8_t> dict_header_record(const DictDef& d);
std::vector<uint8_t> dict_field_record(const DictField& f);
std::vector<uint8_t> dict_key_record(const std::vector<int>& fields);

// A whole dictionary file.
std::vector<uint8_t> dict_bytes(const DictDef& d);
// Writes dict_bytes(d) as the file path (the ".d" file itself).
bool write_dict(const std::string& path, const DictDef& d);

// An empty table in directory dir (made when missing): dir/BASE.D, an empty
// data file dir/BASE and, when the table has an index and with_index is
// set, an empty index file dir/BASE.I (two pages of zero bytes). base is
// upper-cased.
bool create_table(const std::string& dir, const std::string& base, const DictDef& d,
                  bool with_index = true);

// Raw dictionary bytes, record by record.
class DictBuilder {
public:
    DictBuilder& word(int v);                                  // one 16-bit word
    DictBuilder& record(const std::vector<uint8_t>& body);     // length word, body
    DictBuilder& record(int lenword, const std::vector<uint8_t>& body);  // any length word
    DictBuilder& bytes(const std::vector<uint8_t>& raw);       // bytes as given
    const std::vector<uint8_t>& data() const { return data_; }

private:
    std::vector<uint8_t> data_;
};

// ---- Reading ------------------------------------------------------------

// The reader's limits are the format's (engine/format.h): a header record
// of at most DHDRMAX bytes, field records of DFLDMAX, key records of DKEYMAX
// (DSEGMAX field numbers), keys 0 to DKEYLIMIT - 1; it never parses bytes
// beyond DDICTMAXLEN.

// Where the bytes stop being a dictionary: the offset of the word or record
// at fault and what is wrong there.
struct DictFault {
    int32_t offset = 0;
    std::string message;
};

// Reads dictionary bytes as the table open does: version word 2, a header
// record of 1 to 100 bytes, nfields field records of 1 to 32 bytes, maxkey + 1
// key records of 1 to 16 bytes, nfields no more than the rest of the bytes
// can hold and maxkey 0 to 126; a length word of 0 or one that runs past the
// end is a record cut short. On success d holds what was read: the header's
// numbers, reclen, hdrsize, maxkey and nfields as stored, the fields as
// stored (element size 0 included), each key's field numbers up to the
// first below 1. Otherwise false, and why says where and what.
bool parse_dict(const std::vector<uint8_t>& bytes, DictDef& d, DictFault& why);
