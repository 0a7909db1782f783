// tblload's parts: the export read row by row (input.cpp: CSV as RFC 4180,
// JSON as tbldump writes it), each row turned into a record's bytes
// (encode.cpp), and the two ways to put them in: appended through the table
// layer (append.cpp) or a new table built beside the old one and put in its
// place (replace.cpp). run.cpp checks every row before anything is written.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tools/tbldump/dump.h"

namespace load {

// One element of a value as the export holds it.
struct Elem {
    enum Kind { absent, none, text, number } kind = absent;  // none: JSON null
    std::string s;         // text (UTF-8, or the bytes as stored with --codepage raw in CSV)
    bool integral = false;  // number: an integer (i), else a real (d)
    int64_t i = 0;
    double d = 0;
};

// One row: where it begins, its record number and status when given, and
// the elements of each of the table's columns (absent for a column the
// export leaves out).
struct Row {
    int64_t line = 0;
    Elem record, status;
    std::vector<std::vector<Elem>> cols;  // by column of the table, each its dim elements
};

// A reader of one export. FILE is a DOS or host path.
class Reader {
public:
    virtual ~Reader() = default;
    // Reads the header (CSV) or the opening bracket (JSON): "" or what is wrong.
    virtual std::string start() = 0;
    // The next row: 1, 0 at the end, -1 with why set (a malformed file).
    virtual int next(Row& row, std::string& why) = 0;
    // Where an element of a row is, for a message: "line 12, column 8 (desc)".
    virtual std::string where(const Row& row, int col, int elem) const = 0;
    virtual bool unicode() const = 0;  // JSON: text is Unicode even with --codepage raw
};
// Nothing when FILE cannot be opened (dos_lasterror() tells why).
std::unique_ptr<Reader> open_csv(const std::string& file, const dump::DumpTable& t);
std::unique_ptr<Reader> open_json(const std::string& file, const dump::DumpTable& t);

// UTF-8 text back into the code page: the reverse of dump::Codepage.
class Encoder {
public:
    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    bool open(const std::string& name);  // 437, 850, 1252 or raw
    // The bytes of text: "" and out set, or what is wrong (a character the
    // code page cannot hold, text that is not UTF-8). unicode: the text is
    // Unicode even with raw (JSON): each character a byte of its number.
    std::string bytes(const std::string& text, bool unicode, std::string& out) const;

private:
    std::map<std::string, char> bytes_;  // each character's byte, by its UTF-8
    bool raw_ = true;
};

// A row turned into a record body (the record less its hdrlen header
// bytes). old, when not null, is the body of the active record the row
// replaces: each element whose value is what the dump shows of the old one
// keeps the old bytes (its padding, bytes after a string's end), and a
// column the export leaves out keeps its old bytes; otherwise a body of
// zeros is filled. "" when every element could be put, else the first
// problem with its place.
std::string encode_row(const dump::DumpTable& t, const Reader& in, const Row& row, const Encoder& enc,
                       const dump::Codepage& cp, const uint8_t* old, std::vector<uint8_t>& body);

// The record number a row asks for: 0 when it gives none, -1 when it gives
// one that is not a record number (why set).
int64_t row_record(const Reader& in, const Row& row, std::string& why);
// Whether a row stands for a deleted record (status "deleted").
bool row_deleted(const Row& row);

}  // namespace load
