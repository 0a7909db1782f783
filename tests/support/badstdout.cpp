// Tool runs with a standard output that cannot be written (see badstdout.h).
// Standard input and standard error go through temporary files, so nothing
// has to be pumped while the tool runs.
#include "tests/support/badstdout.h"
#include "tests/support/runner.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// A temporary file holding text, open for reading and already unlinked.
int scratch(const std::string& text) {
    char name[] = "/tmp/orvrun-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return -1;
    unlink(name);
    std::size_t put = 0;
    while (put < text.size()) {
        ssize_t n = write(fd, text.data() + put, text.size() - put);
        if (n <= 0) break;
        put += static_cast<std::size_t>(n);
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

std::string slurp(int fd) {
    std::string out;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
    return out;
}

}  // namespace

RunResult run_tool_badstdout(const std::string& exe, const std::vector<std::string>& args,
                             const std::string& cwd, BadStdout how, const std::string& input,
                             const std::vector<std::string>& env) {
    RunResult r;
    int in = scratch(input);
    int err = scratch("");
    int pipefd[2] = {-1, -1};
    // The read end is closed before the child exists, so that not even its
    // first write can reach a reader.
    if (in < 0 || err < 0 || pipe(pipefd) != 0) {
        for (int fd : {in, err}) {
            if (fd >= 0) close(fd);
        }
        return r;
    }
    close(pipefd[0]);
    std::vector<std::string> envs = merged_env(env);
    pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);  // as a shell starts a pipeline's commands
        dup2(in, 0);
        dup2(err, 2);
        if (how == BadStdout::reader_gone) dup2(pipefd[1], 1);
        else close(1);
        close(in);
        close(err);
        close(pipefd[1]);
        exec_tool(exe, args, cwd, envs);
    }
    close(pipefd[1]);
    close(in);
    if (pid > 0) {
        int st = 0;
        while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.err = slurp(err);
    }
    close(err);
    return r;
}
