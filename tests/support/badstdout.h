// Runs a built tool as a real process whose standard output cannot be
// written: a pipe whose reader has gone before the tool starts (as when the
// tool's output goes to `head` and head has finished), or no standard
// output at all (a closed descriptor). Standard input is given as with
// run_tool; standard error is kept. RunResult::out stays empty.
#pragma once

#include <string>
#include <vector>

#include "tests/support/runner.h"

enum class BadStdout {
    reader_gone,  // a pipe with no reader: every write fails (EPIPE, and SIGPIPE)
    closed,       // descriptor 1 closed when the tool starts
};

RunResult run_tool_badstdout(const std::string& exe, const std::vector<std::string>& args,
                             const std::string& cwd, BadStdout how, const std::string& input = "",
                             const std::vector<std::string>& env = {});
