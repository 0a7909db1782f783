// The ovlsplit program: its run is the library's (ovlsplit.h).
#include "tools/ovlsplit/ovlsplit.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("ovlsplit", ovlsplit_run, argc, argv); }
