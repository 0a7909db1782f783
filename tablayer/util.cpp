// String and path utilities of the table layer: separators, upper case,
// padding to a length, decimal text and NUL-separated name lists. All work in
// place on NUL-terminated byte strings owned by the caller; routines that
// lengthen a string take the capacity of its buffer and never write past it.
#include <cstring>

#include "tablayer/tablayer.h"

namespace {

// Length of text, looking at no more than cap bytes (cap when no NUL is found).
std::size_t boundedlen(const char* text, std::size_t cap) {
    const void* nul = std::memchr(text, '\0', cap);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - text) : cap;
}

}  // namespace

void slashfix(char* path) {
    if (!path) return;
    for (; *path; ++path)
        if (*path == '/') *path = '\\';
}

void strupper(char* text) {
    if (!text) return;
    for (; *text; ++text) *text = dos_upper(*text);
}

// Appends "\" (after a drive colon ".\", so that "A:" names the current
// directory of A rather than becoming its root). A path that already ends in
// a separator, or is empty, is left alone (-1). When the addition does not
// fit in cap bytes the path is left alone too and the result is -2.
int addsep(char* path, std::size_t cap) {
    if (!path) return -1;
    std::size_t n = boundedlen(path, cap);
    if (n == 0) return -1;
    if (n >= cap) return -2;  // not even terminated inside its buffer
    char last = path[n - 1];
    if (last == '/' || last == '\\') return -1;
    const char* add = last == ':' ? ".\\" : "\\";
    std::size_t k = std::strlen(add);
    if (n + k + 1 > cap) return -2;
    std::memcpy(path + n, add, k + 1);
    return 0;
}

// Fills positions from the end of text up to len - 1 with fill and puts the
// NUL at len; a longer text is cut to len characters. A length that would
// not fit in cap bytes (with its NUL) is reduced to cap - 1; a negative
// length counts as 0.
void padstr(char* text, int len, char fill, std::size_t cap) {
    if (!text || cap == 0) return;
    if (len < 0) len = 0;
    if (static_cast<std::size_t>(len) >= cap) len = static_cast<int>(cap - 1);
    std::size_t n = boundedlen(text, cap);
    for (std::size_t i = n; i < static_cast<std::size_t>(len); ++i) text[i] = fill;
    text[len] = '\0';
}

int utoa10(uint16_t value, char* buf, int size) {
    if (!buf || size < 1) return 0;
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    char digits[8];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value = static_cast<uint16_t>(value / 10);
    } while (value != 0);
    // Only the last size - 1 digits fit; the leading ones are dropped.
    if (n > size - 1) n = size - 1;
    for (int i = 0; i < n; ++i) buf[i] = digits[n - 1 - i];
    buf[n] = '\0';
    return n;
}

int itoa10(int16_t value, char* buf, int size) {
    if (!buf || size < 1) return 0;
    if (size < 2) {
        buf[0] = '\0';
        return 0;
    }
    if (value >= 0) return utoa10(static_cast<uint16_t>(value), buf, size - 1);
    if (size < 3) {
        buf[0] = '\0';
        return 0;
    }
    buf[0] = '-';
    // The magnitude of -32768 is 32768, which fits the unsigned argument.
    uint16_t mag = static_cast<uint16_t>(-static_cast<int32_t>(value));
    return utoa10(mag, buf + 1, size - 2);
}

int zpad(char* buf, int16_t value, int width, std::size_t cap) {
    if (!buf || cap == 0) return width;
    int32_t mag = value < 0 ? -static_cast<int32_t>(value) : value;
    char digits[8];
    int n = utoa10(static_cast<uint16_t>(mag), digits, 7);  // itoa10 with size 8
    int zeros = width > n ? width - n : 0;
    std::size_t pos = 0;
    for (int i = 0; i < zeros && pos + 1 < cap; ++i) buf[pos++] = '0';
    for (int i = 0; i < n && pos + 1 < cap; ++i) buf[pos++] = digits[i];
    buf[pos] = '\0';
    return width;
}

// The list is data[0..len) and ends at the first empty name; a name that runs
// to len ends there as well, so data[len] must be a NUL (the caller keeps one
// spare byte). names has cap + 1 slots, all cleared first, so the list is
// always ended by a null pointer.
int splitlist(const char** names, int cap, const char* data, std::size_t len) {
    if (!names || cap < 0) return 0;
    for (int i = 0; i <= cap; ++i) names[i] = nullptr;
    if (!data || len == 0 || data[0] == '\0' || cap == 0) return 0;
    int count = 0;
    names[count++] = data;
    for (std::size_t i = 0; i + 1 < len && count < cap; ++i) {
        if (data[i] != '\0') continue;
        if (data[i + 1] == '\0') break;  // two NULs in a row end the list
        names[count++] = data + i + 1;
    }
    return count;
}
