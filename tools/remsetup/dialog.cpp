// remsetup's operator dialogue: full-screen pages made of a two-line banner
// and the lines of one text file from the installation floppy, and entry
// fields whose answers come from standard input.
//
// Files and standard input are read as DOS text: a carriage return followed
// by a line feed reads as one line feed, and Ctrl-Z (1Ah) ends the input.
// Floppy text is read in pieces of at most 119 characters, the line feed
// counted, so a longer line shows as several lines. A typed line is kept in a
// 128-byte buffer; a longer line is refused as too long and the rest of it is
// read and dropped, never stored.
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "tools/remsetup/remsetup.h"

namespace {

constexpr int PIECE = 119;       // characters of one text piece, line feed included
constexpr int KEYBUF = 128;      // the keyboard line buffer
constexpr int FIELDMAX = 77;     // longest entry field
constexpr int CTRLZ = 0x1A;      // DOS end-of-file mark in text mode

const char* const BANNER1_DEFAULT = "ORVELLO Group Productivity";
const char* const BANNER2_DEFAULT = "Version 2.2";

// The banner lines, each in a 45-byte zero-filled field.
char banner1[RS_BANNERLEN + 1];
char banner2[RS_BANNERLEN + 1];

// The floppy argument and the 81-byte name buffer built from it.
const char* floppyarg = "";
char floppyname[RS_NAMEBUF];

// ---- Text files -------------------------------------------------------------

// A floppy file read through dos/ with the text-mode rules above.
struct TextFile {
    int h;
    uint8_t buf[512];
    int32_t pos;
    int32_t len;
    bool ended;
};

int rawbyte(TextFile& f) {
    if (f.ended) return -1;
    if (f.pos >= f.len) {
        int32_t got = dos_read(f.h, f.buf, sizeof f.buf);
        if (got <= 0) {
            f.ended = true;
            return -1;
        }
        f.len = got;
        f.pos = 0;
    }
    return f.buf[f.pos++];
}

int textchar(TextFile& f) {
    int c = rawbyte(f);
    if (c == CTRLZ) {
        f.ended = true;
        return -1;
    }
    if (c != '\r') return c;
    int next = rawbyte(f);
    if (next == '\n') return '\n';
    if (next >= 0) --f.pos;  // the byte just read is still in the buffer
    return '\r';
}

// Reads one piece: up to 119 characters, ending after a line feed. Returns
// false when nothing could be read.
bool readpiece(TextFile& f, char (&out)[PIECE + 1]) {
    int n = 0;
    while (n < PIECE) {
        int c = textchar(f);
        if (c < 0) break;
        out[n++] = static_cast<char>(c);
        if (c == '\n') break;
    }
    out[n] = '\0';
    return n > 0;
}

// Cuts a piece at its first carriage return and at its first line feed.
void cutline(char* s) {
    s[std::strcspn(s, "\r")] = '\0';
    s[std::strcspn(s, "\n")] = '\0';
}

// Clears a banner field and copies at most 44 characters of text into it.
void setbanner(char (&field)[RS_BANNERLEN + 1], const char* text) {
    std::memset(field, 0, sizeof field);
    for (std::size_t i = 0; i < RS_BANNERLEN && text[i] != '\0'; ++i) field[i] = text[i];
}

// ---- Standard input -----------------------------------------------------------

bool stdin_ended = false;

int keychar() {
    if (stdin_ended) return EOF;
    int c = std::getchar();
    if (c == EOF || c == CTRLZ) {
        stdin_ended = true;
        return EOF;
    }
    if (c != '\r') return c;
    int next = std::getchar();
    if (next == '\n') return '\n';
    if (next != EOF) std::ungetc(next, stdin);
    return '\r';
}

enum class Line { ok, toolong, end };

// Reads one line up to its line feed, which is dropped. A line of more than
// 127 characters is read to its end and reported as too long; only its first
// 127 characters were stored. 'end' when the input ends before any character.
Line readline(char (&buf)[KEYBUF]) {
    int n = 0;
    bool any = false;
    bool toolong = false;
    for (;;) {
        int c = keychar();
        if (c == EOF) break;
        any = true;
        if (c == '\n') break;
        if (n < KEYBUF - 1)
            buf[n++] = static_cast<char>(c);
        else
            toolong = true;
    }
    buf[n] = '\0';
    if (!any) return Line::end;
    return toolong ? Line::toolong : Line::ok;
}

// Why the last answer was refused; shown on the redrawn page.
enum class Mark { none, toolong, badname };

void printmark(Mark m) {
    if (m == Mark::toolong) std::printf("Entry too long!\n");
    if (m == Mark::badname) std::printf("Not a valid name!\n");
}

void printfield(int n) {
    char field[FIELDMAX + 2];
    std::memset(field, '_', static_cast<std::size_t>(n));
    field[n] = '|';
    field[n + 1] = '\0';
    std::printf(">%s\r>", field);
    std::fflush(stdout);
}

bool caseblind_equal(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char ca = (*a >= 'a' && *a <= 'z') ? static_cast<char>(*a - 'a' + 'A') : *a;
        if (ca != *b) return false;
    }
    return *a == *b;
}

