/*
 * Checks the burst stacker, which splits imported photos into stacks by count, capture-time gap
 * and the subject and eye boxes in their analyses, then gives each stack a representative, best
 * score, best rank and confidence. It also checks the moment navigator, which orders stacks by the
 * display order of their photos and finds the stack one step away. photo builds an item with a
 * path-based id and an optional capture time; withBoxes builds a complete analysis with optional
 * boxes and scores. Analyses are passed keyed by item id.
 */
#include "engine/core/import_ai_analysis.h"
#include "engine/review/import_burst_stacker.h"

#include <gtest/gtest.h>

namespace kelvora {
namespace import_burst_stacker_test {
namespace {

// The cache key "key-" plus the name shows up in stack ids, as in "stack-0-key-A.NEF".
ImportMediaItem photo(const std::string& name, std::optional<double> seconds) {
    ImportMediaItem item;
    item.url = "/card/" + name;
    item.id = item.url;
    item.cacheRevisionKey = "key-" + name;
    if (seconds) item.captureDate = Date{*seconds};
    return item;
}

// Every such analysis has rank 1 unless a test changes it.
std::shared_ptr<const ImportAIAnalysis> withBoxes(std::optional<ZuzazadeZidevBox> subject,
                                                  std::optional<ZuzazadeZidevBox> eye = std::nullopt,
                                                  std::optional<double> pick = std::nullopt,
                                                  std::optional<double> technical = std::nullopt) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = ImportAIAnalysisStatus::complete;
    if (subject) a->detections.push_back({.kind = ZuzazadeZidevBoxKind::subject, .box = *subject, .confidence = 0.9});
    if (eye) a->detections.push_back({.kind = ZuzazadeZidevBoxKind::eye, .box = *eye, .confidence = 0.9});
    a->burstPickScore = pick;
    a->scores.technicalScore = technical;
    a->technicalRankInBurst = 1;
    return a;
}

std::vector<std::size_t> sizes(const std::vector<ImportBurstStack>& stacks) {
    std::vector<std::size_t> out;
    for (const auto& s : stacks) out.push_back(s.items.size());
    return out;
}

TEST(ImportBurstStackerTest, SplitsBySizeTimeAndPlace) {
    EXPECT_TRUE(ImportBurstStacker::stacks({}, {}).empty());

    // A lone photo with no analysis forms one stack with low confidence, and its range is just its
    // name.
    auto one = ImportBurstStacker::stacks({photo("A.NEF", 0)}, {});
    ASSERT_EQ(one.size(), 1u);
    EXPECT_EQ(one[0].id, "stack-0-key-A.NEF");
    EXPECT_EQ(one[0].confidence, ImportBurstStackConfidence::low);
    EXPECT_EQ(one[0].filenameRange(), "A.NEF");

    // Nine photos 0.1 s apart with identical boxes still split into 8 and 1, so a stack stops
    // growing after eight photos.
    std::vector<ImportMediaItem> nine;
    ImportAIAnalysesByID same;
    for (int i = 0; i < 9; ++i) {
        nine.push_back(photo("P" + std::to_string(i) + ".NEF", i * 0.1));
        same[nine.back().id] = withBoxes(ZuzazadeZidevBox{0.4, 0.4, 0.2, 0.2});
    }
    auto split = ImportBurstStacker::stacks(nine, same);
    EXPECT_EQ(sizes(split), (std::vector<std::size_t>{8, 1}));
    EXPECT_EQ(split[0].confidence, ImportBurstStackConfidence::high);
    EXPECT_EQ(split[0].filenameRange(), "P0.NEF-P7.NEF");

    // A 0.85 s gap keeps two photos together and a 0.9 s gap splits them, so the time limit lies
    // between these.
    EXPECT_EQ(sizes(ImportBurstStacker::stacks({photo("a", 0), photo("b", 0.85)}, {})), (std::vector<std::size_t>{2}));
    EXPECT_EQ(sizes(ImportBurstStacker::stacks({photo("a", 0), photo("b", 0.9)}, {})), (std::vector<std::size_t>{1, 1}));
    // Undated photos sort last, by name, and are never split by time.
    auto undated = ImportBurstStacker::stacks({photo("z", std::nullopt), photo("y", std::nullopt), photo("x", 100)}, {});
    EXPECT_EQ(sizes(undated), (std::vector<std::size_t>{3}));
    // x, dated at 100, sorts first, then the undated y and z, so the range runs from x to z.
    EXPECT_EQ(undated[0].filenameRange(), "x-z");
}

TEST(ImportBurstStackerTest, SignatureRules) {
    struct Case {
        const char* name;
        ZuzazadeZidevBox second;
        std::size_t moments;
    };
    // The base box is x 0.4, y 0.4, width 0.2 and height 0.2, with its centre at 0.5, 0.5.
    const ZuzazadeZidevBox base{0.4, 0.4, 0.2, 0.2};
    // A centre shift of 0.1 joins and 0.13 splits; a height of 0.14 gives an area ratio of 0.7 and
    // joins, 0.12 gives 0.6 and splits.
    for (const Case& c : {Case{"0.1 apart", {0.5, 0.4, 0.2, 0.2}, 1}, Case{"0.13 apart", {0.53, 0.4, 0.2, 0.2}, 2},
                          Case{"area ratio 0.7", {0.4, 0.4, 0.2, 0.14}, 1},
                          Case{"area ratio 0.6", {0.4, 0.4, 0.2, 0.12}, 2}}) {
        SCOPED_TRACE(c.name);
        // The second box is placed so that its centre matches when only the area differs.
        ZuzazadeZidevBox second = c.second;
        // For height 0.14, y becomes 0.43, and the centre stays at 0.43 + 0.07 = 0.5.
        if (second.height != 0.2) second.y = 0.5 - second.height / 2;
        auto a = photo("a", 0), b = photo("b", 0.1);
        ImportAIAnalysesByID analyses{{a.id, withBoxes(base)}, {b.id, withBoxes(second)}};
        EXPECT_EQ(ImportBurstStacker::stacks({a, b}, analyses).size(), c.moments);
    }
    // Eyes more than 0.06 apart split even when the subjects agree; a missing eye never does.
    auto a = photo("a", 0), b = photo("b", 0.1), c = photo("c", 0.2);
    // The eyes of a and b lie 0.07 apart, so a stands alone; c has no eye and joins b, giving 1
    // and 2.
    ImportAIAnalysesByID eyes{{a.id, withBoxes(base, ZuzazadeZidevBox{0.45, 0.45, 0.02, 0.02})},
                              {b.id, withBoxes(base, ZuzazadeZidevBox{0.52, 0.45, 0.02, 0.02})},
                              {c.id, withBoxes(base)}};
    EXPECT_EQ(sizes(ImportBurstStacker::stacks({a, b, c}, eyes)), (std::vector<std::size_t>{1, 2}));
}

TEST(ImportBurstStackerTest, RepresentativeScoreRankAndConfidence) {
    // a and b share one time and pick 60, a also has technical 99, and c has only a technical
    // score.
    auto a = photo("IMG_10.NEF", 5), b = photo("IMG_2.NEF", 5), c = photo("c.NEF", 5.1);
    ImportAIAnalysesByID analyses{{a.id, withBoxes(std::nullopt, std::nullopt, 60, 99)},
                                  {b.id, withBoxes(std::nullopt, std::nullopt, 60)},
                                  {c.id, withBoxes(std::nullopt, std::nullopt, std::nullopt, 50)}};
    auto stacks = ImportBurstStacker::stacks({a, b, c}, analyses);
    ASSERT_EQ(stacks.size(), 1u);
    // The tie goes to IMG_2 even though IMG_10 comes first in byte order.
    EXPECT_EQ(stacks[0].representativeItem.url.filename(), "IMG_2.NEF") << "equal scores and dates: IMG_2 wins";
    EXPECT_EQ(stacks[0].bestScore, 60) << "the pick score, not the higher technical score";
    EXPECT_EQ(stacks[0].confidence, ImportBurstStackConfidence::medium) << "three complete photos";
    EXPECT_EQ(toString(ImportBurstStackConfidence::medium), "medium");

    // The burst ranking compared the frames on the evidence they share and put
    // the frame of the lower pick score first: it represents the moment.
    auto ranked = [&](double pick, std::int64_t rank) {
        auto r = std::make_shared<ImportAIAnalysis>(*withBoxes(std::nullopt, std::nullopt, pick));
        r->burstID = "burst-1";
        r->technicalRankInBurst = rank;
        return r;
    };
    const ImportAIAnalysesByID byRank{{a.id, ranked(81, 2)}, {b.id, ranked(45, 1)}, {c.id, ranked(90, 3)}};
    const auto rankedStacks = ImportBurstStacker::stacks({a, b, c}, byRank);
    ASSERT_EQ(rankedStacks.size(), 1u);
    EXPECT_EQ(rankedStacks[0].representativeItem.url.filename(), "IMG_2.NEF");
    EXPECT_EQ(rankedStacks[0].bestRank, 1);
    // bestScore follows the representative, not the highest pick in the stack.
    EXPECT_EQ(rankedStacks[0].bestScore, 45);

    // Without analyses the earliest photo represents the stack, with no rank and low confidence.
    auto noAnalysis = ImportBurstStacker::stacks({photo("x", 0), photo("y", 0.1)}, {});
    EXPECT_EQ(noAnalysis[0].representativeItem.url.filename(), "x");
    EXPECT_FALSE(noAnalysis[0].bestRank);
    EXPECT_EQ(noAnalysis[0].confidence, ImportBurstStackConfidence::low);
}

TEST(ImportMomentNavigatorTest, VisitingOrderAndSteps) {
    auto a1 = photo("a1", 0), a3 = photo("a3", 0.2), b1 = photo("b1", 5), c1 = photo("c1", 9);
    ImportBurstStack A{.id = "A", .items = {a1, a3}}, B{.id = "B", .items = {b1}}, C{.id = "C", .items = {c1}};
    auto ids = [](const std::vector<ImportBurstStack>& stacks) {
        std::string out;
        for (const auto& s : stacks) out += s.id;
        return out;
    };
    // Stacks follow the first display position of their photos, and a stack with no displayed
    // photo is dropped; if no stack matches, or nothing is displayed, the given order stays.
    EXPECT_EQ(ids(ImportMomentNavigator::displayOrderedStacks({a3, b1, a1}, {A, B})), "AB");
    EXPECT_EQ(ids(ImportMomentNavigator::displayOrderedStacks({c1, a1}, {A, B, C})), "CA");
    EXPECT_EQ(ids(ImportMomentNavigator::displayOrderedStacks({photo("other", 0)}, {A, B, C})), "ABC");
    EXPECT_EQ(ids(ImportMomentNavigator::displayOrderedStacks({}, {A, B})), "AB");

    std::vector<ImportBurstStack> five;
    for (int i = 0; i < 5; ++i)
        five.push_back({.id = "S" + std::to_string(i), .items = {photo("p" + std::to_string(i), i)}});
    const auto current = five[2].items[0].id;
    // From stack 2 a step of +1 gives 3 and -1 gives 1; a step of 7 also gives 3, so only the sign
    // of the step counts.
    EXPECT_EQ(ImportMomentNavigator::target(current, std::nullopt, five, 1), 3u);
    EXPECT_EQ(ImportMomentNavigator::target(current, std::nullopt, five, -1), 1u);
    EXPECT_EQ(ImportMomentNavigator::target(current, std::nullopt, five, 7), 3u);
    // Stepping past either end gives no target rather than wrapping.
    EXPECT_EQ(ImportMomentNavigator::target(five[4].items[0].id, std::nullopt, five, 1), std::nullopt);
    EXPECT_EQ(ImportMomentNavigator::target(five[0].items[0].id, std::nullopt, five, -1), std::nullopt);
    // An item found in no stack falls back to the given stack id, S1, and steps from there; with
    // no fallback, or with no stacks, there is no target.
    EXPECT_EQ(ImportMomentNavigator::target("/nowhere", std::string("S1"), five, 1), 2u);
    EXPECT_EQ(ImportMomentNavigator::target("/nowhere", std::string("S1"), five, -1), 0u);
    EXPECT_EQ(ImportMomentNavigator::target("/nowhere", std::nullopt, five, 1), std::nullopt);
    EXPECT_EQ(ImportMomentNavigator::target(current, std::nullopt, {}, 1), std::nullopt);
}

}  // namespace
}  // namespace import_burst_stacker_test
}  // namespace kelvora
