// ovlsplit [block-count [any]]: with no argument joins VUVEZE.OV2 onto
// VUVEZE.OV1; with the block count splits VUVEZE.OVL into the two pieces;
// with a second argument (not looked at) splits and then joins.
#include "dos/dos.h"
#include "tools/ovlsplit/ovlsplit.h"
#include "tools/toolexit.h"

int32_t ovl_blockcount(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    int32_t n = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        int32_t digit = *p - '0';
        // Saturate instead of overflowing; once at the limit, it stays there.
        n = (n > (OVL_MAXBLOCKS - digit) / 10) ? OVL_MAXBLOCKS : n * 10 + digit;
    }
    return negative ? -n : n;
}

namespace {

int run(int argc, char** argv) {
    if (argc >= 2) {
        int status = ovl_split(ovl_blockcount(argv[1]));
        if (status != OVL_OK || argc == 2) return status;
    }
    return ovl_join();
}

}  // namespace

int main(int argc, char** argv) {
    dos_startstreams();
    return tool_finish("ovlsplit", run(argc, argv));
}
