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

// The line a table tool writes to standard error after its read error in a
// table (slotmend's 14, phonemig's 17), naming the commands that show and
// mend a damaged index; path as the tool was given it.
std::string index_hint(const std::string& tool, const std::string& path, const std::string& table);

// The test's own environment with env's "NAME=value" entries added, each
// replacing an entry of the same name.
std::vector<std::string> merged_env(const std::vector<std::string>& env);

// In a forked child whose standard descriptors are set: changes to cwd
// (unless empty) and executes exe with args and the whole environment env;
// ends the child with 127 when either fails.
[[noreturn]] void exec_tool(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                            std::vector<std::string>& env);

// env entries are "NAME=value", added to (or replacing in) the test's own
// environment.
RunResult run_tool(const std::string& exe, const std::vector<std::string>& args,
                   const std::string& cwd, const std::string& input = "",
                   const std::vector<std::string>& env = {});

// Runs exe as run_tool does (no input; standard error not collected) and
// sends it sig in the middle of its work: its standard output goes to a
// pipe of 4 KiB that is not read until it is full, so that the tool stands
// in a write of its output when the signal comes; then the rest is read.
// With ignored, the signal is ignored in the tool from its start (as under
// nohup).
RunResult run_signalled(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                        int sig, bool ignored = false, const std::vector<std::string>& env = {});
