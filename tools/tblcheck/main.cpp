// The tblcheck program: its run is the library's (tblcheck.h).
#include "dos/dos.h"
#include "tools/tblcheck/tblcheck.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) {
    dos_startstreams();
    return tool_finish("tblcheck", tblcheck_run(argc, argv));
}
