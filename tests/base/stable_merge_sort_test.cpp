#include "base/stable_merge_sort.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace kelvora {
namespace stable_merge_sort_test {
namespace {

struct Tagged {
    int key;
    int position;  // index in the input
};

TEST(StableMergeSortTest, SortsAndKeepsEqualElementsInInputOrder) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 7u, 8u, 9u, 100u, 1025u}) {
        SCOPED_TRACE(n);
        std::mt19937 rng(42);
        std::vector<Tagged> values;
        for (std::size_t i = 0; i < n; ++i) values.push_back({static_cast<int>(rng() % 5), static_cast<int>(i)});
        auto expected = values;
        std::stable_sort(expected.begin(), expected.end(), [](auto& a, auto& b) { return a.key < b.key; });
        stableMergeSort(values, [](const Tagged& a, const Tagged& b) { return a.key < b.key; });
        ASSERT_EQ(values.size(), expected.size());
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_EQ(values[i].key, expected[i].key);
            EXPECT_EQ(values[i].position, expected[i].position);
        }
    }
}

TEST(StableMergeSortTest, AsksOnlyWhetherALaterElementGoesFirst) {
    std::vector<Tagged> values;
    for (int i = 0; i < 37; ++i) values.push_back({i % 4, i});
    stableMergeSort(values, [](const Tagged& b, const Tagged& a) {
        EXPECT_GT(b.position, a.position);
        return b.key < a.key;
    });
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end(), [](auto& a, auto& b) { return a.key < b.key; }));
}

// Predicates that are no strict weak order: a cycle (a < b < c < a), one that
// answers true for everything, and one that flips with every call. Each must
// still end with a permutation of the input and never leave the range (run
// under the sanitizers to see the latter).
TEST(StableMergeSortTest, StaysDefinedForPredicatesThatAreNoOrder) {
    const auto permutationOf = [](std::vector<int> sorted, std::vector<int> input) {
        std::sort(sorted.begin(), sorted.end());
        std::sort(input.begin(), input.end());
        return sorted == input;
    };
    std::vector<int> input;
    for (int i = 0; i < 300; ++i) input.push_back(i % 3);

    auto cyclic = input;
    stableMergeSort(cyclic, [](int b, int a) { return (a + 1) % 3 == b; });
    EXPECT_TRUE(permutationOf(cyclic, input));

    auto always = input;
    stableMergeSort(always, [](int, int) { return true; });
    EXPECT_TRUE(permutationOf(always, input));

    auto flipping = input;
    bool answer = false;
    std::int64_t calls = 0;
    stableMergeSort(flipping, [&](int, int) {
        ++calls;
        return answer = !answer;
    });
    EXPECT_TRUE(permutationOf(flipping, input));
    EXPECT_LE(calls, 300 * 9);  // n x ceil(log2 n) at most
}

TEST(StableMergeSortTest, MovesElementsWithoutCopies) {
    std::vector<std::unique_ptr<int>> values;
    for (int v : {3, 1, 2}) values.push_back(std::make_unique<int>(v));
    stableMergeSort(values, [](const auto& b, const auto& a) { return *b < *a; });
    EXPECT_EQ(*values[0], 1);
    EXPECT_EQ(*values[1], 2);
    EXPECT_EQ(*values[2], 3);
}

}  // namespace
}  // namespace stable_merge_sort_test
}  // namespace kelvora
