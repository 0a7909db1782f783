// The DOS services the system needs, provided on the host.
//
// Everything above this layer speaks DOS: DOS path names (either separator,
// drive letters, case-blind names), small integer file handles and DOS error
// codes. This header is the only door to the host operating system: every
// host call the services make goes through one table of host calls
// (dos/host.h), whose POSIX implementation is the default. A port to another
// host replaces that and nothing above it. The test build of the platform
// (dos/testing) wraps the table with host-call counters and injected faults;
// shipped programs do not link it.
//
// Conventions of the typed services: a call that fails returns -1 and leaves
// the DOS error code for dos_lasterror(); a call that succeeds leaves the last
// error as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// ---- DOS error codes the callers test -------------------------------------
enum : int {
    DOSERR_NONE = 0,
    DOSERR_INVFUNC = 1,      // invalid function; for 5Ch: no byte-range locking here
    DOSERR_NOFILE = 2,       // file not found
    DOSERR_NOPATH = 3,       // path not found
    DOSERR_NOHANDLES = 4,    // too many open files
    DOSERR_ACCESS = 5,       // access denied (read-only file, directory, ambiguous name)
    DOSERR_BADHANDLE = 6,    // invalid handle
    DOSERR_NOMEM = 8,        // insufficient memory
    DOSERR_BADACCESS = 12,   // invalid access code
    DOSERR_BADDATA = 13,     // invalid data (an invalid DOS_TODAY for 2Ah)
    DOSERR_BADDRIVE = 15,    // invalid drive
    DOSERR_CURDIR = 16,      // attempt to remove the current directory
    DOSERR_NOTSAME = 17,     // not the same device (rename across file systems)
    DOSERR_NOMORE = 18,      // no more files
    DOSERR_WRITEFAULT = 29,  // write fault (disk full, I/O error)
    DOSERR_READFAULT = 30,   // read fault
    DOSERR_LOCKED = 33,      // lock violation: a range another handle holds (a lock refused,
                             // or a transfer over a range locked through another handle)
    DOSERR_EXISTS = 80,      // file exists
};

int dos_lasterror();              // DOS error code of the last failing call
void dos_setlasterror(int code);  // for callers that report a failure of their own

// What a DOS error code means, in a few lower-case words ("file not found"
// for 2, "no such drive" for 15); "error" for a code this table does not
// know. Messages that name a DOS error give its words with it.
const char* dos_errtext(int code);
// "DOS error <code>: <words>", the form every message uses.
std::string dos_errphrase(int code);

// Longest host path the layer handles. Buffers that hold a path only in
// memory (full paths, data directories) are sized by this, not by DOS limits.
constexpr int DOS_PATHMAX = 4096;

// ---- DOS names as strings ---------------------------------------------------
// DOS matches names without regard to case, and only ASCII letters have a
// case there: bytes from 0x80 up (code page letters) are left as they are.
char dos_upper(char c);                          // a..z to A..Z, every other byte unchanged
bool dos_samename(const char* a, const char* b);  // equal but for the case of ASCII letters
// Whether name (up to an extension) is one of the DOS device names (CON,
// PRN, AUX, NUL, CLOCK$, COM1-COM9, LPT1-LPT9), in any case: DOS opens the
// device for such a name in every directory, so no file may be given one.
bool dos_isdevice(const char* name);
// a + b + c into out, a buffer of cap bytes: true, or false with out empty
// when the whole does not fit. Names are joined as given; where a separator
// goes is the caller's rule.
bool dos_join(char* out, std::size_t cap, const char* a, const char* b, const char* c = "");

// ---- Path mapping --------------------------------------------------------
// Turns a DOS path into a host path. Both separators are accepted. "X:" names
// drive X; drive C is the current drive and the host root, its current
// directory the process's working directory. DOS_DRIVE_X=/dir maps drive X
// (C included) onto a host directory, whose root is then its current
// directory. Every existing component is matched without regard to case: an
// exact match wins, two names that differ only in case are refused (DOS error
// 5). With for_create, a missing last component is given in upper case, as
// DOS would store it, or, with asgiven, exactly as it is written (a name the
// user chose for an output of a tool: "s.db" stays "s.db"). Returns 0, or a
// DOS error code (3 for a missing directory on the way, 2 for a missing last
// component without for_create, 15 for an unmapped drive).
int dos_hostpath(const char* dospath, bool for_create, std::string& host, bool asgiven = false);

