// Helpers shared by the files of the Windows host (dos/win32/): the table
// that turns DOS handles into Windows handles, Windows error codes as DOS
// codes, names between the program's code page and UTF-16, and the locks a
// handle holds. Beside what every host part provides (dos/dosimpl.h).
// Nothing outside dos/ includes this header.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/dosimpl.h"

namespace dosimpl {

// ---- Handles (handles.cpp) ----------------------------------------------------
// A range this handle locked, as LockFileEx took it.
struct Held {
    uint64_t offset, length;
};

// What a DOS handle stands for. Handles 0, 1 and 2 are the standard streams
// (stream true: no position of our own, transfers as they come); every
// other one is a file we opened, whose position we keep ourselves, since a
// positional transfer (an OVERLAPPED offset) moves the system's.
struct Open {
    HANDLE h = INVALID_HANDLE_VALUE;
    unsigned access = DOS_O_RDONLY;  // DOS_O_RDONLY, DOS_O_WRONLY or DOS_O_RDWR
    bool append = false;             // writes go to the end of the file
    bool stream = false;             // a standard stream
    int64_t pos = 0;                 // the DOS position (files only)
    std::vector<Held> held;          // the ranges this handle locked
};

// The entry of DOS handle h, or null when h names nothing open (a standard
// stream that the process does not have included).
Open* entry(int h);
// A new DOS handle for a Windows file handle we opened; -1 (error 4) when
// none is left.
int adopt(HANDLE h, unsigned access, bool append);
// Closes the entry of h (its Windows handle is the caller's to close).
void release(int h);

// ---- Errors (errors.cpp) -------------------------------------------------------
int win_to_dos(DWORD err, Op op);
// The DOS code of GetLastError() in op, recorded as the last error: -1.
int failwin(Op op);

// ---- Names (names.cpp) ------------------------------------------------------------
// Text in the program's code page (what the command line gave) to UTF-16
// and back. Host paths are full paths; one longer than the old limit of
// 260 characters gets the \\?\ prefix, which lifts it.
std::wstring widen(const std::string& s);
std::string narrow(const wchar_t* w);
std::wstring syspath(const std::string& host);

// ---- Files (files.cpp) -------------------------------------------------------------
// What Windows knows of the file open on h, or of the name path (a final
// reparse point not followed): false with the DOS error set when it cannot
// be had.
bool fileinfo(HANDLE h, BY_HANDLE_FILE_INFORMATION& info);
bool pathinfo(const std::string& host, BY_HANDLE_FILE_INFORMATION& info);

}  // namespace dosimpl
