// Fuzzes a whole table: the input holds its dictionary, data file and index
// file, each as a block with a 16-bit length in front, and then a script of
// operations.
//
// The table FZ is opened (mode from the script's first byte) and the script
// drives it through the engine: index selection, keyed finds, walks forward
// and back, positioning on a record, record reads, inserts, updates and
// deletes, reopening, and a second handle on the same files. The record
// structure is a heap block of exactly the record body's size, so that any
// copy past it is seen.
//
// Besides the sanitizers, the harness checks what must hold whatever the
// bytes: no index lock is left held after an operation, every handle closes,
// nothing stays on the open lists, and a table whose B-trees and records
// were sound before the script (by the formats library's checker) is still sound
// after it, and, while it has one handle, walks it in strict key order.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "dos/le.h"
#include "engine/internal.h"
#include "formats/check.h"
#include "fuzz/fuzzcommon.h"

namespace {

constexpr std::size_t FILEMAX = 16384;  // longest file taken from the input
constexpr int OPSMAX = 96;              // operations per input

const char* const MODES[] = {"u", "r", "a", "w"};

struct Run {
    DTAB* t[2] = {nullptr, nullptr};
    int cur = 0;
    std::unique_ptr<uint8_t[]> sp;  // the record structure: exactly the body's size
    std::size_t slen = 0;
    bool sound = false;   // the table was sound when the script started
    bool second = false;  // a second handle was opened (positions may go stale)
};

// Record numbers: mostly small, now and then any 32-bit value.
int32_t recno(fz::Input& in) {
    uint8_t b = in.u8();
    if (b == 0xFF) return in.i32();
    return static_cast<int32_t>(b) - 2;
}

// Key numbers: mostly -1..maxkey + 1, now and then any 16-bit value.
int keyno(fz::Input& in, const DTAB* t) {
    uint8_t b = in.u8();
    if (b == 0xFF) return static_cast<int16_t>(in.u16());
    return b % (t->maxkey + 3) - 1;
}

// The entry of the record a walk stepped to, under the selected key: its
// number and its key bytes gathered from the record. Empty when the key is
// not kept as a B-tree.
std::vector<uint8_t> walkentry(DTAB* t, int32_t rec) {
    if (t->curseg == nullptr || !dbtreekey(t, t->curkey)) return {};
    std::vector<uint8_t> e(static_cast<std::size_t>(t->entlen) + DPAGE, 0);
    put32(e.data(), static_cast<uint32_t>(rec));
    dgetkey(t, t->curkey, e.data() + 4);
    return e;
}

void checkheld() {
    if (dxnheld() != 0) fz::fail("index locks left held after an operation");
}

// A fresh structure of the table's body size (reclen - hdrlen), zero-filled.
void sizestruct(Run& r, const DTAB* t) {
    std::size_t n = static_cast<std::size_t>(t->reclen - t->hdrlen);
    if (n == r.slen && r.sp) return;
    r.sp = std::make_unique<uint8_t[]>(n > 0 ? n : 1);
    std::memset(r.sp.get(), 0, n > 0 ? n : 1);
    r.slen = n;
}

void closeall(Run& r) {
    for (DTAB*& t : r.t) {
        if (t != nullptr && dclose(t) != 1) fz::fail("dclose of an open handle failed");
        t = nullptr;
    }
    derror();
}

// One operation on the current handle. False ends the script (no handle).
bool step(Run& r, fz::Input& in) {
    DTAB* t = r.t[r.cur];
    if (t == nullptr) return false;
    void* s = r.sp.get();
    uint8_t op = in.u8();
    switch ((op & 0x7F) % 18) {  // the top bit is the walk's direction
        case 0: dseti(keyno(in, t), t); break;
        case 1: dfindk(s, t); break;
        case 2: dfindi(s, t); break;
        case 3: dfindni(s, t); break;
        case 4: dfindpi(s, t); break;
        case 5: dfindli(s, t); break;
        case 6: {
            int32_t rn = recno(in);
            dsetpos(rn, keyno(in, t), t);
            break;
        }
        case 7: dread(s, recno(in), t); break;
        case 8: dinsert(s, t); break;
        case 9: dupdate(s, t); break;
        case 10: ddelete(t); break;
        case 11: (void)dnrec(t); break;
        case 12: {  // bytes into the structure
            if (r.slen == 0) break;
            std::size_t at = in.u16() % r.slen;
            std::size_t n = in.u8() % 16;
            for (std::size_t i = 0; i < n && at + i < r.slen; ++i) r.sp[at + i] = in.u8();
            break;
        }
        case 13: {  // walk several steps in one direction
            // On a sound table with one handle, each step must reach an
            // entry strictly beyond the one before in the walk's direction.
            int n = in.u8() % 24;
            bool back = op & 0x80;
            std::vector<uint8_t> prev;
            for (int i = 0; i < n; ++i) {
                int32_t got = back ? dfindpi(s, t) : dfindni(s, t);
                derror();
                checkheld();
                if (got < 0) break;
                if (!r.sound || r.second) continue;
                std::vector<uint8_t> cur = walkentry(t, got);
                if (!prev.empty() && !cur.empty()) {
                    int c = dxcmp(t, prev.data(), cur.data(), 1);
                    if (back ? c <= 0 : c >= 0) fz::fail("a walk did not move on in key order");
                }
                prev = cur;
            }
            break;
        }
        case 14: {  // reopen the current handle
            if (dclose(t) != 1) fz::fail("dclose of an open handle failed");
            derror();
            r.t[r.cur] = dopen("FZ", MODES[in.u8() % 3]);  // never 'w' again
            derror();
            if (r.t[r.cur] == nullptr) {
                if (r.t[1 - r.cur] == nullptr) return false;
                r.cur = 1 - r.cur;
            }
            break;
        }
        case 15: {  // switch to the other handle, opening it when needed
            int o = 1 - r.cur;
            if (r.t[o] == nullptr) r.t[o] = dopen("FZ", MODES[in.u8() % 3]);
            if (r.t[o] != nullptr) r.second = true;
            derror();
            if (r.t[o] != nullptr) r.cur = o;
            break;
        }
        case 16: (void)dcheck(t, in.u8() & 0x13); break;
        case 17: (void)dcurchk(t); break;
    }
    derror();
    checkheld();
    return true;
}

// What the checker finds in FZ's files, "" when nothing.
std::string findings() { return problem_lines(check_table("", "FZ").problems); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    fz::workdir(argc, argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    fz::Input in(data, size);
    fz::putfile("FZ.D", in.block(FILEMAX));
    fz::putfile("FZ", in.block(FILEMAX));
    fz::putfile("FZ.I", in.block(FILEMAX));
    const char* mode = MODES[in.u8() % 4];

    Run r;
    r.t[0] = dopen("FZ", mode);
    derror();
    if (r.t[0] == nullptr) {
        if (dtablist != nullptr || dfilelist != nullptr) fz::fail("failed open left a table or file");
        return 0;
    }
    sizestruct(r, r.t[0]);
    // 'w' empties the data file but keeps the index, so records and trees
    // need not agree afterwards; any other mode keeps a sound table sound.
    bool check = mode[0] != 'w' && findings().empty();
    r.sound = check;
    derror();

    for (int i = 0; i < OPSMAX && !in.done(); ++i)
        if (!step(r, in)) break;

    if (check) {
        // The checker reads the files itself, while the handles are open.
        const std::string problems = findings();
        if (!problems.empty()) {
            std::fprintf(stderr, "%s", problems.c_str());
            fz::fail("a sound table is no longer sound");
        }
    }
    closeall(r);
    if (dtablist != nullptr || dfilelist != nullptr) fz::fail("open tables or files left behind");
    return 0;
}
