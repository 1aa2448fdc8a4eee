#include "engine/core/import_burst_top_limit.h"

#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace import_burst_top_limit_test {
namespace {

TEST(ImportBurstTopLimitTest, PercentageLimitRoundsUpWithinOneAndTheBurst) {
    struct Case {
        double fraction;
        std::int64_t burstSize;
        std::int64_t want;
    };
    const std::vector<Case> cases{
        {0.05, 30, 2},   // 1.5 goes up
        {0.05, 3, 1},    // at least one photo
        {0.5, 0, 0},     // no burst
        {0.5, -4, 0},
        {0.2, 35, 7},    // exactly 7: no floating-point 7.000000000000001 rounding up to 8
        {0.05, 60, 3},
        {0.07, 100, 7},  // 0.07 x 100 is 7.000000000000001 in floating point
        {0.5, 1, 1},
        {0.5, 7, 4},
        {1.5, 10, 10},   // never more than the burst
        {0.0, 10, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.fraction << " of " << c.burstSize);
        EXPECT_EQ(percentageLimit(c.fraction, c.burstSize), c.want);
    }
}

TEST(ImportBurstTopLimitTest, PercentageLimitOfANonNumberKeepsOnePhoto) {
    EXPECT_EQ(percentageLimit(std::numeric_limits<double>::quiet_NaN(), 9), 1);
    EXPECT_EQ(percentageLimit(std::numeric_limits<double>::infinity(), 9), 9);
    EXPECT_EQ(percentageLimit(-std::numeric_limits<double>::infinity(), 9), 1);
}

}  // namespace
}  // namespace import_burst_top_limit_test
}  // namespace kelvora
