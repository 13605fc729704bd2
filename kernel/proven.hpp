// How many of the decimals written are certain.
//
// Every number a run writes is a fixed-point value with N - 1 fraction limbs
// of w bits; u = 2^-(w (N - 1)) is the unit of its last limb. The arithmetic
// truncates at every step, so the exact constant differs from the number by
// an error that the bounds below enclose, in units of u. Each bound depends
// only on N, w and the constant's formula, never on the terms a run counted,
// so a run resumed from a context file proves what an uninterrupted one does.
//
// The facts the bounds rest on:
// - A division from lead on is the floor of the number (as an integer count
//   of u) by the divisor, and floor(floor(X / a) / b) = floor(X / (a b)); so
//   a chain of divisions of 1 = 2^(w (N - 1)) u gives floor(2^(w (N - 1)) / q)
//   exactly, q the product of the divisors: short by less than one u.
// - Additions, subtractions and multiplications by a small integer of such
//   integers are exact (the programs never let them carry out of limb 0, and
//   pi drops only whole units when it keeps the fraction).
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

// The exact value minus the number lies in [low, high], in units of the last
// limb. low > high marks a number found inconsistent with its own bound.
struct error_range {
    double low = 0, high = 0;
};

inline error_range operator+(error_range a, error_range b) { return {a.low + b.low, a.high + b.high}; }
inline error_range operator-(error_range a, error_range b) { return {a.low - b.high, a.high - b.low}; }
// m times the value, m >= 0 (a multiplication by a small integer is exact)
inline error_range operator*(double m, error_range a) { return {m * a.low, m * a.high}; }

namespace proven_detail {

// ln k! >= k ln k - k + ln(2 pi k) / 2 (Stirling's series bounds k! from below).
inline double log_factorial_below(double k) {
    return k * std::log(k) - k + 0.5 * std::log(2.0 * 3.141592653589793 * k);
}

// Relative slack for the rounding of the double sums and products below: a
// bound computed in doubles is widened by far more than their error.
inline constexpr double slack = 1e-9;

}  // namespace proven_detail

