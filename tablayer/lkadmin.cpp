// Administration of a directory's lock file without taking part in it: ask
// whether it is in use or locked out, lock every process out (use count -1)
// or clear the use count. Only the 4-byte header is read and written; no
// byte-range lock is taken.
#include "dos/le.h"
#include "tablayer/lkio.h"

// 'C' asks: with lockon on, -1 when the use count is negative (locked out)
// and 0 otherwise; with lockon off, 1 when it is positive, else the count
// itself. 'L' sets the use count to -1, 'U' to 0; any other letter writes
// the header back unchanged; these return 0. A directory without a usable
// lock file gives 0 for every letter.
int lkadmin(const char* dir, int letter) {
    int fd = lkio::openfile(dir);
    if (fd < 0) return 0;
    uint8_t hdr[LKHDR];
    int result = 0;
    if (lkio::readheader(fd, hdr)) {
        int16_t use = get16(hdr + 2);
        if (letter == 'C') {
            if (lockon) result = use < 0 ? -1 : 0;
            else result = use > 0 ? 1 : use;
        } else {
            if (letter == 'L') put16(hdr + 2, static_cast<uint16_t>(-1));
            if (letter == 'U') put16(hdr + 2, 0);
            dos_pwrite(fd, hdr, LKHDR, 0);
        }
    }
    dos_close(fd);
    return result;
}
