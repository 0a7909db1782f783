// ovlsplit [block-count [any]]: with no argument joins VUVEZE.OV2 onto
// VUVEZE.OV1; with the block count splits VUVEZE.OVL into the two pieces;
// with a second argument (not looked at) splits and then joins.
#include <cstdio>

#include "dos/dos.h"
#include "tools/ovlsplit/ovlsplit.h"
#include "tools/toolmain.h"

namespace {

constexpr char USAGE[] = "Usage: ovlsplit [block-count [any]]\n";
constexpr char HELP[] = R"(Usage: ovlsplit [block-count [any]]
Splits the overlay file VUVEZE.OVL of the current directory into VUVEZE.OV1,
its first block-count blocks of 1024 bytes, and VUVEZE.OV2, the rest; joins
them again by appending VUVEZE.OV2 to VUVEZE.OV1.

  (none)            join only
  block-count       split only
  block-count any   split, then join (the second argument is not looked at)

Exit status: 0 done, 7 output not written, 9 a file could not be opened,
read or written.
See ovlsplit(1).
)";

}  // namespace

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

int ovlsplit_run(int argc, char** argv) {
    if (tool_helpversion(argc, argv, "ovlsplit", HELP)) return OVL_OK;
    if (!tool_operands("ovlsplit", argc, argv, true)) {  // a negative count is a count
        std::fputs(USAGE, stdout);
        return OVL_FAIL;
    }
    if (argc >= 2) {
        int status = ovl_split(ovl_blockcount(argv[1]));
        if (status != OVL_OK || argc == 2) return status;
    }
    return ovl_join();
}