// The smallest k with k! > 2^bits, or one above it: the term 1/k! is then
// the first that truncation makes zero.
inline std::uint64_t vanishing_factorial(std::uint64_t bits) {
    using namespace proven_detail;
    const double target = double(bits) * std::log(2.0) * (1 + slack) + 1;
    std::uint64_t lo = 2, hi = 4;
    while (log_factorial_below(double(hi)) <= target) hi *= 2;
    while (lo < hi) {  // the first k whose lower bound exceeds ln 2^bits
        const std::uint64_t mid = lo + (hi - lo) / 2;
        if (log_factorial_below(double(mid)) > target)
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

// e - 2 by the series 1/2! + 1/3! + ...: the term 1/k! is floor(2^bits / k!)
// units, short by less than one; the terms from k0 on (k0! > 2^bits) are zero
// and left out, and they sum to less than 2^bits/k0! (1 + 1/(k0 - 1)) < 1 +
// 1/(k0 - 1). So the sum lies below e - 2 by less than (k0 - 2) + 1 + 1/(k0 - 1)
// <= k0 units.
inline error_range e_series_error(std::size_t limb_count, unsigned limb_bits) {
    const std::uint64_t bits = std::uint64_t(limb_bits) * (limb_count - 1);
    return {0, double(vanishing_factorial(bits))};
}

// e - 2 by the nested division s = floor((s + 1) / d), d = k0 down to 2 (the
// method-1 run leaves term_number = k0 + 1). With x the exact nested value
// and s below it by delta, the next step is below by delta / d plus the
// floor's fraction, at most (d - 1) / d; so delta < 1 stays below 1. The
// exact nested value leaves out 1/k! for k > k0, less than 1/k0 units, and
// k0 >= 9 (8! < 2^16). So e - 2 lies above the result by less than 1 + 1/8.
inline error_range e_nested_error() { return {0, 1.125}; }

// atn(1/k) by its alternating series: the power floor(2^bits / k^n) and the
// term floor(2^bits / (n k^n)) exactly; each term is short by less than one
// unit, which lowers the sum for an added term and raises it for a
// subtracted one. Terms come while n k^n <= 2^bits, odd n, the first (1/k)
// added; the loop ends at the first zero term or power, and what it leaves
// out, an alternating tail of decreasing terms below one unit, is less than
// one unit either way. With T terms, ceil(T/2) added and floor(T/2)
// subtracted: atn(1/k) - sum lies in (-floor(T/2) - 1, ceil(T/2) + 1).
inline error_range atn_error(std::size_t limb_count, unsigned limb_bits, std::uint32_t k) {
    using namespace proven_detail;
    const double bits = double(std::uint64_t(limb_bits) * (limb_count - 1));
    const double log2k = std::log2(double(k));
    // the largest odd n with log2 n + n log2 k <= bits, or above it
    double n = std::floor(bits / log2k * (1 + slack)) + 1;
    while (n > 1 && std::log2(n) + n * log2k > bits * (1 + slack) + 1) n -= 1;
    const double terms = std::floor((n + 1) / 2);  // odd n' <= n
    return {-(std::floor(terms / 2) + 1), std::ceil(terms / 2) + 1};
}

// The writer drops the last limb in use after every k = ceil(K) digits,
// K = w log10 2. The c-th drop, after c k digits, loses less than B^c / 10^(c k)
// units of the number (B = 2^w): below rho / (1 - rho) in all, rho = B / 10^k
// (1.91 for 16-bit limbs, 0.76 for 32-bit ones). The digits written are those
// of the number less that loss, truncated.
inline double writer_loss(unsigned limb_bits) {
    const double k = std::ceil(std::log10(2.0) * limb_bits);
    const double rho = std::ldexp(1.0, int(limb_bits)) / std::pow(10.0, k);
    return rho / (1 - rho) * (1 + proven_detail::slack);
}

// The decimals most recently drawn, enough of them to find how far a bound
// reaches into them. A run of 0s or 9s longer than what is kept counts as
// reaching the first decimal, which can only lower the count proven.
class digit_tail {
public:
    void take(const char* digits, std::size_t n) {
        if (n > keep) {  // a run longer than what is kept leaves its end
            count_ += n - keep;
            digits += n - keep;
            n = keep;
        }
        if (held_ + n > capacity) {
            std::memmove(kept_, kept_ + held_ - keep, keep);
            held_ = keep;
        }
        std::memcpy(kept_ + held_, digits, n);
        held_ += n;
        count_ += n;
    }
    std::uint64_t count() const { return count_; }
    std::size_t held() const { return held_; }
    // i-th digit from the end, 0 the last; i < held()
    char back(std::size_t i) const { return kept_[held_ - 1 - i]; }

private:
    static constexpr std::size_t capacity = 8192, keep = 4096;
    char kept_[capacity];
    std::size_t held_ = 0;
    std::uint64_t count_ = 0;
};

namespace proven_detail {

inline constexpr std::uint64_t digits_limit = 1000000000000000000ull;  // 10^18

// The fewest last digits m whose value v satisfies v >= need (with
// `complement`, whose 9s' complement 10^m - 1 - v does), need < 10^18.
// Beyond 18 digits any digit other than the run's own (0, or 9) does it.
inline std::uint64_t digits_to_reach(const digit_tail& tail, std::uint64_t need, bool complement) {
    const std::uint64_t all = tail.count();
    const std::size_t held = tail.held();
    std::uint64_t value = 0, power = 1;
    for (std::uint64_t m = 0;; ++m) {
        if (value >= need) return m;
        if (m == all) return all + 1;
        if (m >= held) return all + 1;  // a run longer than the digits kept
        const unsigned d = unsigned(tail.back(std::size_t(m)) - '0');
        if (m < 18) {
            value += (complement ? 9 - d : d) * power;
            power *= 10;
        } else if (d != (complement ? 9u : 0u)) {
            return m + 1;
        }
    }
}

}  // namespace proven_detail

// The proven count: how many leading decimals of the digits written every
// value within the error shares with them. The written digits S (count()
// of them, as an integer) are those of the number less the writer's loss,
// truncated, so the constant lies in [S + low, S + 1 + high) in units of the
// last digit, low and high being the error (plus the writer's loss above)
// times `scale`, the last digit's units per unit of the last limb. The last
// m digits may be in doubt when their value t has t + low >= 0 and
// t + 1 + high <= 10^m; a run of 0s or 9s there lowers the count honestly.
inline std::uint64_t proven_decimals(const digit_tail& tail, error_range error, double scale) {
    using namespace proven_detail;
    if (!(error.low <= error.high)) return 0;
    const double low = error.low * scale, high = error.high * scale;
    // round outward: the doubles' own error is far below the slack
    auto need = [](double x) { return x > 0 ? std::ceil(x * (1 + slack)) : 0.0; };
    const double need_low = need(-low), need_high = need(high);
    if (need_low >= double(digits_limit) || need_high >= double(digits_limit)) return 0;
    const std::uint64_t m = std::max(digits_to_reach(tail, std::uint64_t(need_low), false),
                                     digits_to_reach(tail, std::uint64_t(need_high), true));
    return m >= tail.count() ? 0 : tail.count() - m;
}

// Units of the last of the D + 1 digits written per unit of the last limb:
// 10^(D + 1 - (N - 1) K), taken a little high (D comes from the same double
// product, so the exponent lies in (0, 1] but for its rounding).
inline double digit_scale(std::size_t limb_count, unsigned limb_bits, std::uint64_t announced) {
    const double exponent =
        double(announced + 1) - double(limb_count - 1) * (std::log10(2.0) * double(limb_bits));
    return std::pow(10.0, exponent + 1e-6);
}
