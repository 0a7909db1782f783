// The table of DOS handles on the Windows host: small integers as DOS
// programs hold them, each standing for a Windows handle. 0, 1 and 2 are
// standard input, output and error, as on DOS; the files we open get the
// numbers from 5 up (3 and 4 were DOS's auxiliary and printer devices).
//
// Process-wide state, touched only by this file; single-threaded.
#include <climits>

#include "dos/win32/winimpl.h"

namespace dosimpl {

namespace {

constexpr int FIRST_FILE = 5;
constexpr std::size_t MOST = 0xFFFF;  // a handle must fit a register

std::vector<Open> opens;  // by DOS handle; h INVALID_HANDLE_VALUE: free

Open stdstream(int h) {
    static const DWORD which[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    Open o;
    o.h = GetStdHandle(which[h]);
    o.access = h == 0 ? DOS_O_RDONLY : DOS_O_WRONLY;
    o.stream = true;
    return o;
}

}  // namespace

Open* entry(int h) {
    if (h >= 0 && h < FIRST_FILE) {
        if (h > 2) return nullptr;
        static Open streams[3];
        streams[h] = stdstream(h);  // asked anew: dos_startstreams may have set one
        return streams[h].h == nullptr || streams[h].h == INVALID_HANDLE_VALUE ? nullptr : &streams[h];
    }
    if (h < 0 || static_cast<std::size_t>(h) >= opens.size()) return nullptr;
    Open& o = opens[static_cast<std::size_t>(h)];
    return o.h == INVALID_HANDLE_VALUE ? nullptr : &o;
}

int adopt(HANDLE h, unsigned access, bool append) {
    if (opens.size() < FIRST_FILE) opens.resize(FIRST_FILE);
    std::size_t at = FIRST_FILE;
    while (at < opens.size() && opens[at].h != INVALID_HANDLE_VALUE) ++at;
    if (at > MOST) return fail(DOSERR_NOHANDLES);
    if (at == opens.size()) opens.emplace_back();
    opens[at] = Open{h, access, append, false, 0, {}};
    return static_cast<int>(at);
}

void release(int h) {
    if (h >= FIRST_FILE && static_cast<std::size_t>(h) < opens.size()) opens[static_cast<std::size_t>(h)] = Open{};
}

}  // namespace dosimpl
