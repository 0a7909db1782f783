// The tblload program: its run is the library's (tblload.h).
#include "tools/tblload/tblload.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("tblload", tblload_run, argc, argv); }