// ---- File services -------------------------------------------------------
// Access flags of dos_open. One of the three access values, optionally with
// DOS_O_APPEND (writes go to the end), DOS_O_CREATE (create when missing),
// DOS_O_TRUNC (cut to length zero) and DOS_O_NOFOLLOW (the last component
// must not be a symbolic link: error 5). Created files get read and write
// permission, and an upper-case name unless DOS_O_ASGIVEN keeps the name as
// written: for files the user names on a command line (an export, a
// picture), never for the product's own. A file without any write permission bit is read-only for every
// user, as the DOS attribute is: a write open fails with error 5.
//
// A data directory is writable by many users, so a name that a tool
// truncates, replaces or deletes could have been planted as a link to a file
// elsewhere; such opens ask for DOS_O_NOFOLLOW. Reading through links stays
// allowed.
//
// DOS_O_ASGIVEN, with DOS_O_CREATE, creates a missing file with its name as
// typed instead of in upper case: for an output the user named (an export,
// a copy's files), never for one of the product's own files.
//
// DOS_O_MAP asks for the file's positional transfers to be served from a
// shared mapping of it (see dos_mapped) where that sees every process's
// writes at once: on a file system local to this host, and unless DOS_NOMAP
// is set in the environment (to anything but empty or 0). It changes no
// result: a transfer gives what the plain call would, also when another
// process extends or cuts the file meanwhile.
enum : unsigned {
    DOS_O_RDONLY = 0,
    DOS_O_WRONLY = 1,
    DOS_O_RDWR = 2,
    DOS_O_ACCMODE = 3,
    DOS_O_APPEND = 0x10,
    DOS_O_CREATE = 0x20,
    DOS_O_TRUNC = 0x40,
    DOS_O_NOFOLLOW = 0x80,
    DOS_O_MAP = 0x100,
    DOS_O_ASGIVEN = 0x200,
};

int dos_open(const char* path, unsigned flags);  // handle >= 0, or -1
int dos_creat(const char* path);                 // create or truncate, read-write
int dos_close(int h);                            // 0 or -1

// Sequential transfers at the handle's position. Return the byte count (which
// may be short at end of file), or -1. A transfer the file system refuses
// because another handle has locked the range (SMB and Windows enforce
// their locks) fails with 33, lock violation: another user, not a fault.
int32_t dos_read(int h, void* buf, uint32_t n);
int32_t dos_write(int h, const void* buf, uint32_t n);

// Positional transfers: one call each, the handle's position unchanged, or,
// on a handle opened with DOS_O_MAP, a copy from (or to) its mapping and no
// host call at all. The bytes of buf beyond a short read's count are not
// defined: a mapped read that met a file cut short under it may have put
// bytes there before it read again.
int32_t dos_pread(int h, void* buf, uint32_t n, int32_t offset);
int32_t dos_pwrite(int h, const void* buf, uint32_t n, int32_t offset);

// How h's positional transfers are served: 0 by host calls only, 1 reads from
// a shared mapping, 2 reads and writes. Writes go through the mapping only
// on file systems that overwrite blocks in place (ext2/3/4, xfs, tmpfs), on
// a handle opened read-write, and only inside the file: a write that extends
// it, or meets a hole, is a host call.
int dos_mapped(int h);
// Whether a file system of this type (the f_type of statfs) keeps its files'
// pages in this host's page cache alone, so that a shared mapping sees every
// write of every process at once: ext2/3/4, xfs, btrfs, tmpfs, f2fs and other
// local ones; never NFS, SMB/CIFS, FUSE, 9p, overlays or an unknown type.
bool dos_islocalfs(unsigned long fstype);

enum : int { DOS_SEEK_SET = 0, DOS_SEEK_CUR = 1, DOS_SEEK_END = 2 };
int32_t dos_seek(int h, int32_t offset, int whence);  // new position, or -1
int32_t dos_filelength(int h);                        // length in bytes, or -1

int dos_unlink(const char* path);                   // 0 or -1
int dos_rename(const char* from, const char* to);   // 0 or -1 (5 when 'to' exists)

// Puts file 'from' in the place of file 'to' in one step: whoever opens 'to'
// finds either the old file or the new one, never a part or nothing. An
// existing 'to' must not be read-only or a directory (error 5) and lends the
// new file its permission bits. The directory entry is written through to the
// disk before it returns. Both names must lie on one file system (error 17).
// 0 or -1.
int dos_replace(const char* from, const char* to);

// Existence and writability test: mode 0 asks whether the file exists, mode 2
// whether it exists and may be written. 0 when it holds, else -1.
int dos_access(const char* path, int mode);

// Sets the length of the file open on h (cut or extended with zeros); the
// handle's position is unchanged. 0 or -1.
int dos_truncate(int h, int32_t length);

