// Fuzzes the dictionary reader: the input is a whole dictionary file (".d").
//
// dt_open loads it; every lookup is then tried on what was loaded: the header
// image, every field by number (and the numbers just outside), every key
// record, every field by name, with subscripts around the field's dimension
// and with names too long for the lookup's work buffer, and the alignment of
// every field. Finally the same dictionary is opened as a table (an empty
// data file beside it) and closed, which builds the key segment tables and
// the key geometry from the fuzzed field and key records.
#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/internal.h"
#include "fuzz/fuzzcommon.h"

namespace {

void lookups(const DDICT* d) {
    if (dtfindh(d) == nullptr) fz::fail("dtfindh gave null for a loaded dictionary");
    for (int n = -1; n <= d->nfields + 1; ++n) {
        DFIELD* f = dtfindn(d, n);
        if ((f != nullptr) != (n >= 1 && n <= d->nfields)) fz::fail("dtfindn range");
    }
    for (int k = -1; k <= d->maxkey + 1; ++k) {
        DKEY* kp = dtfindk(d, k);
        if ((kp != nullptr) != (k >= 0 && k <= d->maxkey)) fz::fail("dtfindk range");
    }
    for (int i = 0; i < d->nfields; ++i) {
        DFIELD f = d->fields[i];
        std::string name = f.name;
        // A stored name holding '[' is read as name and subscript.
        if (name.find('[') == std::string::npos && dtfind(d, name.c_str()) == nullptr)
            fz::fail("dtfind misses a stored name");
        (void)dalign(0, f.type, f.elsize);
        (void)dalign(1, f.type, f.elsize);
        // Subscripts below, inside and above the dimension, with and
        // without the closing bracket, and with blanks and a sign.
        const int subs[] = {-1, 0, 1, 2, f.dim - 1, f.dim, f.dim + 1, 32767, 99999};
        for (int s : subs) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%s[%d]", name.c_str(), s);
            (void)dtfind(d, buf);
            std::snprintf(buf, sizeof buf, "%s[ +%d", name.c_str(), s);
            (void)dtfind(d, buf);
        }
        (void)dtfind(d, (name + "[").c_str());
        (void)dtfind(d, (name + std::string(250, 'x')).c_str());
        if (i >= 64) break;  // enough names; keep iterations fast
    }
    (void)dtfind(d, "");
    (void)dtfind(d, "[1]");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fz::workdir(argc, argv);
    fz::putfile("FZ", nullptr, 0);  // the empty data file of the table FZ
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fz::putfile("FZ.D", data, size);
    DDICT* d = dt_open("FZ", "r");
    if (d != nullptr) {
        lookups(d);
        dtclose(d);
    }
    derror();

    // Open as a table: read-only first (no index file is created), then for
    // update (a missing index file is created empty).
    fz::rmfile("FZ.I");
    for (const char* mode : {"r", "u"}) {
        DTAB* t = dopen("FZ", mode);
        if (t != nullptr) {
            // A hashed table counts its slots; the others count the file.
            if (dnrec(t) != (t->org == ORG_HASH ? t->nrec : 0)) fz::fail("record count of an empty data file");
            for (int k = -1; k <= t->maxkey + 1; ++k) (void)dseti(k, t);
            if (dclose(t) != 1) fz::fail("dclose of an open table failed");
        }
        derror();
    }
    if (dtablist != nullptr || dfilelist != nullptr) fz::fail("open tables or files left behind");
    return 0;
}
