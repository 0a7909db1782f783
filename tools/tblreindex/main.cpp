// The tblreindex program: its run is the library's (tblreindex.h).
#include "tools/tblreindex/tblreindex.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("tblreindex", tblreindex_run, argc, argv); }
