// clrb: sets n bytes to zero.
#include "engine/internal.h"

void clrb(void* buf, int n) {
    auto* b = static_cast<uint8_t*>(buf);
    for (int i = 0; i < n; ++i) b[i] = 0;
}
