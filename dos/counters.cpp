// Host-call counters and the fault switch of the file services.
//
// The counters count every host call the layer makes, per kind, so that
// benchmarks can see how many reads, writes, seeks and opens an operation
// costs. The fault switch makes one chosen service call fail, so that tests
// (and, through DOS_FAULT=kind:n, whole tool runs) can exercise the failure
// paths of their callers; its 'kill' kind ends the process with SIGKILL just
// before the n-th host call, to stand for a crash at that point. Process-wide
// state, touched only by this file.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dos/dosimpl.h"

namespace {

DOSCOUNTS counts{};               // reset by dos_resetcounts only
DosFault armed = DosFault::none;  // the fault waiting to happen
uint64_t remaining = 0;           // calls of its family until it fires (1 = next)
bool env_read = false;            // DOS_FAULT has been looked at
bool env_armed = false;           // the armed fault came from DOS_FAULT

bool parse_kind(const char* text, std::size_t len, DosFault& kind) {
    struct Name {
        const char* name;
        DosFault kind;
    };
    static const Name names[] = {{"read", DosFault::read},
                                 {"write", DosFault::write},
                                 {"shortwrite", DosFault::shortwrite},
                                 {"open", DosFault::open},
                                 {"kill", DosFault::kill}};
    for (const Name& n : names) {
        if (std::strlen(n.name) == len && std::strncmp(n.name, text, len) == 0) {
            kind = n.kind;
            return true;
        }
    }
    return false;
}

// At exit: tells a test driving whole runs (n = 1, 2, ...) that n has gone
// past the last call of the kind, so that it knows where to stop.
void report_unfired() {
    if (env_armed && armed != DosFault::none) std::fputs("DOS_FAULT: not reached\n", stderr);
}

// DOS_FAULT=kind:n with n a decimal count >= 1; anything else is ignored.
void read_env() {
    env_read = true;
    const char* v = std::getenv("DOS_FAULT");
    if (!v) return;
    const char* colon = std::strchr(v, ':');
    if (!colon || colon[1] < '0' || colon[1] > '9') return;
    DosFault kind;
    if (!parse_kind(v, static_cast<std::size_t>(colon - v), kind)) return;
    char* end = nullptr;
    unsigned long long n = std::strtoull(colon + 1, &end, 10);
    if (*end != '\0' || n == 0) return;
    armed = kind;
    remaining = n;
    env_armed = true;
    std::atexit(report_unfired);
}

DosFault family_of(DosFault kind) {
    return kind == DosFault::shortwrite ? DosFault::write : kind;
}

}  // namespace

DOSCOUNTS dos_counts() { return counts; }

void dos_resetcounts() { counts = DOSCOUNTS{}; }

void dos_setfault(DosFault kind, uint64_t n) {
    env_read = true;  // an explicit setting wins over the environment
    env_armed = false;
    if (kind == DosFault::none || n == 0) {
        armed = DosFault::none;
        remaining = 0;
        return;
    }
    armed = kind;
    remaining = n;
}

bool dos_faultpending() {
    if (!env_read) read_env();
    return armed != DosFault::none;
}

namespace dosimpl {

void count(Call kind) {
    if (!env_read) read_env();
    if (armed == DosFault::kill && --remaining == 0) std::raise(SIGKILL);
    switch (kind) {
        case Call::read: ++counts.reads; break;
        case Call::write: ++counts.writes; break;
        case Call::seek: ++counts.seeks; break;
        case Call::open: ++counts.opens; break;
        case Call::lock: ++counts.locks; break;
        case Call::other: ++counts.other; break;
    }
}

DosFault fault_due(DosFault family) {
    if (!env_read) read_env();
    if (armed == DosFault::none || family_of(armed) != family) return DosFault::none;
    if (--remaining > 0) return DosFault::none;
    DosFault fired = armed;
    armed = DosFault::none;
    return fired;
}

}  // namespace dosimpl
