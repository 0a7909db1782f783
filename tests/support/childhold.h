// A second process for tests of what a tool does while another process
// holds something: the child runs a function that takes a table, a lock or
// a file, reports whether it did, and keeps what it took (its locks and
// registrations end with it) until the object goes.
#pragma once

#include <functional>
#include <sys/types.h>

class ChildHold {
public:
    explicit ChildHold(const std::function<bool()>& hold);
    ~ChildHold();
    ChildHold(const ChildHold&) = delete;
    ChildHold& operator=(const ChildHold&) = delete;
    bool held() const { return held_; }  // the child took what it was to hold

private:
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
    bool held_ = false;
};
