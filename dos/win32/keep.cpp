// What a hold lets this process keep of a file (dos_keep) on the Windows
// host: nothing. Every read goes to the file and every commit is made when
// asked, as without a hold; the name is only checked against a file that
// exists, so that callers see the same answers as on the POSIX host.
#include "dos/win32/winimpl.h"

int dos_keep(const char* path, int level) {
    (void)level;
    DOSFILEID id;
    return dos_pathid(path, &id);
}

int dos_kept(int h) {
    (void)h;
    return DOS_KEEP_NONE;
}
