// What every program does the same at the start of its run: --help and
// --version, and the refusal of a DOS_TODAY that names no day.
//
// --help and --version are recognised only as the program's sole argument,
// so that every other argument keeps the meaning the program gives it
// ("tblreset --help x" still takes --help as a prefix); the text goes to
// standard output and the status is 0. The version is the package's, set
// once in the top-level CMakeLists.txt and generated into
// tools/toolversion.h (link the orv_version target).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

#include "dos/dos.h"
#include "tools/toolversion.h"

// "<name> (<package>) <version>", one line.
inline void tool_version(const char* name) { std::printf("%s (%s) %s\n", name, ORV_PACKAGE, ORV_VERSION); }

// When the only argument is --help or --version: prints help (the whole
// text, lines ended) or the version line and returns true; the caller then
// ends with status 0. Otherwise false and nothing printed.
inline bool tool_helpversion(int argc, char** argv, const char* name, const char* help) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0) {
        std::fputs(help, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        tool_version(name);
        return true;
    }
    return false;
}

// The same, where -h alone asks for the help as --help does (the tools
// whose every other argument beginning with '-' is an option).
inline bool tool_helpversion_h(int argc, char** argv, const char* name, const char* help) {
    if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
        std::fputs(help, stdout);
        return true;
    }
    return tool_helpversion(argc, argv, name, help);
}

// A data path as the table layer takes it: with a separator at its end
// (unless it is empty or ends in one, or in a drive's ':').
inline std::string tool_dirprefix(const std::string& path) {
    if (path.empty() || std::strchr("/\\:", path.back()) != nullptr) return path;
    return path + "\\";
}

// For a program that uses today's date: true when it can be had; false,
// with the message printed, when DOS_TODAY is set to something that names
// no day (the program then refuses to run, before it changed anything).
inline bool tool_todayok() {
    if (dos_todaycheck() == 0) return true;
    std::printf("DOS_TODAY is not a valid date (YYYY-MM-DD): %s\n", dos_todaytext());
    return false;
}

// The line on standard error that follows a tool's read error in a table
// (its own message stays on standard output, exactly as it always was): the
// error may come from a damaged index, which tblcheck names and tblreindex
// rebuilds from the records. path is the data path as the user typed it.
inline void tool_indexhint(const char* tool, const char* path, const char* table) {
    std::fprintf(stderr, "%s: if %s's index is damaged, \"tblcheck %s %s\" shows it and \"tblreindex %s %s\" rebuilds it\n",
                 tool, table, path, table, path, table);
}

// A usage error of an inspection tool: "<tool>: <why>" (when there is a
// why) and the usage lines on standard error; returns status, the tool's
// usage status, for the caller to end with.
inline int tool_usage(const char* tool, const std::string& why, const char* usage, int status) {
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
    std::fputs(usage, stderr);
    return status;
}

// An argument of a tool that takes one PATH and options, once the tool's
// own options are ruled out: an unknown option, the PATH (kept in path) or
// one too many. "" when it was taken, else what is wrong with it.
inline std::string tool_patharg(const std::string& arg, std::string& path) {
    if (arg.size() > 1 && arg[0] == '-') return "unknown option " + arg;
    if (path.empty() && !arg.empty()) {
        path = arg;
        return "";
    }
    return arg.empty() ? "PATH is empty" : "too many arguments";
}
