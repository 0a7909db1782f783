// DOS names as strings: case folding as DOS does it (ASCII letters only),
// case-blind comparison, the device names no file may carry, and the one
// bounded join of names into a path buffer.
#include <cstring>

#include "dos/dos.h"

char dos_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool dos_samename(const char* a, const char* b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (dos_upper(*a) != dos_upper(*b)) return false;
    return *a == *b;
}

bool dos_isdevice(const char* name) {
    static const char* const devices[] = {
        "CON",  "PRN",  "AUX",  "NUL",  "CLOCK$", "COM1", "COM2", "COM3", "COM4", "COM5",
        "COM6", "COM7", "COM8", "COM9", "LPT1",   "LPT2", "LPT3", "LPT4", "LPT5", "LPT6",
        "LPT7", "LPT8", "LPT9",
    };
    char stem[8] = {};  // the longest device name, CLOCK$, and its terminator fit
    std::size_t n = std::strcspn(name, ".");
    if (n >= sizeof stem) return false;
    std::memcpy(stem, name, n);
    for (const char* d : devices)
        if (dos_samename(stem, d)) return true;
    return false;
}

bool dos_join(char* out, std::size_t cap, const char* a, const char* b, const char* c) {
    if (cap == 0) return false;
    std::size_t la = std::strlen(a), lb = std::strlen(b), lc = std::strlen(c);
    if (la + lb + lc + 1 > cap) {
        out[0] = '\0';
        return false;
    }
    std::memmove(out, a, la);  // a may be out itself
    std::memcpy(out + la, b, lb);
    std::memcpy(out + la + lb, c, lc + 1);
    return true;
}
