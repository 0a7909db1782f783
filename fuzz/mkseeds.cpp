// Writes the seed corpora of the fuzz harnesses into <dir>/<harness>/, each
// file one input, made with the test suite's own writers (dictionaries and
// lock files), with tables filled by the engine and bar files written by the
// DAYBAR module; each input laid out as its harness reads it (see the
// comment at the top of fuzz_<harness>.cpp).
//
//   mkseeds fuzz/seeds
//
// The seeds are small and committed; run.sh writes them again only when a
// seed directory is missing.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#include "engine/engine.h"
#include "formats/dict.h"
#include "formats/lockfile.h"
#include "fuzz/fuzzdefs.h"
#include "tools/slotmend/daybar.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

fs::path outdir;

void seed(const std::string& harness, const std::string& name, const Bytes& b) {
    fs::path dir = outdir / harness;
    fs::create_directories(dir);
    std::ofstream f(dir / name, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

void seedtext(const std::string& harness, const std::string& name, const std::string& s) {
    seed(harness, name, Bytes(s.begin(), s.end()));
}

// Input pieces: a block is a 16-bit length and the bytes.
void add(Bytes& to, const Bytes& b) { to.insert(to.end(), b.begin(), b.end()); }
void add(Bytes& to, const std::string& s) { to.insert(to.end(), s.begin(), s.end()); }
void block(Bytes& to, const Bytes& b) {
    to.push_back(static_cast<uint8_t>(b.size() & 0xFF));
    to.push_back(static_cast<uint8_t>(b.size() >> 8));
    add(to, b);
}
void block(Bytes& to, const std::string& s) { block(to, Bytes(s.begin(), s.end())); }

Bytes slurp(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// ---- Dictionaries -------------------------------------------------------------

// A sequential table of a string, an integer and a long.
DictDef seqdef() {
    DictDef d;
    d.org = 1;
    int name = d.add_field("name", 1, 12);
    d.add_field("count", 2, 2);
    d.add_field("when", 4, 4);
    d.keys = {{name}};
    return d;
}

// An indexed table with free-record chain and three keys, one of two segments.
DictDef indexdef() {
    DictDef d;
    d.org = 5;
    d.tflags = 1;
    int key = d.add_field("key", 1, 8);
    int num = d.add_field("num", 2, 2);
    int data = d.add_field("data", 7, 6);
    d.keys = {{key}, {num, key}, {data}};
    return d;
}

// A hashed table of 16 slots, linear probing, one secondary key.
DictDef hashdef() {
    DictDef d;
    d.org = 3;
    d.nslots = 16;
    d.hashfn = 2;
    d.probe = 1;
    int id = d.add_field("id", 1, 6);
    int amt = d.add_field("amount", 3, 8);
    d.keys = {{id}, {amt}};
    return d;
}

void dictseeds() {
    seed("dict", "seq", dict_bytes(seqdef()));
    seed("dict", "index", dict_bytes(indexdef()));
    seed("dict", "hash", dict_bytes(hashdef()));
    seed("dict", "types", dict_bytes(typesdef()));
    DictDef big = indexdef();
    big.hdrsize = 100;
    seed("dict", "hdr100", dict_bytes(big));
}

// ---- Tables -------------------------------------------------------------------

// A table made by the engine in a scratch directory: the dictionary, data
// and index files after count records were inserted.
struct TableFiles {
    Bytes d, data, index;
};

TableFiles maketable(const DictDef& tdef, int count) {
    fs::path dir = fs::temp_directory_path() / ("mkseeds-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    fs::path old = fs::current_path();
    fs::current_path(dir);
    create_table(".", "FZ", tdef);
    DTAB* t = dopen("FZ", "u");
    if (t != nullptr) {
        Bytes s(static_cast<std::size_t>(t->reclen - t->hdrlen));
        for (int i = 0; i < count; ++i) {
            // Three digits first, so that string keys differ.
            for (std::size_t j = 0; j < s.size(); ++j) s[j] = static_cast<uint8_t>('a' + (i * 7 + j * 3) % 26);
            char num[8];
            std::snprintf(num, sizeof num, "%03d", (i * 37) % 1000);
            std::memcpy(s.data(), num, std::min<std::size_t>(3, s.size()));
            dinsert(s.data(), t);
            derror();
        }
        dclose(t);
    }
    derror();
    TableFiles f{slurp("FZ.D"), slurp("FZ"), slurp("FZ.I")};
    fs::current_path(old);
    fs::remove_all(dir);
    return f;
}

// Scripts of fuzz_table (operation codes 0..17, walks back with bit 7).
const std::vector<Bytes> tablescripts = {
    // select key 0, find first, walk forward and back, read record 3,
    // update it, delete it, next, previous, last
    {0, 1, 2, 13, 10, 13 | 0x80, 10, 7, 5, 9, 10, 3, 4, 5},
    // two inserts of new keys, key 1, first, walk, reopen, second handle
    {12, 0, 0, 4, 'z', 'z', 'z', 'z', 8, 12, 0, 0, 4, 'a', 'b', 'c', 'd', 8, 0, 2, 2, 13, 20, 14, 0, 15, 0, 2, 10},
    // position on record 3 under key 1, step on, step back, delete, walk
    {6, 5, 2, 3, 3, 4, 4, 10, 13, 5, 11, 16, 3, 17},
    // many deletes along key 0 (merges and underflows)
    {0, 1, 2, 10, 3, 10, 3, 10, 3, 10, 3, 10, 3, 10, 3, 10, 3, 10, 3, 10, 3, 10, 5, 10, 4, 10},
};

// A sequential table with a free-record chain and a secondary key, so that
// it has an index file.
DictDef seqkeydef() {
    DictDef d = seqdef();
    d.tflags = 1;
    d.keys = {{}, {1}, {2, 1}};
    return d;
}

void tableseeds() {
    struct Kind {
        const char* name;
        DictDef tdef;
        int count;
    };
    const Kind kinds[] = {
        {"seq", seqkeydef(), 40},
        {"index", indexdef(), 90},
        {"hash", hashdef(), 10},
        {"types", typesdef(), 30},
    };
    for (const Kind& k : kinds) {
        TableFiles f = maketable(k.tdef, k.count);
        int i = 0;
        for (const Bytes& script : tablescripts) {
            Bytes in;
            block(in, f.d);
            block(in, f.data);
            block(in, f.index);
            in.push_back(0);  // mode "u"
            add(in, script);
            seed("table", std::string(k.name) + std::to_string(i++), in);
        }
    }
}

// ---- Lock file ----------------------------------------------------------------

// Scripts of fuzz_lock: command (descriptor + 3 x letter), argument, and a
// record number for l, n and d.
const std::vector<Bytes> lockscripts = {
    // open ITEMS, lock record 5, open items as ".\", insert, sequence of
    // OTHER, find with a lock, open and close OTHER, close all
    {0, 0, 6, 1, 7, 2, 0, 18, 3, 16, 0, 21, 1, 1, 0, 4, 0, 3, 0, 5, 0},
    // exclusive open, shared open of the same table under ".\" (refused),
    // record locks, unlock, free all, close
    {0, 1, 2, 0, 6, 2, 3, 6, 2, 4, 9, 0, 3, 12, 0, 3, 0},
    // open both tables, suspend and reopen, administer, close
    {0, 0, 1, 0, 33, 0, 34, 0, 39, 0, 3, 0, 4, 0},
};

void lockseeds() {
    std::vector<std::pair<std::string, LockDef>> files;
    LockDef two;
    two.entries = {{"ITEMS"}, {"OTHER", 2, 7}};
    files.push_back({"two", two});
    LockDef nineteen;
    for (int i = 0; i < 19; ++i) nineteen.entries.push_back({"T" + std::to_string(i)});
    nineteen.entries[4].name = "ITEMS";
    nineteen.entries[11].name = "other";
    nineteen.use = 3;
    files.push_back({"nineteen", nineteen});
    LockDef out = two;
    out.use = -1;
    files.push_back({"lockedout", out});
    LockDef longname;
    longname.entries = {{"ITEMSXXXXXXXX", 255}, {"ITEMS", 254, 65535}};
    files.push_back({"longname", longname});
    LockDef bign = two;
    bign.n = 40;
    files.push_back({"bign", bign});
    for (const auto& [name, tdef] : files) {
        int i = 0;
        for (const Bytes& script : lockscripts) {
            Bytes in;
            block(in, lockfile_bytes(tdef));
            add(in, script);
            seed("lock", name + std::to_string(i++), in);
        }
    }
}

// ---- Field list files ---------------------------------------------------------

std::string names(const std::vector<std::string>& list) {
    std::string s;
    for (const std::string& n : list) s += n + '\0';
    return s + '\0';
}

void fieldlistseeds() {
    // table (0 TYPES, 1 SEQ, 2 HASH), index, list
    const std::vector<std::tuple<int, int, std::string>> lists = {
        {0, 0, names({"amount", "text", "flag"})},
        {0, 1, names({"amount[1]", "double", "bytes", "l8"})},
        {0, 0, names({"text", "nosuch", "long"})},
        {1, 1, names({"note", "name"})},
        {1, 0, names(std::vector<std::string>(99, "count"))},
        {2, 0, names({"amount", "id"})},
        {2, 0, std::string(2, '\0')},
    };
    // read record 1, find, first, next, previous, insert, change a byte, update
    const Bytes script = {0, 3, 1, 2, 3, 4, 5, 7, 0, 'q', 5, 6, 0, 4};
    int i = 0;
    for (const auto& [table, key, list] : lists) {
        Bytes in{static_cast<uint8_t>(table), static_cast<uint8_t>(key)};
        block(in, list);
        add(in, script);
        seed("fieldlist", "l" + std::to_string(i++), in);
    }
}

// ---- DAYBAR.BAR ---------------------------------------------------------------

void daybarseeds() {
    const PDATE start{88, 5, 1, 0}, end{89, 6, 30, 0};
    // read the window's first day, blank, mark 2:00-3:00 't', write, read
    // day 3, mark 9:05-9:20 'o', write it, write the window's last day, and
    // one raw date outside
    const Bytes script = {0, 0, 0, 0, 3, 1, 0x08, 0x0E, 0x10, 0x0E, 't', 2, 0, 0, 0,
                          0, 0, 3, 0, 1, 0xDE, 0x3F, 0x84, 0x03, 'o', 2, 0, 3, 0,
                          2, 1, 0, 0, 2, 0xF0, 99, 12, 31, 0x81, 0xFF, 0xFF, 0xFF, 0xFF,
                          0x10, 0x0E, '*', 2, 0, 5, 0};
    auto head = [&](uint8_t how) {
        return Bytes{start.year, start.month, start.day, end.year, end.month, end.day, how};
    };
    // Created whole by barcreate, nothing overwritten.
    Bytes a = head(1);
    block(a, Bytes{});
    add(a, Bytes{0, 0});
    add(a, script);
    seed("daybar", "created", a);

    // The first records of a file written by barcreate, the rest missing.
    fs::path tmp = fs::temp_directory_path() / ("mkseeds-bar-" + std::to_string(getpid()));
    fs::create_directories(tmp);
    fs::path old = fs::current_path();
    fs::current_path(tmp);
    int fd = dos_open("DAYBAR.BAR", DOS_O_RDWR | DOS_O_CREATE | DOS_O_TRUNC);
    DAYBAR b{};
    barcreate(&b, fd, start, end);
    Bytes image(BAR_HEADER + BAR_DAYLEN * 40);
    dos_pread(fd, image.data(), static_cast<uint32_t>(image.size()), 0);
    dos_close(fd);
    fs::current_path(old);
    fs::remove_all(tmp);
    Bytes c = head(0);
    block(c, image);
    add(c, script);
    seed("daybar", "short", c);

    // A window that ends before it starts.
    Bytes d{89, 1, 1, 88, 1, 1, 1};
    block(d, Bytes{});
    add(d, Bytes{0, 0});
    add(d, script);
    seed("daybar", "backwards", d);
}

// ---- Masks --------------------------------------------------------------------

void maskseeds() {
    const std::vector<std::tuple<int, std::string, std::string>> cases = {
        {32, "(___)___-____", "2125551234"},
        {32, "___-____", "5551234"},
        {9, "___-____", "5551234"},
        {8, "___-____", "5551234"},
        {32, "+__ (___) ___-__-__", "12"},
        {32, "", "123"},
        {4, "____", std::string("1\0\0" "23456", 8)},
    };
    int i = 0;
    for (const auto& [cap, mask, number] : cases) {
        Bytes in{static_cast<uint8_t>(cap)};
        add(in, mask);
        in.push_back(0);
        add(in, number);
        seed("maskfill", "m" + std::to_string(i++), in);
    }
}

// ---- remsetup answers ---------------------------------------------------------

void remsetupseeds() {
    const std::string banner = "ORVELLO Remote Site\r\nSet-up 2.2\r\n";
    const std::string page = "Type the answer and press Enter.\r\n\r\n";
    const std::vector<std::pair<std::string, std::string>> inputs = {
        {"host", "DOM1\r\nMy domain\r\njoe\r\nJoe Bloggs\r\nhq\r\nHead office\r\n3\r\n1\r\n555-1234\r\n"},
        {"nohost", "dom2\r\n\r\nann\r\n\r\n\r\n"},
        {"badname", "A:B\r\nCON\r\nTOOLONGNAME\r\nOK\r\nx\r\nu\r\n\r\n\r\n"},
        {"ctrlz", "D\r\nname\x1a more"},
        {"longline", std::string(200, 'x') + "\nD\n\nU\n\nH\n\n2\n" + std::string(78, '5') + "\n"},
        {"empty", ""},
    };
    for (const auto& [name, answers] : inputs) {
        Bytes in;
        block(in, banner);
        block(in, page);
        add(in, answers);
        seed("remsetup", name, in);
    }
    Bytes missing{0xFF, 0xFF};  // no banner file
    block(missing, page);
    add(missing, std::string("D\r\n"));
    seed("remsetup", "nobanner", missing);
}

// ---- Dates --------------------------------------------------------------------

void dateseeds() {
    const char* texts[] = {"6/15/88", "06-15-88", "061588", "12-1-88", "2/29/84",
                           "12/31/2099", "1/1/00", "6", "13/40/99"};
    int i = 0;
    for (const char* t : texts) seedtext("dateparse", "d" + std::to_string(i++), t);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: mkseeds <seed directory>\n");
        return 2;
    }
    outdir = fs::absolute(argv[1]);
    dictseeds();
    dateseeds();
    tableseeds();
    lockseeds();
    fieldlistseeds();
    daybarseeds();
    maskseeds();
    remsetupseeds();
    return 0;
}
