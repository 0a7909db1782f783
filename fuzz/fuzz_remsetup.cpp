// Fuzzes remsetup's answer handling: the operator's answers typed on
// standard input, read against the pages of the installation floppy, and
// the site files written from them.
//
// The input holds the banner file ORVHEAD.TXT and one page text (each a
// block with a 16-bit length in front; a length of 0xFFFF means the file is
// missing), then the bytes of standard input. The harness asks the questions
// in the order and with the field sizes remsetup's main does (domain id with
// main's check of it, domain name, user id and name, host id and name, the port
// until it is valid, the host's number), upper-cases ids as main does and
// writes the site files and the port files from the answers.
//
// The dialogue is compiled in here (as the unit tests compile tool modules
// in), so that its end-of-input flag can be cleared for every input; the
// run's end (rs_quit) becomes an exception that ends one input.
//
// Checked besides the sanitizers: every stored answer is at most its
// field's length with NUL bytes up to the field's end, and a domain id
// answer is a plain DOS name.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "fuzz/fuzzcommon.h"
#include "tablayer/tablayer.h"
#include "tools/remsetup/dialog.cpp"
#include "tools/remsetup/remsetup.h"

ANSWERS answers;

namespace {

struct Quit {
    int status;
};

constexpr std::size_t FILEMAX = 1024;
constexpr uint16_t MISSING = 0xFFFF;

// A floppy file from the input, or none.
void floppyfile(fz::Input& in, const char* name) {
    uint16_t len = in.u16();
    std::string path = std::string("FLOPPY/") + name;
    if (len == MISSING) {
        fz::rmfile(path.c_str());
        return;
    }
    fz::putfile(path.c_str(), in.bytes(len < FILEMAX ? len : FILEMAX));
}

template <std::size_t N>
void checkfield(const char (&field)[N], std::size_t n) {
    std::size_t len = strnlen(field, N);
    if (len > n) fz::fail("an answer is longer than its field");
    for (std::size_t i = len; i <= n && i < N; ++i)
        if (field[i] != '\0') fz::fail("an answer is not NUL-filled to its field's end");
}

template <std::size_t N>
void defaultto(char (&field)[N], const char* text) {
    if (field[0] != '\0') return;
    std::memset(field, 0, N);
    std::strncpy(field, text, N - 1);
}

bool portanswer(const char* port) {
    return port[0] == '\0' || std::strcmp(port, "1") == 0 || std::strcmp(port, "2") == 0;
}

// main's questions, in its order; the page text is the same for all.
void dialogue() {
    const char* page = "PAGE.TXT";
    readbanner("ORVHEAD.TXT");
    askentry(page, answers.domid, 8, rs_domainid);
    checkfield(answers.domid, 8);
    if (!rs_plainname(answers.domid)) fz::fail("a domain id answer is no plain name");
    if (answers.domid[0] == '\0') rs_quit(RS_USAGE);
    askentry(page, answers.domname, 25);
    checkfield(answers.domname, 25);
    defaultto(answers.domname, "REMOTE ORVELLO DOMAIN");
    strupper(answers.domid);
    rs_renametemplate(answers.domid);
    rs_writesitefiles(answers.domid);

    askentry(page, answers.userid, 8);
    checkfield(answers.userid, 8);
    if (answers.userid[0] == '\0') rs_quit(RS_NOUSER);
    strupper(answers.userid);
    askentry(page, answers.username, 25);
    checkfield(answers.username, 25);

    askentry(page, answers.hostid, 8);
    checkfield(answers.hostid, 8);
    if (answers.hostid[0] == '\0') return;
    askentry(page, answers.hostname, 25);
    checkfield(answers.hostname, 25);
    do {
        askentry(page, answers.port, 1);
        checkfield(answers.port, 1);
    } while (!portanswer(answers.port));
    if (answers.port[0] != '\0') {
        askentry(page, answers.hosttel, 77);
        checkfield(answers.hosttel, 77);
    }
    strupper(answers.hostid);
    std::snprintf(answers.useraddr, sizeof answers.useraddr, "%s@REMOTE@%s", answers.userid,
                  answers.hostid);
    if (answers.port[0] != '\0') rs_writeport(answers.port);
}

}  // namespace

[[noreturn]] void rs_quit(int status) { throw Quit{status}; }

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fz::workdir(argc, argv);
    for (const char* d : {"FLOPPY", "ORVDATA", "ORVDATA/ORVMAIL", "ORVDATA/MSPPGMS", "ORVDATA/LIVE"})
        dos_mkdir(d);
    std::vector<uint8_t> options(400, 0);
    fz::putfile("ORVDATA/LIVE/OPTIONS.OPT", options);
    if (std::freopen("/dev/null", "w", stdout) == nullptr) fz::fail("stdout to /dev/null");
    rs_setfloppy("FLOPPY");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fz::Input in(data, size);
    floppyfile(in, "ORVHEAD.TXT");
    floppyfile(in, "PAGE.TXT");
    fz::putfile("STDIN", in.rest());
    if (std::freopen("STDIN", "rb", stdin) == nullptr) fz::fail("stdin from the input");
    stdin_ended = false;
    answers = ANSWERS{};
    try {
        dialogue();
    } catch (const Quit&) {
    }
    return 0;
}
