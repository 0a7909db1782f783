// End-to-end tests of tbldump: tables made by the writers and filled
// through the engine, holding every type code, arrays, NUL and blank
// padding and code page bytes, dumped in each format and read back (CSV by
// RFC 4180, JSON parsed); the order of an index, and the refusal of an
// index that does not lead to every record in order; the raw views of
// damaged files; the export of the sample directory opened with the sqlite3
// shell; and that no run writes to a table.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dos/le.h"
#include "engine/engine.h"
#include "formats/dict.h"
#include "formats/index.h"
#include "formats/keys.h"
#include "tablayer/tablayer.h"
#include "tests/support/damage.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"
#include "tools/toolversion.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

const std::string kExe = ORV_TOOL_TBLDUMP;

// ---- The TYPES table ---------------------------------------------------------

// Offsets in the record body (the record less its 1-byte header).
enum : int {
    NAME = 0,     // type 1, 10 bytes, key 0
    N16 = 10,     // type 2, 2 bytes
    N32 = 12,     // type 2, 4 bytes
    LONG = 16,    // type 4, key 1
    F32 = 20,     // type 3, 4 bytes
    F64 = 24,     // type 5, 8 bytes
    CH = 32,      // type 6, 1 byte
    RAW = 33,     // type 7, 4 bytes
    ODD = 37,     // type 11 (no meaning), 2 bytes
    ARR = 39,     // type 2, 3 elements of 2 bytes
    SARR = 45,    // type 1, 2 elements of 4 bytes
    PDAY = 53,    // type 7, 3 bytes: a packed date
    DAYN = 56,    // type 8, 4 bytes: a day number
    BODY = 60,
};

DictDef types_def() {
    DictDef d;
    d.org = 5;
    d.tflags = 1;
    const int name = d.add_field("name", 1, 10);
    d.add_field("n16", 2, 2);
    d.add_field("n32", 2, 4);
    const int lng = d.add_field("long", 4, 4);
    d.add_field("f32", 3, 4);
    d.add_field("f64", 5, 8);
    d.add_field("ch", 6, 1);
    d.add_field("raw", 7, 4);
    d.add_field("odd", 11, 2);
    d.add_field("arr", 2, 6, 3);
    d.add_field("sarr", 1, 8, 2);
    d.add_field("pday", 7, 3);
    d.add_field("dayn", 8, 4);
    d.keys = {{name}, {lng}};
    return d;
}

struct Rec {
    std::string name;  // bytes, padded as given
    int16_t n16;
    int32_t n32, lng;
    float f32;
    double f64;
    char ch;
    Bytes raw, odd;
    int16_t arr[3];
    std::string sarr[2];
    Bytes pday;
    int32_t dayn;
};

Bytes body(const Rec& r) {
    Bytes b(BODY, 0);
    auto text = [&](int at, const std::string& s, int n) {
        for (int i = 0; i < n && i < int(s.size()); ++i) b[std::size_t(at + i)] = uint8_t(s[std::size_t(i)]);
    };
    text(NAME, r.name, 10);
    put16(&b[N16], uint16_t(r.n16));
    put32(&b[N32], uint32_t(r.n32));
    put32(&b[LONG], uint32_t(r.lng));
    put32(&b[F32], std::bit_cast<uint32_t>(r.f32));
    const uint64_t d = std::bit_cast<uint64_t>(r.f64);
    put32(&b[F64], uint32_t(d));
    put32(&b[F64 + 4], uint32_t(d >> 32));
    b[CH] = uint8_t(r.ch);
    std::copy(r.raw.begin(), r.raw.end(), b.begin() + RAW);
    std::copy(r.odd.begin(), r.odd.end(), b.begin() + ODD);
    for (int i = 0; i < 3; ++i) put16(&b[std::size_t(ARR + 2 * i)], uint16_t(r.arr[i]));
    text(SARR, r.sarr[0], 4);
    text(SARR + 4, r.sarr[1], 4);
    std::copy(r.pday.begin(), r.pday.end(), b.begin() + PDAY);
    put32(&b[DAYN], uint32_t(r.dayn));
    return b;
}

// 15 March 2026 as a day number (1 January 1800 is day 1).
int32_t march15() { return datetodn(PDATE{126, 3, 15, ' '}); }

// Record 1: code page bytes (0x81 and 0x9B) and blank padding; record 2: a
// name that needs CSV quoting, NUL padded; record 3: a line feed and a
// control character; record 4, deleted.
std::vector<Rec> type_records() {
    return {
        {"Z\x81rich \x9B  ", -2, 100000, 30, 1.5f, -0.25, 'x', {1, 2, 0, 0xFF}, {0xAB, 0xCD}, {1, -2, 3},
         {"ab  ", "c"}, {126, 3, 15}, march15()},
        {std::string("a,b\"c\0\0\0\0\0", 10), 32767, -2147483647 - 1, 10, 0.1f, 1e300, ' ', {0, 0, 0, 0}, {0, 0},
         {0, 0, 0}, {"", ""}, {0, 0, 0}, 0},
        {"two\nlines\x01", 0, 0, 20, -3.0f, 2.0, '\0', {0xDE, 0xAD, 0xBE, 0xEF}, {1, 0}, {-32768, 32767, 0},
         {"full", "fill"}, {99, 12, 31}, 1},
        {"gone", 4, 4, 40, 4.0f, 4.0, 'd', {4, 4, 4, 4}, {4, 4}, {4, 4, 4}, {"d", "d"}, {0, 0, 0}, 0},
    };
}

