// The writer's announced count D where it passes 32 bits, at the top of the
// 32-bit configuration's range of decimals counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "kernel/config.hpp"
#include "kernel/sizing.hpp"

namespace {

const double k16 = std::log10(2.0) * cfg16::limb_bits;
const double k32 = std::log10(2.0) * cfg32::limb_bits;

TEST(AnnouncedDecimals, IsWiderThan32Bits) {
    const std::uint64_t N = limbs_for(4294967295u, k32);
    EXPECT_EQ(N, 445861643u);
    EXPECT_LE(N, cfg32::max_limb_count);  // the sizing accepts it
    const std::uint64_t D = announced_decimals(N, k32);
    EXPECT_EQ(D, 4294967301u);
    EXPECT_GT(D, std::numeric_limits<std::uint32_t>::max());
}

TEST(AnnouncedDecimals, CoversEveryCountNearTheTop) {
    // D + 1 digits are written; the announcement must not fall below the
    // count asked for, however close to 2^32 it is.
    for (std::uint64_t c = 4294967295u; c > 4294967295u - 20000; --c) {
        const std::uint32_t count = std::uint32_t(c);
        const std::uint64_t D = announced_decimals(limbs_for(count, k32), k32);
        ASSERT_GE(D, count) << count;
        ASSERT_LT(D, std::uint64_t(count) + 2 * 10) << count;  // at most about two limbs more
    }
}

TEST(AnnouncedDecimals, KnownSizes) {
    struct Case {
        double k;
        std::size_t limbs;
        std::uint64_t d;
    } cases[] = {
        {k16, 210, 1006}, {k16, 32, 149}, {k16, 32767, 157816}, {k32, 106, 1011}, {k32, 6808, 65571},
        {k32, 2, 9},      {k16, 2, 4},
    };
    for (const Case& c : cases) EXPECT_EQ(announced_decimals(c.limbs, c.k), c.d) << c.limbs;
}

}  // namespace
