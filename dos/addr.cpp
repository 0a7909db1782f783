// Address tokens: a host buffer cannot travel in a 16-bit register, so a
// caller registers it here and passes the token (in DX or SI) to doscall,
// which resolves it and bounds every transfer by the registered size.
//
// The registrations form a ring of 16 entries. A token encodes its ring slot
// and a sequence number, so a token older than 16 registrations no longer
// resolves (until the sequence wraps after 65520 registrations) instead of
// silently naming another caller's buffer. Process-wide; single-threaded.
#include <cstring>

#include "dos/dosaddr.h"

namespace {

constexpr uint32_t RING = 16;
constexpr uint32_t TOKENS = 65520;  // multiple of RING below 65536: token - 1 keeps its slot

struct Entry {
    void* p;
    const char* name;  // read-only registrations
    std::size_t size;
    uint16_t token;    // 0: slot unused
};

Entry ring[RING];
uint32_t seq = 0;  // next registration, modulo TOKENS

uint16_t put(void* p, const char* name, std::size_t size) {
    uint32_t s = seq;
    seq = (seq + 1) % TOKENS;
    Entry& e = ring[s % RING];
    e.p = p;
    e.name = name;
    e.size = size;
    e.token = static_cast<uint16_t>(s + 1);
    return e.token;
}

const Entry* find(uint16_t token) {
    if (token == 0) return nullptr;
    const Entry& e = ring[(token - 1u) % RING];
    return e.token == token ? &e : nullptr;
}

}  // namespace

uint16_t dos_addr(void* p, std::size_t size) { return put(p, nullptr, p ? size : 0); }

uint16_t dos_addr(const char* name) { return put(nullptr, name, name ? std::strlen(name) + 1 : 0); }

namespace dosimpl {

bool addr_writable(uint16_t token, std::size_t n, void*& p) {
    const Entry* e = find(token);
    if (!e || !e->p || n > e->size) return false;
    p = e->p;
    return true;
}

bool addr_readable(uint16_t token, std::size_t n, const void*& p) {
    const Entry* e = find(token);
    if (!e || n > e->size) return false;
    if (e->p) {
        p = e->p;
    } else if (e->name) {
        p = e->name;
    } else {
        return false;
    }
    return true;
}

bool addr_name(uint16_t token, const char*& name) {
    const void* p = nullptr;
    const Entry* e = find(token);
    if (!e || !addr_readable(token, e->size, p)) return false;
    const char* s = static_cast<const char*>(p);
    if (!std::memchr(s, '\0', e->size)) return false;  // never read past the buffer
    name = s;
    return true;
}

}  // namespace dosimpl
