// Fuzzes remsetup's whole run after its arguments (rs_setup, from the
// tool's library): the operator's answers typed on standard input, read
// against the pages of the installation floppy, then the site files and the
// entries of the site's three tables written from them.
//
// The input holds the banner file ORVHEAD.TXT and one page text (each a
// block with a 16-bit length in front; a length of 0xFFFF means the file is
// missing), then the bytes of standard input. The page text stands for every
// page of the floppy. Before each input the site is as a fresh copy has it:
// ORVDATA\ORVMAIL\ holds exactly the template domain table REMDOMN,
// ORVNINFO and ORVNPATH, each with its entries, so that the answers reach
// the tables under whatever domain id they give.
//
// Checked besides the sanitizers: every stored answer is at most its
// field's length with NUL bytes up to the field's end, a domain id is a
// plain DOS name, and the tables the run wrote in are still sound by the
// formats checker.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "dos/le.h"
#include "engine/engine.h"
#include "formats/check.h"
#include "formats/dict.h"
#include "formats/fileio.h"
#include "fuzz/fuzzcommon.h"
#include "tablayer/tablayer.h"
#include "tests/support/sitedicts.h"
#include "tools/remsetup/remsetup.h"

namespace {

constexpr std::size_t FILEMAX = 1024;
constexpr uint16_t MISSING = 0xFFFF;

const char* const PAGES[] = {"ORVRDMN.TXT", "ORVRDALF.TXT", "ORVSTWRK.TXT", "ORVUSER.TXT", "ORVUNAM.TXT",
                             "ORVHMDM.TXT", "ORVHNAM.TXT",  "ORVCOMP.TXT",  "ORVHTEL.TXT"};
const char* const MAILDIR = "ORVDATA/ORVMAIL";

// ---- The site's tables ----------------------------------------------------------

// A table in MAILDIR holding entries 1..entries: the entry number, then '.'
// bytes (the domain table's own 9-byte field at 26 included).
void maketable(const char* base, const DictDef& d, int size, int entries) {
    if (!create_table(MAILDIR, base, d)) fz::fail("cannot create a site table");
    std::string name = std::string("ORVDATA\\ORVMAIL\\") + base;
    DTAB* t = dopen(name.c_str(), "u");
    if (t == nullptr) fz::fail("cannot open a site table");
    std::vector<uint8_t> rec(static_cast<std::size_t>(size), '.');
    for (int e = 1; e <= entries; ++e) {
        put16(rec.data(), static_cast<uint16_t>(e));
        if (dinsert(rec.data(), t) < 0) fz::fail("cannot fill a site table");
    }
    dclose(t);
}

// What MAILDIR holds before every input, by file name.
std::map<std::string, std::vector<uint8_t>> fresh;

void takefresh() {
    for (const auto& e : std::filesystem::directory_iterator(MAILDIR)) {
        std::vector<uint8_t> bytes;
        if (!fmt_readfile(e.path().string(), bytes)) fz::fail("cannot read a site table");
        fresh[e.path().filename().string()] = bytes;
    }
}

void freshsite() {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(MAILDIR)) std::filesystem::remove_all(e.path(), ec);
    for (const auto& [name, bytes] : fresh) fz::putfile((std::string(MAILDIR) + "/" + name).c_str(), bytes);
}

// ---- One input --------------------------------------------------------------------

// A floppy file from the input, or none, under each name given.
void floppyfile(fz::Input& in, const std::vector<const char*>& names) {
    uint16_t len = in.u16();
    std::vector<uint8_t> text;
    if (len != MISSING) text = in.bytes(len < FILEMAX ? len : FILEMAX);
    for (const char* name : names) {
        std::string path = std::string("FLOPPY/") + name;
        if (len == MISSING)
            fz::rmfile(path.c_str());
        else
            fz::putfile(path.c_str(), text);
    }
}

template <std::size_t N>
void checkfield(const char (&field)[N], std::size_t n) {
    std::size_t len = strnlen(field, N);
    if (len > n) fz::fail("an answer is longer than its field");
    for (std::size_t i = len; i <= n && i < N; ++i)
        if (field[i] != '\0') fz::fail("an answer is not NUL-filled to its field's end");
}

// An answer that was not given keeps its field empty, and a default fills
// its field's bytes with NULs behind it in the same way.
void checkanswers(const ANSWERS& a) {
    checkfield(a.domid, 8);
    checkfield(a.domname, 25);
    checkfield(a.userid, 8);
    checkfield(a.username, 25);
    checkfield(a.hostid, 8);
    checkfield(a.hostname, 25);
    checkfield(a.port, 1);
    checkfield(a.hosttel, 77);
    if (!rs_plainname(a.domid)) fz::fail("a domain id answer is no plain name");
}

// The tables a run with this domain id may have written in.
void checktables(const ANSWERS& a) {
    std::vector<std::string> tables = {"ORVNINFO", "ORVNPATH"};
    if (a.domid[0] != '\0') tables.push_back(a.domid);
    for (const std::string& t : tables) {
        if (!std::filesystem::exists(std::string(MAILDIR) + "/" + t + ".D")) continue;
        if (!check_table(MAILDIR, t).sound()) fz::fail("remsetup left a site table that is not sound");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fz::workdir(argc, argv);
    for (const char* d : {"FLOPPY", "ORVDATA", "ORVDATA/ORVMAIL", "ORVDATA/MSPPGMS", "ORVDATA/LIVE"})
        dos_mkdir(d);
    std::vector<uint8_t> options(400, 0);
    fz::putfile("ORVDATA/LIVE/OPTIONS.OPT", options);
    tblsetup(false, true);  // as remsetup_run sets the layer
    // The tables as remsetup's tests build them (record bodies of 336, 380
    // and 320 bytes).
    maketable("REMDOMN", domain_dict(false), 336, 10);
    maketable("ORVNINFO", info_dict(false), 380, 2);
    maketable("ORVNPATH", path_dict(), 320, 2);
    takefresh();
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fz::fail("stdout to /dev/null");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fz::Input in(data, size);
    floppyfile(in, {"ORVHEAD.TXT"});
    floppyfile(in, std::vector<const char*>(std::begin(PAGES), std::end(PAGES)));
    fz::putfile("STDIN", in.rest());
    int fd = ::open("STDIN", O_RDONLY);
    if (fd < 0 || ::dup2(fd, DOS_STDIN) != DOS_STDIN) fz::fail("stdin from the input");
    if (fd != DOS_STDIN) ::close(fd);
    freshsite();
    ANSWERS a{};
    rs_setup("FLOPPY", a);
    checkanswers(a);
    checktables(a);
    derror();  // the run's last engine error, not the next input's
    return 0;
}
