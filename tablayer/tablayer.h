// The application table layer: table descriptors and the one-letter command
// interface (tblcmd), the shared lock file, table opening, packed dates and
// small string utilities.
#pragma once

#include <cstdint>

#include "engine/engine.h"

// Fixed by each program when it is built (defined in the program's sources):
// use the shared lock file, and allow changes.
extern const bool lockon;
extern const bool writeon;
