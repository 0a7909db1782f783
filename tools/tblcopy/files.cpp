// The source directory's files: sorted into tables and the rest, copied
// block by block, and the lock file read in the pieces no user keeps
// locked (its names and sequence numbers; on a file server whose locks are
// enforced, a byte another client holds cannot be read, and the lock bytes
// are held for as long as a user has a table open or is changing it).
#include <algorithm>
#include <cstring>
#include <map>

#include "dos/dos.h"
#include "dos/le.h"
#include "formats/fileio.h"
#include "tablayer/lkformat.h"
#include "tablayer/tablayer.h"
#include "tools/tblcopy/copy.h"

namespace copy {

namespace {

constexpr uint32_t BLOCK = 1u << 20;  // bytes a copy reads at once
constexpr unsigned LOCKTRIES = 400;   // waits for a range another client holds for a moment

std::string upper(std::string s) {
    for (char& c : s) c = dos_upper(c);
    return s;
}

// A positional read that waits a while for a range another client holds:
// the count read, or -1 (dos_lasterror()).
int32_t readwait(int h, void* buf, uint32_t n, int32_t at) {
    for (unsigned attempt = 0;; ++attempt) {
        const int32_t got = dos_pread(h, buf, n, at);
        if (got >= 0 || dos_lasterror() != DOSERR_LOCKED || attempt >= LOCKTRIES || dos_stopsignal()) return got;
        dos_backoff(attempt);
    }
}

}  // namespace

bool list_directory(const std::string& dir, Listing& out) {
    std::vector<std::string> names;
    if (dos_listdir(dir.c_str(), names) != 0) return false;
    std::sort(names.begin(), names.end());
    std::map<std::string, std::vector<std::string>> byupper;
    for (const std::string& n : names) {
        const std::string path = fmt_join(dir, n);
        std::vector<std::string> inside;
        if (dos_realdir(path.c_str()) == 0 || dos_listdir(path.c_str(), inside) == 0) {  // a directory, or a link to one
            out.dirs.push_back(n);
            continue;
        }
        byupper[upper(n)].push_back(n);
    }
    // A name that two files share but for case cannot be told apart by a
    // DOS program: both are copied as they are, as no table.
    const auto one = [&](const std::string& u) -> const std::string* {
        auto it = byupper.find(u);
        return it != byupper.end() && it->second.size() == 1 ? &it->second[0] : nullptr;
    };
    std::vector<std::string> taken;
    for (const auto& [u, real] : byupper) {
        if (u.size() < 3 || u.compare(u.size() - 2, 2, ".D") != 0 || real.size() != 1) continue;
        const std::string base = u.substr(0, u.size() - 2);
        const std::string* data = one(base);
        if (data == nullptr) continue;
        Table t;
        t.name = base;
        t.files = {*data, real[0]};
        if (const std::string* ix = one(base + ".I")) t.files.push_back(*ix);
        taken.insert(taken.end(), t.files.begin(), t.files.end());
        out.tables.push_back(t);
    }
    for (const auto& [u, real] : byupper) {
        for (const std::string& n : real) {
            if (std::find(taken.begin(), taken.end(), n) != taken.end()) continue;
            if (real.size() == 1 && u == LKFILE) out.lockfile = n;
            else out.others.push_back(n);
        }
    }
    return true;
}

int read_locknames(const std::string& path, LockNames& out) {
    out = LockNames();
    const int h = dos_open(path.c_str(), DOS_O_RDONLY);
    if (h < 0) return dos_lasterror();
    uint8_t hdr[LKHDR];
    int err = 0;
    const int32_t got = readwait(h, hdr, LKHDR, 0);
    if (got != LKHDR) err = got < 0 ? dos_lasterror() : DOSERR_BADDATA;
    const int32_t len = dos_filelength(h);
    if (err == 0) {
        out.n = get16(hdr);
        if (out.n < 0 || len < LKHDR + int64_t{LKENTRY} * out.n) err = DOSERR_BADDATA;
    }
    for (int i = 0; err == 0 && i < out.n; ++i) {
        char name[LKNAME];
        uint8_t seq[2];
        const int32_t at = LKHDR + LKENTRY * i;
        const int32_t n1 = readwait(h, name, LKNAME, at);
        const int32_t n2 = n1 == LKNAME ? readwait(h, seq, 2, at + LKE_SEQ) : 0;
        if (n1 != LKNAME || n2 != 2) err = n1 < 0 || n2 < 0 ? dos_lasterror() : DOSERR_BADDATA;
        out.names.emplace_back(name, LKNAME);
        out.seqs.push_back(getu16(seq));
    }
    dos_close(h);
    return err;
}

std::vector<uint8_t> fresh_lockfile(const LockNames& l) {
    std::vector<uint8_t> b(LKHDR + std::size_t(LKENTRY) * std::size_t(l.n), 0);
    put16(b.data(), uint16_t(l.n));
    for (std::size_t i = 0; i < l.names.size(); ++i) {
        uint8_t* e = b.data() + LKHDR + LKENTRY * i;
        std::memcpy(e, l.names[i].data(), LKNAME);
        put16(e + LKE_SEQ, l.seqs[i]);
    }
    return b;
}

int copy_file(const std::string& from, int to, int64_t& bytes, bool& write) {
    bytes = 0;
    write = false;
    const int h = dos_open(from.c_str(), DOS_O_RDONLY | DOS_O_MAP);
    if (h < 0) return dos_lasterror();
    std::vector<uint8_t> buf(BLOCK);
    int err = 0;
    for (;;) {
        if (bytes > INT32_MAX - int64_t{BLOCK}) {
            err = DOSERR_READFAULT;  // beyond what a DOS file offset reaches
            break;
        }
        const int32_t got = readwait(h, buf.data(), BLOCK, int32_t(bytes));
        if (got < 0) {
            err = dos_lasterror();
            break;
        }
        if (got == 0) break;
        const int32_t put = dos_pwrite(to, buf.data(), uint32_t(got), int32_t(bytes));
        if (put != got) {
            err = put < 0 ? dos_lasterror() : DOSERR_WRITEFAULT;
            write = true;
            break;
        }
        bytes += got;
        if (uint32_t(got) < BLOCK) break;
    }
    dos_close(h);
    return err;
}

}  // namespace copy
