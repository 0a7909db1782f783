// remsetup's site files, all named relative to the current directory:
//   ORVDATA\ORVMAIL\REMDOMN (+ .I .D .ORV)  template domain table, renamed to the domain id
//   MAIL.BOX                      128 bytes: mail paths, domain id, "|REMOTE|", NUL fill
//   ORVDATA\ORVMAIL\REMOTE.HWG    30 bytes: domain id at 0, "REMOTE" at 10, NUL fill
//   ORVDATA\MSPPGMS\MAILMENU.BAT  128 bytes: two REM lines naming the domain, NUL fill
//   ORVDATA\MSPPGMS\ASYNCH.INI    the line PORT=n (only when a port was given)
//   ORVDATA\LIVE\OPTIONS.OPT      32-bit port index at offset 370 (only with a port)
#include <cstring>

#include "dos/dos.h"
#include "dos/le.h"
#include "tools/remsetup/remsetup.h"

namespace {

const char* const MAILDIR = "ORVDATA\\ORVMAIL\\";
const char* const TEMPLATE = "ORVDATA\\ORVMAIL\\REMDOMN";

constexpr int32_t OPTIONS_PORTOFF = 370;

// Text laid into a zero-filled buffer of fixed size; what does not fit is
// dropped (the answers are short enough that it never happens).
struct Image {
    uint8_t bytes[128];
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
    img.size = size;
    return img;
}

// Creates or truncates the file and writes the whole image. False when the
// file cannot be created or not all of it was written.
bool writeimage(const char* name, const Image& img) {
    int h = dos_open(name, DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC);
    if (h < 0) return false;
    int32_t written = dos_write(h, img.bytes, static_cast<uint32_t>(img.size));
    dos_close(h);
    return written == static_cast<int32_t>(img.size);
}

void writeorquit(const char* name, const Image& img) {
    if (!writeimage(name, img)) rs_quit(RS_USAGE);
}

// Joins two or three parts into buf; false when they do not fit.
bool joinname(char* buf, std::size_t size, const char* a, const char* b, const char* c = "") {
    std::size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    if (la + lb + lc + 1 > size) return false;
    std::memcpy(buf, a, la);
    std::memcpy(buf + la, b, lb);
    std::memcpy(buf + la + lb, c, lc);
    buf[la + lb + lc] = '\0';
    return true;
}

}  // namespace

void rs_renametemplate(const char* domid) {
    static const char* const exts[] = {"", ".I", ".D", ".ORV"};
    for (const char* ext : exts) {
        char from[64], to[64];
        if (!joinname(from, sizeof from, TEMPLATE, ext)) continue;
        if (!joinname(to, sizeof to, MAILDIR, domid, ext)) continue;
        dos_rename(from, to);  // a second run finds the template gone: ignored
    }
}

void rs_writesitefiles(const char* domid) {
    Image box = blank(128);
    put(box, 0, "ORVDATA\\ORVMAIL|\\ORVELLO\\ORVDATA\\ORVMAIL|");
    add(box, domid);
    add(box, "|REMOTE|");
    writeorquit("MAIL.BOX", box);

    Image hwg = blank(30);
    put(hwg, 0, domid);
    put(hwg, 10, "REMOTE");
    writeorquit("ORVDATA\\ORVMAIL\\REMOTE.HWG", hwg);

    Image bat = blank(128);
    put(bat, 0, "REM DUMMY FILE \r\nREM SET DOMAIN=");
    add(bat, domid);
    add(bat, "\r\n");
    writeorquit("ORVDATA\\MSPPGMS\\MAILMENU.BAT", bat);
}

void rs_writeport(const char* port) {
    // ASYNCH.INI is a text file of one DOS line; when it cannot be made the
    // site simply keeps its old one.
    int h = dos_open("ORVDATA\\MSPPGMS\\ASYNCH.INI", DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC);
    if (h >= 0) {
        char line[8] = {'P', 'O', 'R', 'T', '=', port[0], '\r', '\n'};
        dos_write(h, line, sizeof line);
        dos_close(h);
    }
    // OPTIONS.OPT belongs to the product and is never created here.
    h = dos_open("ORVDATA\\LIVE\\OPTIONS.OPT", DOS_O_RDWR);
    if (h < 0) return;
    uint8_t value[4];
    put32(value, port[0] == '1' ? 0u : 1u);
    if (dos_seek(h, OPTIONS_PORTOFF, DOS_SEEK_SET) == OPTIONS_PORTOFF) dos_write(h, value, sizeof value);
    dos_close(h);
}
