// Little-endian integers in byte buffers: every integer stored in a file of
// this system is read and written through these helpers, least-significant
// byte first, never through a structure laid over the bytes.
#pragma once

#include <cstdint>

inline uint16_t getu16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline int16_t get16(const uint8_t* p) { return static_cast<int16_t>(getu16(p)); }
inline uint32_t getu32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t get32(const uint8_t* p) { return static_cast<int32_t>(getu32(p)); }

inline void put16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
