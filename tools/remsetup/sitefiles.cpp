// remsetup's site files, all named relative to the current directory:
//   ORVDATA\ORVMAIL\REMDOMN (+ .I .D .ORV)  template domain table, renamed to the domain id
//   MAIL.BOX                      128 bytes: mail paths, domain id, "|REMOTE|", NUL fill
//   ORVDATA\ORVMAIL\REMOTE.HWG    30 bytes: domain id at 0, "REMOTE" at 10, NUL fill
//   ORVDATA\MSPPGMS\MAILMENU.BAT  128 bytes: two REM lines naming the domain, NUL fill
//   ORVDATA\MSPPGMS\ASYNCH.INI    the line PORT=n (only when a port was given)
//   ORVDATA\LIVE\OPTIONS.OPT      32-bit port index at offset 370 (only with a port)
//
// The site's directories are shared: every file written here is opened
// without following a final link, so that a link planted under its name
// cannot lead the write to a file elsewhere. A refused open counts as the
// open failing (status 9 for the three site files; ASYNCH.INI and
// OPTIONS.OPT are then skipped). The renames never replace an existing
// file, a link included. The floppy's pages and the tables are read
// through links.
#include <cstring>
#include <initializer_list>
#include <string>

#include "dos/dos.h"
#include "dos/le.h"
#include "tablayer/tablayer.h"
#include "tools/remsetup/remsetup.h"

namespace {

constexpr char TEMPLATE[] = "REMDOMN";  // the template domain table, in RS_MAILDIR

constexpr char ASYNCHFILE[] = "ORVDATA\\MSPPGMS\\ASYNCH.INI";
constexpr char OPTIONSFILE[] = "ORVDATA\\LIVE\\OPTIONS.OPT";
constexpr int32_t OPTIONS_PORTOFF = 370;  // the 32-bit port index in OPTIONSFILE

// A name in RS_MAILDIR: the directory, an id of at most 10 characters and an
// extension of at most 4 fit with room to spare.
constexpr std::size_t MAILNAME = 64;

// Text laid into a zero-filled buffer of fixed size; what does not fit is
// dropped (the answers are short enough that it never happens).
constexpr std::size_t IMAGEMAX = 128;  // the longest site file

struct Image {
    uint8_t bytes[IMAGEMAX];
    std::size_t size;
    std::size_t len;
};

void put(Image& img, std::size_t at, const char* text) {
    img.len = at;
    for (; *text != '\0' && img.len < img.size; ++text) img.bytes[img.len++] = static_cast<uint8_t>(*text);
}

void add(Image& img, const char* text) { put(img, img.len, text); }

Image blank(std::size_t size) {
    Image img{};
    img.size = size < sizeof img.bytes ? size : sizeof img.bytes;
    return img;
}

// Creates or truncates the file and writes the whole image. False when the
// file cannot be created or not all of it was written.
bool writeimage(const char* name, const Image& img) {
    int h = dos_open(name, DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC | DOS_O_NOFOLLOW);
    if (h < 0) return false;
    int32_t written = dos_write(h, img.bytes, static_cast<uint32_t>(img.size));
    dos_close(h);
    return written == static_cast<int32_t>(img.size);
}

constexpr const char* EXTS[] = {"", ".I", ".D", ".ORV"};

constexpr char MAILBOX[] = "MAIL.BOX";
constexpr char HOSTFILE[] = "ORVDATA\\ORVMAIL\\REMOTE.HWG";
constexpr char MENUFILE[] = "ORVDATA\\MSPPGMS\\MAILMENU.BAT";

constexpr std::size_t MAILBOX_SIZE = 128;
constexpr std::size_t HOSTFILE_SIZE = 30;
constexpr std::size_t HOSTFILE_REMOTE = 10;  // where "REMOTE" begins, behind the domain id
constexpr std::size_t MENUFILE_SIZE = 128;

// An image of size bytes holding the texts one after the other from its
// start, NUL bytes after them.
Image joined(std::size_t size, std::initializer_list<const char*> texts) {
    Image img = blank(size);
    for (const char* text : texts) add(img, text);
    return img;
}

// What the three site files hold for a domain id. len is where the text
// ends: the bytes up to it name the domain, NUL bytes follow.
Image mailbox(const char* domid) {
    return joined(MAILBOX_SIZE, {"ORVDATA\\ORVMAIL|\\ORVELLO\\ORVDATA\\ORVMAIL|", domid, "|REMOTE|"});
}

Image hostfile(const char* domid) {
    Image hwg = blank(HOSTFILE_SIZE);
    put(hwg, 0, domid);
    put(hwg, HOSTFILE_REMOTE, "REMOTE");
    return hwg;
}

Image menufile(const char* domid) {
    return joined(MENUFILE_SIZE, {"REM DUMMY FILE \r\nREM SET DOMAIN=", domid, "\r\n"});
}

// ---- Domain ids that are taken ------------------------------------------------

// Whether ORVDATA\ORVMAIL\ holds a directory entry base + ext, matched
// without regard to case as DOS matches names. Any entry counts: a file, a
// directory, a link whether or not it leads anywhere. A name that cannot be
// looked up (two names that differ only in case, a directory that may not
// be read) counts as taken; a missing ORVDATA\ORVMAIL\ holds nothing.
bool inmaildir(const char* base, const char* ext) {
    char name[MAILNAME];
    if (!dos_join(name, sizeof name, RS_MAILDIR, base, ext)) return true;
    std::string host;
    int rc = dos_hostpath(name, false, host);
    return rc != DOSERR_NOFILE && rc != DOSERR_NOPATH;
}

// Whether any of the four names of a table (base alone, .I, .D, .ORV) is there.
bool anyname(const char* base) {
    for (const char* ext : EXTS)
        if (inmaildir(base, ext)) return true;
    return false;
}

// Whether the file begins with the text of img (its first len bytes).
bool begins_with(const char* name, const Image& img) {
    int h = dos_open(name, DOS_O_RDONLY);
    if (h < 0) return false;
    uint8_t head[sizeof img.bytes];
    int32_t got = dos_read(h, head, static_cast<uint32_t>(img.len));
    dos_close(h);
    return got == static_cast<int32_t>(img.len) && std::memcmp(head, img.bytes, img.len) == 0;
}

// Whether a site file holds what a run with this domain id writes into it.
bool sitefiles_name(const char* domid) {
    return begins_with(MAILBOX, mailbox(domid)) || begins_with(HOSTFILE, hostfile(domid)) ||
           begins_with(MENUFILE, menufile(domid));
}

}  // namespace

