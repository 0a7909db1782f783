// File access of the formats library, through dos/ (see fileio.h).
#include "formats/fileio.h"

#include <algorithm>

#include "dos/dos.h"

namespace {

bool endsinsep(const std::string& s) { return !s.empty() && (s.back() == '/' || s.back() == '\\'); }

// Writes all n bytes at the handle's position; false on an error or a short write.
bool writeall(int h, const uint8_t* p, std::size_t n) {
    // Goes out in chunks of at most 1 MiB, so 2,621,440 bytes take two writes of 1,048,576 and one
    // of 524,288. With n at 0 nothing is written and the result is true.
    while (n > 0) {
        const uint32_t chunk = n > (1u << 20) ? (1u << 20) : static_cast<uint32_t>(n);
        const int32_t k = dos_write(h, p, chunk);
        if (k != static_cast<int32_t>(chunk)) {
            // A short write is not an error of the call itself, so a code is set here for the
            // caller to find; after a negative count the code already there is kept.
            if (k >= 0) dos_setlasterror(DOSERR_WRITEFAULT);
            return false;
        }
        p += chunk;
        n -= chunk;
    }
    return true;
}

}  // namespace

bool fmt_writefile(const std::string& path, const std::vector<uint8_t>& bytes) {
    const int h = dos_open(path.c_str(), DOS_O_WRONLY | DOS_O_CREATE | DOS_O_TRUNC | DOS_O_NOFOLLOW);
    if (h < 0) return false;
    const bool ok = writeall(h, bytes.data(), bytes.size());
    // Saved before the close, which may replace the last error; a failed write then still reports
    // its own code, while a close that fails after a good write reports the close's.
    const int err = dos_lasterror();
    const bool closed = dos_close(h) == 0;
    if (!ok) dos_setlasterror(err);
    return ok && closed;
}

bool fmt_readfile(const std::string& path, std::vector<uint8_t>& out, int32_t max) {
    out.clear();
    FmtFile f;
    if (f.open(path) != 0) return false;
    // An unknown length counts as 0, which ends in an empty out and true.
    int64_t want = f.length() < 0 ? 0 : f.length();
    if (want > max) want = max;
    out.resize(static_cast<std::size_t>(want));
    int64_t got = 0;
    while (got < want) {
        const int64_t left = want - got;
        const uint32_t chunk = left > (1 << 20) ? (1u << 20) : static_cast<uint32_t>(left);
        const int32_t k = f.pread(out.data() + got, chunk, got);
        if (k < 0) return false;
        // The file ended before the length taken at open; the final resize cuts out down to what
        // was really read.
        if (k == 0) break;
        got += k;
    }
    out.resize(static_cast<std::size_t>(got));
    return true;
}

bool fmt_mkdirs(const std::string& path, bool asgiven) {
    return dos_mkdirs(path.c_str(), asgiven ? unsigned{DOS_O_ASGIVEN} : 0u) == 0;
}

std::string fmt_join(const std::string& dir, const std::string& name) {
    if (dir.empty() || endsinsep(dir)) return dir + name;
    return dir + "/" + name;
}

std::vector<std::string> fmt_tables(const std::vector<std::string>& names) {
    std::vector<std::string> up;
    for (std::string n : names) {
        for (char& c : n) c = dos_upper(c);
        up.push_back(n);
    }
    // The order serves the binary search below and puts equal names side by side, so comparing
    // with tables.back() is enough to drop repeats.
    std::sort(up.begin(), up.end());
    std::vector<std::string> tables;
    for (const std::string& n : up) {
        // At least three characters, so that a bare ".D" gives no empty table name. From "occur",
        // "Occur.d" and "X.D" only OCCUR comes out, since no X stands beside X.D.
        if (n.size() < 3 || n.compare(n.size() - 2, 2, ".D") != 0) continue;
        const std::string base = n.substr(0, n.size() - 2);
        if (std::binary_search(up.begin(), up.end(), base) && (tables.empty() || tables.back() != base))
            tables.push_back(base);
    }
    return tables;
}

FmtFile::~FmtFile() {
    if (h_ >= 0) dos_close(h_);
}

int FmtFile::open(const std::string& path) {
    // An object can be opened again: the earlier handle is closed first, and the length and the
    // refused mark start over for the new file.
    if (h_ >= 0) dos_close(h_);
    len_ = -1;
    refused_ = false;
    h_ = dos_open(path.c_str(), DOS_O_RDONLY);
    if (h_ < 0) return dos_lasterror();
    len_ = dos_filelength(h_);
    return 0;
}

int32_t FmtFile::pread(void* buf, uint32_t n, int64_t offset) const {
    if (h_ < 0 || offset < 0 || offset > INT32_MAX) return -1;
    // Keeps the end of the range within 32 bits: at offset 2147483640 a request for 100 bytes
    // becomes one for 7.
    if (offset + n > INT32_MAX) n = static_cast<uint32_t>(INT32_MAX - offset);
    const int32_t got = dos_pread(h_, buf, n, static_cast<int32_t>(offset));
    // The mark stays set through later successful reads until the next open; the caller itself
    // sees the same -1 as for other failures.
    if (got < 0 && dos_lasterror() == DOSERR_LOCKED) refused_ = true;
    return got;
}
