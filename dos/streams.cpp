// Standard output on every host alike: table text as bytes where it is not
// a terminal (the host part shows it on one), and its end, flushed and
// closed, with what became of it (written, its reader gone, or failed; each
// host part tells a reader that went away from other failures,
// dos_stdoutstate).
#include <cstdio>

#include "dos/dosimpl.h"

void dos_putdata(const char* bytes, std::size_t n) {
    static const bool terminal = dos_isterminal();
    if (!terminal) {
        std::fwrite(bytes, 1, n, stdout);
        return;
    }
    dosimpl::put_terminal(bytes, n);
}

int dos_closestdout() {
    const bool flushed = std::fflush(stdout) == 0;
    const int how = dos_stdoutstate();
    const bool closed = std::fclose(stdout) == 0;
    if (how != DOS_OUT_OK) return how;
    return flushed && closed ? DOS_OUT_OK : DOS_OUT_FAILED;
}
