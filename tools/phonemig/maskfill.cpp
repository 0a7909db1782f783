// maskfill: a number laid into a display mask from the right (maskfill.h).
#include "tools/phonemig/maskfill.h"

#include <cstring>

int maskfill(char* out, std::size_t cap, const char* mask, const char* src, std::size_t n) {
    if (cap == 0) return -1;
    std::size_t m = std::strlen(mask);
    if (m >= cap) {
        out[0] = '\0';
        return -1;
    }
    std::size_t left = n;  // number characters not yet placed
    for (std::size_t i = m; i-- > 0;) {
        char c = mask[i];
        if (c == MASKHOLD) c = left > 0 ? src[--left] : MASKFILL;
        out[i] = c;
    }
    out[m] = '\0';
    return static_cast<int>(m);
}
