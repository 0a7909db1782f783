// remsetup's operator dialogue: full-screen pages made of a two-line banner
// and the lines of one text file from the installation floppy, and entry
// fields whose answers come from standard input.
//
// Files and standard input are both read as DOS text (DOSTEXT): a carriage
// return followed by a line feed reads as one line feed, and Ctrl-Z (1Ah)
// ends the input. Floppy text is read in pieces of at most 119 characters,
// the line feed counted, so a longer line shows as several lines. A typed
// line is kept in a 128-byte buffer; a longer line is refused as too long
// and the rest of it is read and dropped, never stored.
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "tools/remsetup/remsetup.h"

namespace {

constexpr int PIECE = 119;    // characters of one text piece, line feed included
constexpr int KEYBUF = 128;   // the keyboard line buffer
constexpr int FIELDMAX = 77;  // longest entry field

// The screen a page blanks, rows and columns from 0.
constexpr int SCREEN_LASTROW = 24;
constexpr int SCREEN_LASTCOL = 79;

constexpr char BANNER1_DEFAULT[] = "ORVELLO Group Productivity";
constexpr char BANNER2_DEFAULT[] = "Version 2.2";

// ---- Text files -------------------------------------------------------------

// Reads one piece: up to 119 characters, ending after a line feed. Returns
// false when nothing could be read.
bool readpiece(DOSTEXT& t, char (&out)[PIECE + 1]) {
    int n = 0;
    while (n < PIECE) {
        int c = dos_textchar(&t);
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

// Opens the floppy's file for reading: its handle, or -1. The argument is
// checked to be short enough before the dialogue starts, so the name always
// fits; one that did not would be empty and open nothing.
int openfloppy(DIALOG& d, const char* file) {
    if (!dos_join(d.name, sizeof d.name, d.floppy, "\\", file)) return -1;
    return dos_open(d.name, DOS_O_RDONLY);
}

// ---- Standard input -----------------------------------------------------------

enum class Line { ok, toolong, end };

// Reads one answer line up to its line feed, which is dropped. A line of
// more than 127 characters is read to its end and reported as too long;
// only its first 127 characters were stored. 'end' when the input ends
// before any character.
Line readanswer(DOSTEXT& keys, char (&buf)[KEYBUF]) {
    int n = 0;
    bool any = false;
    bool toolong = false;
    for (;;) {
        int c = dos_textchar(&keys);
        if (c < 0) break;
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

}  // namespace

void rs_dialoginit(DIALOG& d, const char* floppy) {
    d = DIALOG{};
    d.floppy = floppy;
    dos_textinit(&d.keys, DOS_STDIN);
}

// ---- Pages ------------------------------------------------------------------

void readbanner(DIALOG& d, const char* file) {
    setbanner(d.banner1, BANNER1_DEFAULT);
    setbanner(d.banner2, BANNER2_DEFAULT);
    int h = openfloppy(d, file);
    if (h < 0) return;
    DOSTEXT t;
    dos_textinit(&t, h);
    char line[PIECE + 1];
    if (readpiece(t, line)) {
        cutline(line);
        setbanner(d.banner1, line);
        if (readpiece(t, line)) {
            cutline(line);
            setbanner(d.banner2, line);
        }
    }
    dos_close(h);
}

int showscreen(DIALOG& d, const char* file) {
    dos_setcursor(0, 0, 0);
    int attr = dos_readattr(0);
    dos_scrollup(0, attr, 0, 0, SCREEN_LASTROW, SCREEN_LASTCOL);
    std::printf("\n\n%s \n", d.banner1);
    std::printf("         %s \n\n", d.banner2);
    int h = openfloppy(d, file);
    if (h < 0) return RS_NOFILE;
    DOSTEXT t;
    dos_textinit(&t, h);
    char line[PIECE + 1];
    while (readpiece(t, line)) {
        cutline(line);
        std::printf("%s\n", line);
    }
    dos_close(h);
    return RS_OK;
}

bool rs_plainname(const char* text) {
    for (const char* p = text; *p != '\0'; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 || c == 0x7F) return false;
        if (std::strchr(" \"*+,./:;<=>?[\\]|", c) != nullptr) return false;
    }
    return !dos_isdevice(text);
}

int askentry(DIALOG& d, const char* file, char* dest, int n, EntryCheck check) {
    if (n < 1) n = 1;
    if (n > FIELDMAX) n = FIELDMAX;
    Mark mark = Mark::none;
    char line[KEYBUF];
    for (;;) {
        if (int st = showscreen(d, file); st != RS_OK) return st;
        printmark(mark);
        printfield(n);
        Line got = readanswer(d.keys, line);
        if (got == Line::end) return RS_EOF;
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
    return RS_OK;
}
