// The code table of the checking and mending tools' tests (see codetable.h).
#include "tests/support/codetable.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "dos/le.h"
#include "engine/engine.h"

namespace codetable {

// The widths 80, 20 and 4 must agree with CODE, NAME, NUM and BODY, since body() writes by those
// offsets. The order in keys makes code key 0 and name key 1.
DictDef def(int org, int tflags, int nslots, int probe, int hashfn) {
    DictDef d;
    d.org = org;
    d.tflags = tflags;
    d.nslots = nslots;
    d.probe = probe;
    d.hashfn = hashfn;
    const int code = d.add_field("code", 1, 80);
    const int name = d.add_field("name", 1, 20);
    d.add_field("num", 4, 4);
    d.keys = {{code}, {name}};
    return d;
}

// The product is taken in 64 bits: a writer that runs for long passes
// i = 271,183, where 32 bits would overflow.
std::string code(int i) { return "C" + std::to_string(100000 + (int64_t{i} * 7919) % 100003); }

// names must not be 0, since i is divided by it. body(7, 3) gives code C155433 (7 * 7919 = 55433),
// name N1 and num 7, with blanks after each string.
Bytes body(int i, int names) {
    Bytes b(BODY, ' ');
    const std::string c = code(i);
    const std::string name = "N" + std::to_string(i % names);
    std::copy(c.begin(), c.end(), b.begin() + CODE);
    std::copy(name.begin(), name.end(), b.begin() + NAME);
    put32(b.data() + NUM, static_cast<uint32_t>(i));
    return b;
}

void fill(const std::string& base, int count, int dropevery, int first, const std::function<Bytes(int)>& make) {
    DTAB* t = dopen(base.c_str(), "u");
    ASSERT_NE(t, nullptr) << derror();
    std::vector<int32_t> recs;
    for (int i = first; i < first + count; ++i) {
        Bytes b = make(i);
        recs.push_back(dinsert(b.data(), t));
        ASSERT_GT(recs.back(), 0) << derror();
    }
    // Deleting waits until the inserts are done and goes by the numbers dinsert returned, not by
    // i: dropevery 3 over records 1 to 10 deletes 3, 6 and 9.
    for (int32_t r : recs) {
        if (dropevery <= 0 || r % dropevery != 0) continue;
        Bytes b(BODY);
        // ddelete takes no record number, so this read is what selects the record.
        ASSERT_EQ(dread(b.data(), r, t), r);
        ASSERT_GT(ddelete(t), 0) << derror();
    }
    ASSERT_EQ(dclose(t), 1);
    ASSERT_EQ(derror(), 0);
}

}  // namespace codetable
