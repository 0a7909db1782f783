// The slotmend program: its run is the library's (slotmend.h).
#include "tools/slotmend/slotmend.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("slotmend", slotmend_run, argc, argv); }
