// slotmend's library: the run of the program (slotmend_run), its exit
// statuses, the rebuild of one data directory's bar graph, and the file
// routines it uses (the locked work file, the file copy, making and
// removing the work directory).
#pragma once

#include <cstdint>
#include <span>

#include "dos/dos.h"
#include "formats/barformat.h"
#include "tools/toolexit.h"

// Exit statuses. Each failure has its own, so that a script can tell what
// went wrong; the message printed says the same in words.
enum : int {
    SM_OK = 0,       // rebuilt (an empty window included)
    SM_OUTPUT = TOOL_STDOUT_FAILED,  // rebuilt, but standard output could not be written
    SM_USAGE = 9,    // no data path, a path too long to use, or a DOS_TODAY that is no day
    SM_OPEN = 10,    // the occurrence table could not be opened, or another user's lock keeps it from being read
    SM_CREATE = 11,  // the new bar graph could not be created or written, or another run holds it
                     // (or could, unseen: byte-range locks do not reach other computers there)
    SM_COPY = 12,    // the new bar graph could not be copied into place, or the copy was not it
    SM_DELETE = 13,  // copied into place, but the work copy could not be deleted
    SM_READ = 14,    // the occurrence table could not be read to its end, or its index
                     // does not agree with its records
    SM_SIGNAL = 128, // plus the signal's number: stopped by SIGINT, SIGTERM or SIGHUP
                     // before the new bar graph was copied into place
};

// slotmend data-path [start-date], as the program runs it: prints its
// messages and returns the exit status (tools/toolexit.h ends the program).
int slotmend_run(int argc, char** argv);

constexpr char WORKDIR[] = "SAVE\\";
constexpr char TEMPEXT[] = ".$$$";  // a copy on its way in: DAYBAR.$$$ beside DAYBAR.BAR

// Rebuilds datapath's DAYBAR.BAR through the work directory workpath (both
// end in a separator, and either + BAR_FILE fits a DOS_PATHMAX buffer). A
// start day number of 0 asks for the default window. Prints its messages;
// returns the exit status.
int rebuild(const char* datapath, const char* workpath, int32_t startdn);

// Opens the work file path in the work directory dir for this run alone: dir
// must be a real directory (no link); the file is created when missing,
// opened without following a link as its last component, held against
// every other process (dos_hold: a lock past every offset a transfer names,
// so that it refuses no reader), checked to be the file that path names, and
// only then cut to length zero. The handle, which holds the lock until it
// is closed, or -1 when any step failed (another run holds the file, among
// others); a file that was there is then left exactly as it was.
int workopen(const char* dir, const char* path);
// Deletes the work file path when the name still leads to the file open on
// fd. 0, or -1 (the name then stays as it is).
int workdelete(int fd, const char* path);

// Copies the locked work file open on in (from + name) to to + name in
// 1024-byte blocks through a temporary file in to (extension TEMPEXT),
// which is written through to the disk, must then hold exactly the bytes of
// built, and replaces the target in one step; then (with del) deletes the
// work file (workdelete). Prints its own message on failure. The target is
// then the old file (or, when only writing the directory through after the
// replace failed, already the new one), never a part of either; the source
// is kept.
enum : int { FC_OK = 0, FC_COPYERR = -1, FC_DELERR = -2 };
int filecopy(const char* name, const char* from, const char* to, int in, std::span<const uint8_t> built,
             bool del);

// Creates (create true) or removes a directory through DOS functions 39h and
// 3Ah; one trailing separator of path is dropped first. 0, or -1.
int dirop(const char* path, bool create);
