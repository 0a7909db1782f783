// The processes of the tool tests on POSIX (see process.h): fork, exec,
// and the three pipes pumped with poll.
#include "tests/support/process.h"
#include "tests/support/runner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

// Runs a tool as a forked child whose standard streams are pipes, and turns its wait status into a
// shell-like exit number. process_run feeds input and collects both outputs in one poll loop until
// they close, and only then reaps the child. run_signalled instead leaves the output unread until
// the pipe is full, sends the signal, then drains what is left. Both children end in exec_tool,
// which never returns.
extern char** environ;

namespace {

// Feeds input to fd_in and collects fd_out and fd_err until both close.
void pump(int fd_in, int fd_out, int fd_err, const std::string& input, RunResult& r) {
    size_t sent = 0;
    // With no input the pipe is closed at once, so a tool that reads its standard input meets end
    // of file.
    if (input.empty()) { close(fd_in); fd_in = -1; }
    int open_outputs = 2;
    char buf[4096];
    while (open_outputs > 0 || fd_in >= 0) {
        pollfd fds[3];
        int n = 0;
        int idx_out = -1, idx_err = -1, idx_in = -1;
        if (fd_out >= 0) { fds[n] = {fd_out, POLLIN, 0}; idx_out = n++; }
        if (fd_err >= 0) { fds[n] = {fd_err, POLLIN, 0}; idx_err = n++; }
        if (fd_in >= 0) { fds[n] = {fd_in, POLLOUT, 0}; idx_in = n++; }
        if (n == 0) break;
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        // One read per round for each stream. A hang-up also leads to a read, since bytes may
        // still be buffered; only a read that yields nothing closes the stream.
        auto drain = [&](int idx, int& fd, std::string& dst) {
            if (idx < 0 || !(fds[idx].revents & (POLLIN | POLLHUP | POLLERR))) return;
            ssize_t got = read(fd, buf, sizeof buf);
            if (got > 0) { dst.append(buf, static_cast<size_t>(got)); return; }
            close(fd); fd = -1; --open_outputs;
        };
        drain(idx_out, fd_out, r.out);
        drain(idx_err, fd_err, r.err);
        if (idx_in >= 0 && (fds[idx_in].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t put = write(fd_in, input.data() + sent, input.size() - sent);
            if (put > 0) sent += static_cast<size_t>(put);
            // Closing after the last byte gives the tool its end of file; a failed write, as when
            // the tool has ended early, drops the rest of the input.
            if (put <= 0 || sent == input.size()) { close(fd_in); fd_in = -1; }
        }
    }
}

}  // namespace

void exec_tool(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
               std::vector<std::string>& env) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::vector<char*> argv{const_cast<char*>(exe.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    execve(exe.c_str(), argv.data(), envp.data());
    // _exit skips the exit handlers and stdio buffers copied from the test process, which exit
    // would run and flush a second time.
    _exit(127);
}

std::vector<std::string> process_environment() {
    std::vector<std::string> out;
    for (char** e = environ; *e; ++e) out.push_back(*e);
    return out;
}

RunResult process_run(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& input, std::vector<std::string> envs) {
    RunResult r;
    int pin[2], pout[2], perr[2];
    if (pipe(pin) || pipe(pout) || pipe(perr)) return r;
    // A write to a tool that has ended then fails with EPIPE instead of killing the test. An
    // ignored signal stays ignored across fork and execve, so the tool inherits this.
    signal(SIGPIPE, SIG_IGN);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(pin[0], 0); dup2(pout[1], 1); dup2(perr[1], 2);
        // A copy of pin[1] left open here would keep the tool from ever seeing end of file on its
        // own input.
        for (int fd : {pin[0], pin[1], pout[0], pout[1], perr[0], perr[1]}) close(fd);
        exec_tool(exe, args, cwd, envs);
    }
    // The parent's copies of the write ends must go, or pump would wait forever for the outputs to
    // close.
    close(pin[0]); close(pout[1]); close(perr[1]);
    if (pid < 0) { close(pin[1]); close(pout[0]); close(perr[0]); return r; }
    pump(pin[1], pout[0], perr[0], input, r);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}

RunResult run_signalled(const std::string& exe, const std::vector<std::string>& args, const std::string& cwd,
                        int sig, bool ignored, const std::vector<std::string>& env) {
    RunResult r;
    int p[2];
    if (pipe(p) != 0) return r;
    // The kernel may round the size up, so the loop below compares with the capacity returned, not
    // with 4096.
    const int cap = fcntl(p[0], F_SETPIPE_SZ, 4096);
    if (cap <= 0) {
        close(p[0]);
        close(p[1]);
        r.err = "cannot set the pipe's size";
        return r;
    }
    std::vector<std::string> envs = merged_env(env);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(p[1], 1);
        close(p[0]);
        close(p[1]);
        if (ignored) signal(sig, SIG_IGN);
        exec_tool(exe, args, cwd, envs);
    }
    close(p[1]);
    int pending = 0;
    // FIONREAD gives the unread bytes. The wait ends at a full pipe or after 60000 sleeps of at
    // least 1 ms, about a minute.
    for (int waited = 0; pending < cap && waited < 60000; ++waited) {
        usleep(1000);
        ioctl(p[0], FIONREAD, &pending);
    }
    kill(pid, sig);
    char buf[4096];
    for (ssize_t n; (n = read(p[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) break;
        r.out.append(buf, static_cast<std::size_t>(n));
    }
    close(p[0]);
    int st = 0;
    while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {}
    // A tool ended by SIGTERM (15) gives 143.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return r;
}
