// --sqlite in the Windows build: there is no SQLite library for Windows
// among the packages this build is made from, so the export into a
// database is not in it. The run says so as a usage error (status 2) and
// names what does the same: the SQL script of --sql, which SQLite's own
// shell loads.
#include "tools/tbldump/dump.h"

namespace dump {

int export_sqlite(const std::string&, const std::string&, const FieldViews&, const Codepage&, Report&,
                  std::string& refused) {
    refused =
        "--sqlite is not in the Windows build (it has no SQLite library); "
        "tbldump PATH --sql FILE --dialect sqlite writes what sqlite3 DATABASE < FILE loads";
    return DUMP_USAGE;
}

}  // namespace dump
