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

// Operation in which a host error arose: the same error means different DOS
// codes for a read, a write or a path operation.
enum class Op { path, open, read, write, seek, handle, lock, mkdir, rename };

// What a walk of a DOS path does with a component that is not there: fails
// (lookup), adds it as the name a file to be created gets, if it is the last
// (create), or makes it as a directory, wherever it is (mkdirs).
enum class Missing { lookup, create, mkdirs };

// ---- Provided by the host part ------------------------------------------------

// The host path of a DOS path, walked component by component as missing
// says; asgiven keeps the case of the names it adds. 0 or a DOS error code.
int resolve_path(const char* dospath, Missing missing, bool asgiven, std::string& host);

// Low-level byte-range lock on a handle (offset and length not negative;
// length 0 to the end of any file). Returns 0 or a DOS error code.
int lock_range(int h, int64_t offset, int64_t length, bool lock);

// Sets the file's length to the handle's current position, as a DOS write of
// zero bytes does. 0 or -1.
int truncate_here(int h);

// Table text written to standard output that is a terminal: each byte as its
// code page 437 character, control bytes as '?' (dos_putdata).
void put_terminal(const char* bytes, std::size_t n);

// Today's local date and time from the host's clock.
void localnow(std::tm& t);
// Gives the processor away for a moment; sleeps ns nanoseconds.
void yieldcpu();
void sleepns(long ns);

// ---- Shared by both host parts (pathparts.cpp, errors.cpp) -------------------

// The DOS code of an I/O error: a read fault while reading or looking up,
// else a write fault (errors.cpp).
int io_code(Op op);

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
// The width of a terminal that does not tell it: COLUMNS from the
// environment when it is a positive number (up to 10000), else 80.
int fallback_width();

}  // namespace dosimpl
