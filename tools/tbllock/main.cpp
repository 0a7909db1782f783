// tbllock: the lock file of a data directory as a table (see tbllock.cpp).
#include "tools/tbllock/tbllock.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) {
    dos_startstreams();
    return tool_finish("tbllock", tbllock_run(argc, argv));
}
