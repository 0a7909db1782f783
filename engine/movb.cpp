// movb: copies n bytes, lowest address first.
#include "engine/internal.h"

void movb(void* dst, const void* src, int n) {
    auto* d = static_cast<uint8_t*>(dst);
    const auto* s = static_cast<const uint8_t*>(src);
    for (int i = 0; i < n; ++i) d[i] = s[i];
}
