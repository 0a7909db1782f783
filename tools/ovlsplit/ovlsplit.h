// ovlsplit: cuts the overlay file VUVEZE.OVL into two diskette-sized pieces,
// VUVEZE.OV1 (a number of 1024-byte blocks from the start) and VUVEZE.OV2 (the
// rest), and joins them again by appending VUVEZE.OV2 to VUVEZE.OV1. All three
// files are in the current directory; only bytes are copied.
#pragma once

#include <cstdint>

// ovlsplit [block-count [any]], as the program runs it: prints its progress
// and messages and returns the exit status (tools/toolexit.h ends the
// program).
int ovlsplit_run(int argc, char** argv);

// Exit statuses of the program.
enum : int { OVL_OK = 0, OVL_FAIL = 9 };

// Most blocks a split can put into VUVEZE.OV1. The byte total shown while
// VUVEZE.OV1 is written is a signed 32-bit count, so no more blocks than this
// can ever be counted; a larger block count is cut to it, which still means
// "the whole file" for any overlay file the total can show.
constexpr int32_t OVL_MAXBLOCKS = INT32_MAX / 1024;

// The block count typed on the command line: blanks and tabs skipped, an
// optional sign, then decimal digits up to the first non-digit; no digits give
// 0. The value is clamped to [-OVL_MAXBLOCKS, OVL_MAXBLOCKS].
int32_t ovl_blockcount(const char* text);

// Split and join. Each prints its progress and messages to standard output and
// returns OVL_OK, or OVL_FAIL at the first failure (after printing its
// message). On failure nothing more is done to the files: a piece being
// written keeps what was written so far, and the files are closed.
int ovl_split(int32_t blocks);
int ovl_join();
