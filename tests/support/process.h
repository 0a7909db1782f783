// The process calls of the tool tests, one small interface with a part for
// each host (posix/process.cpp: fork, exec and pipes; win32/process.cpp:
// CreateProcessW and pipes): the environment, and a program run to its end
// with its standard streams captured.
#pragma once

#include <string>
#include <vector>

#include "tests/support/runner.h"

// The test's own environment, "NAME=value" each.
std::vector<std::string> process_environment();

// Runs exe with args, in cwd (unless empty), with input on its standard
// input and env as its whole environment, to its end: its status (128 + n
// when a signal ended it) and the exact bytes of its standard output and
// error. A program that cannot be started ends with status 127.
RunResult process_run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& input, std::vector<std::string> env);
