// The tblsalvage program: its run is the library's (tblsalvage.h).
#include "tools/tblsalvage/tblsalvage.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("tblsalvage", tblsalvage_run, argc, argv); }
