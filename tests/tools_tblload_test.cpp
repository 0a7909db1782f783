// End-to-end tests of tblload: every table of the sample dumped, one field
// edited, loaded back and dumped again, byte for byte, in CSV and in JSON,
// with every record that was not edited left byte for byte as it was;
// appending through the table layer beside another process, and taking
// back what was appended when an insert fails; replacing under the
// exclusive hold, checked first; the rows that are refused, each with its
// line and column, and the table then untouched; the forms of dates, times,
// numbers, bytes and code pages read back as tbldump writes them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "dos/le.h"
#include "engine/engine.h"
#include "formats/dict.h"
#include "formats/lockfile.h"
#include "tablayer/tablayer.h"
#include "tests/support/childhold.h"
#include "tests/support/codetable.h"
#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;
using nlohmann::json;

const std::string kExe = ORV_TOOL_TBLLOAD;
const std::string kTestExe = ORV_TESTTOOL_TBLLOAD;
const std::string kDump = ORV_TOOL_TBLDUMP;
const std::string kCheck = ORV_TOOL_TBLCHECK;
const std::vector<std::string> kToday = {"DOS_TODAY=2026-03-15"};
const std::vector<std::string> kSampleTables = {"ATTENDEE", "DIRECTRY", "MAILENCL", "MAILNOTE", "MAILTOCO",
                                                "MEETINGS", "MEETNOTE", "NEWTOCO",  "OCCUR",    "ORVNGRUP"};

using Files = std::map<std::string, Bytes>;
Files snapshot(const std::string& dir) {
    Files f;
    for (const auto& e : fs::directory_iterator(dir))
        if (!e.is_directory()) f[e.path().filename().string()] = read_host_file(e.path().string());
    return f;
}

// The active slots of a data file by record number.
std::map<int32_t, Bytes> active(const std::string& path, int reclen, int first) {
    const Bytes b = read_host_file(path);
    std::map<int32_t, Bytes> out;
    for (std::size_t at = std::size_t(first) * std::size_t(reclen); at + std::size_t(reclen) <= b.size();
         at += std::size_t(reclen))
        if (b[at] == 'a') out[int32_t(at / std::size_t(reclen)) + 1 - first] = Bytes(b.begin() + std::ptrdiff_t(at), b.begin() + std::ptrdiff_t(at) + reclen);
    return out;
}

// ---- CSV lines as tbldump writes them ---------------------------------------------

std::vector<std::string> csvsplit(const std::string& line) {
    std::vector<std::string> f(1);
    bool quoted = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quoted) {
            if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') f.back() += '"', ++i;
            else if (c == '"') quoted = false;
            else f.back() += c;
        } else if (c == '"') {
            quoted = true;
        } else if (c == ',') {
            f.emplace_back();
        } else {
            f.back() += c;
        }
    }
    return f;
}

std::string csvjoin(const std::vector<std::string>& f) {
    std::string out;
    for (std::size_t i = 0; i < f.size(); ++i) {
        if (i) out += ',';
        if (f[i].find_first_of(",\"\r\n") == std::string::npos) {
            out += f[i];
            continue;
        }
        out += '"';
        for (char c : f[i]) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
    }
    return out;
}

// The sample directory, its tables' dictionaries read for their layout.
struct Sample {
    TempDir tmp;
    std::string dir;
    Sample() : dir(tmp.file("DATA")) {
        EXPECT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {dir}, tmp.path(), "", kToday).status, 0);
    }
    RunResult dump(const std::string& table, const std::string& format) const {
        return run_tool(kDump, {dir, table, "--format", format}, tmp.path());
    }
    RunResult load(const std::string& table, const std::string& file, const std::vector<std::string>& more = {}) const {
        std::vector<std::string> args{dir, table, file};
        args.insert(args.end(), more.begin(), more.end());
        return run_tool(kExe, args, tmp.path());
    }
    json schema(const std::string& table) const {
        return json::parse(run_tool(kDump, {dir, table, "--schema", "--format", "json"}, tmp.path()).out);
    }
};

