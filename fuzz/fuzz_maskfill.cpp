// Fuzzes maskfill, phonemig's mask filler: the input's first byte is the
// output buffer's size, then comes the mask up to a NUL and the number (the
// rest, which may hold NULs: maskfill is given its length).
//
// Mask, number and output each live in a heap block of exactly their size,
// so that a read or write past any of them is seen. The result is checked
// against the rules: the mask's length when mask and terminator fit, else
// -1 and an empty output; every mask character other than a placeholder
// copied; placeholders taking the number's characters from its right end,
// then the fill character.
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz/fuzzcommon.h"
#include "tools/phonemig/maskfill.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::size_t cap = data[0];
    const uint8_t* rest = data + 1;
    std::size_t left = size - 1;
    const void* nul = std::memchr(rest, 0, left);
    std::size_t m = nul ? static_cast<std::size_t>(static_cast<const uint8_t*>(nul) - rest) : left;

    auto mask = std::make_unique<char[]>(m + 1);
    std::memcpy(mask.get(), rest, m);
    mask[m] = '\0';
    std::size_t n = nul ? left - m - 1 : 0;
    auto src = std::make_unique<char[]>(n > 0 ? n : 1);
    if (n > 0) std::memcpy(src.get(), rest + m + 1, n);
    auto out = std::make_unique<char[]>(cap > 0 ? cap : 1);
    std::memset(out.get(), 'X', cap > 0 ? cap : 1);

    int r = maskfill(out.get(), cap, mask.get(), src.get(), n);
    if (m >= cap) {
        if (r != -1) fz::fail("a mask that does not fit was not refused");
        if (cap > 0 && out[0] != '\0') fz::fail("a refused mask left output behind");
        return 0;
    }
    if (r != static_cast<int>(m)) fz::fail("result is not the mask's length");
    if (out[m] != '\0') fz::fail("output not terminated after the mask's length");
    std::size_t k = n;  // number characters not yet placed
    for (std::size_t i = m; i-- > 0;) {
        char want = mask[i];
        if (want == MASKHOLD) want = k > 0 ? src[--k] : MASKFILL;
        if (out[i] != want) fz::fail("output differs from the mask filled from the right");
    }
    return 0;
}
