// netfs-holder: the second client of the network-share tests
// (scripts/netfs-cases.sh). Run through the other mount of a share, it does
// what another computer's user of the data directory would do while one of
// our tools runs on the first mount: hold a byte range (as a DOS client holds
// the lock file's header, a table's exclusive or write byte, a record lock, or
// a range of a data file), hold a table as our own exclusive holds do, read a
// table as the product's users do, or look at a range someone else locked.
//
//   netfs-holder lock FILE RANGE [options] -- COMMAND...
//       locks RANGE of FILE, runs COMMAND, lets go when it ends (or after
//       --for MS) and ends with COMMAND's status
//   netfs-holder table DIR TABLE [options] -- COMMAND...
//       the same with TABLE of DIR held exclusively (registration and host
//       lock of its data file, as tblreindex holds it)
//   netfs-holder stall [--note FILE] [--second-out FILE] SECOND... -- COMMAND...
//       runs COMMAND with its output into a pipe nobody reads until COMMAND
//       blocks on it (holding whatever it holds at that point, as behind a
//       pager), runs SECOND meanwhile, then passes COMMAND's output on and
//       ends with COMMAND's status
//   netfs-holder seen FILE RANGE      prints "held" or "free": can this client lock it?
//   netfs-holder read FILE RANGE      prints "read" (0) or "refused (DOS error N)" (1)
//   netfs-holder reader DIR TABLE    opens TABLE as a user of the product does
//       (registered in ORVELLO.LOK) and reads every record: "read N records"
//       (0), "in use" (3, the registration refused), "error ..." (1)
//
// RANGE is OFFSET+LENGTH (LENGTH 0: to the end of any file), or, in the lock
// file, "header", "share:TABLE", "excl:TABLE", "write:TABLE" or
// "rec:TABLE:R" (the record lock of record R).
// Options of lock and table: --for MS lets go MS milliseconds after COMMAND
// started; --signal MS:SIG sends SIG to COMMAND MS milliseconds after it
// started; --note FILE gets "key value" lines of what happened (released,
// signalled, ended, in milliseconds from the start of COMMAND).
// A failure of the holder itself ends it with 125 and a line on stderr.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "dos/dos.h"
#include "dos/le.h"
#include "tablayer/internal.h"

