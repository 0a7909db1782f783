// The remsetup program: its run is the library's (remsetup.h).
#include "tools/remsetup/remsetup.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("remsetup", remsetup_run, argc, argv); }
