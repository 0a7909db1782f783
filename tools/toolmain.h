// --help and --version, the same in every program: either is recognised
// only as the program's sole argument, so that every other argument keeps
// the meaning the program gives it ("tblreset --help x" still takes --help
// as a prefix); the text goes to standard output and the status is 0. The
// version is the package's, set once in the top-level CMakeLists.txt.
#pragma once

#include <cstdio>
#include <cstring>

#ifndef ORV_VERSION
#error "link the orv_version target: it gives the package's name and version"
#endif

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
