// What a tool makes for the user outside the data directory it reads: an
// output directory the user named (tblsalvage --to DIR, tblcopy DEST) and
// the files the run creates in it. The directory is made with its name as
// typed when it is missing; an existing one must be a real directory, never
// a symbolic link. Files are created only where no file is, without
// following a link. Unless the run keeps them, everything made is removed
// again when the object goes (a failed or stopped run leaves nothing of its
// own behind), the files first, then the directory when the run made it.
#pragma once

#include <string>
#include <vector>

#include "dos/dos.h"

class ToolOutput {
public:
    ToolOutput() = default;
    ~ToolOutput() {
        if (!kept_) discard();
    }
    ToolOutput(const ToolOutput&) = delete;
    ToolOutput& operator=(const ToolOutput&) = delete;

    // Takes directory path: made (as typed) when missing, its parent being
    // there; an existing one must be a directory that is no link. 0, or the
    // DOS error code (5 for a link or a file of that name).
    int directory(const std::string& path) {
        dir_ = path;
        if (dos_realdir(path.c_str()) == 0) return 0;
        const int why = dos_lasterror();
        if (why != DOSERR_NOPATH) return why;  // a link, or a file of that name
        if (dos_mkdir(path.c_str(), DOS_O_ASGIVEN) != 0) return dos_lasterror();
        made_ = true;
        return 0;
    }
    bool madedir() const { return made_; }
    const std::string& dir() const { return dir_; }

    // The path of name in the directory.
    std::string path(const std::string& name) const {
        if (dir_.empty() || dir_.back() == '/' || dir_.back() == '\\' || dir_.back() == ':') return dir_ + name;
        return dir_ + "/" + name;
    }

    // Creates file name in the directory for reading and writing, where no
    // file of that name (in any case) is: the handle, or -1 with the DOS
    // error code in dos_lasterror() (80 when the name is taken). astyped: the
    // name as given (a file the user named), else in upper case (one of the
    // product's own files).
    int create(const std::string& name, bool astyped = false) {
        const std::string p = path(name);
        if (dos_access(p.c_str(), 0) == 0) {
            dos_setlasterror(DOSERR_EXISTS);
            return -1;
        }
        const int h = dos_open(p.c_str(), DOS_O_RDWR | DOS_O_CREATE | DOS_O_NOFOLLOW | (astyped ? DOS_O_ASGIVEN : 0u));
        if (h >= 0) files_.push_back(p);
        return h;
    }

    // A file made in the directory by other means (a work file kept): it is
    // removed with the rest.
    void adopt(const std::string& name) { files_.push_back(path(name)); }

    // Every file made is written through and so is the directory's list of
    // them: 0, or the DOS error code. (Each file's data is flushed through
    // its own handle by the caller, which holds it.)
    int flushdir() const { return dos_flushdir(dir_.c_str()) == 0 ? 0 : dos_lasterror(); }

    void keep() { kept_ = true; }
    // Removes the files made, newest first, then the directory when made.
    void discard() {
        for (auto it = files_.rbegin(); it != files_.rend(); ++it) dos_unlink(it->c_str());
        files_.clear();
        if (made_) dos_rmdir(dir_.c_str());
        made_ = false;
    }

private:
    std::string dir_;
    std::vector<std::string> files_;
    bool made_ = false;
    bool kept_ = false;
};
