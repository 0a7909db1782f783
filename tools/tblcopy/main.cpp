// The tblcopy program: its run is the library's (tblcopy.h).
#include "tools/tblcopy/tblcopy.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("tblcopy", tblcopy_run, argc, argv); }
