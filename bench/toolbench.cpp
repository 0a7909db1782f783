// The tools on large data directories: phonemig on a DIRECTRY of n entries,
// slotmend on an OCCUR of n entries spread over three years. Each directory
// is filled through the engine from a fixed seed; the tool then runs as its
// own process (output to /dev/null) in the mode asked for (mapped or plain),
// and its wall time and resident size are taken from the system.
#include <fcntl.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "bench/bench.h"
#include "bench/gen.h"
#include "engine/engine.h"
#include "formats/dict.h"
#include "formats/lockfile.h"
#include "sample/records.h"
#include "sample/tables.h"
#include "tablayer/tablayer.h"

namespace bench {

namespace {

namespace fs = std::filesystem;

// Up to width random characters of the alphabet, at least lo (a text that
// fills its field gets no terminator there).
std::string text(Rng& r, int width, int lo, const char* alphabet) {
    const std::size_t size = std::strlen(alphabet);
    int n = lo + static_cast<int>(r.below(static_cast<uint64_t>(width - lo + 1)));
    std::string out(static_cast<std::size_t>(n), ' ');
    for (char& c : out) c = alphabet[r.below(size)];
    return out;
}

constexpr const char* LETTERS = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
constexpr const char* DIGITS = "0123456789";

// A directory entry: every text field of DIRECTRY, the numbers of digits.
sample::Bytes direntry(Rng& r) {
    sample::Person p;
    p.first = text(r, 10, 2, LETTERS);
    p.last = text(r, 25, 3, LETTERS);
    p.salute = text(r, 4, 2, LETTERS);
    p.company = text(r, 25, 3, LETTERS);
    p.title = text(r, 15, 3, LETTERS);
    p.addr1 = text(r, 25, 3, LETTERS);
    p.addr2 = text(r, 10, 0, LETTERS);
    p.city = text(r, 20, 3, LETTERS);
    p.state = text(r, 15, 2, LETTERS);
    p.zip = text(r, 10, 5, DIGITS);
    p.phone = text(r, 11, 0, DIGITS);
    p.ext = text(r, 4, 0, DIGITS);
    p.fax = text(r, 11, 0, DIGITS);
    p.kind = static_cast<uint8_t>("BP"[r.below(2)]);
    p.note1 = text(r, 25, 0, LETTERS);
    p.note2 = text(r, 25, 0, LETTERS);
    return sample::directry_body(p);
}

// An occurrence: a day in the three years from firstday, a start and end
// time on the 5-minute grid, a description and an entry code.
sample::Bytes occurrence(Rng& r, int32_t firstday) {
    sample::Occurrence o{};
    o.draw = r.below(10) != 0 ? 1 : 0;
    o.priv = r.below(20) == 0 ? 1 : 0;
    o.start = static_cast<int32_t>(r.below(24 * 12)) * 300;
    o.date = firstday + static_cast<int32_t>(r.below(3 * 365 + 1));
    o.seq = static_cast<int>(r.below(4));
    o.end = o.start + static_cast<int32_t>(r.below(12)) * 300;
    o.desc = text(r, 40, 3, LETTERS);
    o.code = " tou*h"[r.below(6)];
    return sample::occurrence_body(o);
}

std::string fill(const std::string& base, uint32_t n, int bodylen, uint64_t seed, int32_t firstday) {
    DTAB* t = dopen(base.c_str(), "u");
    if (t == nullptr) return "dopen " + base + ": engine error " + std::to_string(derror());
    Rng r(seed);
    std::string err;
    for (uint32_t i = 0; i < n && err.empty(); ++i) {
        sample::Bytes body = firstday ? occurrence(r, firstday) : direntry(r);
        if (static_cast<int>(body.size()) != bodylen)
            err = "record body of " + std::to_string(body.size()) + " bytes";
        else if (dinsert(body.data(), t) <= 0) err = "dinsert: engine error " + std::to_string(derror());
    }
    dclose(t);
    derror();
    return err;
}

int countone(void* ctx, int32_t) {
    ++*static_cast<uint32_t*>(ctx);
    return 0;
}

// Seconds of one dscan pass over the table at base, counting its active
// records (which must be n).
double time_scan(const std::string& base, uint32_t n, std::string& failure) {
    DTAB* t = dopen(base.c_str(), "r");
    if (t == nullptr) {
        failure = "dopen " + base + ": engine error " + std::to_string(derror());
        return 0;
    }
    std::vector<uint8_t> rec(270);
    uint32_t seen = 0;
    double t0 = now_ns();
    int rc = dscan(rec.data(), t, countone, &seen);
    double s = (now_ns() - t0) / 1e9;
    dclose(t);
    derror();
    if (rc != 0 || seen != n) failure = "the pass over DIRECTRY met " + std::to_string(seen) + " records";
    return s;
}

}  // namespace

// The peak resident size (VmHWM, KiB) of process pid, and what is resident
// now of anonymous memory and of files; -1 for what cannot be read.
static void residence(pid_t pid, ToolRun& run) {
    run.maxrss_kib = run.anon_kib = run.file_kib = -1;
    std::string path = "/proc/" + std::to_string(pid) + "/status";
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr) return;
    char line[256];
    const struct {
        const char* key;
        long* kib;
    } keys[] = {{"VmHWM:", &run.maxrss_kib}, {"RssAnon:", &run.anon_kib}, {"RssFile:", &run.file_kib}};
    while (std::fgets(line, sizeof line, f) != nullptr)
        for (const auto& k : keys)
            if (std::strncmp(line, k.key, std::strlen(k.key)) == 0) *k.kib = std::strtol(line + std::strlen(k.key), nullptr, 10);
    std::fclose(f);
}