// A directory with TYPES filled through the engine: records 1 to 4, the
// fourth deleted again.
struct Types {
    TempDir dir;
    Types() {
        EXPECT_TRUE(create_table(dir.path(), "TYPES", types_def()));
        DTAB* t = dopen(dir.file("TYPES").c_str(), "u");
        EXPECT_NE(t, nullptr) << derror();
        if (!t) return;
        for (const Rec& r : type_records()) {
            Bytes b = body(r);
            EXPECT_GT(dinsert(b.data(), t), 0) << derror();
        }
        Bytes b(BODY);
        EXPECT_EQ(dread(b.data(), 4, t), 4);
        EXPECT_GT(ddelete(t), 0) << derror();
        EXPECT_EQ(dclose(t), 1);
        EXPECT_EQ(derror(), 0);
    }
    RunResult dump(std::vector<std::string> args) const {
        args.insert(args.begin(), {dir.path(), "TYPES"});
        return run_tool(kExe, args, dir.path());
    }
};

// Every file of a directory with its bytes.
std::map<std::string, Bytes> snapshot(const TempDir& d) {
    std::map<std::string, Bytes> files;
    for (const auto& e : fs::directory_iterator(d.path()))
        if (e.is_regular_file()) files[e.path().filename().string()] = d.read(e.path().filename().string());
    return files;
}

// ---- CSV, read back by RFC 4180 -----------------------------------------------

// Rows of fields; false when the text breaks the rules (a line not ended
// by CR LF, a quote inside an unquoted field, an unterminated quote).
bool parse_csv(const std::string& s, std::vector<std::vector<std::string>>& rows) {
    rows.clear();
    std::vector<std::string> row;
    std::string f;
    std::size_t i = 0;
    while (i < s.size()) {
        if (s[i] == '"') {
            ++i;
            for (;;) {
                if (i >= s.size()) return false;
                if (s[i] == '"') {
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        f += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                f += s[i++];
            }
        } else {
            while (i < s.size() && s[i] != ',' && s[i] != '\r') {
                if (s[i] == '"' || s[i] == '\n') return false;
                f += s[i++];
            }
        }
        if (i < s.size() && s[i] == ',') {
            row.push_back(f);
            f.clear();
            ++i;
        } else if (s.compare(i, 2, "\r\n") == 0) {
            row.push_back(f);
            f.clear();
            rows.push_back(row);
            row.clear();
            i += 2;
        } else {
            return false;
        }
    }
    return row.empty() && f.empty();
}

// ---- Tests ---------------------------------------------------------------------

TEST(TblDump, TextShowsEveryTypeByTheDictionary) {
    Types t;
    RunResult r = t.dump({"--date", "pday", "--date", "dayn"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "record 1\n"
              "  name  Z\xC3\xBCrich \xC2\xA2\n"
              "  n16   -2\n"
              "  n32   100000\n"
              "  long  30\n"
              "  f32   1.5\n"
              "  f64   -0.25\n"
              "  ch    x\n"
              "  raw   0x010200ff\n"
              "  odd   0xabcd\n"
              "  arr   [1, -2, 3]\n"
              "  sarr  [\"ab\", \"c\"]\n"
              "  pday  2026-03-15\n"
              "  dayn  2026-03-15\n"
              "\n"
              "record 2\n"
              "  name  a,b\"c\n"
              "  n16   32767\n"
              "  n32   -2147483648\n"
              "  long  10\n"
              "  f32   0.1\n"
              "  f64   1e+300\n"
              "  ch     \n"
              "  raw   0x00000000\n"
              "  odd   0x0000\n"
              "  arr   [0, 0, 0]\n"
              "  sarr  [\"\", \"\"]\n"
              "  pday  0x000000\n"
              "  dayn  0\n"
              "\n"
              "record 3\n"
              "  name  two\\x0Alines\\x01\n"
              "  n16   0\n"
              "  n32   0\n"
              "  long  20\n"
              "  f32   -3\n"
              "  f64   2\n"
              "  ch    \n"
              "  raw   0xdeadbeef\n"
              "  odd   0x0100\n"
              "  arr   [-32768, 32767, 0]\n"
              "  sarr  [\"full\", \"fill\"]\n"
              "  pday  1999-12-31\n"
              "  dayn  1\n");
}

TEST(TblDump, CsvReadsBackByTheRules) {
    Types t;
    RunResult r = t.dump({"--format", "csv", "--deleted", "--date", "pday"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(parse_csv(r.out, rows)) << r.out;
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0], (std::vector<std::string>{"record", "status", "name", "n16", "n32", "long", "f32", "f64", "ch",
                                                 "raw", "odd", "arr[1]", "arr[2]", "arr[3]", "sarr[1]", "sarr[2]",
                                                 "pday", "dayn"}));
    for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size());
    EXPECT_EQ(rows[1], (std::vector<std::string>{"1", "active", "Z\xC3\xBCrich \xC2\xA2", "-2", "100000", "30", "1.5",
                                                 "-0.25", "x", "010200ff", "abcd", "1", "-2", "3", "ab", "c",
                                                 "2026-03-15", std::to_string(march15())}));
    EXPECT_EQ(rows[2][2], "a,b\"c");
    EXPECT_NE(r.out.find("\"a,b\"\"c\""), std::string::npos);  // quoted, the quote doubled
    EXPECT_EQ(rows[3][2], "two\nlines\x01");                    // exact into a pipe
    EXPECT_EQ(rows[4][0], "4");
    EXPECT_EQ(rows[4][1], "deleted");
}

TEST(TblDump, JsonParsesBackWithTypedValues) {
    Types t;
    RunResult r = t.dump({"--format", "json", "--date", "dayn"});
    EXPECT_EQ(r.status, 0) << r.err;
    json j = json::parse(r.out);
    ASSERT_TRUE(j.is_array());
    ASSERT_EQ(j.size(), 3u);
    const json& a = j[0];
    EXPECT_EQ(a["record"], 1);
    EXPECT_EQ(a["name"], "Z\xC3\xBCrich \xC2\xA2");
    EXPECT_EQ(a["n16"], -2);
    EXPECT_EQ(a["f32"], 1.5);
    EXPECT_EQ(a["f64"], -0.25);
    EXPECT_EQ(a["raw"], "010200ff");
    EXPECT_EQ(a["arr"], json::array({1, -2, 3}));
    EXPECT_EQ(a["sarr"], json::array({"ab", "c"}));
    EXPECT_EQ(a["pday"], "7e030f");  // no --date for it: a byte string
    EXPECT_EQ(a["dayn"], "2026-03-15");
    EXPECT_FALSE(a.contains("status"));
    EXPECT_EQ(j[1]["n32"], -2147483647LL - 1);
    EXPECT_EQ(j[1]["f64"], 1e300);
    EXPECT_EQ(j[1]["dayn"], 0);  // no date: shown as without --date
    EXPECT_EQ(j[2]["name"], "two\nlines\x01");
    EXPECT_TRUE(j[2]["f32"].is_number_float());
}

TEST(TblDump, CodePagesConvertThroughTheHostConverter) {
    struct Case {
        const char* cp;
        const char* format;
        std::string name;  // record 1's name as shown
    };
    const Case cases[] = {
        {"437", "csv", "Z\xC3\xBCrich \xC2\xA2"},
        {"850", "csv", "Z\xC3\xBCrich \xC3\xB8"},
        {"1252", "csv", "Z\xEF\xBF\xBDrich \xE2\x80\xBA"},  // 0x81 is no character of 1252
        {"raw", "csv", "Z\x81rich \x9B"},
        {"raw", "json", "Z\xC2\x81rich \xC2\x9B"},  // each byte the character of its number
    };
    Types t;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cp) + " " + c.format);
        RunResult r = t.dump({"--format", c.format, "--codepage", c.cp});
        EXPECT_EQ(r.status, 0) << r.err;
        if (std::string(c.format) == "json") {
            EXPECT_EQ(json::parse(r.out)[0]["name"], c.name);
        } else {
            std::vector<std::vector<std::string>> rows;
            ASSERT_TRUE(parse_csv(r.out, rows));
            EXPECT_EQ(rows[1][1], c.name);
        }
    }
}

