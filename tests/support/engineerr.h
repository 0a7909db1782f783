// The engine's pending error as the tests check it: lasterr() takes it
// (number, operation, value) and clears it, and EXPECT_ERR(DERR_x, DOP_y)
// checks the number and the operation of the one pending now, saying the
// number's text when it is another.
//
//   EXPECT_EQ(dfindk(s.data(), t), -1);
//   EXPECT_ERR(DERR_NOTFOUND, DOP_DFINDK);
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "engine/engine.h"

namespace enginetest {

struct Err {
    int no, op;
    int32_t val;
};

inline Err lasterr() {
    Err e{derrno, derrop, derrval};
    derror();
    return e;
}

}  // namespace enginetest

#define EXPECT_ERR(no_, op_)                                    \
    do {                                                        \
        const enginetest::Err e_ = enginetest::lasterr();       \
        EXPECT_EQ(e_.no, (no_)) << derrtext(e_.no);             \
        EXPECT_EQ(e_.op, (op_));                                \
    } while (0)
