// The barshow program: its run is the library's (barshow.h).
#include "tools/barshow/barshow.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("barshow", barshow_run, argc, argv); }
