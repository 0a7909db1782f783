// The tblreindex program: its run is the library's (tblreindex.h).
#include "dos/dos.h"
#include "tools/tblreindex/tblreindex.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) {
    dos_startstreams();
    return tool_finish("tblreindex", tblreindex_run(argc, argv));
}
