// tablecount base: opens the table at base (a DOS or host path, without
// suffix) through the engine, walks its key 0 from the last entry to the
// first, and checks its files with the formats library's checker. Prints
// "<count> records, sound" (or the checker's problems) and ends 0, or 1 when
// the table cannot be opened or read.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "formats/check.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: tablecount base\n");
        return 2;
    }
    DTAB* t = dopen(argv[1], "r");
    if (t == nullptr) {
        std::printf("cannot open %s: %s\n", argv[1], derrtext(derror()));
        return 1;
    }
    std::vector<uint8_t> rec(static_cast<std::size_t>(t->reclen), 0);
    long count = 0;
    if (dseti(0, t) >= 0)
        for (int32_t r = dfindli(rec.data(), t); r > 0; r = dfindpi(rec.data(), t)) ++count;
    int err = derror();
    dclose(t);
    if (err != 0 && err != DERR_NOTFOUND) {  // the walk ends with "no previous entry"
        std::printf("cannot read %s: %s\n", argv[1], derrtext(err));
        return 1;
    }
    std::string base = argv[1];
    std::size_t cut = base.find_last_of("/\\");
    std::string dir = cut == std::string::npos ? "." : base.substr(0, cut);
    std::string name = cut == std::string::npos ? base : base.substr(cut + 1);
    TableCheck c = check_table(dir, name);
    std::printf("%ld records, %s\n", count, c.sound() ? "sound" : problem_lines(c.problems).c_str());
    return 0;
}
