// dlk: the byte-range lock primitive under the index code's page and
// header-slot locks. In this system it grants every request at once and does
// not touch the file or its position; the callers already retry a refusal, so
// a primitive that really locks would fit the same interface. Coordination
// between users is the table layer's lock file.
#include "engine/internal.h"

int dlk(DTAB* /*t*/, int /*mode*/, int32_t /*len*/) { return 0; }
