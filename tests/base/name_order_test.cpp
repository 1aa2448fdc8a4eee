/*
 * Tests name ordering under a collation locale, where digit runs compare by value, case is ignored
 * and accents count, and checks that comparisons and sort keys agree. It also covers the stable
 * sort, the choice of collation locale from the environment, and small helpers for count text,
 * percentage counts and score ranking.
 */
#include "base/name_order.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/count_text.h"
#include "base/score_order.h"
#include "support/temp_dir.h"

namespace kelvora {
namespace name_order_test {
namespace {

TEST(NameOrder, OrdersDigitRunsByValueIgnoringCaseInEnUS) {
    const NameOrder order("en_US");
    struct Case {
        const char* a;
        const char* b;
        int expected;  // -1 a first, 0 equal, 1 b first
    } cases[] = {
        {"IMG_2.NEF", "IMG_10.NEF", -1},
        {"img_2.nef", "IMG_10.NEF", -1},
        {"IMG_9", "IMG_10", -1},
        {"99A", "100A", -1},
        {"IMG_002", "IMG_2", 0},  // leading zeros do not count
        {"Photo", "photo", 0},     // letter case ignored
        {"resume", "résumé", -1},  // accents count
        {"a", "b", -1},
        {"DSC_0001.JPG", "DSC_0001.jpg", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        const auto r = order.compare(c.a, c.b);
        EXPECT_EQ(r < 0 ? -1 : r > 0 ? 1 : 0, c.expected);
        const auto keyA = order.sortKey(c.a), keyB = order.sortKey(c.b);
        // Sort keys must order exactly as compare does, so sorting by key and sorting by
        // comparison give the same result.
        EXPECT_EQ(keyA < keyB ? -1 : keyB < keyA ? 1 : 0, c.expected) << "sort keys agree with comparison";
    }
}

TEST(NameOrder, StableSortKeepsInputOrderOfEqualNames) {
    const NameOrder order("en_US");
    // IMG_2, img_002 and IMG_002 compare equal, so the stable sort must leave them in their input
    // order between IMG_1 and IMG_10.
    std::vector<std::string> names{"IMG_10", "IMG_2", "img_002", "IMG_1", "IMG_002"};
    stableSortByName(names, [](const std::string& s) -> std::string_view { return s; }, &order);
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_1", "IMG_2", "img_002", "IMG_002", "IMG_10"}));
}

TEST(NameOrder, ProcessLocaleFollowsTheEnvironment) {
    {
        test::ScopedEnv all("LC_ALL", std::string("C.UTF-8"));
        // C.UTF-8 and POSIX give the empty name, the root order; with LC_ALL and LC_COLLATE unset
        // LANG decides, with codeset and modifier stripped, so de_DE.UTF-8@euro gives de_DE.
        EXPECT_EQ(processCollationLocale(), "");
    }
    {
        test::ScopedEnv all("LC_ALL", std::nullopt);
        test::ScopedEnv collate("LC_COLLATE", std::nullopt);
        test::ScopedEnv lang("LANG", std::string("de_DE.UTF-8@euro"));
        EXPECT_EQ(processCollationLocale(), "de_DE");
    }
    {
        test::ScopedEnv all("LC_ALL", std::string("POSIX"));
        EXPECT_EQ(processCollationLocale(), "");
    }
}

TEST(NameOrder, MalformedUTF8ComparesWithoutCrashing) {
    const NameOrder root("");
    const std::string bad = "IMG\xff\xfe_1";
    // Invalid bytes still compare equal to themselves and still produce a non-empty sort key.
    EXPECT_EQ(root.compare(bad, bad), std::weak_ordering::equivalent);
    EXPECT_FALSE(root.sortKey(bad).empty());
    EXPECT_TRUE(root.less("IMG_2", "IMG_10")) << "the root order is numeric too";
}

TEST(CountText, PluralOnlyWhenCountIsNotOne) {
    EXPECT_EQ(countText(0, "group"), "0 groups");
    EXPECT_EQ(countText(1, "group"), "1 group");
    EXPECT_EQ(countText(2, "group"), "2 groups");
    EXPECT_EQ(countText(1, "analysis", "analyses"), "1 analysis");
    EXPECT_EQ(countText(3, "analysis", "analyses"), "3 analyses");
}

TEST(PercentCount, CeilingWithAtLeastOne) {
    struct Case {
        std::int64_t percent, total, expected;
    } cases[] = {{5, 20, 1}, {5, 21, 2}, {10, 11, 2}, {25, 4, 1}, {25, 5, 2},
                 {5, 0, 0},  {5, 1, 1},  {10, 101, 11}, {25, -3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(percentCount(c.percent, c.total), c.expected) << c.percent << "% of " << c.total;
}

TEST(ScoreOrder, AbsentAndNaNRankBelowEveryScore) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double lowest = -std::numeric_limits<double>::max();
    // Missing and NaN scores tie with each other and with minus infinity, and rank below every
    // finite score, even the lowest double.
    EXPECT_TRUE(scoreRanksAbove(lowest, std::nullopt));
    EXPECT_TRUE(scoreRanksAbove(0.0, nan));
    EXPECT_EQ(compareScores(std::nullopt, nan), std::weak_ordering::equivalent);
    EXPECT_EQ(compareScores(nan, nan), std::weak_ordering::equivalent);
    EXPECT_TRUE(scoreRanksAbove(80.0, 79.5));
    EXPECT_FALSE(scoreRanksAbove(-std::numeric_limits<double>::infinity(), std::nullopt))
        << "minus infinity ties with a missing score";
}

}  // namespace
}  // namespace name_order_test
}  // namespace kelvora