// Runs exe with args, standard output to /dev/null: wall time and the peak
// resident size of the program itself. The peak is read from /proc while the
// child stops at its exit (traced for that one event), since the system's
// own figure for a child (ru_maxrss) also counts the pages it shared with
// this large process before exec.
void runchild(ToolRun& run, const char* exe, const std::vector<std::string>& args,
              const char* envvar) {
    runchild(run, exe, args, envvar ? std::vector<std::string>{envvar} : std::vector<std::string>{});
}

void runchild(ToolRun& run, const char* exe, const std::vector<std::string>& args,
              const std::vector<std::string>& env) {
    double t0 = now_ns();
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 1);
        for (const std::string& e : env) putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(exe)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
        execv(exe, argv.data());
        _exit(127);
    }
    if (pid < 0) {
        run.failure = "cannot run " + std::string(exe);
        return;
    }
    int status = 0;
    struct rusage ru {};
    bool first = true;
    for (;;) {
        if (wait4(pid, &status, 0, &ru) != pid) {
            run.failure = "lost " + std::string(exe);
            return;
        }
        if (!WIFSTOPPED(status)) break;
        int sig = WSTOPSIG(status);
        if (first && sig == SIGTRAP) {  // stopped after exec
            first = false;
            ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
            sig = 0;
        } else if (sig == SIGTRAP && (status >> 16) == PTRACE_EVENT_EXIT) {
            residence(pid, run);
            sig = 0;
        }
        ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(sig)));
    }
    run.seconds = (now_ns() - t0) / 1e9;
    if (run.maxrss_kib <= 0) run.maxrss_kib = ru.ru_maxrss;  // no exit stop seen
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (run.status != 0) run.failure = std::string(exe) + " exited with " + std::to_string(run.status);
}

std::string make_directry(const std::string& dir, uint32_t n) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    create_table(dir, "DIRECTRY", sample::directry_dict());
    write_dict(dir + "/NEWDIR.D", sample::newdir_dict());
    LockDef l;
    l.entries = {{"OCCUR", 0, 0}, {"DIRECTRY", 0, 0}, {"NEWDIR", 0, 0}};
    write_lockfile(dir + "/ORVELLO.LOK", l);
    return fill(dir + "/DIRECTRY", n, 270, 0xD1EC7 + n, 0);
}

std::string make_occur(const std::string& dir, uint32_t n) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    create_table(dir, "OCCUR", sample::occur_dict());
    int32_t firstday = datetodn(PDATE{88, 1, 1, ' '});
    return fill(dir + "/OCCUR", n, 94, 0x0CC0 + n, firstday);
}

ToolRun run_phonemig(uint32_t n, const std::string& dir, Mode mode) {
    setmode(mode);
    ToolRun run;
    run.tool = "phonemig";
    run.mode = mode;
    run.n = n;
    run.failure = make_directry(dir, n);
    if (run.failure.empty()) runchild(run, ORV_BENCH_PHONEMIG, {dir}, nullptr);
    if (run.failure.empty()) run.scan_seconds = time_scan(dir + "/DIRECTRY", n, run.failure);
    if (!keepdirs) fs::remove_all(dir);
    return run;
}

ToolRun run_slotmend(uint32_t n, const std::string& dir, Mode mode) {
    setmode(mode);
    ToolRun run;
    run.tool = "slotmend";
    run.mode = mode;
    run.n = n;
    run.failure = make_occur(dir, n);
    // Today 15 July 1989: the window is June 1989 to June 1990, a third of
    // the entries.
    static char today[] = "DOS_TODAY=1989-07-15";
    if (run.failure.empty()) runchild(run, ORV_BENCH_SLOTMEND, {dir}, today);
    if (!keepdirs) fs::remove_all(dir);
    return run;
}

ToolRun run_tbldump(uint32_t n, const std::string& dir) {
    setmode(Mode::mapped);
    ToolRun run;
    run.tool = "tbldump";
    run.mode = Mode::mapped;
    run.n = n;
    fs::remove_all(dir);
    fs::create_directories(dir);
    create_table(dir, "DIRECTRY", sample::directry_dict());
    run.failure = fill(dir + "/DIRECTRY", n, 270, 0xD1EC7 + n, 0);
    const std::string db = dir + "/out.db";
    if (run.failure.empty()) runchild(run, ORV_BENCH_TBLDUMP, {dir, "--sqlite", db}, nullptr);
    std::error_code ec;
    run.outbytes = static_cast<int64_t>(fs::file_size(db, ec));
    if (!keepdirs) fs::remove_all(dir);
    return run;
}

}  // namespace bench