// ---- Arguments --------------------------------------------------------------------

TEST(Tblload, HelpVersionAndUsage) {
    TempDir tmp;
    RunResult r = run_tool(kExe, {"--version"}, tmp.path());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "tblload (orvtools) 1.0.0\n");
    const std::string usage = "Usage: tblload PATH TABLE FILE [--format csv|json] [--append | --replace]\n"
                              "                               [--codepage 437|850|1252|raw]\n";
    for (const char* help : {"--help", "-h"}) {
        r = run_tool(kExe, {help}, tmp.path());
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind(usage, 0), 0u);
        EXPECT_NE(r.out.find("See tblload(1)."), std::string::npos);
    }
    struct Case {
        std::vector<std::string> args;
        std::string why;
    } cases[] = {
        {{}, "PATH, TABLE and FILE are needed"},
        {{".", "T"}, "PATH, TABLE and FILE are needed"},
        {{".", "T", "f.csv", "g.csv"}, "too many arguments"},
        {{".", "T", "f.csv", "--format"}, "--format needs a value"},
        {{".", "T", "f.csv", "--format", "xml"}, "--format xml: csv or json"},
        {{".", "T", "f.csv", "--append", "--replace"}, "--append and --replace are two runs"},
        {{".", "T", "f.csv", "--bogus"}, "unknown option --bogus"},
        {{".", "a/T", "f.csv"}, "a/T is no table name in PATH"},
    };
    for (const Case& c : cases) {
        r = run_tool(kExe, c.args, tmp.path());
        EXPECT_EQ(r.status, 2) << c.why;
        EXPECT_EQ(r.err, "tblload: " + c.why + "\n" + usage);
        EXPECT_EQ(r.out, "");
    }
    EXPECT_TRUE(fs::is_empty(tmp.path()));
}

// ---- The round trip ----------------------------------------------------------------

// Every table of the sample, in CSV and in JSON: dumped, one text field of
// one record edited, loaded with --replace, dumped again: exactly the edited
// export. Every other record keeps its bytes, the table passes tblcheck.
TEST(Tblload, DumpEditLoadRoundTripsEveryTableOfTheSample) {
    Sample s;
    for (const std::string& table : kSampleTables) {
        const json sch = s.schema(table);
        std::string field;
        for (const json& f : sch["fields"])
            if (f["kind"] == "string" && f["width"].get<int>() >= 6) {
                field = f["name"];
                break;
            }
        ASSERT_NE(field, "") << table;
        const int reclen = sch["reclen"], first = sch["tflags"].get<int>() & 1;
        for (const std::string format : {"csv", "json"}) {
            SCOPED_TRACE(table + " " + format);
            const std::map<int32_t, Bytes> before = active(s.dir + "/" + table, reclen, first);
            const RunResult d = s.dump(table, format);
            ASSERT_EQ(d.status, 0) << d.err;
            std::string edited;
            int32_t record = 0;
            if (format == "csv") {
                std::vector<std::string> lines;
                for (std::size_t at = 0; at < d.out.size();) {
                    const std::size_t end = d.out.find("\r\n", at);
                    lines.push_back(d.out.substr(at, end - at));
                    at = end + 2;
                }
                const std::vector<std::string> head = csvsplit(lines[0]);
                std::vector<std::string> row = csvsplit(lines[2]);
                const auto col = std::find(head.begin(), head.end(), field) - head.begin();
                row[std::size_t(col)] = "E,\"d\"";
                record = std::stoi(row[0]);
                lines[2] = csvjoin(row);
                for (const std::string& l : lines) edited += l + "\r\n";
            } else {
                nlohmann::ordered_json all = nlohmann::ordered_json::parse(d.out);
                all[1][field] = "E,\"d\"";
                record = all[1]["record"];
                edited = "[\n";
                for (std::size_t i = 0; i < all.size(); ++i) edited += (i ? ",\n" : "") + all[i].dump();
                edited += "\n]\n";
            }
            const std::string file = s.tmp.file(table + "." + format);
            s.tmp.write(table + "." + format, edited);
            const RunResult l = s.load(table, file, {"--replace"});
            ASSERT_EQ(l.status, 0) << l.out << l.err;
            EXPECT_NE(l.out.find(table + ": replaced by the "), std::string::npos) << l.out;
            EXPECT_EQ(s.dump(table, format).out, edited);
            const std::map<int32_t, Bytes> after = active(s.dir + "/" + table, reclen, first);
            ASSERT_EQ(after.size(), before.size());
            for (const auto& [r, b] : before)
                if (r != record) {
                    EXPECT_EQ(after.at(r), b) << "record " << r;
                }
            EXPECT_EQ(run_tool(kCheck, {s.dir, table}, s.tmp.path()).status, 0);
            EXPECT_FALSE(fs::exists(s.dir + "/" + table + ".L$$"));
        }
    }
}