// The domain id names the domain table: the template's files are renamed to
// it, and the run then writes the domain's entries into the table of that
// name. An id under which ORVDATA\ORVMAIL\ already holds a file (id, id.I,
// id.D or id.ORV) would have the run write into another table, so it is
// refused, with one exception: a repeat run with the same id, where those
// files are the template's own, renamed by the earlier run. That is the
// case exactly when
//   - none of the template's names is left: a template still there is what
//     this run renames, so files already under the id are another table's;
//   - and a site file (MAIL.BOX, REMOTE.HWG or MAILMENU.BAT) begins with
//     what a run with this id writes into it: the earlier run wrote them
//     straight after its renames, so it was a run with this id that
//     renamed the template.
// The run's other two tables are never the domain table, whatever is there.
// The renames cannot do harm by themselves (they never replace a file):
// the danger is in the table entries written afterwards.
bool rs_domainid(const char* answer) {
    if (!rs_plainname(answer)) return false;
    if (answer[0] == '\0') return true;
    char domid[sizeof(ANSWERS::domid)] = {};
    std::strncpy(domid, answer, sizeof domid - 1);
    strupper(domid);
    if (std::strcmp(domid, "ORVNINFO") == 0 || std::strcmp(domid, "ORVNPATH") == 0) return false;
    if (!anyname(domid)) return true;
    return !anyname(TEMPLATE) && sitefiles_name(domid);
}

void rs_renametemplate(const char* domid) {
    for (const char* ext : EXTS) {
        char from[MAILNAME], to[MAILNAME];
        if (!dos_join(from, sizeof from, RS_MAILDIR, TEMPLATE, ext)) continue;
        if (!dos_join(to, sizeof to, RS_MAILDIR, domid, ext)) continue;
        dos_rename(from, to);  // a second run finds the template gone: ignored
    }
}

int rs_writesitefiles(const char* domid) {
    bool ok = writeimage(MAILBOX, mailbox(domid)) && writeimage(HOSTFILE, hostfile(domid)) &&
              writeimage(MENUFILE, menufile(domid));
    return ok ? RS_OK : RS_USAGE;
}

void rs_writeport(const char* port) {
    // ASYNCH.INI is a text file of one DOS line; when it cannot be made the
    // site simply keeps its old one.
    int h = dos_open(ASYNCHFILE, DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC | DOS_O_NOFOLLOW);
    if (h >= 0) {
        char line[8] = {'P', 'O', 'R', 'T', '=', port[0], '\r', '\n'};
        dos_write(h, line, sizeof line);
        dos_close(h);
    }
    // OPTIONS.OPT belongs to the product and is never created here.
    h = dos_open(OPTIONSFILE, DOS_O_RDWR | DOS_O_NOFOLLOW);
    if (h < 0) return;
    uint8_t value[4];
    put32(value, port[0] == '1' ? 0u : 1u);
    if (dos_seek(h, OPTIONS_PORTOFF, DOS_SEEK_SET) == OPTIONS_PORTOFF) dos_write(h, value, sizeof value);
    dos_close(h);
}
