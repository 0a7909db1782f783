// For the tests that run every program in one directory: a directory each
// program finds work in, and a snapshot of a tree to see that a run touched
// nothing in it.
#pragma once

#include <map>
#include <string>

#include "tests/support/tempdir.h"

// The overlay and its pieces (ovlsplit), the mail and meeting data files
// (tblreset), a floppy with a banner (remsetup) and a data directory with
// an old bar graph (slotmend, phonemig, mksample).
void populate_for_programs(const TempDir& d);

// Every file and directory under root with its content ("" for a directory;
// a directory's name ends in '/').
std::map<std::string, std::string> tree_snapshot(const std::string& root);