bool devicename(const char* text) {
    static const char* const devices[] = {
        "CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3", "COM4", "COM5",
        "COM6", "COM7", "COM8", "COM9", "LPT1",   "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",
        "LPT7", "LPT8", "LPT9",
    };
    for (const char* d : devices)
        if (caseblind_equal(text, d)) return true;
    return false;
}

}  // namespace

// ---- Floppy names -------------------------------------------------------------

void rs_setfloppy(const char* arg) { floppyarg = arg; }

const char* rs_floppyname(const char* file) {
    int len = std::snprintf(floppyname, sizeof floppyname, "%s\\%s", floppyarg, file);
    // main refuses a longer argument, so the name always fits; never use a cut one.
    if (len < 0 || static_cast<std::size_t>(len) >= sizeof floppyname) rs_quit(RS_USAGE);
    return floppyname;
}

// ---- Pages ------------------------------------------------------------------

void readbanner(const char* file) {
    setbanner(banner1, BANNER1_DEFAULT);
    setbanner(banner2, BANNER2_DEFAULT);
    int h = dos_open(rs_floppyname(file), DOS_O_RDONLY);
    if (h < 0) return;
    TextFile f{};
    f.h = h;
    char line[PIECE + 1];
    if (readpiece(f, line)) {
        cutline(line);
        setbanner(banner1, line);
        if (readpiece(f, line)) {
            cutline(line);
            setbanner(banner2, line);
        }
    }
    dos_close(h);
}

void showscreen(const char* file) {
    dos_setcursor(0, 0, 0);
    int attr = dos_readattr(0);
    dos_scrollup(0, attr, 0, 0, 24, 79);
    std::printf("\n\n%s \n", banner1);
    std::printf("         %s \n\n", banner2);
    int h = dos_open(rs_floppyname(file), DOS_O_RDONLY);
    if (h < 0) rs_quit(RS_NOFILE);
    TextFile f{};
    f.h = h;
    char line[PIECE + 1];
    while (readpiece(f, line)) {
        cutline(line);
        std::printf("%s\n", line);
    }
    dos_close(h);
}

bool rs_plainname(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return false;
        if (std::strchr(" \"*+,./:;<=>?[\\]|", c) != nullptr) return false;
    }
    return !devicename(text);
}

void askentry(const char* file, char* dest, int n, EntryCheck check) {
    if (n < 1) n = 1;
    if (n > FIELDMAX) n = FIELDMAX;
    Mark mark = Mark::none;
    char line[KEYBUF];
    for (;;) {
        showscreen(file);
        printmark(mark);
        printfield(n);
        Line got = readline(line);
        if (got == Line::end) rs_quit(RS_EOF);
        if (got == Line::toolong || std::strlen(line) > static_cast<std::size_t>(n)) {
            mark = Mark::toolong;
            continue;
        }
        if (check != nullptr && !check(line)) {
            mark = Mark::badname;
            continue;
        }
        break;
    }
    std::memset(dest, 0, static_cast<std::size_t>(n) + 1);
    std::memcpy(dest, line, std::strlen(line));
}
