// The checker (formats/check.h) for tests: a table named by its base path,
// every problem it finds, errors and warnings alike, one line each. "" means
// the table is clean, which is what a test of a sound table expects.
//
//   EXPECT_EQ(check_report(dir.path() + "/T"), "");
//   EXPECT_EQ(check_report("T", {.records = false}), "");   // the index alone
#pragma once

#include <string>

#include "formats/check.h"

inline std::string check_report(const std::string& base, const CheckOptions& opt = {}) {
    const std::size_t cut = base.find_last_of("/\\");
    const std::string dir = cut == std::string::npos ? "" : base.substr(0, cut + 1);
    const std::string name = cut == std::string::npos ? base : base.substr(cut + 1);
    return problem_lines(check_table(dir, name, opt).problems);
}
