// The occurrence table writer (see occur.h).
#include "tests/support/occur.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/engine.h"

DictDef occur_def(int filler) { return sample::occur_dict(filler); }

std::vector<int32_t> make_occur(const std::string& dir, const std::vector<Occ>& occs, int filler) {
    DictDef d = occur_def(filler);
    // The directories by the names the test gives (create_table would make
    // missing ones in upper case, as DOS does).
    std::filesystem::create_directories(dir);
    EXPECT_TRUE(create_table(dir, "OCCUR", d)) << dir;
    std::vector<int32_t> recnos;
    DTAB* t = dopen((dir + "/OCCUR").c_str(), "u");
    EXPECT_NE(t, nullptr) << "dopen: " << derror();
    if (t == nullptr) return recnos;
    std::vector<uint8_t> body(static_cast<std::size_t>(d.record_length() - d.hdrlen), 'F');
    for (const Occ& o : occs) {
        sample::put_occurrence(body, o, d);
        int32_t r = dinsert(body.data(), t);
        EXPECT_GT(r, 0) << "dinsert: " << derror();
        recnos.push_back(r);
    }
    dclose(t);
    derror();
    return recnos;
}
