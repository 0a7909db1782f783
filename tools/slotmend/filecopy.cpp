// The file routines of slotmend: copying a file between two directories
// (the new DAYBAR.BAR from the work directory into the data directory) and
// creating or removing the work directory through DOS functions 39h/3Ah.
//
// The copy never reports success for a copy that is not whole on the disk,
// and never leaves the target cut short: the bytes go to a temporary file
// beside the target (the name with extension .$$$), which is written through
// to the disk and only then put in the target's place in one step. Whoever
// opens the target, at any moment, finds the old file or the complete new
// one. A failed or short write, a failed write-through, close or replace all
// count as a copy error; the source is then kept, so that a complete copy of
// the file always exists somewhere.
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

// dir + name with name's extension replaced by TEMPEXT; false when it does
// not fit.
bool tempname(char (&out)[DOS_PATHMAX], const char* dir, const char* name) {
    const char* dot = std::strrchr(name, '.');
    std::size_t a = std::strlen(dir), b = dot ? static_cast<std::size_t>(dot - name) : std::strlen(name);
    if (a + b + sizeof TEMPEXT > sizeof out) return false;
    std::memcpy(out, dir, a);
    std::memcpy(out + a, name, b);
    std::memcpy(out + a + b, TEMPEXT, sizeof TEMPEXT);
    return true;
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
    char src[DOS_PATHMAX], dst[DOS_PATHMAX], tmp[DOS_PATHMAX];
    if (!joinpath(src, from, name) || !joinpath(dst, to, name) || !tempname(tmp, to, name)) return FC_COPYERR;
    int in = dos_open(src, DOS_O_RDONLY);
    if (in < 0) {
        failmsg(src, " ... Copy read/write error.");
        return FC_COPYERR;
    }
    int out = dos_open(tmp, DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC);
    if (out < 0) {
        dos_close(in);
        failmsg(dst, " ... unable to copy -- create error.");
        return FC_COPYERR;
    }
    bool ok = copyblocks(in, out) && dos_flush(out) == 0;
    ok = dos_close(out) == 0 && ok;
    dos_close(in);
    // A target that is read-only, a directory or an ambiguous name is refused
    // here (error 5): a copy over it could not have been created either.
    int err = ok && dos_replace(tmp, dst) != 0 ? dos_lasterror() : 0;
    if (!ok || err != 0) {
        dos_unlink(tmp);  // a part, or a copy that cannot go in: of no use
        failmsg(dst, err == DOSERR_ACCESS ? " ... unable to copy -- create error." : " ... Copy read/write error.");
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
