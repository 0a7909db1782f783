// The DOS error code of the last failing service call.
#include "dos/dos.h"

namespace {
int lasterror = DOSERR_NONE;  // process-wide; set by every failing service
}

int dos_lasterror() { return lasterror; }
void dos_setlasterror(int code) { lasterror = code; }
