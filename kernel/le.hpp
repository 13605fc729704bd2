// Little-endian fields of the context files, independent of alignment.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>

// Integers are written and read one byte at a time, lowest first, so put_le and get_le undo each
// other at any address.
static_assert(std::endian::native == std::endian::little,
              "context files store limbs in native order, which must be little-endian");

template <class T>
inline void put_le(unsigned char* p, T value) {
    auto v = static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<T>>(value));
    for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

template <class T>
inline T get_le(const unsigned char* p) {
    std::uint64_t v = 0;
    // Widened before shifting: a byte promoted to int could not move the 56 bits that the last of
    // eight needs.
    for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t(p[i]) << (8 * i);
    return static_cast<T>(static_cast<std::make_unsigned_t<T>>(v));
}
