// The code table of the checking and mending tools' tests: fields code
// (80-byte string, key 0: four entries a page, so that a few dozen records
// make a tree three levels deep), name (20-byte string, key 1, whose equal
// keys are ordered by record number) and num (long); its records, and a
// filler that inserts them through the engine and deletes some again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "formats/dict.h"

namespace codetable {

using Bytes = std::vector<uint8_t>;

// Offsets in the record body (after the one header byte) and its length.
constexpr int CODE = 0, NAME = 80, NUM = 100, BODY = 104, RECLEN = BODY + 1;

// The dictionary, with the organisation, table flags and hashing the
// caller's tests build on.
DictDef def(int org, int tflags, int nslots = 0, int probe = 0, int hashfn = 0);

// Record i's code: C100000.. to C200002, spread over that range by i.
std::string code(int i);

// Record i: code(i), name one of names values (N0..), num i.
Bytes body(int i, int names);

// count records make(first) .. make(first + count - 1) inserted through the
// engine into the table at base (host path without extension), then every
// record whose number is divisible by dropevery (when above 0) deleted
// again. Failures are fatal test failures (ASSERT_NO_FATAL_FAILURE to stop
// the caller as well).
void fill(const std::string& base, int count, int dropevery, int first, const std::function<Bytes(int)>& make);

}  // namespace codetable
