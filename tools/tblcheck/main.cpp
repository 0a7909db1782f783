// The tblcheck program: its run is the library's (tblcheck.h).
#include "tools/tblcheck/tblcheck.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("tblcheck", tblcheck_run, argc, argv); }
