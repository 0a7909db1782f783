// The EXAMPLES of the manual pages of the tools that move a table's records
// (tblsalvage, tblload, tblcopy, and tbldump's script for a database
// server), run as a newcomer pastes them: each "$ " line of the section, in
// order, by the shell, against the sample made where the pages' text puts
// it (D:\ORVDATA\U1 with DOS_DRIVE_D set as the page says), with the built
// programs first on PATH. Every one must end with status 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/runner.h"
#include "tests/support/tempdir.h"

namespace {

namespace fs = std::filesystem;

// The "$ " example lines of a page's EXAMPLES section, as the shell gets
// them (the page's escapes undone); with only, those holding it.
std::vector<std::string> examples(const std::string& page, const std::string& only = "") {
    std::ifstream in(std::string(ORV_MANDIR) + "/" + page);
    std::vector<std::string> out;
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(".Sh ", 0) == 0) inside = line == ".Sh EXAMPLES";
        if (!inside || line.rfind(".Dl $ ", 0) != 0) continue;
        std::string cmd;
        for (std::size_t i = 6; i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == 'e' || line[i + 1] == '-')) {
                cmd += line[i + 1] == 'e' ? '\\' : '-';
                ++i;
            } else {
                cmd += line[i];
            }
        }
        if (only.empty() || cmd.find(only) != std::string::npos) out.push_back(cmd);
    }
    return out;
}

void run_examples(const std::vector<std::string>& cmds) {
    ASSERT_FALSE(cmds.empty());
    TempDir tmp;
    tmp.mkdir("orvello");
    const std::string bin = fs::path(ORV_TOOL_TBLCOPY).parent_path().string();
    const std::vector<std::string> env = {"DOS_DRIVE_D=" + tmp.file("orvello"), "DOS_TODAY=2026-03-15",
                                          "PATH=" + bin + ":" + std::getenv("PATH")};
    ASSERT_EQ(run_tool(ORV_TOOL_MKSAMPLE, {"D:\\ORVDATA\\U1"}, tmp.path(), "", env).status, 0);
    for (const std::string& c : cmds) {
        const RunResult r = run_tool("/bin/sh", {"-c", c}, tmp.path(), "", env);
        EXPECT_EQ(r.status, 0) << "$ " << c << "\n" << r.out << r.err;
    }
}

TEST(DataExamples, Tblsalvage) { run_examples(examples("tblsalvage.1")); }
TEST(DataExamples, Tblload) { run_examples(examples("tblload.1")); }
TEST(DataExamples, Tblcopy) { run_examples(examples("tblcopy.1")); }
TEST(DataExamples, TbldumpSql) { run_examples(examples("tbldump.1", "u1.")); }

}  // namespace
