// Limb widths: the double-width type and the bits of each limb type.
#pragma once
#include <cstdint>

template <class L> struct limb_traits;
template <> struct limb_traits<std::uint16_t> {
    using wide = std::uint32_t;
    static constexpr unsigned bits = 16;
};
template <> struct limb_traits<std::uint32_t> {
    using wide = std::uint64_t;
    static constexpr unsigned bits = 32;
};
