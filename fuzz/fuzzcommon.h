// Shared pieces of the fuzz harnesses: a private working directory per
// process, whole-file writes, and a bounded reader over the fuzzer's bytes.
//
// Harnesses are test code, not product code: they may use POSIX directly to
// set up files. The product code they drive reaches files only through dos/,
// by names relative to the working directory that fz_workdir() sets up once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

namespace fz {

// Creates a fresh directory under $TMPDIR (or /tmp), makes it the working
// directory and removes it again when the process ends normally. Call once,
// from LLVMFuzzerInitialize, with its arguments: libFuzzer opens corpus
// directories and inputs named on the command line only after that, so
// relative ones are made absolute first.
inline const std::string& workdir(int* argc, char*** argv) {
    static std::string dir;
    if (!dir.empty()) return dir;
    static std::vector<std::string> args;
    for (int i = 1; argc != nullptr && argv != nullptr && i < *argc; ++i) {
        const char* a = (*argv)[i];
        if (a[0] == '-' || a[0] == '/') continue;
        std::error_code ec;
        args.push_back(std::filesystem::absolute(a, ec).string());
    }
    for (int i = 1, k = 0; argc != nullptr && argv != nullptr && i < *argc; ++i) {
        const char* a = (*argv)[i];
        if (a[0] == '-' || a[0] == '/') continue;
        (*argv)[i] = args[static_cast<std::size_t>(k++)].data();
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/orvfuzz-XXXXXX";
    std::vector<char> buf(templ.begin(), templ.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data()) == nullptr || chdir(buf.data()) != 0) {
        std::perror("orvfuzz: work directory");
        std::abort();
    }
    dir = buf.data();
    std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    });
    return dir;
}

// Writes bytes as the whole content of a file in the working directory.
inline void putfile(const char* name, const void* data, std::size_t n) {
    int fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) {
        std::perror(name);
        std::abort();
    }
    const auto* p = static_cast<const uint8_t*>(data);
    while (n > 0) {
        ssize_t k = ::write(fd, p, n);
        if (k <= 0) {
            std::perror(name);
            std::abort();
        }
        p += k;
        n -= static_cast<std::size_t>(k);
    }
    ::close(fd);
}
inline void putfile(const char* name, const std::vector<uint8_t>& v) {
    putfile(name, v.data(), v.size());
}

inline void rmfile(const char* name) { ::unlink(name); }

// Reads the fuzzer's bytes front to back. Past the end every read gives
// zeros, so a harness never has to check; done() says when all is used.
class Input {
public:
    Input(const uint8_t* data, std::size_t size) : p_(data), n_(size) {}
    bool done() const { return pos_ >= n_; }
    std::size_t left() const { return n_ - pos_; }
    uint8_t u8() { return pos_ < n_ ? p_[pos_++] : 0; }
    uint16_t u16() {
        uint16_t lo = u8();
        uint16_t hi = u8();
        return static_cast<uint16_t>(lo | (hi << 8));
    }
    int32_t i32() {
        uint32_t v = u16();
        v |= static_cast<uint32_t>(u16()) << 16;
        return static_cast<int32_t>(v);
    }
    // Up to n bytes (fewer at the end).
    std::vector<uint8_t> bytes(std::size_t n) {
        std::size_t k = n < left() ? n : left();
        std::vector<uint8_t> v(p_ + pos_, p_ + pos_ + k);
        pos_ += k;
        return v;
    }
    // A block prefixed by a 16-bit length, cut at max.
    std::vector<uint8_t> block(std::size_t max) {
        std::size_t len = u16();
        return bytes(len < max ? len : max);
    }
    std::vector<uint8_t> rest() { return bytes(left()); }

private:
    const uint8_t* p_;
    std::size_t n_;
    std::size_t pos_ = 0;
};

// A finding the sanitizers cannot see: print what broke and abort, so that
// libFuzzer saves the input as a crash.
[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "orvfuzz: invariant broken: %s\n", what);
    std::abort();
}

}  // namespace fz
