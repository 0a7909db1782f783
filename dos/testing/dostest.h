// Hooks of the test build of the platform (library dos_testing): counters of
// host calls, the fault switch, and writes that a crash loses because they
// were never flushed.
//
// The library wraps the platform's table of host calls (dos/host.h) before
// main; the DOS services work as ever, through the wrapper. It is linked
// into the test programs, the benchmark and the test builds of the tools
// that the fault sweeps run (build/<preset>/testbin/), never into a shipped
// program: a shipped tool has no counters and reads no DOS_FAULT.
#pragma once

#include <cstdint>

// ---- Counters ---------------------------------------------------------------
// Host calls by kind since the start (or the last reset): reads and writes
// (sequential and positional), seeks, opens, lock commands, and every other
// host call (status, length, flush, directory scans, mappings, the clock
// ...). Beside them, and in none of those, the positional transfers that a
// mapping served with a copy (mapreads, mapwrites): no host call is made for
// them.
struct DOSCOUNTS {
    uint64_t reads, writes, seeks, opens, locks, other;
    uint64_t mapreads, mapwrites;
};
DOSCOUNTS dos_counts();
void dos_resetcounts();
// DOS_COUNTS=FILE in the environment makes a whole run write its counts to
// FILE when it exits: one line, the eight counts in the order above,
// separated by spaces. It is read at the first host call.

// ---- The fault switch -------------------------------------------------------
// A fault falls on the n-th (1-based) host call of its kind from the moment
// it is armed, reads and writes served by a mapping counting as reads and
// writes here (on the host, a page that cannot be read under a mapping
// fails its transfer as a read call would):
//   read        the read fails as an I/O error (DOS error 30);
//   write       the write fails as an I/O error (DOS error 29);
//   shortwrite  the write puts down half its bytes and the disk is full for
//               the rest of that transfer: the service reports the half;
//   open        the open is refused (DOS error 5);
//   rename      the rename fails with EBUSY, nothing renamed (DOS error 5),
//               as FUSE file systems answer for an open file;
//   renamelost  the same, after the file it was to replace was removed, as
//               smbnetfs does: neither name then holds the old file;
//   kill        SIGKILL just before the n-th host call or mapped transfer of
//               any kind, as counted in DOSCOUNTS: the process dies, what it
//               wrote stays, as when only the program is ended;
//   crash       the system goes down just before the n-th host call or
//               mapped transfer of any kind: every file is put back as it was
//               at its last flush (see dos_crashfiles), then SIGKILL;
//   crashatexit the system goes down right after the process's last host
//               call, when it exits: the files are put back the same way,
//               and the exit status stays the one the program ended with,
//               so that a driver knows what the run reported;
//   sigint      SIGINT (sigterm: SIGTERM) is raised just before the n-th
//   sigterm     host call or mapped transfer of any kind, as a user's Ctrl-C
//               or a kill(1) arriving there; the process's own handling of
//               the signal decides what follows.
// One fault of the first six kinds and one of the last five can be armed
// at a time; arming a kind replaces the armed one of its group. n = 0 (or
// kind none) disarms both. A kill, crash or signal point counts every host
// call from the moment it is armed; crash and crashatexit start
// dos_trackflushes.
enum class DosFault { none, read, write, shortwrite, open, rename, renamelost, kill, crash, crashatexit, sigint, sigterm };
void dos_setfault(DosFault kind, uint64_t n);
// Whether a fault is armed that has not fired yet (a crash at exit, which
// fires at exit, does not count): a test that tries n = 1, 2, ... stops once
// the calls it drives no longer reach the n-th.
bool dos_faultpending();

// The same switch from the environment, so that whole tool runs can be
// driven: DOS_FAULT is one or two entries kind:n separated by a comma, kind
// as above (without crashatexit), n a decimal count from 1, or "crash:exit"
// for the crash at exit; e.g. DOS_FAULT=write:5,crash:exit. It is read at the
// first host call; anything else in it is ignored. A run whose fault did not
// fire (a call fault, kill or crash point that the run never reached) writes
// "DOS_FAULT: not reached\n" to standard error at exit, so that a driver
// trying n = 1, 2, ... knows where to stop.

// ---- Enforced locks ---------------------------------------------------------
// With the switch on, the host behaves as SMB does with byte-range locks:
// a read (plain or through a mapping) of a regular file fails with EACCES
// when another handle, of this process or another, holds a write lock over
// any byte of it, and a write when another handle holds any lock there (the
// DOS services report that as error 33). A handle's own locks never refuse
// it. A rename of a file this process has open (under either name) fails
// with EBUSY (DOS error 5), as on Windows and FUSE mounts. A query that
// finds a lock over a range answers with the range asked, not the lock it
// found, as the SMB client does. DOS_ENFORCE (set
// to anything but empty or 0) turns it on for a whole run; dos_setenforce
// from a test.
void dos_setenforce(bool on);
bool dos_enforcing();

// ---- A pretended file-system type ------------------------------------------
// DOS_FSTYPE=type[,options] makes the host report, for every path, a file
// system of that mount type with those options (DOS_FSTYPE=fuse.sshfs,
// DOS_FSTYPE=nfs,vers=3,nolock), so that what the tools do where locks do
// not reach can be tried on a local disk.

// ---- Writes lost at a crash -------------------------------------------------
// From dos_trackflushes(true) on, the wrapper remembers, for every file this
// process writes (by a host call or through a mapping) or cuts, by its
// device and inode, so that renames keep it, what it held at its last flush
// (dos_flush, fsync): its content when
// the process first changed it, or empty when the process created it. A
// flush forgets the file again. It also remembers every rename whose
// directory has not been flushed since (dos_replace flushes it). Files
// written before tracking began count as flushed. false forgets everything.
void dos_trackflushes(bool on);
// What a crash of the system would leave on the disk, without ending the
// process: every remembered file gets back the bytes it held at its last
// flush, then every remembered rename is undone (latest first), the moved
// file going back under its old name and a file it replaced coming back
// with the bytes it held at its last flush. New names (created files and
// directories) stay, and deletions stay done. Tracking then goes on, with
// nothing remembered.
void dos_crashfiles();
