// ChildHold: a forked child that takes something and keeps it until told;
// other_process: a forked child that makes a change and ends.
#include "tests/support/childhold.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

void other_process(const std::function<void()>& change) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        change();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

ChildHold::ChildHold(const std::function<bool()>& hold) {
    int up[2], down[2];
    if (pipe(up) != 0 || pipe(down) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
        // The parent's ends closed here, so that the child sees the end of
        // its pipe (and ends) when the parent goes without telling it.
        close(up[0]);
        close(down[1]);
        char c = hold() ? 'h' : 'f';
        if (write(up[1], &c, 1) != 1 || read(down[0], &c, 1) != 1) _exit(1);
        _exit(0);
    }
    close(up[1]);
    close(down[0]);
    in_ = up[0];
    out_ = down[1];
    char c = 0;
    held_ = read(in_, &c, 1) == 1 && c == 'h';
}

ChildHold::~ChildHold() {
    if (pid_ <= 0) return;
    // The byte, not the closing of out_, ends the child's wait: the child has its own copy of that
    // write end and would see no end of file.
    if (write(out_, "x", 1) != 1) kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    close(in_);
    close(out_);
}
