// tbldump's modules: a table's dictionary turned into columns and its
// record bytes into typed values (table.cpp), the code page converter
// (codepage.cpp), the records in data order and in the order of an index
// (records.cpp), the text, CSV and JSON writers (write.cpp), the raw views
// of damaged files (raw.cpp) and the exports of a directory (export.cpp,
// sqlite.cpp, sql.cpp).
//
// Nothing here writes to a table: the files are read through formats/
// (dictionary, data file, index pages) and, for the order of an index,
// through the engine opened read-only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "formats/dict.h"
#include "tools/tbldump/tbldump.h"

namespace dump {

// ---- Warnings -----------------------------------------------------------

// Something in the files that the output cannot show as it should: one
// line on standard error, "tbldump: TABLE: message", and the run ends with
// status 1 unless a worse one applies.
struct Report {
    int problems = 0;
    void warn(const std::string& table, const std::string& message);
};

// ---- Code pages (codepage.cpp) ---------------------------------------------

// The UTF-8 of each byte of code page name ("437", "850" or "1252") as the
// host's converter gives it (the C library's iconv; Windows' own in the
// Windows build), "" for a byte the code page leaves undefined: false for
// any other name, or a code page the host cannot convert. tbldump and
// tblload convert text through this alone.
bool codepage_chars(const std::string& name, std::array<std::string, 256>& chars);

// Text bytes from a table turned into UTF-8 by the host's converter
// (codepage_chars). "437" (the default), "850" and "1252" name code pages; "raw"
// converts nothing: the bytes go out as stored, except where the output
// must be Unicode (JSON, SQLite), where each byte stands for the character
// of the same number (ISO 8859-1), so that nothing is lost.
class Codepage {
public:
    Codepage() = default;
    Codepage(const Codepage&) = delete;
    Codepage& operator=(const Codepage&) = delete;
    // False for a name that is none of the four, or a code page the C
    // library cannot convert.
    bool open(const std::string& name);
    // A byte the code page does not define becomes U+FFFD.
    std::string text(const uint8_t* p, std::size_t n, bool unicode) const;

private:
    std::array<std::string, 256> chars_;  // each byte's character ("" none)
    bool raw_ = true;
};

// ---- Columns and values (table.cpp) -------------------------------------

// How a field's bytes are shown, by its type code.
enum class Kind { string, integer, real, character, bytes };
const char* kindname(Kind k);

struct Column {
    int number = 0;     // field number, from 1
    std::string name;   // unique among the table's columns (see table.cpp)
    DictField field;    // as the dictionary holds it
    Kind kind = Kind::bytes;
    int dim = 1;        // elements
    int elsize = 0;     // bytes of one element (length / dim when stored as 0)
    bool date = false;  // --date: a packed date or a day number as an ISO date
    bool time = false;  // --time: seconds since midnight as HH:MM:SS
};

// The fields the command line asks to show otherwise (--date, --time), by
// name, matched without regard to case.
struct FieldViews {
    std::vector<std::string> dates, times;
};

struct DumpTable {
    std::string dir, name;  // the directory and the table's base name as given
    std::string base;       // dir joined with name: the data file's path
    DictDef def;
    std::vector<Column> cols;
    int reclen = 0, hdrlen = 0;
    int first = 0;          // record n lies in slot n - 1 + first (tflags bit 0)
    bool chain = false;     // slot 0 heads the free-record chain (tflags bit 0, not hashed)
    bool hasindex = false;  // the table keeps an index file
    bool inuse = false;     // load_table: another user's lock kept the dictionary from being read
};

// Reads the dictionary of table name in directory dir. False with why set
// when the dictionary cannot be read or makes no usable record.
bool load_table(const std::string& dir, const std::string& name, DumpTable& t, std::string& why);

// Marks the columns views names. A date must be a day number (a 4-byte
// integer) or a packed date (3 bytes that are no text), a time an integer
// (seconds since midnight); a field of another kind is refused. With
// every, each name must be a field of t. found receives, for each name of
// views.dates and then views.times, whether t has it. False with why set
// ("--date NAME: ...") when a name is refused.
bool mark_views(DumpTable& t, const FieldViews& views, bool every, std::vector<bool>& found, std::string& why);

// One element of a field's value.
struct Cell {
    enum Type { none, integer, real, text, bytes } type = none;
    int64_t i = 0;
    double d = 0;
    bool single = false;  // real: a single-precision value
    std::string s;        // text: converted text; bytes: the raw bytes
};

struct Value {
    bool array = false;  // the field has several elements
    std::vector<Cell> cells;
};

// Column c's value in a record slot of which have bytes are present (the
// status byte at 0, the fields from hdrlen). Elements outside the slot are
// none.
Value decode(const DumpTable& t, const Column& c, const uint8_t* slot, int have, const Codepage& cp,
             bool unicode);

// A double or float in its shortest form that reads back the same.
std::string realtext(double d, bool single);

// ---- Records (records.cpp) ------------------------------------------------

struct Record {
    int32_t recno = 0;
    uint8_t status = 0;  // 'a' or 'd'
    const uint8_t* slot = nullptr;
    int have = 0;        // bytes of the slot present (less than reclen for a cut last slot)
};
// Called for each record; false ends the walk.
using RecordFn = std::function<bool(const Record&)>;

// The slots of t's data file (records and deleted records, counted by the
// file's length): the total a progress line counts up to; 0 when it cannot
// be opened.
int64_t slot_count(const DumpTable& t);

// The records in the order of their slots, read straight from the data file
// (no index involved): active ones, and deleted ones with deleted. Slots
// never written, the free chain's head, slots with a status byte of no
// meaning (a warning) are passed over; a cut last slot is passed with the
// bytes it has (a warning). DUMP_OK, DUMP_PROBLEMS or DUMP_UNREADABLE.
int data_order(const DumpTable& t, bool deleted, Report& rep, const RecordFn& fn);

// The active records in the order of index key (a B-tree key), through the
// engine (opened read-only), with the table held still: registered shared in
// its directory's lock file and its write lock held for the whole walk (as
// phonemig holds DIRECTRY), so that writers wait and readers do not, and
// what fails to add up is damage, not a change under way. The walk must
// meet exactly the table's active records (counted and summed by number
// against the data file), or the status is DUMP_INDEX with why set; records
// already handed to fn stay handed. DUMP_INUSE when another process holds
// the table for itself or another user's lock keeps its files from being
// read; DUMP_SIGNAL + the signal when a request to stop ended the run.
int key_order(const DumpTable& t, int key, Report& rep, const RecordFn& fn, std::string& why);

// ---- Output (write.cpp) ---------------------------------------------------

enum class Format { text, csv, json };

// Writes records to standard output in one format: begin once, record for
// each, end once.
class Writer {
public:
    virtual ~Writer() = default;
    virtual void begin() {}
    virtual void record(const Record& r, const std::vector<Value>& values) = 0;
    virtual void end() {}
};
std::unique_ptr<Writer> make_writer(Format f, const DumpTable& t, bool withstatus);

// Every column's value of a record.
std::vector<Value> values(const DumpTable& t, const Record& r, const Codepage& cp, bool unicode);

// A value as the text format shows it.
std::string text_value(const Value& v);

// Bytes as lower-case hexadecimal digits, two a byte.
std::string hex(const std::string& bytes);

// The dictionary: header numbers, fields and keys.
void write_schema(Format f, const DumpTable& t);

// Column names for CSV and SQL, an array's elements one column each:
// "amount[1]", "amount[2]".
std::vector<std::string> flat_names(const DumpTable& t);

// ---- Raw views (raw.cpp) --------------------------------------------------

// The index file's header and every page: each key's tree from its root,
// the free list, the pages neither reaches. Trusts nothing in the file.
int write_pages(const DumpTable& t, const Codepage& cp, Report& rep);
// Every slot of the data file with its status byte and bytes.
int write_slots(const DumpTable& t, Report& rep);

// ---- SQLite (sqlite.cpp) --------------------------------------------------

// Every table of directory dir (each NAME.D with its data file NAME) into a
// new SQLite database at file, the fields views names shown as dates and
// times. DUMP_OK, DUMP_PROBLEMS (a table left out), DUMP_UNREADABLE (the
// directory cannot be listed), DUMP_OUTPUT, DUMP_SIGNAL + n, or DUMP_USAGE
// with refused set when views names a field no table has or one that
// cannot hold a date or time (nothing is written then).
int export_sqlite(const std::string& dir, const std::string& file, const FieldViews& views, const Codepage& cp,
                  Report& rep, std::string& refused);

// ---- Both exports of a directory (export.cpp) -------------------------------

// The dictionaries of the tables names of directory dir, their columns
// marked as views asks, before an export writes anything: a table whose
// dictionary cannot be used is left out (said on rep, status set to
// DUMP_PROBLEMS); false, with usage set, when views names a field that no
// table has or one that cannot hold a date or time.
bool load_all(const std::string& dir, const std::vector<std::string>& names, const FieldViews& views,
              std::vector<DumpTable>& out, Report& rep, int& status, std::string& usage);

// The tables of directory dir, as the exports take them: each NAME.D with
// its data file NAME, by name, in upper case; listed is false when the
// directory cannot be listed.
std::vector<std::string> dir_tables(const std::string& dir, Report& rep, bool& listed);
// Both of the above, before an export writes anything: the directory's
// tables listed and their dictionaries loaded. False with the status to end
// with: DUMP_UNREADABLE when the directory cannot be listed (said on rep),
// DUMP_USAGE as load_all refuses (usage set); true with status DUMP_OK, or
// DUMP_PROBLEMS when a table was left out.
bool load_directory(const std::string& dir, const FieldViews& views, std::vector<DumpTable>& out, Report& rep,
                    int& status, std::string& usage);
// An SQL identifier in double quotes, a quote in it doubled.
std::string sqlname(const std::string& id);

// ---- SQL scripts (sql.cpp) --------------------------------------------------

enum class Dialect { postgres, sqlite };

// Every table of directory dir as a script for a server database at file
// (a new or empty file, or "-" for standard output): CREATE TABLE, the
// records (COPY for PostgreSQL, INSERTs for SQLite), the indexes of its
// keys, in one transaction, the fields views names as dates and times.
// DUMP_OK, DUMP_PROBLEMS (a table left out), DUMP_UNREADABLE, DUMP_OUTPUT,
// or DUMP_USAGE with refused set as export_sqlite's (nothing written).
int export_sql(const std::string& dir, const std::string& file, Dialect dialect, const FieldViews& views,
               const Codepage& cp, Report& rep, std::string& refused);

}  // namespace dump
