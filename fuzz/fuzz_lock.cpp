// Fuzzes the shared lock file ORVELLO.LOK: the input is the file's bytes (a
// block with a 16-bit length in front: header, counts, names) and a script of
// table commands on three descriptors in the same data directory.
//
// The layer is built as phonemig is (lockon and writeon on). Two descriptors
// name the directory "" and one ".\", so that one process holds two lock
// contexts (two opens of the file) for one directory, as two processes
// would. The script opens (shared or exclusive) and closes, takes and
// releases record locks, changes records under the write lock, takes
// sequence numbers, closes and reopens engine handles, and administers the
// file (lkadmin).
//
// Checked besides the sanitizers: the lock-file checker reads the file
// without changing it; after every descriptor is closed no lock context is
// left, and when the file was usable and not administered, its use count and
// the share counts of its entries are as they were.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dos/le.h"
#include "formats/check.h"
#include "formats/dict.h"
#include "fuzz/fuzzcommon.h"
#include "engine/internal.h"
#include "tablayer/internal.h"

// The table layer's switches: the shared lock file, changes allowed (as phonemig).
[[maybe_unused]] const bool layer_setup = (tblsetup(true, true), true);

namespace {

constexpr std::size_t LOKMAX = 2048;
constexpr int OPSMAX = 64;
constexpr int NDESC = 3;

struct Desc {
    TDESC td{};
    uint8_t buf[64]{};
};

// The directory's tables: ITEMS and OTHER, two 8-byte string fields each,
// both keys kept as B-trees.
DictDef itemdef() {
    DictDef d;
    d.org = 5;
    int key = d.add_field("key", 1, 8);
    int data = d.add_field("data", 1, 8);
    d.keys = {{key}, {data}};
    return d;
}

std::vector<uint8_t> dictimage;

void resettables() {
    for (const char* base : {"ITEMS", "OTHER"}) {
        std::string b = base;
        fz::putfile((b + ".D").c_str(), dictimage);
        fz::putfile(b.c_str(), nullptr, 0);
        std::vector<uint8_t> index(2 * DPAGE, 0);
        fz::putfile((b + ".I").c_str(), index);
    }
}

// The header and the share counts of every whole entry, or empty when the
// file is too short for its N or N is negative.
std::vector<int> counts(const std::vector<uint8_t>& f) {
    if (f.size() < LKHDR) return {};
    int n = get16(f.data());
    if (n < 0 || LKHDR + static_cast<std::size_t>(LKENTRY) * n > f.size()) return {};
    std::vector<int> c{get16(f.data() + 2)};
    for (int i = 0; i < n; ++i) c.push_back(f[LKHDR + LKENTRY * i + LKE_SHARE]);
    return c;
}

std::vector<uint8_t> readlok() {
    std::vector<uint8_t> b(LOKMAX + 16);
    int h = dos_open(LKFILE, DOS_O_RDONLY);
    if (h < 0) return {};
    int32_t n = dos_read(h, b.data(), static_cast<uint32_t>(b.size()));
    dos_close(h);
    b.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return b;
}

int32_t recno(fz::Input& in) {
    uint8_t b = in.u8();
    if (b == 0xFF) return in.i32();
    return static_cast<int32_t>(b) - 2;
}

// FZ_TRACE=1 in the environment prints each command, for looking at a finding.
const bool trace = std::getenv("FZ_TRACE") != nullptr;

// One command. Returns true when it administered the file.
bool step(Desc (&d)[NDESC], fz::Input& in) {
    uint8_t op = in.u8();
    TDESC* td = &d[op % NDESC].td;
    uint8_t arg = in.u8();
    int cmd = (op / NDESC) % 14;
    if (trace) std::fprintf(stderr, "desc %d: command %d arg %d\n", op % NDESC, cmd, arg);
    switch (cmd) {
        case 0: tblcmd('o', td, arg & 1); break;
        case 1: tblcmd('c', td, 0); break;
        case 2: td->recno = recno(in); tblcmd('l', td, arg % 3); break;
        case 3: td->recno = recno(in); tblcmd('n', td, 0); break;
        case 4: tblcmd('k', td, 0); break;
        case 5: tblcmd('t', td, 0); break;
        case 6: {  // insert a record with a key from the script
            std::memset(d[op % NDESC].buf, 0, sizeof d[0].buf);
            d[op % NDESC].buf[0] = static_cast<uint8_t>('a' + arg % 8);
            d[op % NDESC].buf[8] = static_cast<uint8_t>('a' + arg / 8 % 8);
            tblcmd('w', td, 0);
            break;
        }
        case 7: tblcmd('p', td, arg % 3); break;  // find, with a record lock
        case 8: tblcmd('r', td, arg % 3); break;
        case 9: td->recno = recno(in); tblcmd('d', td, 0); break;
        case 10: tblcmd('u', td, 0); break;
        case 11: tblcmd('z', td, 0); tblcmd('y', td, 0); break;
        case 12: td->keyno = static_cast<int16_t>(arg % 3); tblcmd('s', td, 0); break;
        case 13: {
            static const char letters[] = {'C', 'L', 'U', 'X'};
            lkadmin(td->dpath, letters[arg % 4]);
            return arg % 4 != 0;
        }
    }
    int err = derror();
    if (trace)
        std::fprintf(stderr, "  recno %d status %d engine %d isopen %d lctx %p lkcur %p\n", td->recno, tblstat, err,
                     td->isopen, static_cast<void*>(td->lctx), static_cast<void*>(lkcur));
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fz::workdir(argc, argv);
    dictimage = dict_bytes(itemdef());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fz::Input in(data, size);
    std::vector<uint8_t> lok = in.block(LOKMAX);
    fz::putfile(LKFILE, lok);
    (void)check_lockfile("");
    if (readlok() != lok) fz::fail("the lock-file check changed the file");
    resettables();
    std::vector<int> before = counts(lok);

    static const char* const names[NDESC] = {"ITEMS", "OTHER", "items"};
    static const char* const dirs[NDESC] = {"", "", ".\\"};
    Desc d[NDESC];
    for (int i = 0; i < NDESC; ++i) {
        d[i].td.tname = names[i];
        d[i].td.dpath = dirs[i];
        d[i].td.mode = "u";
        d[i].td.rbuf = d[i].buf;
    }
    bool administered = false;
    for (int i = 0; i < OPSMAX && !in.done(); ++i) administered |= step(d, in);
    for (Desc& x : d) tblcmd('c', &x.td, 0);
    derror();
    if (lklist != nullptr || lkcur != nullptr) fz::fail("lock context left after every table was closed");
    if (dtablist != nullptr || dfilelist != nullptr) fz::fail("engine handles left open");

    // Use count -1 (locked out) and 32767 (raised by one it would read as
    // negative) are left out of the comparison.
    if (!administered && !before.empty() && before[0] >= 0 && before[0] < 32767) {
        std::vector<int> after = counts(readlok());
        for (std::size_t i = 1; i < before.size(); ++i)
            if (before[i] == 255) after.resize(0);  // full share count: not compared
        if (!after.empty() && after != before) fz::fail("use or share counts not restored");
    }
    return 0;
}
