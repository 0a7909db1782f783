// Tool runner for end-to-end tests (see runner.h). The process itself is
// started by the host's part of the support (process.h): fork and exec on
// POSIX, CreateProcessW on Windows.
#include "tests/support/runner.h"
#include "tests/support/process.h"

std::vector<std::string> merged_env(const std::vector<std::string>& extra) {
    std::vector<std::string> out;
    for (const std::string& kv : process_environment()) {
        std::string name = kv.substr(0, kv.find('='));
        bool replaced = false;
        for (const auto& x : extra)
            if (x.substr(0, x.find('=')) == name) replaced = true;
        if (!replaced) out.push_back(kv);
    }
    for (const auto& x : extra) out.push_back(x);
    return out;
}

RunResult run_tool(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& input, const std::vector<std::string>& env) {
    return process_run(exe, args, cwd, input, merged_env(env));
}

std::string index_hint(const std::string& tool, const std::string& path, const std::string& table) {
    return tool + ": if " + table + "'s index is damaged, \"tblcheck " + path + " " + table +
           "\" shows it and \"tblreindex " + path + " " + table + "\" rebuilds it\n";
}
