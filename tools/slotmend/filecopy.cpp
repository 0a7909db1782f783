// The file routines of slotmend: copying a file between two directories
// (the new DAYBAR.BAR from the work directory into the data directory) and
// creating or removing the work directory through DOS functions 39h/3Ah.
//
// The copy never reports success for a copy that is not whole on the disk:
// a failed or short write, a failed write-through or close of the target all
// count as a copy error, and then the source is kept, so that a complete
// copy of the file always exists somewhere.
#include <cstdio>
#include <cstring>

#include "dos/dos.h"
#include "tools/slotmend/slotmend.h"

namespace {

constexpr uint32_t BLOCK = 1024;

void failmsg(const char* path, const char* msg) { std::printf("%s%s\n", path, msg); }

// Copies every byte of in to out. false on a read error or a write that
// failed or came up short.
bool copyblocks(int in, int out) {
    uint8_t block[BLOCK];
    for (;;) {
        std::memset(block, 0, sizeof block);
        int32_t n = dos_read(in, block, BLOCK);
        if (n == 0) return true;
        if (n < 0) return false;
        if (dos_write(out, block, static_cast<uint32_t>(n)) != n) return false;
    }
}

}  // namespace

bool joinpath(char (&out)[DOS_PATHMAX], const char* dir, const char* name) {
    std::size_t a = std::strlen(dir), b = std::strlen(name);
    if (a + b + 1 > sizeof out) return false;
    std::memcpy(out, dir, a);
    std::memcpy(out + a, name, b + 1);
    return true;
}

int filecopy(const char* name, const char* from, const char* to, bool del) {
    char src[DOS_PATHMAX], dst[DOS_PATHMAX];
    if (!joinpath(src, from, name) || !joinpath(dst, to, name)) return FC_COPYERR;
    int in = dos_open(src, DOS_O_RDONLY);
    if (in < 0) {
        failmsg(src, " ... Copy read/write error.");
        return FC_COPYERR;
    }
    int out = dos_open(dst, DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC);
    if (out < 0) {
        dos_close(in);
        failmsg(dst, " ... unable to copy -- create error.");
        return FC_COPYERR;
    }
    bool ok = copyblocks(in, out);
    ok = ok && dos_flush(out) == 0;
    ok = dos_close(out) == 0 && ok;
    dos_close(in);
    if (!ok) {
        failmsg(dst, " ... Copy read/write error.");
        return FC_COPYERR;
    }
    if (del && dos_unlink(src) != 0) {
        failmsg(src, " ... copy error -- unable to delete.");
        return FC_DELERR;
    }
    return FC_OK;
}

int dirop(const char* path, bool create) {
    char name[DOS_PATHMAX];
    std::size_t n = std::strlen(path);
    if (n + 1 > sizeof name) return -1;
    std::memcpy(name, path, n + 1);
    if (n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\')) name[n - 1] = '\0';
    DOSREGS in{}, out{};
    dos_setax(in, create ? 0x39 : 0x3A, 0);
    in.dx = dos_addr(name);
    return doscall(0x21, &in, &out) ? -1 : 0;
}