// A table with a field list (the site's domain table REMDOMN.ORV maps a part
// of its record): rows appended through the layer keep every field.
TEST(Tblload, AppendKeepsEveryFieldOfATableWithAFieldList) {
    Sample s;
    const std::string mail = s.dir + "/SITE/ORVDATA/ORVMAIL";
    ASSERT_TRUE(fs::exists(mail + "/REMDOMN.ORV"));
    const RunResult d = run_tool(kDump, {mail, "REMDOMN", "--format", "csv"}, s.tmp.path());
    ASSERT_EQ(d.status, 0);
    s.tmp.write("dom.csv", d.out);
    const RunResult l = run_tool(kExe, {mail, "REMDOMN", s.tmp.file("dom.csv")}, s.tmp.path());
    ASSERT_EQ(l.status, 0) << l.err;
    const RunResult again = run_tool(kDump, {mail, "REMDOMN", "--format", "csv"}, s.tmp.path());
    // Every row twice: the old ones, then the same values as new records.
    std::istringstream in(d.out), out(again.out);
    std::vector<std::string> was, now;
    for (std::string line; std::getline(in, line);) was.push_back(line.substr(line.find(',')));
    for (std::string line; std::getline(out, line);) now.push_back(line.substr(line.find(',')));
    ASSERT_EQ(now.size(), 2 * was.size() - 1);
    for (std::size_t i = 1; i < was.size(); ++i) {
        EXPECT_EQ(now[i], was[i]);
        EXPECT_EQ(now[was.size() - 1 + i], was[i]);
    }
    EXPECT_EQ(run_tool(kCheck, {mail, "REMDOMN"}, s.tmp.path()).status, 0);
}

// ---- Values in every form -----------------------------------------------------------