namespace {

constexpr int HOLDER_FAILED = 125;

[[noreturn]] void fail(const std::string& why) {
    std::fprintf(stderr, "netfs-holder: %s\n", why.c_str());
    std::exit(HOLDER_FAILED);
}

long long now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

struct Range {
    int32_t offset = 0;
    int32_t length = 0;
};

// The byte a lock-file RANGE names, found from the file's header and names.
Range lockfile_range(int h, const std::string& name) {
    if (name == "header") return {0, LKHDR};
    size_t colon = name.find(':');
    if (colon == std::string::npos) fail("no such range: " + name);
    std::string kind = name.substr(0, colon), table = name.substr(colon + 1);
    int32_t record = -1;
    if (kind == "rec") {
        size_t c2 = table.find(':');
        if (c2 == std::string::npos) fail("rec:TABLE:R needs a record number");
        record = std::atoi(table.c_str() + c2 + 1);
        table.resize(c2);
    }
    uint8_t head[LKHDR];
    if (dos_pread(h, head, LKHDR, 0) != LKHDR) fail("the lock file's header cannot be read");
    int n = static_cast<int16_t>(get16(head));
    for (int i = 0; i < n; ++i) {
        char name[LKNAME + 1] = {};
        if (dos_pread(h, name, LKNAME, LKHDR + LKENTRY * i) != LKNAME) fail("the lock file's names cannot be read");
        if (!dos_samename(name, table.c_str())) continue;
        int32_t entry = LKHDR + LKENTRY * i;
        if (kind == "share") return {entry + LKE_SHARE, 1};
        if (kind == "excl") return {entry + LKE_EXCL, 1};
        if (kind == "write") return {entry + LKE_WRITE, 1};
        if (kind == "rec") return {LKHDR + LKENTRY * n + ((record << lkbits(n)) | i), 1};
        fail("no such lock byte: " + kind);
    }
    fail("the lock file does not list " + table);
}

Range parse_range(int h, const std::string& text) {
    size_t plus = text.find('+');
    if (plus == std::string::npos) return lockfile_range(h, text);
    return {static_cast<int32_t>(std::atol(text.c_str())), static_cast<int32_t>(std::atol(text.c_str() + plus + 1))};
}

int open_file(const std::string& path, unsigned access) {
    int h = dos_open(path.c_str(), access);
    if (h < 0) fail(path + ": cannot be opened (" + dos_errphrase(dos_lasterror()) + ")");
    return h;
}

// What to do while the command runs.
struct Timing {
    long long release_ms = -1;  // let go this long after the start; -1 at its end
    long long signal_ms = -1;
    int signal = 0;
    std::string note;
};

pid_t start(char** argv) {
    pid_t pid = fork();
    if (pid < 0) fail("cannot fork");
    if (pid == 0) {
        execvp(argv[0], argv);
        std::fprintf(stderr, "netfs-holder: %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

int status_of(int ws) { return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws); }

void write_note(const std::string& path, const std::string& text) {
    if (path.empty()) return;
    FILE* f = std::fopen(path.c_str(), "a");
    if (!f) fail(path + ": cannot be written");
    std::fputs(text.c_str(), f);
    std::fclose(f);
}

// Runs the command while held; let_go releases what is held. The command's
// status, or 128 + signal.
template <typename LetGo>
int run_held(char** argv, const Timing& t, LetGo let_go) {
    long long t0 = now_ms();
    pid_t pid = start(argv);
    bool held = true, signalled = false;
    std::string note;
    int ws = 0;
    for (;;) {
        pid_t r = waitpid(pid, &ws, WNOHANG);
        if (r == pid) break;
        if (r < 0 && errno != EINTR) fail("lost the command");
        long long el = now_ms() - t0;
        if (held && t.release_ms >= 0 && el >= t.release_ms) {
            let_go();
            held = false;
            note += "released " + std::to_string(el) + "\n";
        }
        if (!signalled && t.signal_ms >= 0 && el >= t.signal_ms) {
            kill(pid, t.signal);
            signalled = true;
            note += "signalled " + std::to_string(el) + "\n";
        }
        usleep(5000);
    }
    note += "ended " + std::to_string(now_ms() - t0) + "\n";
    if (held) let_go();
    write_note(t.note, note);
    return status_of(ws);
}

// Options before "--"; returns the index of the command's first word.
int parse_timing(int argc, char** argv, int i, Timing& t) {
    for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        std::string o = argv[i];
        if (i + 1 >= argc) fail(o + " needs a value");
        std::string v = argv[++i];
        if (o == "--for") t.release_ms = std::atoll(v.c_str());
        else if (o == "--note") t.note = v;
        else if (o == "--signal") {
            size_t c = v.find(':');
            if (c == std::string::npos) fail("--signal MS:SIG");
            t.signal_ms = std::atoll(v.c_str());
            t.signal = std::atoi(v.c_str() + c + 1);
        } else fail("unknown option " + o);
    }
    if (i + 1 >= argc) fail("no command after --");
    return i + 1;
}

int cmd_lock(int argc, char** argv) {
    if (argc < 4) fail("lock FILE RANGE [options] -- COMMAND...");
    int h = open_file(argv[2], DOS_O_RDWR);
    Range r = parse_range(h, argv[3]);
    int rc = dos_lock(h, r.offset, r.length, true);
    if (rc != 0) fail(std::string(argv[3]) + " of " + argv[2] + " cannot be locked (" + dos_errphrase(rc) + ")");
    Timing t;
    int first = parse_timing(argc, argv, 4, t);
    return run_held(argv + first, t, [&] {
        dos_lock(h, r.offset, r.length, false);
        dos_close(h);
    });
}

// A descriptor for the table TABLE of directory DIR, as a tool fills it.
struct Table {
    std::string dir, name;
    std::vector<char> rbuf = std::vector<char>(65536);
    TDESC td{};
    Table(const std::string& d, const std::string& n, const char* mode) : dir(d), name(n) {
        if (!dir.empty() && dir.back() != '/' && dir.back() != '\\') dir += '/';
        td.tname = name.c_str();
        td.dpath = dir.c_str();
        td.rbuf = rbuf.data();
        td.mode = mode;
    }
};

int cmd_table(int argc, char** argv) {
    if (argc < 4) fail("table DIR TABLE [options] -- COMMAND...");
    tblsetup(true, true);
    Table t(argv[2], argv[3], "u");
    if (tblhold(&t.td, 1) != 0) fail(t.name + " cannot be held (status " + std::to_string(tblstat) + ")");
    Timing tm;
    int first = parse_timing(argc, argv, 4, tm);
    return run_held(argv + first, tm, [&] { tblrelease(&t.td); });
}

int count_record(void* ctx, int32_t) {
    ++*static_cast<long*>(ctx);
    return 0;
}

int cmd_reader(int argc, char** argv) {
    if (argc != 4) fail("reader DIR TABLE");
    tblsetup(true, true);
    Table t(argv[2], argv[3], "u");
    if (tblcmd('o', &t.td, 0) != 0) {
        if (tblstat == TBL_INUSE) {
            std::printf("in use\n");
            return 3;
        }
        std::printf("error: the open failed (status %d, %s)\n", tblstat, dos_errphrase(dos_lasterror()).c_str());
        return 1;
    }
    long n = 0;
    int16_t rc = tblscan(&t.td, count_record, &n);
    int err = dos_lasterror();
    tblcmd('c', &t.td, 0);
    if (rc != 0) {
        std::printf("error: the records cannot be read (status %d, %s)\n", rc, dos_errphrase(err).c_str());
        return 1;
    }
    std::printf("read %ld records\n", n);
    return 0;
}

int cmd_seen(int argc, char** argv) {
    if (argc != 4) fail("seen FILE RANGE");
    int h = open_file(argv[2], DOS_O_RDWR);
    Range r = parse_range(h, argv[3]);
    int rc = dos_lock(h, r.offset, r.length, true);
    if (rc == 0) dos_lock(h, r.offset, r.length, false);
    dos_close(h);
    if (rc == DOSERR_INVFUNC) fail("the file system cannot lock");
    std::printf("%s\n", rc == 0 ? "free" : "held");
    return 0;
}

int cmd_read(int argc, char** argv) {
    if (argc != 4) fail("read FILE RANGE");
    int h = open_file(argv[2], DOS_O_RDONLY);
    Range r = parse_range(h, argv[3]);
    std::vector<char> buf(r.length > 0 ? static_cast<size_t>(r.length) : 1);
    int32_t n = dos_pread(h, buf.data(), static_cast<uint32_t>(buf.size()), r.offset);
    if (n < 0) std::printf("refused (%s)\n", dos_errphrase(dos_lasterror()).c_str());
    else std::printf("read\n");
    dos_close(h);
    return n < 0 ? 1 : 0;
}

// ---- stall ----

// Bytes waiting in the pipe's read end.
int pending(int fd) {
    int n = 0;
    return ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

// Waits until the command has filled the pipe and stayed blocked on it for a
// moment, or has ended. True when it is blocked.
bool wait_blocked(int rd, pid_t pid, int cap, int& ws, bool& ended) {
    int full_for = 0;
    for (int i = 0; i < 60000 && full_for < 300; i += 10) {
        if (waitpid(pid, &ws, WNOHANG) == pid) {
            ended = true;
            return false;
        }
        full_for = pending(rd) >= cap ? full_for + 10 : 0;
        usleep(10000);
    }
    return full_for >= 300;
}

int run_second(char** argv, const std::string& out) {
    pid_t pid = fork();
    if (pid < 0) fail("cannot fork");
    if (pid == 0) {
        if (!out.empty()) {
            int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0) _exit(126);
            dup2(fd, 1);
            dup2(fd, 2);
        }
        execvp(argv[0], argv);
        _exit(127);
    }
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
    return status_of(ws);
}

void drain(int rd) {
    char buf[8192];
    ssize_t n;
    while ((n = read(rd, buf, sizeof buf)) != 0) {
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail("the command's output cannot be read");
        if (write(1, buf, static_cast<size_t>(n)) != n) fail("the command's output cannot be passed on");
    }
}

int cmd_stall(int argc, char** argv) {
    std::string note, second_out;
    int i = 2;
    for (; i + 1 < argc && std::strncmp(argv[i], "--", 2) == 0 && argv[i][2] != '\0'; i += 2) {
        if (std::strcmp(argv[i], "--note") == 0) note = argv[i + 1];
        else if (std::strcmp(argv[i], "--second-out") == 0) second_out = argv[i + 1];
        else fail(std::string("unknown option ") + argv[i]);
    }
    int sep = i;
    while (sep < argc && std::strcmp(argv[sep], "--") != 0) ++sep;
    if (i >= sep || sep + 1 >= argc) fail("stall [options] SECOND... -- COMMAND...");
    argv[sep] = nullptr;
    char** second = argv + i;
    char** command = argv + sep + 1;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) fail("no pipe");
    fcntl(p[1], F_SETPIPE_SZ, 4096);
    int cap = fcntl(p[1], F_GETPIPE_SZ);
    pid_t pid = fork();
    if (pid < 0) fail("cannot fork");
    if (pid == 0) {
        dup2(p[1], 1);
        execvp(command[0], command);
        _exit(127);
    }
    close(p[1]);
    int ws = 0;
    bool ended = false;
    bool blocked = wait_blocked(p[0], pid, cap, ws, ended);
    int second_rc = run_second(second, second_out);
    drain(p[0]);
    if (!ended)
        while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {}
    write_note(note, std::string("blocked ") + (blocked ? "yes" : "no") + "\nsecond " + std::to_string(second_rc) + "\n");
    return status_of(ws);
}

}  // namespace

int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "lock") return cmd_lock(argc, argv);
    if (cmd == "table") return cmd_table(argc, argv);
    if (cmd == "stall") return cmd_stall(argc, argv);
    if (cmd == "seen") return cmd_seen(argc, argv);
    if (cmd == "read") return cmd_read(argc, argv);
    if (cmd == "reader") return cmd_reader(argc, argv);
    fail("usage: netfs-holder lock|table|stall|seen|read|reader ... (see the source's opening comment)");
}
