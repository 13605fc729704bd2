// Limbs in 64-bit words. A word of memory holds its most significant limb
// first but loads little-endian, so the limb order inside it is reversed on
// the way in and out (the same permutation both ways).
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "kernel/cpu_path.hpp"
#include "kernel/limb.hpp"
#if defined(MP_X86_64)
#include <x86intrin.h>
#endif

namespace mp_detail {

using u64 = std::uint64_t;
using u128 = unsigned __int128;
using i128 = __int128;

template <class L> inline constexpr std::size_t per_word = 64 / limb_traits<L>::bits;

template <class L>
inline u64 swap_limbs(u64 w) {
    w = std::rotl(w, 32);
    if constexpr (limb_traits<L>::bits == 16)
        w = ((w >> 16) & 0x0000FFFF0000FFFFull) | ((w & 0x0000FFFF0000FFFFull) << 16);
    return w;
}

template <cpu_path P, class L>
MP_INLINE u64 load_word(const L* p) {
#if defined(MP_X86_64)
    // for 16-bit limbs one SSE2 shuffle takes fewer operations than shifts and masks
    if constexpr (P != cpu_path::portable && limb_traits<L>::bits == 16)
        return static_cast<u64>(
            _mm_cvtsi128_si64(_mm_shufflelo_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), 0x1B)));
#endif
    u64 w;
    std::memcpy(&w, p, sizeof w);
    return swap_limbs<L>(w);
}

template <cpu_path P, class L>
MP_INLINE void store_word(L* p, u64 w) {
#if defined(MP_X86_64)
    if constexpr (P != cpu_path::portable && limb_traits<L>::bits == 16) {
        _mm_storel_epi64(reinterpret_cast<__m128i*>(p),
                         _mm_shufflelo_epi16(_mm_cvtsi64_si128(static_cast<long long>(w)), 0x1B));
        return;
    }
#endif
    w = swap_limbs<L>(w);
    std::memcpy(p, &w, sizeof w);
}

// h < per_word limbs, most significant first.
template <class L>
inline u64 load_part(const L* p, std::size_t h) {
    u64 w = 0;
    for (std::size_t i = 0; i < h; ++i) w = (w << limb_traits<L>::bits) | p[i];
    return w;
}

template <class L>
inline void store_part(L* p, std::size_t h, u64 w) {
    for (std::size_t i = h; i-- > 0;) {
        p[i] = static_cast<L>(w);
        w >>= limb_traits<L>::bits;
    }
}

}  // namespace mp_detail
