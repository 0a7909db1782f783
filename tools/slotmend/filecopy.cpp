// The file routines of slotmend: the work file, held under an exclusive
// lock for the whole run; copying it into the data directory; creating or
// removing the work directory through DOS functions 39h/3Ah.
//
// The data directory and SAVE\ are shared with other users and other runs.
// A run owns its work file only while it holds the lock on it: the file is
// opened without cutting it and without following a link, locked, checked
// to be the file its name leads to (in a SAVE\ that is a real directory),
// and only then cut to length zero. A second run finds the lock taken and
// leaves everything as it was. DAYBAR.$$$ beside DAYBAR.BAR is used only
// while the lock is held, so two runs never share it either.
//
// The copy never reports success for a copy that is not whole on the disk,
// and never leaves the target cut short: the bytes are read from the locked
// work file and go to the temporary file beside the target (the name with
// extension .$$$), which is written through to the disk, read back and
// compared with the bar graph as built, and only then put in the target's
// place in one step. Whoever opens the target, at any moment, finds the old
// file or the complete new one. A failed or short write, a failed
// write-through, a copy that differs from what was built, a failed close or
// replace all count as a copy error; the source is then kept, so that a
// complete copy of the file always exists somewhere.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "tools/slotmend/slotmend.h"

namespace {

constexpr uint32_t BLOCK = 1024;
constexpr uint8_t FN_MKDIR = 0x39;  // int 21h functions of dirop
constexpr uint8_t FN_RMDIR = 0x3A;

void failmsg(const char* path, const char* msg) { std::printf("%s%s\n", path, msg); }

// Copies every byte of the file open on in, from its start, to out. false on
// a read error or a write that failed or came up short.
bool copyblocks(int in, int out) {
    uint8_t block[BLOCK];
    for (int32_t off = 0;; off += static_cast<int32_t>(BLOCK)) {
        std::memset(block, 0, sizeof block);
        int32_t n = dos_pread(in, block, BLOCK, off);
        if (n == 0) return true;
        if (n < 0) return false;
        if (dos_write(out, block, static_cast<uint32_t>(n)) != n) return false;
    }
}

// Whether the file open on h holds exactly the bytes of want, read back
// from the disk.
bool holds(int h, std::span<const uint8_t> want) {
    if (dos_filelength(h) != static_cast<int32_t>(want.size())) return false;
    uint8_t block[BLOCK];
    for (std::size_t off = 0; off < want.size(); off += BLOCK) {
        uint32_t n = static_cast<uint32_t>(std::min<std::size_t>(BLOCK, want.size() - off));
        if (dos_pread(h, block, n, static_cast<int32_t>(off)) != static_cast<int32_t>(n)) return false;
        if (std::memcmp(block, want.data() + off, n) != 0) return false;
    }
    return true;
}

// dir + name with name's extension replaced by TEMPEXT; false when it does
// not fit.
bool copyname(char (&out)[DOS_PATHMAX], const char* dir, const char* name) {
    const char* dot = std::strrchr(name, '.');
    const std::string stem(name, dot ? static_cast<std::size_t>(dot - name) : std::strlen(name));
    return dos_join(out, sizeof out, dir, stem.c_str(), TEMPEXT);
}

// What the target's name leads to after a replace that failed, said on
// standard error: the new bar graph (only writing the directory through
// failed), the old one (nothing happened), nothing (a file system that
// refused the rename removed the target all the same, as smbnetfs does:
// the new bar graph is then still the work copy src) or another file.
void afterreplace(const char* dst, const char* src, const DOSFILEID& made, bool hadold, const DOSFILEID& old) {
    DOSFILEID now;
    if (dos_pathid(dst, &now) != 0) {
        std::fprintf(stderr,
                     "slotmend: %s is gone: the file system removed it although it refused to put the new one\n"
                     "  there; the new bar graph is %s: copy it to %s, or run slotmend again\n",
                     dst, src, dst);
    } else if (now == made) {
        std::fprintf(stderr, "slotmend: %s is the new bar graph, but its directory could not be written through to the disk\n",
                     dst);
    } else if (hadold && now == old) {
        std::fprintf(stderr, "slotmend: %s is as it was\n", dst);
    } else {
        std::fprintf(stderr, "slotmend: %s is neither the old bar graph nor the new one: another user has replaced it\n",
                     dst);
    }
}

}  // namespace

// The directory is checked again once the file is locked: a SAVE\ swapped
// for a link between the first check and the open would otherwise lead the
// name to the file it was opened as, outside the data directory. The lock is
// the file's hold (past every offset a transfer names), so that it refuses
// no reader of the file, ours included, where locks are enforced.
int workopen(const char* dir, const char* path) {
    if (dos_realdir(dir) != 0) return -1;
    int fd = dos_open(path, DOS_O_RDWR | DOS_O_CREATE | DOS_O_NOFOLLOW);
    if (fd < 0) return -1;
    bool ours = dos_hold(fd, true) == 0 && dos_samefile(fd, path) && dos_realdir(dir) == 0;
    if (!ours || dos_truncate(fd, 0) != 0) {
        dos_close(fd);  // ends the lock, if it was taken
        return -1;
    }
    return fd;
}

int workdelete(int fd, const char* path) {
    if (!dos_samefile(fd, path)) return -1;
    return dos_unlink(path);
}

int filecopy(const char* name, const char* from, const char* to, int in, std::span<const uint8_t> built,
             bool del) {
    char src[DOS_PATHMAX], dst[DOS_PATHMAX], tmp[DOS_PATHMAX];
    if (!dos_join(src, sizeof src, from, name) || !dos_join(dst, sizeof dst, to, name) ||
        !copyname(tmp, to, name))
        return FC_COPYERR;
    // A DAYBAR.$$$ that is a link is refused, not followed to what it names.
    int out = dos_open(tmp, DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC | DOS_O_NOFOLLOW);
    if (out < 0) {
        failmsg(dst, " ... unable to copy -- create error.");
        return FC_COPYERR;
    }
    DOSFILEID made, old;
    bool ok = copyblocks(in, out) && dos_flush(out) == 0 && holds(out, built) && dos_fileid(out, &made) == 0;
    // Closed before it is renamed: SMB, FUSE and Windows refuse to rename a
    // file that is open, or do it wrong.
    ok = dos_close(out) == 0 && ok;
    const bool hadold = dos_pathid(dst, &old) == 0;
    // A target that is read-only, a directory or an ambiguous name is refused
    // here (error 5): a copy over it could not have been created either.
    int err = ok && dos_replace(tmp, dst) != 0 ? dos_lasterror() : 0;
    if (!ok || err != 0) {
        dos_unlink(tmp);  // a part, or a copy that cannot go in: of no use
        failmsg(dst, err == DOSERR_ACCESS ? " ... unable to copy -- create error." : " ... Copy read/write error.");
        if (err != 0) afterreplace(dst, src, made, hadold, old);
        return FC_COPYERR;
    }
    if (del && workdelete(in, src) != 0) {
        failmsg(src, " ... copy error -- unable to delete.");
        return FC_DELERR;
    }
    return FC_OK;
}

int dirop(const char* path, bool create) {
    char name[DOS_PATHMAX];
    if (!dos_join(name, sizeof name, path, "")) return -1;
    std::size_t n = std::strlen(name);
    if (n > 0 && (name[n - 1] == '/' || name[n - 1] == '\\')) name[n - 1] = '\0';
    DOSREGS in{}, out{};
    dos_setax(in, create ? FN_MKDIR : FN_RMDIR, 0);
    in.dx = dos_addr(name);
    return doscall(0x21, &in, &out) ? -1 : 0;
}
