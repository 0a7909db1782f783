// Fuzzes the field list file of table opening (table name + ".ORV"): the
// input's first byte picks one of three tables, the second the index to
// select, then comes the list file (a block with a 16-bit length in front)
// and a script of record commands.
//
// The table is opened through tblcmd 'o', which reads the list and installs
// it as the record structure's layout (dblist). The structure is then a heap
// block of exactly the layout's size, so that any copy past it is seen, and
// the script reads, finds, inserts and updates records through it.
//
// Checked besides the sanitizers: every mapped field lies inside the record's
// fields and inside the structure, fields follow each other in the structure
// without overlapping, and the open leaves no engine error behind.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/dict.h"
#include "fuzz/fuzzcommon.h"
#include "engine/internal.h"
#include "tablayer/tablayer.h"
#include "fuzz/fuzzdefs.h"
#include "tablayer/tablayer.h"

// The table layer's switches: no shared lock file, changes allowed (as slotmend).
[[maybe_unused]] const bool layer_setup = (tblsetup(false, true), true);

namespace {

constexpr std::size_t LISTMAX = 1024;
constexpr int OPSMAX = 32;
constexpr int NTABLES = 3;

// The files of one table as built at start-up, written again before every
// input so that changes of the previous one are gone.
struct Image {
    std::string base;
    std::vector<uint8_t> d, data, index;
};
Image images[NTABLES];

std::vector<uint8_t> slurp(const std::string& name) {
    std::vector<uint8_t> b;
    int h = dos_open(name.c_str(), DOS_O_RDONLY);
    if (h < 0) return b;
    int32_t len = dos_filelength(h);
    b.resize(len > 0 ? static_cast<std::size_t>(len) : 0);
    if (!b.empty()) dos_read(h, b.data(), static_cast<uint32_t>(b.size()));
    dos_close(h);
    return b;
}

// Sequential with a free-record chain and one secondary key.
DictDef seqdef() {
    DictDef d;
    d.org = 1;
    d.tflags = 1;
    int name = d.add_field("name", 1, 12);
    d.add_field("count", 2, 2);
    d.add_field("note", 1, 7);
    d.keys = {{}, {name}};
    return d;
}

// Hashed, 8 slots.
DictDef hashdef() {
    DictDef d;
    d.org = 3;
    d.nslots = 8;
    d.hashfn = 1;
    d.probe = 1;
    int id = d.add_field("id", 1, 6);
    d.add_field("amount", 4, 4);
    d.keys = {{id}};
    return d;
}

// Creates the table in the working directory and inserts a few records
// with the engine, then keeps its files.
void build(Image& img, const std::string& base, const DictDef& tdef) {
    img.base = base;
    create_table(".", base, tdef);
    DTAB* t = dopen(base.c_str(), "u");
    if (t != nullptr) {
        std::vector<uint8_t> s(static_cast<std::size_t>(t->reclen - t->hdrlen));
        for (int i = 0; i < 5; ++i) {
            for (std::size_t j = 0; j < s.size(); ++j) s[j] = static_cast<uint8_t>('a' + (i * 7 + j) % 26);
            dinsert(s.data(), t);
            derror();
        }
        dclose(t);
    }
    derror();
    img.d = slurp(base + ".D");
    img.data = slurp(base);
    img.index = slurp(base + ".I");
}

void restore(const Image& img) {
    fz::putfile((img.base + ".D").c_str(), img.d);
    fz::putfile(img.base.c_str(), img.data);
    if (!img.index.empty()) fz::putfile((img.base + ".I").c_str(), img.index);
}

// The structure's size under the installed layout, after checking it.
std::size_t layout(const DTAB* t) {
    if (t->fieldmap == nullptr) return static_cast<std::size_t>(t->reclen - t->hdrlen);
    int32_t end = 0;
    for (DMAP** m = t->fieldmap; *m != nullptr; ++m) {
        const DMAP& e = **m;
        if (e.len == 0) continue;  // the empty entry of a list that mapped nothing
        if (e.len < 0 || e.recoff < t->hdrlen || e.recoff + e.len > t->reclen)
            fz::fail("mapped field outside the record");
        if (e.structoff < end) fz::fail("mapped fields overlap in the structure");
        end = e.structoff + e.len;
    }
    return static_cast<std::size_t>(end);
}

int32_t recno(fz::Input& in) { return static_cast<int32_t>(in.u8()) - 2; }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fz::workdir(argc, argv);
    build(images[0], "TYPES", typesdef());
    build(images[1], "SEQ", seqdef());
    build(images[2], "HASH", hashdef());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fz::Input in(data, size);
    const Image& img = images[in.u8() % NTABLES];
    int16_t keyno = static_cast<int16_t>(in.u8() % 4);
    restore(img);
    std::string list = img.base + ".ORV";
    fz::putfile(list.c_str(), in.block(LISTMAX));

    auto dummy = std::make_unique<uint8_t[]>(1);
    TDESC td{};
    td.tname = img.base.c_str();
    td.dpath = "";
    td.mode = "u";
    td.keyno = keyno;
    td.rbuf = dummy.get();  // the open itself must not touch the structure
    tblcmd('o', &td, 0);
    if (!td.isopen) {
        derror();
        return 0;
    }
    if (td.dt != nullptr && derrflag && tblstat == 0) fz::fail("open left an engine error behind");
    std::size_t n = td.dt != nullptr ? layout(td.dt) : 0;
    auto s = std::make_unique<uint8_t[]>(n > 0 ? n : 1);
    std::memset(s.get(), 0, n > 0 ? n : 1);
    td.rbuf = s.get();

    for (int i = 0; i < OPSMAX && !in.done(); ++i) {
        uint8_t op = in.u8();
        switch (op % 8) {
            case 0: td.recno = recno(in); tblcmd('x', &td, 0); break;
            case 1: tblcmd('f', &td, 0); break;
            case 2: tblcmd('p', &td, 0); break;
            case 3: tblcmd('r', &td, 0); break;
            case 4: tblcmd('b', &td, 0); break;
            case 5: tblcmd('w', &td, 0); break;
            case 6: tblcmd('u', &td, 0); break;
            case 7: {
                std::size_t at = in.u8();
                uint8_t v = in.u8();
                if (n > 0) s[at % n] = v;
                break;
            }
        }
        derror();
    }
    tblcmd('c', &td, 0);
    derror();
    if (dtablist != nullptr || dfilelist != nullptr) fz::fail("engine handles left open");
    return 0;
}
