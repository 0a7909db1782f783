// The phonemig program: its run is the library's (phonemig.h).
#include "tools/phonemig/phonemig.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("phonemig", phonemig_run, argc, argv); }
