// KeyedRun: one run per key; an equal key keeps the running run, a new key
// (none included) stops it through its token and starts another.
#include "workspace/keyed_run.h"

#include <optional>
#include <stop_token>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace keyed_run_test {
namespace {

TEST(KeyedRun, RestartsOnlyForANewKeyAndStopsThePreviousRun) {
    KeyedRun<std::optional<int>> run;
    std::vector<std::pair<std::optional<int>, std::stop_token>> started;
    const auto start = [&](std::optional<int> key) {
        return run.restart(key, [&](const std::optional<int>& k, std::stop_token token) { started.emplace_back(k, token); });
    };
    EXPECT_TRUE(start(std::nullopt)) << "the first key always starts, none included";
    EXPECT_FALSE(start(std::nullopt));
    EXPECT_TRUE(start(1));
    EXPECT_TRUE(started[0].second.stop_requested());
    EXPECT_FALSE(start(1));
    EXPECT_FALSE(started[1].second.stop_requested()) << "an equal key keeps the run";
    EXPECT_TRUE(start(2));
    EXPECT_TRUE(started[1].second.stop_requested());
    run.cancel();
    EXPECT_TRUE(started[2].second.stop_requested());
    EXPECT_TRUE(start(2)) << "after a cancel the same key starts again";
    ASSERT_EQ(started.size(), 4u);
    EXPECT_EQ(started[3].first, std::optional(2));
}

}  // namespace
}  // namespace keyed_run_test
}  // namespace kelvora
