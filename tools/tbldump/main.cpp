// The tbldump program: its run is the library's (tbldump.h).
#include "tools/tbldump/tbldump.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) { return tool_main("tbldump", tbldump_run, argc, argv); }
