// The tbllock program: its run is the library's (tbllock.h).
#include "tools/tbllock/tbllock.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("tbllock", tbllock_run, argc, argv); }
