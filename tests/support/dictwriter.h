// Writers for table files, for tests: dictionaries (".d") from a compact
// description, raw dictionary records for corrupt files, and whole empty
// tables.
//
//   DictDef d;
//   d.org = 5; d.tflags = 1;
//   int name = d.add_field("name", 1, 30);      // placed at the end, number 1
//   int when = d.add_field("when", 4, 4);       // number 2
//   d.keys = {{when}, {name, when}};            // key 0, key 1 (maxkey 1)
//   create_table(dir.path(), "OCCUR", d);       // OCCUR.D, OCCUR, OCCUR.I
//
// Corrupt files are built record by record with DictBuilder:
//   DictBuilder b;
//   b.word(2).record(101, std::vector<uint8_t>(101));   // header too long
//   dir.write("BAD.D", b.data());
//
// Layout written by write_dict: version word 2; the header record (hdrsize
// bytes, 20 by default: nslots, reclen, hdrlen, org, hashfn, probe, maxkey,
// nfields, tflags); one 32-byte record per field; one record per key of two
// bytes per segment (at least one word: a key without segments is a single
// 0 word). All integers little-endian.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct DictField {
    std::string name;  // up to 15 significant characters
    int type = 1;      // type code (1 string, 2 integer, 4 long ...)
    int length = 0;    // bytes, all elements together
    int offset = 0;    // from the first field byte (hdrlen) of the record
    int dim = 1;       // elements of an array field
    int elsize = 0;    // element size; 0 means length / dim
    int flags = 0;     // the flag word at offset 28
    int w16 = 0;       // the words at 16 and 30, carried but not interpreted
    int w30 = 0;
};

struct DictDef {
    int32_t nslots = 0;  // slots of a hashed table (org 3)
    std::optional<int> reclen;  // unset: hdrlen + end of the last field
    int hdrlen = 1;
    int org = 1;         // 1 sequential, 3 hashed, 5 indexed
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
    int hdrsize = 20;  // length of the header record (20..100; extra bytes zero)

    // Appends a field after the last one and returns its number.
    int add_field(const std::string& name, int type, int length, int dim = 1);
    // The record length written: reclen, or hdrlen + the end of the last field.
    int record_length() const;
    // Whether the table keeps an index file (org 5 or a key beyond key 0).
    bool has_index() const;
};

// The records of a dictionary, without their length words.
std::vector<uint8_t> dict_header_record(const DictDef& d);
std::vector<uint8_t> dict_field_record(const DictField& f);
std::vector<uint8_t> dict_key_record(const std::vector<int>& fields);

// A whole dictionary file.
std::vector<uint8_t> dict_bytes(const DictDef& d);
// Writes dict_bytes(d) to the host file path (the ".d" file itself).
void write_dict(const std::string& path, const DictDef& d);

// An empty table in host directory dir: dir/BASE.D, an empty data file
// dir/BASE and, when the table has an index and with_index is set, an empty
// index file dir/BASE.I (two pages of zero bytes). base is upper-cased.
void create_table(const std::string& dir, const std::string& base, const DictDef& d,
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
