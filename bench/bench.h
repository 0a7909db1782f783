// Shared declarations of the benchmark program: the workloads' inputs, the
// figures each engine run gives back, and the runners (engbench.cpp for our
// engine, sqlbench.cpp for the SQLite peer, toolbench.cpp for the tools).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "dos/dos.h"
#include "dos/testing/dostest.h"
#include "formats/dict.h"

namespace bench {

// Our engine and tools run in both modes of the platform, side by side:
// mapped (table files read and written through shared mappings, the
// default) and plain (DOS_NOMAP=1: every transfer a host call). The mode is
// the environment of this process, which the tools it starts inherit.
enum class Mode { mapped, plain };

// Set by --keep: the tools' data directories stay in the work directory
// after their runs (the last run of each tool), for a look with a profiler.
extern bool keepdirs;
void setmode(Mode m);
const char* modename(Mode m);

// The inputs of one size N, built once and given to every engine: N records
// to build with, N/2 more for the churn, the lookup order and the half to
// delete. All from fixed seeds.
struct Inputs {
    uint32_t n = 0;
    std::vector<uint8_t> recs;       // (n + n / 2) records of RECBODY bytes
    std::vector<uint32_t> lookups;   // n record indexes, each below n
    std::vector<uint32_t> deletes;   // n / 2 distinct record indexes below n
    const uint8_t* rec(uint32_t i) const;
};
Inputs make_inputs(uint32_t n);

// One timed phase: wall time, operations, host calls made by our engine.
struct Phase {
    double ns = 0;
    uint64_t ops = 0;
    DOSCOUNTS calls{};
    double nsop() const { return ops ? ns / static_cast<double>(ops) : 0; }
};

uint64_t total(const DOSCOUNTS& c);
DOSCOUNTS diff(const DOSCOUNTS& a, const DOSCOUNTS& b);  // a - b
DOSCOUNTS sum(const DOSCOUNTS& a, const DOSCOUNTS& b);   // a + b

// The shape of one key's B-tree.
struct TreeStat {
    int depth = 0;       // levels, 0 for an empty tree
    int64_t pages = 0;
    int64_t entries = 0;
    int maxent = 0;
    double fill() const { return pages ? double(entries) / double(pages * maxent) : 0; }
};

struct EngineRun {
    Phase build, lookup, scan, churn;
    Phase del, ins;               // the two halves of the churn
    Phase leafsteps, leavesteps;  // scan steps inside a leaf, steps to another leaf
    TreeStat key0, key1;          // after the build
    std::vector<std::string> problems;  // the checker's, after the churn
    Phase check;                  // the checker's run: ops = active records
    uint64_t checkbytes = 0;      // memory the checker held in its tables
    // What a find spends holding the record it reached to its index entry
    // (the record's key compared with the entry's bytes): ns per lookup and
    // per scan step with the check turned off and on, in batches taken in
    // turn.
    double lookupoff = 0, lookupon = 0, scanoff = 0, scanon = 0;
    std::string failure;          // an operation that failed, empty when none
};

struct SqlRun {
    Phase build, lookup, scan, churn;
    std::string failure;
};

EngineRun run_engine(const Inputs& in, const std::string& dir);
// The engine bench's table: organisation 5 with a free-record chain, key 0
// name then id, key 1 the 16-byte code.
DictDef table_def();
// autocommit false: one transaction per phase, journal off, synchronous off;
// true: every statement its own transaction, WAL, synchronous normal.
SqlRun run_sqlite(const Inputs& in, const std::string& file, bool autocommit);

struct ToolRun {
    std::string tool;
    Mode mode = Mode::mapped;
    uint32_t n = 0;
    double seconds = 0;
    long maxrss_kib = 0;
    // Resident at exit: anonymous memory (heap, stack, the program's own
    // data) and pages of files (the program, libraries, mapped table files:
    // the host's page cache, shared, dropped under memory pressure).
    long anon_kib = 0, file_kib = 0;
    int status = -1;
    std::string failure;
    // phonemig: the one sequential pass over DIRECTRY's data file with which
    // the tool checks its walk (dscan counting active records), timed in the
    // bench process on the same files just after the run, so the share of
    // the run that the check costs can be told.
    double scan_seconds = 0;
    // tbldump --sqlite: the size of the database it wrote.
    int64_t outbytes = 0;
};
ToolRun run_phonemig(uint32_t n, const std::string& dir, Mode mode);
ToolRun run_slotmend(uint32_t n, const std::string& dir, Mode mode);
// tbldump --sqlite on a directory whose DIRECTRY holds n entries: the
// database is built in a work file beside the output, so the run's memory
// must not grow with n.
ToolRun run_tbldump(uint32_t n, const std::string& dir);
// Runs exe with args (and one "NAME=value" envvar, or null) as its own
// process, standard output to /dev/null: wall time, peak resident size and
// exit status into run (a failure when the status is not 0).
void runchild(ToolRun& run, const char* exe, const std::vector<std::string>& args, const char* envvar);
// The same with any number of "NAME=value" settings.
void runchild(ToolRun& run, const char* exe, const std::vector<std::string>& args,
              const std::vector<std::string>& env);

// The tools' data directories, filled through the engine from fixed seeds:
// DIRECTRY of n entries with NEWDIR's dictionary and a lock file listing
// both (phonemig's), and OCCUR of n entries over 1988 to 1990 (slotmend's).
// "" or what failed.
std::string make_directry(const std::string& dir, uint32_t n);
std::string make_occur(const std::string& dir, uint32_t n);

// tblcheck and tblreindex on the engine bench's table of n records (a
// tenth of them deleted again), beside SQLite's integrity_check and REINDEX
// of the same two indexes on the same rows (checkbench.cpp).
struct CheckRun {
    uint32_t n = 0, live = 0;
    ToolRun check, reindex, spill, recheck;  // recheck: tblcheck on the rebuilt index
    uint64_t spillkib = 0;                    // the budget of the spilling run
    double sql_check = 0, sql_reindex = 0;   // seconds
    std::string failure;
};
CheckRun run_checktools(uint32_t n, const std::string& dir);

// The check bench's table: BENCH in dir, n records of gen.h inserted
// through the engine, every tenth deleted again (live receives the rest);
// and the same rows that stay in an SQLite database at file. "" or what
// failed.
constexpr uint32_t DROPEVERY = 10;
std::string build_ours(const std::string& dir, uint32_t n, uint32_t& live);
std::string build_sqlite(const std::string& file, uint32_t n);

// tblsalvage and tblcopy on that table beside SQLite's .dump into a new
// database and its backup API, and how long a writer's change waits while tblcopy holds the table
// (movebench.cpp).
struct MoveRun {
    uint32_t n = 0, live = 0;
    ToolRun salvage, copy;
    double sql_dump = 0, sql_backup = 0;  // seconds
    // A writer changing the table through the table layer the whole time
    // the copy runs: its changes then, and how long the longest and the
    // middle one took.
    uint64_t changes = 0;
    double wait_max_ms = 0, wait_median_ms = 0, change_alone_ms = 0;
    std::string failure;
};
MoveRun run_movetools(uint32_t n, const std::string& dir);

// The tools on a network share (sharebench.cpp): the first entry is the
// bench's folder on the server's own disk, each further one the same folder
// as a network mount shows it ("cifs", "/mnt/cifs/bench"). Every tool runs
// on a fresh copy of its data directory on the disk (mapped and plain) and
// through each mount, with its time and host calls per entry (unless count
// is false: the calls of a run do not change with the network's delay).
struct ShareFs {
    std::string name, dir;
};
bool run_share(const std::vector<ShareFs>& fss, uint32_t n, bool count);

double now_ns();


}  // namespace bench
