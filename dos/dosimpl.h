// What the host-neutral files of dos/ (the register interface, text, names,
// errors, dates, holds, video) ask of the host part, dos/posix/ or
// dos/win32/, whichever the build chose. Nothing outside dos/ includes this
// header.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "dos/dos.h"

namespace dosimpl {

// Records code as the last error and returns -1 (the services' failure value).
inline int fail(int code) {
    dos_setlasterror(code);
    return -1;
}

// ---- Provided by the host part ------------------------------------------------

// Low-level byte-range lock on a handle (offset and length not negative;
// length 0 to the end of any file). Returns 0 or a DOS error code.
int lock_range(int h, int64_t offset, int64_t length, bool lock);

// Sets the file's length to the handle's current position, as a DOS write of
// zero bytes does. 0 or -1.
int truncate_here(int h);

// Today's local date and time from the host's clock.
void localnow(std::tm& t);
// Gives the processor away for a moment; sleeps ns nanoseconds.
void yieldcpu();
void sleepns(long ns);

// ---- Shared by both host parts (pathparts.cpp) ------------------------------

// The components of a DOS path after its drive, split at both separators;
// empty components (doubled or trailing separators) are dropped.
std::vector<std::string> split_components(const char* p);
// Whether c is an ASCII letter (a drive letter).
inline bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
// The value of DOS_DRIVE_X for drive letter (upper case); "" when unset.
std::string drive_env(char letter);
// The name in upper case, as DOS stores a name it creates.
std::string upper(std::string s);
// What the messages call a file system the host reports so (the mount's
// type, else the name of statfs's type, with NFS's local-lock option), and
// whether DOS_LOCKS=local says nobody else uses the directory
// (reachrule.cpp).
std::string fsname(unsigned long magic, const std::string& type, const std::string& options);
bool lockslocal();
// COLUMNS from the environment when it is a positive number (up to 10000),
// else 0.
int columns_env();

}  // namespace dosimpl
