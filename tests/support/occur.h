// The calendar occurrence table OCCUR as slotmend reads it, for tests: one
// entry's fields, the table's dictionary, and a writer that creates the
// table and inserts entries through the engine.
//
// Record body (after the one header byte): draw (0), private (1), date (2,
// day number), start (6, seconds), seq (10), end (12, seconds), desc (16,
// 68 bytes), code (84), filler; key 0 = date, start, seq.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/dict.h"
#include "sample/records.h"

// One entry's fields (shared with the sample writer, sample/records.h).
using Occ = sample::Occurrence;

// Indexed, a free-chain slot; a filler longer than 9 bytes gives records
// longer than the 94 bytes slotmend reads.
DictDef occur_def(int filler = 9);

// Creates OCCUR in host directory dir and inserts the entries through the
// engine (failures are test failures); returns their record numbers.
std::vector<int32_t> make_occur(const std::string& dir, const std::vector<Occ>& occs, int filler = 9);
