// Process-wide state of the table commands: the status word of the last
// tblcmd and the process-local sequence counter that 't' uses for tables
// without a lock-file entry. Single-threaded; written only by tblcmd and
// lkseq.
#include "tablayer/tablayer.h"

int16_t tblstat = 0;
int16_t tblseq = 0;
