// tbldump: a table of a data directory as text (see run.cpp).
#include "tools/tbldump/tbldump.h"
#include "tools/toolexit.h"

int main(int argc, char** argv) {
    dos_startstreams();
    return tool_finish("tbldump", tbldump_run(argc, argv));
}
