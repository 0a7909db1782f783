// Runs a built tool as a real process: arguments, working directory, standard
// input and extra environment in; exit status and the exact bytes written to
// standard output out. Standard error is kept apart so that a stray write to
// it shows up in a test.
#pragma once

#include <string>
#include <vector>

struct RunResult {
    int status = -1;   // exit status, or 128 + signal number when killed
    std::string out;   // standard output, byte for byte
    std::string err;   // standard error
};

// env entries are "NAME=value", added to (or replacing in) the test's own
// environment.
RunResult run_tool(const std::string& exe, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& input = "",
                   const std::vector<std::string>& env = {});

// Runs exe like run_tool (no input), with standard output a pipe whose
// reader is gone before the first write (the way `tool | head -1` goes on
// once head has its line) and SIGPIPE at its default action, as a shell
// leaves it. out stays empty; status is 128 + 13 when SIGPIPE killed it.
RunResult run_tool_stdout_closed(const std::string& exe, const std::vector<std::string>& args,
                                 const std::string& cwd, const std::vector<std::string>& env = {});
