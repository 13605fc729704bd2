// Little-endian fields of the context files, independent of alignment.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

static_assert(std::endian::native == std::endian::little,
              "context files store limbs in native order, which must be little-endian");

// Lowest byte first: 0x1234 with width 2 becomes 0x34, 0x12. Higher bits are dropped, and width
// must not pass 8.
inline void put_le_bytes(unsigned char* p, std::uint64_t v, unsigned width) {
    for (unsigned i = 0; i < width; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline std::uint64_t get_le_bytes(const unsigned char* p, unsigned width) {
    std::uint64_t v = 0;
    // Widened first: shifting an int by 32 or more is undefined.
    for (unsigned i = 0; i < width; ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return v;
}
