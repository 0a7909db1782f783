// The tblreset program: its run is the library's (tblreset.h). It prints
// nothing, but ends as every tool does: with standard output closed with a
// check.
#include "tools/tblreset/tblreset.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("tblreset", tblreset_run, argc, argv); }