// Which file an open handle or a name stands for: the same two for the same
// file, as long as it exists, whatever it is named meanwhile. A tool that
// closed a work file before putting it in place (no host lets a file that
// is open be renamed safely everywhere) tells with these afterwards what a
// name leads to: the new file, the old one, or neither.
struct DOSFILEID {
    uint64_t dev = 0, ino = 0;
    bool operator==(const DOSFILEID&) const = default;
};
int dos_fileid(int h, DOSFILEID* id);             // 0, or -1
// The file path names, a final symbolic link not followed: 0, or -1 (2 when
// there is nothing under the name).
int dos_pathid(const char* path, DOSFILEID* id);

// Whether path, its last component not followed when it is a link, names
// the very file that is open on h (same device and file). A tool that locked
// a file through a handle checks with this that the name still leads to it,
// and one that is about to cut a file checks that the name is no link.
bool dos_samefile(int h, const char* path);

// 0 when path names a directory that is not itself a symbolic link; -1
// otherwise (error 3 when it is missing, 5 when it is a link or no
// directory).
int dos_realdir(const char* path);

int dos_dup(int h);     // a second handle for the same open file, or -1
// Duplicate and close the duplicate: records a new length. On a file kept
// DOS_KEEP_OWN (below) the commit is made once, at the next flush point.
int dos_commit(int h);
int dos_flush(int h);   // write the file's data through to the disk (fsync)

// ---- What a hold lets this process keep ------------------------------------
// Nothing read of a file is kept, because other processes change files,
// except where the caller says, by the file's name, that none can:
//   DOS_KEEP_STILL  no other process changes the file (a lock every writer
//                   takes is held): positional reads that no mapping serves
//                   are answered from what was read before, and a read that
//                   finds nothing kept reads the 256 KiB around it in one
//                   host call when the whole file fits in what may be kept
//                   (64 MiB of all files together);
//   DOS_KEEP_OWN    moreover no other process uses the file at all (it is
//                   held exclusively): dos_filelength answers from what this
//                   process made it, and dos_commit is made once, at the
//                   next flush point (dos_flush, the close of that handle,
//                   or the keep lowered), not at every growth;
//   DOS_KEEP_NONE   nothing kept any more (a commit still due is made).
// Every write of this process goes to the file as ever, and into what is
// kept of it; what is kept is known by the file, whichever handle of the
// process reads or writes it. 0, or -1 with the DOS error code when path
// names no file. dos_kept gives the level of the file open on h.
enum : int { DOS_KEEP_NONE = 0, DOS_KEEP_STILL = 1, DOS_KEEP_OWN = 2 };
int dos_keep(const char* path, int level);
int dos_kept(int h);

// 0 or -1. flags: DOS_O_ASGIVEN names the new directory as written, else
// it is made in upper case.
int dos_mkdir(const char* path, unsigned flags = 0);
// Writes the entries of directory path (files made, renamed or removed in
// it) through to the disk. 0 or -1.
int dos_flushdir(const char* path);
// Makes directory path and every directory missing on the way to it, in one
// walk from the root (names made upper case, as DOS stores them, or as
// written with DOS_O_ASGIVEN in flags): 0, or -1 with the DOS error (3 when
// a component on the way is a file). A path that is there already, as a
// directory or a file, gives 0.
int dos_mkdirs(const char* path, unsigned flags = 0);
int dos_rmdir(const char* path);  // 0 or -1

// The names of the entries of directory path (every kind of entry, "." and
// ".." left out), in the host's order, into names: 0, or -1 (error 3 when
// path is no directory).
int dos_listdir(const char* path, std::vector<std::string>& names);

// ---- Where byte-range locks reach ------------------------------------------
// Whether the byte-range locks of the file system that holds path (a file
// or a directory, as a DOS name) reach every computer that uses it, from
// the type the host reports for it: local disks and memory file systems,
// the kernel's SMB client (cifs, smb3) and NFS with its lock manager (v3
// without nolock or local_lock=all/posix, v4) do; FUSE file systems (sshfs,
// smbnetfs, any fuse.*), 9p, NFS without its lock manager and every type not
// known here do not: another computer's users cannot see our locks there,
// nor we theirs. 1 they reach, 0 they do not, -1 with the DOS error code
// when path cannot be looked at. fs gets the type's name ("ext4",
// "fuse.sshfs", "nfs (nolock)"). DOS_LOCKS=local in the environment says
// that nobody else uses the directory, so that locks of this host are
// enough: then the answer is 1 on every file system.
int dos_lockreach(const char* path, std::string& fs);
// The rule alone, on what the host reports: statfs's f_type, the mount's
// type and options as /proc/self/mountinfo gives them ("" when unknown).
bool dos_reachtype(unsigned long magic, const std::string& type, const std::string& options);

