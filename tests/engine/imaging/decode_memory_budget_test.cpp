// The decode-memory budget the analysis workers share.

#include <thread>

#include <gtest/gtest.h>

#include "engine/imaging/decode_memory_budget.h"

namespace kelvora {
namespace decode_memory_budget_test {
namespace {

TEST(DecodeMemoryBudget, RefusesMoreThanItHoldsAndWaitsForWhatOthersHold) {
    DecodeMemoryBudget budget(100);
    EXPECT_EQ(budget.reserve(101), nullptr);  // no wait could make it fit
    auto first = budget.reserve(80);
    ASSERT_NE(first, nullptr);
    auto copy = first;  // a share lives as long as its last handle

    std::shared_ptr<const void> second;
    std::thread waiter([&] { second = budget.reserve(50); });
    // The waiter cannot take its 50 while 80 are held.
    EXPECT_EQ(budget.reservedBytes(), 80u);
    first.reset();
    EXPECT_EQ(budget.reservedBytes(), 80u);
    copy.reset();
    waiter.join();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(budget.reservedBytes(), 50u);
    second.reset();
    EXPECT_EQ(budget.reservedBytes(), 0u);
}

}  // namespace
}  // namespace decode_memory_budget_test
}  // namespace kelvora
