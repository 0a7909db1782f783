// What every program does the same at the start of its run: --help (or -h)
// and --version, options it does not have refused, and the refusal of a
// DOS_TODAY that names no day.
//
// --help, -h and --version are recognised only as the program's sole
// argument; the text goes to standard output and the status is 0. The
// version is the package's, set once in the top-level CMakeLists.txt and
// generated into tools/toolversion.h (link the orv_version target).
//
// Options: an argument that begins with '-' (other than "-" alone) is an
// option, and one the program does not have is a usage error, never a path
// or a file name ("tblreset --bogus" would have made seven files named after
// it). "--" ends the options: every argument after it is an operand, so that
// a path or prefix that begins with '-' can still be given ("tblreset --
// -old/").
#pragma once

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "tools/toolversion.h"

// "<name> (<package>) <version>", one line.
inline void tool_version(const char* name) { std::printf("%s (%s) %s\n", name, ORV_PACKAGE, ORV_VERSION); }

// When the only argument is --help (or -h) or --version: prints help (the whole
// text, lines ended) or the version line and returns true; the caller then
// ends with status 0. Otherwise false and nothing printed.
inline bool tool_helpversion(int argc, char** argv, const char* name, const char* help) {
    if (argc != 2) return false;
    if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
        std::fputs(help, stdout);
        return true;
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        tool_version(name);
        return true;
    }
    return false;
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

// Where byte-range locks do not reach other computers (dos_lockreach: FUSE
// mounts such as sshfs or smbnetfs, 9p, NFS without its lock manager, a
// file system not known), a second user on another computer is kept out of
// nothing this tool holds. A tool that changes files (changes true) refuses
// to run there: the lines on standard error name the file system and what
// to do, and the caller ends with its status for a table it cannot hold
// for itself. A tool that only reads warns once and goes on (true).
// DOS_LOCKS=local (nobody else uses the directory) makes either go on
// silently; a dir that cannot be looked at is left to the tool's own error.
inline bool tool_lockreach(const char* tool, const char* dir, bool changes) {
    std::string fs;
    if (dos_lockreach(dir[0] != '\0' ? dir : ".", fs) != 0) return true;
    std::fprintf(stderr, "%s: %s is on %s, whose byte-range locks do not reach other computers:\n", tool,
                 dir[0] != '\0' ? dir : ".", fs.c_str());
    if (!changes) {
        std::fprintf(stderr, "  a change another user makes meanwhile is not kept out while this runs\n");
        return true;
    }
    std::fprintf(stderr,
                 "  another user there could not be kept out, so nothing was changed. Mount the\n"
                 "  share with the kernel's SMB (cifs) or NFS client, or set DOS_LOCKS=local if\n"
                 "  nobody else uses the directory.\n");
    return false;
}

// The line on standard error that tells a table is in use by another user:
// its files (a range of them) are locked where the file system enforces
// locks (engine error 1039), or another process holds it for itself. then
// says what the run did or left ("nothing was changed").
inline void tool_inuse(const char* tool, const char* table, const char* then) {
    std::fprintf(stderr, "%s: %s is in use by another user; %s\n", tool, table, then);
}

// A usage error of an inspection tool: "<tool>: <why>" (when there is a
// why) and the usage lines on standard error; returns status, the tool's
// usage status, for the caller to end with.
inline int tool_usage(const char* tool, const std::string& why, const char* usage, int status) {
    if (!why.empty()) std::fprintf(stderr, "%s: %s\n", tool, why.c_str());
    std::fputs(usage, stderr);
    return status;
}

// What argument a is, met in its order on the command line. options is true
// until the first "--", which sets it false and is the end of the options
// (to be skipped); from then on every argument is an operand. With numbers,
// a '-' followed by a digit is a negative number, an operand (ovlsplit's
// block count).
enum class ToolArg { endoptions, option, operand };
inline ToolArg tool_argkind(const char* a, bool& options, bool numbers = false) {
    if (!options || a[0] != '-' || a[1] == '\0') return ToolArg::operand;
    if (numbers && a[1] >= '0' && a[1] <= '9') return ToolArg::operand;
    if (std::strcmp(a, "--") == 0) {
        options = false;
        return ToolArg::endoptions;
    }
    return ToolArg::option;
}

// A command line read in its order, argument by argument, each of the kind
// tool_argkind gives (the "--" that ends the options is passed over): the
// one option loop of every tool.
//
//   ToolArgs args(argc, argv);
//   while (args.nextoption()) {
//       if (args.arg() == "--to") { const char* v = args.value(); ... }
//       else return "unknown option " + args.arg();
//   }
//   ... args.operands() ...
//
// (next() and kind() instead step through options and operands alike, for
// a tool that takes each operand as it comes.)
class ToolArgs {
public:
    ToolArgs(int argc, char** argv, bool numbers = false) : argc_(argc), argv_(argv), numbers_(numbers) {}
    // Steps to the next argument; false after the last one.
    bool next() {
        while (++i_ < argc_) {
            kind_ = tool_argkind(argv_[i_], options_, numbers_);
            if (kind_ == ToolArg::endoptions) continue;
            arg_ = argv_[i_];
            return true;
        }
        return false;
    }
    // Steps to the next option, keeping every operand met on the way
    // (operands(), in their order); false after the last argument.
    bool nextoption() {
        while (next()) {
            if (kind_ == ToolArg::option) return true;
            operands_.push_back(arg_);
        }
        return false;
    }
    const std::vector<std::string>& operands() const { return operands_; }
    ToolArg kind() const { return kind_; }  // option or operand
    const std::string& arg() const { return arg_; }
    // The argument after the option, taken as its value (whatever it looks
    // like); null when the option is the last argument.
    const char* value() { return i_ + 1 < argc_ ? argv_[++i_] : nullptr; }

private:
    int argc_;
    char** argv_;
    bool numbers_;
    bool options_ = true;
    int i_ = 0;
    ToolArg kind_ = ToolArg::operand;
    std::string arg_;
    std::vector<std::string> operands_;
};

// "<tool>: unknown option <a>" on standard error.
inline void tool_unknown(const char* tool, const char* a) { std::fprintf(stderr, "%s: unknown option %s\n", tool, a); }

// For a program whose only options are --help, -h and --version as its sole
// argument (the five maintenance tools, mksample): the operands moved to
// argv[1] .. argv[argc - 1] in their order, "--" dropped. False, with the
// unknown option named on standard error, when an option is given: the
// program then prints its usage and ends with its usage status. numbers as
// for tool_argkind.
inline bool tool_operands(const char* tool, int& argc, char** argv, bool numbers = false) {
    bool options = true;
    int n = 1;
    for (int i = 1; i < argc; ++i) {
        switch (tool_argkind(argv[i], options, numbers)) {
            case ToolArg::endoptions: break;
            case ToolArg::option: tool_unknown(tool, argv[i]); return false;
            case ToolArg::operand: argv[n++] = argv[i]; break;
        }
    }
    argc = n;
    argv[n] = nullptr;
    return true;
}

// An argument of a tool that takes one PATH and options, once the tool's
// own options are ruled out (kind, from tool_argkind): an unknown option, the
// PATH (kept in path) or one too many. "" when it was taken, else what is
// wrong with it.
inline std::string tool_patharg(ToolArg kind, const std::string& arg, std::string& path) {
    if (kind == ToolArg::option) return "unknown option " + arg;
    if (path.empty() && !arg.empty()) {
        path = arg;
        return "";
    }
    return arg.empty() ? "PATH is empty" : "too many arguments";
}