// Byte-range lock (5Ch). lock true locks, false unlocks. Returns 0, or the DOS
// error code: 33 when another process holds an overlapping range (or, on
// unlock, when the range is not held), 1 when the file system cannot lock.
// Ranges beyond the end of the file are allowed. A length of 0 is taken as
// "from offset to the end of any file".
int dos_lock(int h, int32_t offset, int32_t length, bool lock);

// Whether another open file (of this process or another) holds a lock
// overlapping the range, asked of the host without taking a lock: 1 held,
// with one such lock's range in *found when found is not null (length 0:
// to the end of any file), 0 free, -1 with the DOS error code (1 when the
// file system cannot lock). Offsets are the unsigned 32-bit ones of
// dos_lock; length 0 again means "to the end of any file". A lock held
// through h itself never counts.
struct DOSLOCKSPAN {
    int64_t offset;
    int64_t length;
};
int dos_lockheld(int h, int32_t offset, int32_t length, DOSLOCKSPAN* found = nullptr);

// The same two with 64-bit offsets and lengths (length 0: to the end of any
// file), for ranges no DOS transfer can name.
int dos_lock64(int h, int64_t offset, int64_t length, bool lock);
int dos_lockheld64(int h, int64_t offset, int64_t length, DOSLOCKSPAN* found = nullptr);

// ---- Holding a file for one run ---------------------------------------------
// A DOS transfer names offsets below 2^32 (files stop below 2 GiB). Every
// host lock this system takes to hold a data, index or work file for one
// run lies at DOS_HOLDAT, past all of them, as the product's record locks
// lie past the end of its lock file: where the file system refuses a
// transfer over a range another handle has locked (SMB, Windows), a reader
// of the data, a second handle of our own included, never meets such a
// hold, while two holders still exclude each other. (A hold taken the old
// way, over the whole file from offset 0, overlaps it too.)
constexpr int64_t DOS_HOLDAT = int64_t{1} << 32;
// Takes (take true) or lets go the hold on the file open on h: 0, or the
// DOS code of dos_lock (33 another handle holds it, 1 the file system
// cannot lock).
int dos_hold(int h, bool take);
// Whether another handle holds the file open on h: 1, 0, or -1 with the DOS
// error code (1 when the file system cannot lock).
int dos_holdheld(int h);

// Current drive (0 = A), the current directory of drive (1 = A, 0 = current)
// without drive or leading backslash and with '\' separators (upper case, as
// DOS reports it), and today's local date.
int dos_getdrive();
int dos_getcwd(int drive, std::string& dir);  // 0 or a DOS error code

// Today's date. DOS_TODAY=YYYY-MM-DD in the environment stands in for the
// clock, so that runs that depend on the day can be repeated; it must name a
// real day from 1980 to 2099. 0, or -1 (all four values 0) when DOS_TODAY is
// set to anything that is not such a day: never a silent fall-back to the
// clock.
int dos_getdate(int* year, int* month, int* day, int* weekday);
// 0 when the date can be had (DOS_TODAY unset or a real day), -1 when
// DOS_TODAY is set but is not one. Programs that use today's date check this
// once at start and refuse to run with a message.
int dos_todaycheck();
// What DOS_TODAY is set to, for that message; "" when it is not set.
const char* dos_todaytext();

// ---- Text ----------------------------------------------------------------
// A file or standard input read as DOS text, one character at a time: a
// carriage return followed by a line feed reads as one line feed, and
// Ctrl-Z (1Ah) ends the text, as DOS's text mode has it.
constexpr int DOS_STDIN = 0;  // the handle of standard input
struct DOSTEXT {
    int h;
    uint8_t buf[512];
    int32_t pos;
    int32_t len;
    bool ended;
};
void dos_textinit(DOSTEXT* t, int h);  // reads from h's current position on
int dos_textchar(DOSTEXT* t);          // the next character, or -1 at the end (or a read error)

// ---- Time and termination requests ---------------------------------------------
int64_t dos_time();  // seconds since 1 January 1970 (UTC), from the host's clock
// Milliseconds of a clock that only goes forward (from an arbitrary start),
// for pacing what is shown while a long run goes on.
int64_t dos_millis();
// From now on an interrupt, terminate or hang-up request is recorded instead
// of ending the process (except where it was ignored when the program
// started, as under nohup, which stays so); dos_stopsignal then gives the
// number of the first one that came, 0 while none has. Further requests are
// recorded the same way, so that a second Ctrl-C cannot cut short the work a
// program does to stop cleanly.
void dos_catchstop();
int dos_stopsignal();

