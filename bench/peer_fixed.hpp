// Fixed point on GMP's mpn layer for the comparison peers. A number is L = F+1
// limbs in GMP order (least significant first): limb F is the integer part,
// limbs 0..F-1 the fraction. Shrinking numbers keep only their low `size`
// limbs significant; the limbs above are zero and are not touched.
#pragma once
#include <gmp.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace peer {

constexpr mp_size_t guard_limbs = 2;
constexpr int chunk_digits = 19;                  // 10^19 < 2^64
constexpr mp_limb_t chunk_scale = 10000000000000000000ull;
constexpr int drop_digits = 20;                   // > 19.27 digits per limb

// Fraction limbs for `count` decimals, room for the last partial chunk
// included.
inline mp_size_t fraction_limbs(unsigned long count) {
    double bits = (double(count) + chunk_digits) * std::log2(10.0);
    return mp_size_t(std::ceil(bits / GMP_NUMB_BITS)) + guard_limbs;
}

inline unsigned long parse_count(const char* text) {
    char* end = nullptr;
    unsigned long n = std::strtoul(text, &end, 10);
    if (!end || *end || n == 0) {
        std::fprintf(stderr, "bad decimals count: %s\n", text);
        std::exit(2);
    }
    return n;
}

// x += y over the low `size` limbs, the carry running up to limb L-1.
inline void add_from(mp_limb_t* x, const mp_limb_t* y, mp_size_t size, mp_size_t L) {
    if (mpn_add_n(x, x, y, size) && size < L) mpn_add_1(x + size, x + size, L - size, 1);
}

inline void sub_from(mp_limb_t* x, const mp_limb_t* y, mp_size_t size, mp_size_t L) {
    if (mpn_sub_n(x, x, y, size) && size < L) mpn_sub_1(x + size, x + size, L - size, 1);
}

// Drops the zero top limbs of a shrinking number.
inline mp_size_t trim(const mp_limb_t* x, mp_size_t size) {
    while (size > 0 && x[size - 1] == 0) --size;
    return size;
}

// Writes the first `count` decimals of the fraction x[0..F-1] to `path` as
// plain digits. x is consumed: each pass multiplies the live fraction by
// 10^19 and takes the carry out as the next 19 digits; the least significant
// limb drops out every 20 digits, a little slower than the digits use it up.
inline void write_digits(mp_limb_t* x, mp_size_t F, unsigned long count, const char* path) {
    std::string text;
    text.reserve(count + chunk_digits);
    char chunk[chunk_digits];
    unsigned long done = 0;
    while (done < count) {
        mp_size_t dropped = mp_size_t(done / drop_digits);
        mp_size_t live = F - dropped;
        if (live < 1) live = 1;
        mp_limb_t c = mpn_mul_1(x + (F - live), x + (F - live), live, chunk_scale);
        for (int i = chunk_digits - 1; i >= 0; --i) {
            chunk[i] = char('0' + c % 10);
            c /= 10;
        }
        text.append(chunk, chunk_digits);
        done += chunk_digits;
    }
    std::FILE* out = std::fopen(path, "wb");
    if (!out) {
        std::perror(path);
        std::exit(1);
    }
    std::fwrite(text.data(), 1, count, out);
    std::fclose(out);
}

}  // namespace peer
