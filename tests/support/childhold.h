// A second process for tests of what a tool does while another process
// holds something: the child runs a function that takes a table, a lock or
// a file, reports whether it did, and keeps what it took (its locks and
// registrations end with it) until the object goes.
#pragma once

#include <functional>
#include <sys/types.h>

// Runs change in a process of its own (another user of the files), waits
// for it and expects it to end with status 0.
void other_process(const std::function<void()>& change);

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