// ---- Waiting for another user ----------------------------------------------
// Pause before retry number attempt (0 for the first retry) of a lock that
// another process holds: the first few retries only yield the processor, the
// later ones sleep for an interval that doubles up to a bound of a few
// milliseconds, so that a process waiting on another user neither burns a
// core nor lags far behind the release.
void dos_backoff(unsigned attempt);

// ---- Process and standard output -------------------------------------------
// Sets up the standard streams for a run. SIGPIPE is ignored: a write to a
// pipe whose reader went away then fails with an error (which
// dos_closestdout reports) instead of ending the process in the middle of
// its work. A standard descriptor (input, output, error) that was closed at
// start is held with the null device opened read-only, so that the next file
// opened cannot take its number and receive the program's output; writes to
// it fail and are reported the same way. Called first thing in every tool.
void dos_startstreams();
// How the writes to standard output have gone so far: DOS_OUT_OK, or
// DOS_OUT_GONE when one failed because its reader went away (a pipe or
// socket with nobody reading any more, as when the output goes to `head` and
// head has finished), or DOS_OUT_FAILED for any other failed write (a full
// disk, an I/O error, a descriptor that was closed). A program that only
// reads stops at the first failure; one that changes files finishes first.
enum : int { DOS_OUT_OK = 0, DOS_OUT_GONE = 1, DOS_OUT_FAILED = -1 };
int dos_stdoutstate();
// Flushes and closes standard output; then what dos_stdoutstate answers for
// the whole run.
int dos_closestdout();
// Whether handle h (standard output unless given) is a terminal.
constexpr int DOS_STDOUT = 1, DOS_STDERR = 2;
bool dos_isterminal(int h = DOS_STDOUT);
// The width in columns of the terminal on handle h: its own size when it
// tells it, else COLUMNS from the environment (a positive number), else 80;
// 0 when h is no terminal (a file or pipe: nothing to fit, whatever COLUMNS
// says, so that redirected output does not depend on the environment).
int dos_termwidth(int h = DOS_STDOUT);
// Writes n bytes of text taken from a file (a record's field) to standard
// output through stdio, so that it interleaves with printf. On a terminal,
// every control byte (below 0x20, and 0x7F) is shown as '?' and bytes from
// 0x80 up are read as code page 437 and shown in UTF-8, so that bytes stored
// in a table can never act as terminal commands; redirected output gets the
// bytes exactly as stored.
void dos_putdata(const char* bytes, std::size_t n);

// ---- int 21h through the register block ----------------------------------
// Seven 16-bit members, as the system's callers fill them. A host address does
// not fit a register: a caller that passes a buffer or a name (DS:DX, DS:SI)
// first registers it with dos_addr and puts the returned token in the
// register. A token stays valid until 16 further registrations.
struct DOSREGS {
    uint16_t ax, bx, cx, dx, si, di, cflag;
};

uint16_t dos_addr(void* p, std::size_t size);
uint16_t dos_addr(const char* name);  // a NUL-terminated name, read only

// Issues software interrupt intno (0x21) with the input registers and fills
// the output registers. Returns the carry flag: non-zero when DOS reported an
// error, whose code is then in AX. Functions: 19h current drive, 2Ah date,
// 39h/3Ah make/remove directory, 3Dh open, 3Eh close, 3Fh read, 40h write,
// 42h seek, 47h current directory, 5Ch lock/unlock. Any other function (or
// interrupt) answers carry set and error 1.
int doscall(int intno, const DOSREGS* in, DOSREGS* out);

inline uint8_t dos_ah(const DOSREGS& r) { return static_cast<uint8_t>(r.ax >> 8); }
inline uint8_t dos_al(const DOSREGS& r) { return static_cast<uint8_t>(r.ax & 0xFF); }
inline void dos_setax(DOSREGS& r, uint8_t ah, uint8_t al) {
    r.ax = static_cast<uint16_t>((ah << 8) | al);
}

// ---- Video (int 10h) ------------------------------------------------------
// 02h set cursor position, 06h scroll window up (0 lines blanks it), 08h read
// attribute. On a terminal these become ANSI sequences; when standard output
// is not a terminal they print nothing at all, so that redirected output is
// exactly the program's text.
void dos_setcursor(int page, int row, int col);
int dos_readattr(int page);  // attribute of the cell under the cursor
void dos_scrollup(int lines, int attr, int top, int left, int bottom, int right);
