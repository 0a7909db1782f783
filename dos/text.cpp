// DOS text: a file or standard input read one character at a time with
// DOS's text-mode rules (CR LF reads as LF, Ctrl-Z ends the text), through
// the file services, in blocks of 512 bytes.
#include "dos/dos.h"

namespace {

constexpr int CTRLZ = 0x1A;  // DOS end-of-file mark in text mode

int rawbyte(DOSTEXT* t) {
    if (t->ended) return -1;
    if (t->pos >= t->len) {
        int32_t got = dos_read(t->h, t->buf, sizeof t->buf);
        if (got <= 0) {
            t->ended = true;
            return -1;
        }
        t->len = got;
        t->pos = 0;
    }
    return t->buf[t->pos++];
}

}  // namespace

void dos_textinit(DOSTEXT* t, int h) {
    t->h = h;
    t->pos = 0;
    t->len = 0;
    t->ended = false;
}

int dos_textchar(DOSTEXT* t) {
    int c = rawbyte(t);
    if (c == CTRLZ) {
        t->ended = true;
        return -1;
    }
    if (c != '\r') return c;
    int next = rawbyte(t);
    if (next == '\n') return '\n';
    if (next >= 0) --t->pos;  // the byte just read is still in the buffer
    return '\r';
}