// A table of every kind of field: the forms tbldump writes, and the dates
// and times it shows with --date and --time, are read back.
TEST(Tblload, TheFormsTbldumpWrites) {
    TempDir dir;
    DictDef def;
    def.org = 5;
    def.tflags = 1;
    const int name = def.add_field("name", 1, 8);
    def.add_field("n16", 2, 2);
    def.add_field("n32", 4, 4);
    def.add_field("f", 3, 4);
    def.add_field("d", 5, 8);
    def.add_field("ch", 6, 1);
    def.add_field("raw", 7, 3);
    def.add_field("arr", 2, 4, 2);
    def.keys = {{name}};
    ASSERT_TRUE(create_table(dir.path(), "V", def));
    dir.write("v.csv",
              "record,name,n16,n32,f,d,ch,raw,arr[1],arr[2]\r\n"
              "1,\xc3\x84pfel,-32768,2026-03-15,0.1,1e+300,x,7e030f,1,-1\r\n"
              "2,\"a,b\",32767,12:30:05,-inf,nan,,2026-03-15,0,0\r\n"
              "3,,0,-2147483648,3.5,-0,\x01,000000,7,8\r\n");
    RunResult r = run_tool(kExe, {dir.path(), "V", "v.csv", "--replace"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_tool(kDump, {dir.path(), "V", "--format", "csv"}, dir.path());
    EXPECT_EQ(r.out,
              "record,name,n16,n32,f,d,ch,raw,arr[1],arr[2]\r\n"
              "1,\xc3\x84pfel,-32768,82619,0.1,1e+300,x,7e030f,1,-1\r\n"
              "2,\"a,b\",32767,45005,-inf,nan,,7e030f,0,0\r\n"
              "3,,0,-2147483648,3.5,-0,\x01,000000,7,8\r\n");
    const Bytes v = dir.read("V");
    EXPECT_EQ(v[35 + 1], 0x8E);  // Ä in code page 437, record 1 in slot 1 of 35 bytes
    EXPECT_EQ(get32(&v[35 + 1 + 10]), 82619);  // 15 March 2026 as a day number
    // JSON, with its nulls for what is no number, and arrays.
    dir.write("v.json", "[\n{\"record\":4,\"name\":\"j\",\"n16\":5,\"n32\":6,\"f\":null,\"d\":2.5,\"ch\":\"y\","
                        "\"raw\":\"010203\",\"arr\":[3,4]}\n]\n");
    r = run_tool(kExe, {dir.path(), "V", "v.json"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "V: 1 record appended: record 4\n");
    r = run_tool(kDump, {dir.path(), "V", "--format", "json"}, dir.path());
    EXPECT_NE(r.out.find("{\"record\":4,\"name\":\"j\",\"n16\":5,\"n32\":6,\"f\":null,\"d\":2.5,\"ch\":\"y\","
                         "\"raw\":\"010203\",\"arr\":[3,4]}"),
              std::string::npos)
        << r.out;
}

// A byte the code page leaves undefined (0x81 in 1252) shows as U+FFFD,
// which no byte stands for: loading the export back keeps the byte, since
// the row shows what the record holds. A new row with it is refused.
TEST(Tblload, UndefinedCodePageBytesSurviveTheRoundTrip) {
    TempDir dir;
    DictDef def = codetable::def(5, 1);
    ASSERT_TRUE(create_table(dir.path(), "T", def));
    codetable::fill(dir.file("T"), 3, 0, 0, [](int i) {
        Bytes b = codetable::body(i, 3);
        b[1] = 0x81;
        return b;
    });
    const Bytes was = dir.read("T");
    const RunResult d = run_tool(kDump, {dir.path(), "T", "--format", "csv", "--codepage", "1252"}, dir.path());
    ASSERT_NE(d.out.find("\xef\xbf\xbd"), std::string::npos);
    dir.write("t.csv", d.out);
    RunResult r = run_tool(kExe, {dir.path(), "T", "t.csv", "--replace", "--codepage", "1252"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    dir.write("was/T", was);
    EXPECT_EQ(active(dir.file("T"), codetable::RECLEN, 1), active(dir.file("was/T"), codetable::RECLEN, 1));
    r = run_tool(kExe, {dir.path(), "T", "t.csv", "--codepage", "1252"}, dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.err.find("line 2, column 2 (code): U+FFFD is no character of the code page"), std::string::npos)
        << r.err;
}

// ---- Refused rows ----------------------------------------------------------------

TEST(Tblload, RefusedRowsNameTheirLineAndColumnAndChangeNothing) {
    TempDir dir;
    ASSERT_TRUE(create_table(dir.path(), "T", codetable::def(5, 1)));
    codetable::fill(dir.file("T"), 20, 4, 0, [](int i) { return codetable::body(i, 3); });
    ASSERT_TRUE(write_lockfile(dir.file("ORVELLO.LOK"), LockDef{0, {{"T", 0, 1}}, {}}));
    const Files orig = snapshot(dir.path());
    const std::string head = "record,code,name,num\r\n";
    struct Case {
        const char* what;
        std::string file;
        std::string err;      // the first line on standard error
        bool replace = false;
    } cases[] = {
        {"a text too long", head + "1,C1," + std::string(21, 'n') + ",1\r\n",
         "line 2, column 3 (name): too long: 21 bytes for a field of 20"},
        {"a character the code page lacks", head + "1,C1,\xe2\x82\xac,1\r\n",
         "line 2, column 3 (name): U+20AC is no character of the code page"},
        {"text that is no UTF-8", head + "1,C1,\xff,1\r\n", "line 2, column 3 (name): the text is not UTF-8"},
        {"a number too large", head + "1,C1,n,2147483648\r\n", "line 2, column 4 (num): out of range for a 4-byte integer"},
        {"a malformed date", head + "1,C1,n,2026-02-30\r\n", "line 2, column 4 (num): not a date: 2026-02-30"},
        {"no number", head + "1,C1,n,12x\r\n", "line 2, column 4 (num): not an integer"},
        {"a record number twice", head + "3,C1,n,1\r\n3,C2,n,2\r\n", "line 3, column 1 (record): record 3 is given twice",
         true},
        {"no record number", head + "0,C1,n,1\r\n", "line 2, column 1 (record): not a record number", true},
        {"a row of other length", head + "1,C1,n\r\n", "line 2: 3 fields where the header has 4"},
        {"a column the table lacks", "record,code,colour\r\n1,C1,red\r\n",
         "line 1, column 3 (colour): the table has no column of this name"},
        {"a quote not closed", head + "1,\"C1,n,1\r\n", "line 2: a quoted field is not closed"},
        {"a status of no meaning", "record,status,code\r\n1,gone,C1\r\n",
         "line 2, column 2 (status): a status is active or deleted"},
    };
    for (const Case& c : cases) {
        for (bool replace : {false, true}) {
            if (c.replace && !replace) continue;
            SCOPED_TRACE(std::string(c.what) + (replace ? " --replace" : " --append"));
            dir.write("in.csv", c.file);
            std::vector<std::string> args{dir.path(), "T", dir.file("in.csv")};
            if (replace) args.push_back("--replace");
            const RunResult r = run_tool(kExe, args, dir.path());
            EXPECT_EQ(r.status, 4);
            EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "tblload: " + dir.file("in.csv") + ": " + c.err);
            EXPECT_EQ(r.out, "");
            Files now = snapshot(dir.path());
            now.erase("in.csv");
            EXPECT_EQ(now, orig);
        }
    }
    // JSON names the member.
    dir.write("in.json", "[\n{\"record\":1,\"code\":\"C\"},\n{\"record\":2,\"num\":\"x\"}\n]\n");
    const RunResult r = run_tool(kExe, {dir.path(), "T", dir.file("in.json")}, dir.path());
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "tblload: " + dir.file("in.json") + ": line 3, member num: not an integer\n"
                     "tblload: T: 1 row refused: nothing was written\n");
}

// ---- Other users ----------------------------------------------------------------------

struct Shared {
    TempDir dir;
    Shared() {
        EXPECT_TRUE(create_table(dir.path(), "T", codetable::def(5, 1)));
        codetable::fill(dir.file("T"), 30, 4, 0, [](int i) { return codetable::body(i, 3); });
        EXPECT_TRUE(write_lockfile(dir.file("ORVELLO.LOK"), LockDef{0, {{"T", 0, 1}}, {}}));
        dir.write("new.csv", "code,name,num\r\nN1,n,1\r\nN2,n,2\r\nN3,n,3\r\n");
    }
    std::string dp() const { return dir.path() + "/"; }
};

// The table open in another process: --append goes in beside it (its
// registration shared, the write lock for each insert); --replace, which
// needs the table alone, is refused and changes nothing.
TEST(Tblload, AppendWorksBesideAnotherUserReplaceWaitsForNone) {
    Shared s;
    ChildHold other([&] {
        tblsetup(true, true);
        static TDESC td{};
        static uint8_t buf[256];
        static const std::string dp = s.dp();
        td.tname = "T";
        td.dpath = dp.c_str();
        td.mode = "u";
        td.rbuf = buf;
        return tblcmd('o', &td, 0) == 0;
    });
    ASSERT_TRUE(other.held());
    const Files orig = snapshot(s.dir.path());
    RunResult r = run_tool(kExe, {s.dir.path(), "T", "new.csv", "--replace"}, s.dir.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "tblload: T: in use by another process: nothing was written\n");
    EXPECT_EQ(snapshot(s.dir.path()), orig);
    r = run_tool(kExe, {s.dir.path(), "T", "new.csv"}, s.dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "T: 3 records appended: records 28, 24, 20\n");
    EXPECT_EQ(run_tool(kCheck, {s.dir.path(), "T"}, s.dir.path()).status, 0);
}

TEST(Tblload, RefusedWhileAnotherProcessHoldsTheTableForItself) {
    Shared s;
    ChildHold other([&] {
        tblsetup(true, true);
        static TDESC td{};
        static const std::string dp = s.dp();
        td.tname = "T";
        td.dpath = dp.c_str();
        td.mode = "u";
        return tblhold(&td, 1) == 0;
    });
    ASSERT_TRUE(other.held());
    const Files orig = snapshot(s.dir.path());
    const RunResult r = run_tool(kExe, {s.dir.path(), "T", "new.csv"}, s.dir.path());
    EXPECT_EQ(r.status, 5);
    EXPECT_EQ(r.err, "tblload: T: in use by another process that holds it for itself: nothing was written\n");
    EXPECT_EQ(snapshot(s.dir.path()), orig);
}

// ---- Failures part way -------------------------------------------------------------

// Every write of an append fails in turn (the test build, DOS_FAULT): what
// was appended before the failure is deleted again, and the table holds the
// records it held, soundly. Every write of a replace fails in turn: the
// table is byte for byte as it was and no work directory is left, or the
// replace is whole.
TEST(Tblload, AFailurePartWayLeavesTheTableAsItWas) {
    for (const bool replace : {false, true}) {
        Shared s;
        s.dir.write("new.csv", "record,code,name,num\r\n1,N1,n,1\r\n2,N2,n,2\r\n3,N3,n,3\r\n40,N40,n,40\r\n");
        const Files orig = snapshot(s.dir.path());
        const std::map<int32_t, Bytes> was = active(s.dir.file("T"), codetable::RECLEN, 1);
        int failed = 0;
        bool reached = true;
        for (int n = 1; reached && n < 400; ++n) {
            SCOPED_TRACE((replace ? "--replace write:" : "--append write:") + std::to_string(n));
            TempDir copy;
            for (const auto& [name, bytes] : orig) copy.write(name, bytes);
            std::vector<std::string> args{copy.path(), "T", "new.csv"};
            if (replace) args.push_back("--replace");
            const RunResult r = run_tool(kTestExe, args, copy.path(), "", {"DOS_FAULT=write:" + std::to_string(n)});
            reached = r.err.find("DOS_FAULT: not reached") == std::string::npos;
            EXPECT_EQ(run_tool(kCheck, {copy.path(), "T"}, copy.path()).status, 0) << r.out << r.err;
            EXPECT_FALSE(fs::exists(copy.file("T.L$$")));
            if (r.status == 0) continue;
            ++failed;
            EXPECT_TRUE(r.status == 6 || r.status == 5 || r.status == 4) << r.status << r.err;
            if (replace && r.status != 0) {
                Files now = snapshot(copy.path());
                now.erase("ORVELLO.LOK");  // its counts: see the append below
                Files want = orig;
                want.erase("ORVELLO.LOK");
                EXPECT_EQ(now, want);
            }
            if (!replace) {
                EXPECT_EQ(active(copy.file("T"), codetable::RECLEN, 1), was) << r.err;
                if (r.status == 6) {
                    EXPECT_NE(r.err.find(": the table is as it was"), std::string::npos) << r.err;
                }
            }
            const LockDef lock = read_lockfile(copy.file("ORVELLO.LOK")).value();
            EXPECT_EQ(lock.use, 0);
            EXPECT_EQ(lock.entries.at(0).share, 0);
        }
        EXPECT_FALSE(reached);
        EXPECT_GT(failed, 0);
    }
}

}  // namespace
