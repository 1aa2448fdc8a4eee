// The value hasher's feeding rules: which inputs give equal and which give
// different hashes (no hash value is asserted: the seed changes per run).
#include "base/value_hasher.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace value_hasher_test {
namespace {

std::uint64_t hashOf(const std::function<void(ValueHasher&)>& feed) {
    ValueHasher hasher;
    feed(hasher);
    return hasher.finish();
}

TEST(ValueHasher, EqualInputsEqualHashesWithinARun) {
    const auto a = hashOf([](ValueHasher& h) { h.feedString("IMG_0001"); h.feedInteger(3); });
    const auto b = hashOf([](ValueHasher& h) { h.feedString("IMG_0001"); h.feedInteger(3); });
    EXPECT_EQ(a, b);
    EXPECT_EQ(ValueHasher::processSeed(), ValueHasher::processSeed());
    ValueHasher reused;
    reused.feedString("IMG_0001");
    reused.feedInteger(3);
    EXPECT_EQ(reused.finish(), a);
    EXPECT_EQ(reused.finish(), a);  // finishing does not consume
    reused.reset();
    EXPECT_EQ(reused.finish(), hashOf([](ValueHasher&) {}));
}

TEST(ValueHasher, WordRunsHashAsIfFedWordByWord) {
    // Past 240 bytes, where the streaming hash reads its state's secret.
    std::vector<std::uint64_t> words{7, 0, ~0ULL, 42, 1ULL << 63};
    for (std::uint64_t i = 0; i < 60; ++i) words.push_back(i * 0x9E3779B97F4A7C15ULL);
    ValueHasher fed;
    fed.feedUnsigned(words.size());
    for (const auto word : words) fed.feedUnsigned(word);
    // Again and again: each call's streaming state starts afresh.
    for (int round = 0; round < 3; ++round)
        EXPECT_EQ(ValueHasher::hashCountAndWords(words.size(), words.data(), words.size()), fed.finish());
}

TEST(ValueHasher, TextsAreFedLengthFirst) {
    // Without the length, ("ab", "c") and ("a", "bc") would feed the same bytes.
    const auto ab_c = hashOf([](ValueHasher& h) { h.feedString("ab"); h.feedString("c"); });
    const auto a_bc = hashOf([](ValueHasher& h) { h.feedString("a"); h.feedString("bc"); });
    EXPECT_NE(ab_c, a_bc);
}

TEST(ValueHasher, ThousandthsRoundHalvesAwayFromZero) {
    struct Case {
        double a;
        double b;
        bool equal;
    };
    const std::vector<Case> cases = {
        {0.5004, 0.5001, true},     // both 500
        {0.5004, 0.5006, false},    // 500 against 501
        {0.0005, 0.001, true},      // half a thousandth rounds up to 1
        {-0.0005, -0.001, true},    // and away from zero below it
        {0.0, -0.0, true},
        {0.0004, 0.0, true},
        {1e300, 1e300, true},       // too large for 64 bits: fed as its bits
        {1e300, 2e300, false},
        {std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(), true},
        {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(), false},
        {9.3e15, 9.3e15 + 2, false},  // still fits: fed as integers
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.a) + " vs " + std::to_string(c.b));
        const auto a = hashOf([&](ValueHasher& h) { h.feedThousandths(c.a); });
        const auto b = hashOf([&](ValueHasher& h) { h.feedThousandths(c.b); });
        EXPECT_EQ(a == b, c.equal);
    }
}

TEST(ValueHasher, OptionalsAndBooleansKeepTheirPlace) {
    const auto absentThenOne = hashOf([](ValueHasher& h) {
        h.feedOptionalInteger(std::nullopt);
        h.feedOptionalInteger(1);
    });
    const auto oneThenAbsent = hashOf([](ValueHasher& h) {
        h.feedOptionalInteger(1);
        h.feedOptionalInteger(std::nullopt);
    });
    EXPECT_NE(absentThenOne, oneThenAbsent);
    EXPECT_NE(hashOf([](ValueHasher& h) { h.feedOptionalThousandths(0.0); }),
              hashOf([](ValueHasher& h) { h.feedOptionalThousandths(std::nullopt); }));
    EXPECT_NE(hashOf([](ValueHasher& h) { h.feedBool(true); }), hashOf([](ValueHasher& h) { h.feedBool(false); }));
    EXPECT_EQ(hashOf([](ValueHasher& h) { h.feedDouble(-0.0); }), hashOf([](ValueHasher& h) { h.feedDouble(0.0); }));
}

}  // namespace
}  // namespace value_hasher_test
}  // namespace kelvora
