// What a process killed in the middle of a change must never leave: an
// index entry that names a record the data file does not hold. Every entry
// of every B-tree key of a table must name an active record that carries
// the entry's key bytes. A record without its entries is not looked for
// here (the checker reports that); this is the one promise a kill at any
// host call keeps, so that a reader of the table never meets an entry to
// nowhere.
#pragma once

#include <string>

// One line per entry that names a record not there, not active or of other
// key bytes ("key 0: entry 3 of 17 names record 12: deleted"), "" when every
// entry names its record. base: the table's host path without extension; a
// table without an index file (or without a dictionary) has no entries.
std::string entries_without_record(const std::string& base);