TEST(TblDump, SchemaListsFieldsAndKeys) {
    Types t;
    RunResult r = t.dump({"--schema"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("table TYPES: indexed (organisation 5), record length 61, header 1, flags 1\n"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("   10  arr                 2  integer        6      39    3       2\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  0  name  (index)\n  1  long  (index)\n"), std::string::npos) << r.out;
    json j = json::parse(t.dump({"--schema", "--format", "json"}).out);
    ASSERT_EQ(j["fields"].size(), 13u);
    EXPECT_EQ(j["fields"][9]["name"], "arr");
    EXPECT_EQ(j["fields"][9]["dim"], 3);
    EXPECT_EQ(j["fields"][9]["elsize"], 2);
    EXPECT_EQ(j["fields"][8]["kind"], "bytes");  // type 11
    EXPECT_EQ(j["keys"][1]["fields"], json::array({"long"}));
}

TEST(TblDump, IndexOrderFollowsTheKey) {
    Types t;
    auto order = [&](const std::vector<std::string>& args) {
        std::vector<int> recs;
        RunResult r = t.dump(args);
        EXPECT_EQ(r.status, 0) << r.err;
        for (const json& o : json::parse(r.out)) recs.push_back(o["record"]);
        return recs;
    };
    EXPECT_EQ(order({"--format", "json"}), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(order({"--format", "json", "--key", "1"}), (std::vector<int>{2, 3, 1}));  // long 10, 20, 30
    // Key 0 by the name's signed bytes: 'Z' (0x5A) before 'a' and 't'.
    EXPECT_EQ(order({"--format", "json", "--key", "0"}), (std::vector<int>{1, 2, 3}));
}

TEST(TblDump, NothingIsWritten) {
    Types t;
    const auto before = snapshot(t.dir);
    for (const auto& args : std::vector<std::vector<std::string>>{
             {}, {"--key", "1"}, {"--format", "json", "--deleted"}, {"--pages"}, {"--slots"}, {"--schema"}}) {
        t.dump(args);
    }
    EXPECT_EQ(snapshot(t.dir), before);
    // The engine would create a missing index for an empty table: a dump does not.
    TempDir empty;
    ASSERT_TRUE(create_table(empty.path(), "E", types_def(), false));
    RunResult r = run_tool(kExe, {empty.path(), "E", "--key", "0"}, empty.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_FALSE(empty.exists("E.I"));
}

TEST(TblDump, UsageErrors) {
    Types t;
    const std::vector<std::vector<std::string>> cases = {
        {},
        {t.dir.path()},
        {t.dir.path(), "TYPES", "extra"},
        {t.dir.path(), "TYPES", "--format", "xml"},
        {t.dir.path(), "TYPES", "--format"},
        {t.dir.path(), "TYPES", "--codepage", "866"},
        {t.dir.path(), "TYPES", "--key", "x"},
        {t.dir.path(), "TYPES", "--key", "2"},  // keys 0 and 1
        {t.dir.path(), "TYPES", "--key", "1", "--deleted"},
        {t.dir.path(), "TYPES", "--pages", "--slots"},
        {t.dir.path(), "TYPES", "--date", "nosuch"},
        // --date and --time name fields in every mode, and only fields
        // that can hold a date or a number of seconds.
        {t.dir.path(), "TYPES", "--pages", "--date", "nosuch"},
        {t.dir.path(), "TYPES", "--slots", "--time", "nosuch"},
        {t.dir.path(), "TYPES", "--schema", "--date", "nosuch"},
        {t.dir.path(), "--sqlite", "X.DB", "--date", "nosuch"},
        {t.dir.path(), "--sqlite", "X.DB", "--time", "name"},
        {t.dir.path(), "TYPES", "--date", "name"},   // a string
        {t.dir.path(), "TYPES", "--date", "n16"},    // an integer of 2 bytes
        {t.dir.path(), "TYPES", "--date", "f32"},    // a float of 4 bytes
        {t.dir.path(), "TYPES", "--date", "sarr"},   // strings of 4 bytes
        {t.dir.path(), "TYPES", "--time", "f64"},
        {t.dir.path(), "TYPES", "--time", "raw"},
        {t.dir.path(), "TYPES", "--sqlite", "X.DB"},
        {t.dir.path(), "--sqlite", "X.DB", "--key", "0"},
        {t.dir.path(), "TYPES", "--bogus"},
    };
    for (const auto& args : cases) {
        std::string line;
        for (const auto& a : args) line += a + " ";
        SCOPED_TRACE(line);
        RunResult r = run_tool(kExe, args, t.dir.path());
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("Usage: tbldump PATH TABLE"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(t.dir.exists("X.DB"));
}

// Field names are matched without regard to case, as table names are;
// --time shows seconds since midnight, a value outside the day as a number.
TEST(TblDump, DatesAndTimesByFieldNamesOfAnyCase) {
    Types t;
    RunResult r = t.dump({"--format", "json", "--date", "PDAY", "--date", "DayN", "--time", "N16", "--time", "n32"});
    ASSERT_EQ(r.status, 0) << r.err;
    const json j = json::parse(r.out);
    EXPECT_EQ(j[0]["pday"], "2026-03-15");
    EXPECT_EQ(j[0]["dayn"], "2026-03-15");
    EXPECT_EQ(j[0]["n16"], -2);          // before midnight: no time
    EXPECT_EQ(j[0]["n32"], 100000);      // past the end of the day
    EXPECT_EQ(j[1]["n16"], "09:06:07");  // 32767 seconds
    EXPECT_EQ(j[2]["n32"], "00:00:00");
    RunResult s = t.dump({"--schema", "--time", "N32"});
    EXPECT_NE(s.out.find("n32 "), std::string::npos);
    EXPECT_NE(s.out.find("(time)"), std::string::npos) << s.out;
    const std::string db = t.dir.file("T.DB");
    r = run_tool(kExe, {t.dir.path(), "--sqlite", db, "--date", "PDay", "--time", "N16"}, t.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string rows = run_tool(ORV_SQLITE3_SHELL, {"-json", db, "SELECT pday, n16 FROM TYPES ORDER BY record"}, ".").out;
    EXPECT_NE(rows.find("{\"pday\":\"2026-03-15\","), std::string::npos) << rows;
    EXPECT_NE(rows.find(",\"n16\":\"09:06:07\"}"), std::string::npos) << rows;
    EXPECT_NE(rows.find("{\"pday\":\"1999-12-31\",\"n16\":\"00:00:00\"}"), std::string::npos) << rows;
}

TEST(TblDump, HelpAndVersion) {
    RunResult h = run_tool(kExe, {"--help"}, ".");
    EXPECT_EQ(h.status, 0);
    EXPECT_EQ(h.out.rfind("Usage: tbldump PATH TABLE", 0), 0u);
    EXPECT_NE(h.out.find("--sqlite FILE"), std::string::npos);
    RunResult v = run_tool(kExe, {"--version"}, ".");
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out, std::string("tbldump (") + ORV_PACKAGE + ") " + ORV_VERSION + "\n");
}

TEST(TblDump, UnreadableTables) {
    TempDir d;
    d.write("BAD.D", std::string("\x03\x00", 2));
    d.write("BAD", "");
    struct Case {
        const char* table;
        const char* needle;
    };
    const Case cases[] = {{"NONE", "cannot read the dictionary NONE.D"}, {"BAD", "version word"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        RunResult r = run_tool(kExe, {d.path(), c.table}, d.path());
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.needle), std::string::npos) << r.err;
    }
}


// Sequential and hashed tables, with and without a reserved slot 0: data
// order finds each record by the number the engine gave it.
TEST(TblDump, EveryOrganisationInDataOrder) {
    struct Case {
        const char* what;
        int org, tflags, nslots;
    };
    const Case cases[] = {{"sequential", 1, 0, 0}, {"sequential, slot 0 reserved", 1, 1, 0},
                          {"hashed", 3, 0, 11}, {"hashed, tflags bit 0", 3, 1, 11}, {"indexed", 5, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        DictDef d;
        d.org = c.org;
        d.tflags = c.tflags;
        d.nslots = c.nslots;
        d.hashfn = 2;
        d.probe = 1;
        const int code = d.add_field("code", 1, 8);
        d.add_field("n", 4, 4);
        d.keys = {{code}};
        ASSERT_TRUE(create_table(dir.path(), "T", d));
        if (c.org == 3) dir.write("T", Bytes(std::size_t(c.nslots + c.tflags) * 13, 0));
        DTAB* t = dopen(dir.file("T").c_str(), "u");
        ASSERT_NE(t, nullptr) << derror();
        std::map<int32_t, int> want;  // record number: n
        for (int i = 0; i < 6; ++i) {
            Bytes b(12, ' ');
            const std::string k = "K" + std::to_string(i * 37);
            std::copy(k.begin(), k.end(), b.begin());
            put32(&b[8], uint32_t(i));
            const int32_t r = dinsert(b.data(), t);
            ASSERT_GT(r, 0) << derror();
            want[r] = i;
        }
        EXPECT_EQ(dclose(t), 1);
        RunResult res = run_tool(kExe, {dir.path(), "T", "--format", "json"}, dir.path());
        EXPECT_EQ(res.status, 0) << res.err;
        std::map<int32_t, int> got;
        for (const json& o : json::parse(res.out)) got[o["record"]] = o["n"];
        EXPECT_EQ(got, want);
    }
}

// ---- Damaged files ------------------------------------------------------------

// A table of 80-byte codes (key 0, four entries a page) and a long (key 1):
// 60 records make trees of three levels; every fifth record is deleted
// again, so that the free chain is long.
constexpr int NUM = 80, DBODY = 84;  // the code at 0

struct Deep {
    TempDir dir;
    std::string base;
    int live = 0;
    Deep() : base(dir.file("DEEP")) {
        DictDef d;
        d.org = 5;
        d.tflags = 1;
        const int code = d.add_field("code", 1, 80);
        const int num = d.add_field("num", 4, 4);
        d.keys = {{code}, {num}};
        EXPECT_TRUE(create_table(dir.path(), "DEEP", d));
        DTAB* t = dopen(base.c_str(), "u");
        EXPECT_NE(t, nullptr) << derror();
        if (!t) return;
        for (int i = 0; i < 60; ++i) {
            Bytes b(DBODY, ' ');
            const std::string c = "C" + std::to_string(100000 + (i * 7919) % 100003);
            std::copy(c.begin(), c.end(), b.begin());
            put32(&b[NUM], uint32_t(i));
            EXPECT_GT(dinsert(b.data(), t), 0) << derror();
        }
        for (int r = 5; r <= 60; r += 5) {
            Bytes b(DBODY);
            EXPECT_EQ(dread(b.data(), r, t), r);
            EXPECT_GT(ddelete(t), 0) << derror();
        }
        live = 60 - 12;
        EXPECT_EQ(dclose(t), 1);
        EXPECT_EQ(derror(), 0);
    }
    RunResult dump(std::vector<std::string> args) const {
        args.insert(args.begin(), {dir.path(), "DEEP"});
        return run_tool(kExe, args, dir.path());
    }
};

void patch(const std::string& path, int64_t off, const Bytes& bytes) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    ASSERT_TRUE(f.good()) << path;
    f.seekp(off);
    f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes le32(int32_t v) {
    Bytes b(4);
    put32(b.data(), uint32_t(v));
    return b;
}

struct PageAt {
    int32_t page;
    int depth;
    BtPage pg;
};

// Key k's pages, level by level from the root.
std::vector<PageAt> tree_pages(const std::string& base, int k) {
    std::vector<PageAt> out;
    std::vector<std::pair<int32_t, int>> todo = {{btroot(base, k), 0}};
    for (std::size_t i = 0; i < todo.size(); ++i) {
        PageAt p{todo[i].first, todo[i].second, {}};
        if (!btreadpage(base, k, p.page, p.pg)) continue;
        if (p.pg.child[0] != 0)
            for (int32_t c : p.pg.child) todo.push_back({c, p.depth + 1});
        out.push_back(p);
    }
    return out;
}

int maxent0(const std::string& base) {
    IndexReader ix;
    KeyShape ks;
    return ix.open(base) && ix.shape(0, ks) ? ks.maxent : 0;
}

int64_t entry_at(int maxent, int entlen, int32_t p, int i) { return int64_t{p} * 512 + 6 + 4 * maxent + entlen * i; }

struct Damage {
    const char* what;
    std::function<void(const Deep&)> harm;
    int keystatus;         // tbldump --key 0
    const char* keyneedle;
    int pagestatus;        // tbldump --pages
    const char* pageneedle;
};

std::vector<Damage> damages() {
    return {
        {"a leaf out of order",
         [](const Deep& d) {
             const int m = maxent0(d.base);
             for (const PageAt& p : tree_pages(d.base, 0)) {
                 if (p.pg.child[0] != 0 || p.pg.count < 2) continue;
                 patch(d.base + ".I", entry_at(m, 84, p.page, 0), p.pg.entry[1]);
                 patch(d.base + ".I", entry_at(m, 84, p.page, 1), p.pg.entry[0]);
                 return;
             }
         },
         4, "index 0", 0, ""},
        {"a cycle: a child that is the root",
         [](const Deep& d) {
             const std::vector<PageAt> ps = tree_pages(d.base, 0);
             for (const PageAt& p : ps) {
                 if (p.depth != 1 || p.pg.child[0] == 0) continue;
                 patch(d.base + ".I", int64_t{p.page} * 512 + 2, le32(ps[0].page));
                 return;
             }
         },
         4, "index 0", 1, "shown already"},
        {"a missing entry",
         [](const Deep& d) {
             for (const PageAt& p : tree_pages(d.base, 0)) {
                 if (p.pg.child[0] != 0 || p.pg.count <= 2) continue;
                 patch(d.base + ".I", int64_t{p.page} * 512, {uint8_t(p.pg.count - 1), 0});
                 return;
             }
         },
         4, "does not lead to every record", 0, ""},
        {"a cut index",
         [](const Deep& d) { fs::resize_file(d.base + ".I", fs::file_size(d.base + ".I") - 700); },
         4, "index", 1, "not a whole number of pages"},
        // The pages are sound; the entry names a record that is not its own.
        {"an entry's record number names a neighbouring record",
         [](const Deep& d) { EXPECT_NE(damage::wrong_record(d.base, 0), ""); },
         4, "failed: index file is damaged", 0, ""},
    };
}

TEST(TblDump, DamagedIndexes) {
    for (const Damage& c : damages()) {
        SCOPED_TRACE(c.what);
        Deep d;
        c.harm(d);
        // Data order needs no index: every record, status 0.
        RunResult data = d.dump({"--format", "json"});
        EXPECT_EQ(data.status, 0) << data.err;
        EXPECT_EQ(json::parse(data.out).size(), std::size_t(d.live));
        // The index's order is refused, naming the way out.
        RunResult key = d.dump({"--key", "0", "--format", "json"});
        EXPECT_EQ(key.status, c.keystatus) << key.err;
        EXPECT_NE(key.err.find(c.keyneedle), std::string::npos) << key.err;
        EXPECT_NE(key.err.find("tblreindex"), std::string::npos) << key.err;
        EXPECT_TRUE(json::accept(key.out));  // what was shown is still a whole document
        // The pages are all shown, each once, the damage named.
        RunResult pages = d.dump({"--pages"});
        EXPECT_EQ(pages.status, c.pagestatus) << pages.err;
        if (*c.pageneedle) {
            EXPECT_NE(pages.out.find(c.pageneedle), std::string::npos) << pages.out;
        }
        EXPECT_NE(pages.out.find("\nkey 1: root "), std::string::npos) << pages.out;
        // Key 1 is sound: its order still works.
        RunResult key1 = d.dump({"--key", "1", "--format", "json"});
        if (std::string(c.what) != "a cut index") {
            EXPECT_EQ(key1.status, 0) << key1.err;
            EXPECT_EQ(json::parse(key1.out).size(), std::size_t(d.live));
        }
    }
}

TEST(TblDump, PagesShowEveryPageOnce) {
    Deep d;
    RunResult r = d.dump({"--pages"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Every page of the file is either in a tree, on the free list, or counted as neither.
    const int32_t npages = int32_t(fs::file_size(d.base + ".I") / 512);
    int shown = 0;
    for (std::size_t at = 0; (at = r.out.find("\npage ", at)) != std::string::npos; ++at) ++shown;
    EXPECT_EQ(shown, npages - 2) << r.out;  // not the header page, not page 1
    EXPECT_NE(r.out.find("pages in no tree and not on the free list: 0\n"), std::string::npos);
    // An entry decoded by its key's fields.
    EXPECT_NE(r.out.find(": record 1  code=C100000\n"), std::string::npos) << r.out;
}

TEST(TblDump, SlotsShowTheFreeChainAndStatusBytes) {
    Deep d;
    // A free-chain loop: the head's record links back to itself.
    Bytes head(4);
    {
        std::ifstream f(d.base, std::ios::binary);
        f.seekg(1);
        f.read(reinterpret_cast<char*>(head.data()), 4);
    }
    const int32_t first = get32(head.data());
    ASSERT_GT(first, 0);
    patch(d.base, int64_t{first} * (DBODY + 1) + 1, le32(first));
    patch(d.base, int64_t{7} * (DBODY + 1), {'x'});  // record 7: a status byte of no meaning
    RunResult r = d.dump({"--slots"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("slot 0: 'a' 0x61 active, first free record " + std::to_string(first) + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("slot " + std::to_string(first) + " (record " + std::to_string(first) +
                         "): 'd' 0x64 deleted, next free record " + std::to_string(first) + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("slot 7 (record 7): 'x' 0x78 (no meaning)\n  0000  78 "), std::string::npos);
    // The records: the free chain does not matter; the bad slot is left out and said so.
    RunResult data = d.dump({"--format", "json"});
    EXPECT_EQ(data.status, 1);
    EXPECT_EQ(data.err, "tbldump: DEEP: record 7: status byte 0x78 is none of 'a', 'd' and 0; left out\n");
    EXPECT_EQ(json::parse(data.out).size(), std::size_t(d.live - 1));
    // A cut last slot is shown with the bytes it has.
    fs::resize_file(d.base, fs::file_size(d.base) - 10);
    RunResult cut = d.dump({"--slots"});
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.out.find(", cut short: 75 of 85 bytes\n"), std::string::npos);
}

// ---- SQLite --------------------------------------------------------------------

const std::vector<std::string> kToday = {"DOS_TODAY=2026-03-15"};

RunResult shell(const std::string& db, const std::string& sql) {
    return run_tool(ORV_SQLITE3_SHELL, {"-json", db, sql}, ".");
}

TEST(TblDump, SqliteExportOfTheSampleHasTheSameRows) {
    TempDir tmp;
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {tmp.file("DATA")}, tmp.path(), "", kToday).status, 0);
    const std::string db = tmp.file("SAMPLE.DB");
    RunResult r = run_tool(kExe, {tmp.file("DATA"), "--sqlite", db, "--date", "date"}, tmp.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    // DIRECTRY row for row, as tbldump shows it.
    RunResult rows = shell(db, "SELECT * FROM DIRECTRY ORDER BY record");
    ASSERT_EQ(rows.status, 0) << rows.err;
    RunResult mine = run_tool(kExe, {tmp.file("DATA"), "DIRECTRY", "--format", "json"}, tmp.path());
    ASSERT_EQ(mine.status, 0);
    EXPECT_EQ(json::parse(rows.out), json::parse(mine.out));
    // OCCUR: every record, typed columns, dates as text, an index on key 0.
    RunResult occ = shell(db, "SELECT record, date, start, seq, \"end\", \"desc\", code FROM OCCUR ORDER BY record");
    json want = json::parse(run_tool(kExe, {tmp.file("DATA"), "OCCUR", "--format", "json", "--date", "date"}, tmp.path()).out);
    json got = json::parse(occ.out);
    ASSERT_EQ(got.size(), want.size());
    ASSERT_GT(got.size(), 100u);
    for (std::size_t i = 0; i < got.size(); ++i) {
        for (const char* f : {"record", "date", "start", "seq", "end", "desc", "code"}) {
            EXPECT_EQ(got[i][f], want[i][f]) << i << f;
        }
    }
    json types = json::parse(shell(db, "SELECT name, type FROM pragma_table_info('OCCUR')").out);
    EXPECT_EQ(types[0], json({{"name", "record"}, {"type", "INTEGER"}}));
    EXPECT_EQ(types[3], json({{"name", "date"}, {"type", "TEXT"}}));
    EXPECT_EQ(types[9], json({{"name", "filler"}, {"type", "BLOB"}}));
    // One SQL table for every table of the directory, an index for each key.
    json tables = json::parse(shell(db, "SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name").out);
    json wanttables = json::array();
    for (const char* t : {"ATTENDEE", "DIRECTRY", "MAILENCL", "MAILNOTE", "MAILTOCO", "MEETINGS", "MEETNOTE",
                          "NEWTOCO", "OCCUR", "ORVNGRUP"})
        wanttables.push_back({{"name", t}});
    EXPECT_EQ(tables, wanttables);
    json ix = json::parse(shell(db, "SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name IN "
                                    "('DIRECTRY', 'OCCUR') ORDER BY name").out);
    EXPECT_EQ(ix, json::parse(R"([{"name":"DIRECTRY_key0"},{"name":"OCCUR_key0"}])"));
    EXPECT_EQ(shell(db, "PRAGMA integrity_check").out, "[{\"integrity_check\":\"ok\"}]\n");
}

TEST(TblDump, SqliteMakesANewFileOnly) {
    Types t;
    const std::string db = t.dir.file("OUT.DB");
    t.dir.write("OUT.DB", "precious");
    RunResult r = run_tool(kExe, {t.dir.path(), "--sqlite", db}, t.dir.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_NE(r.err.find("exists and is not empty"), std::string::npos) << r.err;
    EXPECT_EQ(t.dir.read("OUT.DB"), Bytes({'p', 'r', 'e', 'c', 'i', 'o', 'u', 's'}));
    // A link planted at the name is not followed.
    fs::remove(db);
    fs::create_symlink(t.dir.file("ELSEWHERE"), db);
    r = run_tool(kExe, {t.dir.path(), "--sqlite", db}, t.dir.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_FALSE(t.dir.exists("ELSEWHERE"));
    // An empty file is taken, and filled.
    fs::remove(db);
    t.dir.write("OUT.DB", "");
    r = run_tool(kExe, {t.dir.path(), "--sqlite", db}, t.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(shell(db, "SELECT count(*) AS n FROM TYPES").out, "[{\"n\":3}]\n");
}

// The database is built beside FILE, as FILE.work, and put in place at the
// end: after a run that ended 0 only FILE is there; after a failed one
// neither the work file nor a FILE the run made. The test build refuses the
// run's opens one after another.
TEST(TblDump, SqliteLeavesNoWorkFileBehind) {
    Types t;
    RunResult r = run_tool(kExe, {t.dir.path(), "--sqlite", "out.db"}, t.dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(t.dir.exists("out.db"));
    EXPECT_FALSE(t.dir.exists("out.db.work"));
    fs::remove(t.dir.file("out.db"));
    const auto before = snapshot(t.dir);
    bool failed = false;
    for (int n = 1; n < 100; ++n) {
        SCOPED_TRACE(n);
        r = run_tool(ORV_TESTTOOL_TBLDUMP, {t.dir.path(), "--sqlite", "out.db"}, t.dir.path(), "",
                     {"DOS_FAULT=open:" + std::to_string(n)});
        if (r.err.find("DOS_FAULT: not reached") != std::string::npos) break;
        if (r.status == 5 && r.err.find(": in place, but its directory") != std::string::npos) {
            EXPECT_TRUE(t.dir.exists("out.db"));  // renamed; only the directory's flush failed
            fs::remove(t.dir.file("out.db"));
        } else if (r.status == 5) {
            failed = true;
            EXPECT_EQ(snapshot(t.dir), before) << r.err;
        } else {
            EXPECT_EQ(r.status, 1) << r.err;  // a table left out: the rest exported
            EXPECT_TRUE(t.dir.exists("out.db"));
            fs::remove(t.dir.file("out.db"));
        }
    }
    EXPECT_TRUE(failed) << "no open of the output was refused";
}

// Ctrl-C during the export removes what the run made and ends with 130. The
// run is held still in the middle: the first table's data file is a FIFO,
// whose open waits for a writer.
TEST(TblDump, SqliteInterruptedRemovesWhatItMade) {
    Types t;
    DictDef d;
    d.org = 1;
    d.add_field("x", 1, 4);
    ASSERT_TRUE(write_dict(t.dir.file("AAA.D"), d));
    const std::string fifo = t.dir.file("AAA");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
    std::vector<std::string> env = merged_env({});
    const pid_t pid = fork();
    if (pid == 0) exec_tool(kExe, {t.dir.path(), "--sqlite", "out.db"}, t.dir.path(), env);
    ASSERT_GT(pid, 0);
    for (int i = 0; i < 2000 && !t.dir.exists("out.db.work"); ++i) usleep(5000);
    EXPECT_TRUE(t.dir.exists("out.db.work"));
    kill(pid, SIGINT);
    // The run may stop before it comes to the table, or wait in the open of
    // its data file: once that open waits, a writer's open and close lets it
    // go on to the end of the file.
    int st = 0;
    pid_t ended = 0;
    for (int i = 0; i < 4000 && (ended = waitpid(pid, &st, WNOHANG)) == 0; ++i) {
        const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);  // fails while nobody reads
        if (w >= 0) close(w);
        usleep(5000);
    }
    if (ended == 0) ended = waitpid(pid, &st, 0);
    ASSERT_EQ(ended, pid);
    EXPECT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 130);
    EXPECT_FALSE(t.dir.exists("out.db"));
    EXPECT_FALSE(t.dir.exists("out.db.work"));
}

// A stop (SIGINT or SIGTERM, raised before each host call in turn by the
// test build's DOS_FAULT=sigint:n and sigterm:n) ends an export with 128 +
// the signal: a database file the run made is removed, an empty one it was
// given is left empty; a stop that comes after the file is written changes
// nothing. (A signal before the run has set up its handling ends it as it
// ends any program, before any file was made.)
TEST(TblDump, SqliteStoppedLeavesNoFileBehind) {
    Types t;
    const std::string db = t.dir.file("OUT.DB");
    for (const char* kind : {"sigint", "sigterm"}) {
        SCOPED_TRACE(kind);
        const bool given = std::string(kind) == "sigterm";  // an empty file is there before the run
        const int sig = given ? SIGTERM : SIGINT;
        int stopped = 0;
        for (int n = 1; n < 5000; ++n) {
            SCOPED_TRACE(n);
            fs::remove(db);
            if (given) t.dir.write("OUT.DB", "");
            const RunResult r = run_tool(ORV_TESTTOOL_TBLDUMP, {t.dir.path(), "--sqlite", db}, t.dir.path(), "",
                                         {"DOS_FAULT=" + std::string(kind) + ":" + std::to_string(n)});
            if (r.status == 0) {
                EXPECT_EQ(shell(db, "SELECT count(*) AS n FROM TYPES").out, "[{\"n\":3}]\n");
            } else {
                ++stopped;
                EXPECT_EQ(r.status, 128 + sig) << r.err;
                EXPECT_EQ(fs::exists(db), given);
                if (given) {
                    EXPECT_EQ(t.dir.read("OUT.DB"), Bytes{});
                }
            }
            if (r.err.find("DOS_FAULT: not reached") != std::string::npos) break;
        }
        EXPECT_GT(stopped, 0);
    }
}

}  // namespace
