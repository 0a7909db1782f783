// Internal to dos_testing: what each file held at its last flush, kept so
// that a simulated crash can put it back (see dos_trackflushes). The
// wrapper (wrapper.cpp) calls these around the host calls that change
// files; each uses the POSIX host directly, uncounted and unfaulted.
#pragma once

#include <sys/types.h>

namespace dostesting {

extern bool tracking;  // dos_trackflushes is on

void track(bool on);

// open with a file that the open creates noted as empty at its last flush
// (and one it cuts, with O_TRUNC, as it was).
int open_noting(const char* path, int flags, mode_t mode);
// Before a write or a cut through fd: a file changed for the first time
// since its last flush is read as it is now.
void changing(int fd);
// After a successful fsync of fd: a file is forgotten, a directory makes
// the renames into it lasting.
void flushed(int fd);
// rename, remembered with what the name it replaces held at its last flush.
int rename_noting(const char* from, const char* to);

// Puts every file and name back as a crash would leave them (dos_crashfiles).
void crash();

}  // namespace dostesting
