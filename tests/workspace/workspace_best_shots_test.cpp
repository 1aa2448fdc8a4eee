// Best Shots through the candidate cache: counts per limit, the two scores,
// the order of photos without a global score, what rebuilds the list and
// what is served from the cache; and the grid's initial number of cards.
#include <gtest/gtest.h>

#include "engine/review/import_gallery_sorter_scores.h"
#include "workspace/workspace_burst_fixture.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_best_shots_test {
namespace {

class WorkspaceBestShots : public WorkspaceBurstFixture {
protected:
    // Burst 0: 3 photos scored 50, 70, 60. Burst 1: a degraded photo with
    // pick 0.4 and technical 71, a complete one with pick 0.4 only, two
    // without analysis. Burst 2: 2 photos, no analysis. Burst 3: 30 photos.
    // Burst 4: 4 photos.
    void loadShoot() {
        b0 = burst("a", 3, 0);
        b1 = burst("b", 4, 1);
        b2 = burst("c", 2, 2);
        b3 = burst("d", 30, 3);
        b4 = burst("e", 4, 4);
        ImportAIAnalysesByID analyses;
        analyses[b0[0].id] = scored(50);
        analyses[b0[1].id] = scored(70);
        analyses[b0[2].id] = scored(60);
        analyses[b1[0].id] = scored(71, 0.4, ImportAIAnalysisStatus::degraded);
        analyses[b1[1].id] = scored(std::nullopt, 0.4);
        analyse(analyses, b3, 40, 0.5);
        analyse(analyses, b4, 30);
        load({b0, b1, b2, b3, b4}, analyses);
    }
    std::vector<ImportMediaItem> b0, b1, b2, b3, b4;
};

std::map<std::string, int> countsByBurst(const std::vector<ImportBestShotCandidate>& candidates) {
    std::map<std::string, int> counts;
    for (const auto& c : candidates) ++counts[c.item.id.stem().string().substr(0, 1)];
    return counts;
}

const ImportBestShotCandidate* find(const std::vector<ImportBestShotCandidate>& candidates, const ImportMediaItem& item) {
    for (const auto& c : candidates)
        if (c.item.id == item.id) return &c;
    return nullptr;
}

TEST_P(WorkspaceBestShots, AnEmptyListIsCachedUnderItsKey) {
    auto c = controller();
    const auto& model = c->model();
    EXPECT_TRUE(model.bestShotsCandidates().makeBestShotCandidates().empty());
    EXPECT_TRUE(model.bestShotsCandidates().makeBestShotCandidates().empty());
    EXPECT_EQ(model.bestShotsCandidates().bestShotCandidateBuildCount(), 1u);
    EXPECT_EQ(c->core().caches().bestShotCandidateCache.cachedKeyOrder().size(), 1u);
}

TEST_P(WorkspaceBestShots, LimitsTakeTheRightNumberOfPhotosPerBurst) {
    loadShoot();
    auto c = controller();
    const auto& model = c->model();
    struct Case {
        ImportBestShotsLimit limit;
        std::map<std::string, int> counts;
    };
    const std::vector<Case> cases{
        {ImportBestShotsLimit::top1, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 1}, {"e", 1}}},
        {ImportBestShotsLimit::top5, {{"a", 3}, {"b", 4}, {"c", 2}, {"d", 5}, {"e", 4}}},
        // 30 x 5 / 100 = 1.5 rounds up to 2; 4 x 5 / 100 rounds up to 1.
        {ImportBestShotsLimit::top5Percent, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 2}, {"e", 1}}},
        {ImportBestShotsLimit::top10Percent, {{"a", 1}, {"b", 1}, {"c", 1}, {"d", 3}, {"e", 1}}},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::string(toString(test.limit)));
        WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(c->bursts(), test.limit);
        EXPECT_EQ(countsByBurst(model.bestShotsCandidates().makeBestShotCandidates()), test.counts);
    }
    // Top 5 of a 3-photo burst: all three in burst-score order, ranked 1 to 3.
    WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(c->bursts(), ImportBestShotsLimit::top5);
    WorkspaceStateTestAccess::set<BurstsField::bestShotsSortOrder>(c->bursts(), ImportBestShotsSortOrder::burstAndScore);
    const auto& list = model.bestShotsCandidates().makeBestShotCandidates();
    ASSERT_GE(list.size(), 3u);
    EXPECT_EQ(list[0].item.id, b0[1].id);
    EXPECT_EQ(list[1].item.id, b0[2].id);
    EXPECT_EQ(list[2].item.id, b0[0].id);
    EXPECT_EQ((std::vector<std::int64_t>{list[0].rankInBurst, list[1].rankInBurst, list[2].rankInBurst}),
              (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(list[0].burstTitle, "Burst 1");
    EXPECT_EQ(list[0].burstPhotoCount, 3);
}

TEST_P(WorkspaceBestShots, ScoresOfDegradedAndPickOnlyPhotosAndTheOrderOfUnscoredOnes) {
    loadShoot();
    auto c = controller();
    const auto& model = c->model();
    WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(c->bursts(), ImportBestShotsLimit::top5);
    const auto& list = model.bestShotsCandidates().makeBestShotCandidates();
    const auto* degraded = find(list, b1[0]);
    ASSERT_NE(degraded, nullptr);
    EXPECT_FALSE(degraded->burstScore.has_value());
    EXPECT_EQ(degraded->globalScore, 71.0);  // the pick 0.4 rounds to 0: the technical score
    const auto* pickOnly = find(list, b1[1]);
    ASSERT_NE(pickOnly, nullptr);
    EXPECT_EQ(pickOnly->globalScore, 0.4);
    EXPECT_EQ(list.front().item.id, b1[0].id);  // 71 is the highest global score

    // Photos without a global score come last, by ascending burst index.
    std::size_t firstUnscored = list.size();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!list[i].globalScore) {
            firstUnscored = i;
            break;
        }
    ASSERT_LT(firstUnscored, list.size());
    for (std::size_t i = firstUnscored; i < list.size(); ++i) {
        EXPECT_FALSE(list[i].globalScore.has_value()) << i;
        if (i > firstUnscored) EXPECT_LE(list[i - 1].burstIndex, list[i].burstIndex);
    }
    for (std::size_t i = 1; i < firstUnscored; ++i) EXPECT_GE(*list[i - 1].globalScore, *list[i].globalScore);
}

TEST_P(WorkspaceBestShots, AMarkKeepsTheListAnAnalysisRebuildsItAndEarlierControlsComeFromTheCache) {
    loadShoot();
    auto c = controller();
    const auto& model = c->model();
    WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(c->bursts(), ImportBestShotsLimit::top3);
    const auto first = model.bestShotsCandidates().makeBestShotCandidates();
    EXPECT_EQ(model.bestShotsCandidates().bestShotCandidateBuildCount(), 1u);

    scanner.setRating(3, b0[0].id);
    EXPECT_EQ(model.bestShotsCandidates().makeBestShotCandidates(), first);
    EXPECT_EQ(model.bestShotsCandidates().bestShotCandidateBuildCount(), 1u);

    scanner.setAIAnalysis(b2[0].id, scored(99));
    const auto second = model.bestShotsCandidates().makeBestShotCandidates();
    EXPECT_EQ(model.bestShotsCandidates().bestShotCandidateBuildCount(), 2u);
    EXPECT_EQ(second.front().item.id, b2[0].id);

    WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(c->bursts(), ImportBestShotsLimit::top1);
    EXPECT_NE(model.bestShotsCandidates().makeBestShotCandidates(), second);
    EXPECT_EQ(model.bestShotsCandidates().bestShotCandidateBuildCount(), 3u);
    WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(c->bursts(), ImportBestShotsLimit::top3);
    EXPECT_EQ(model.bestShotsCandidates().makeBestShotCandidates(), second);
    EXPECT_EQ(model.bestShotsCandidates().bestShotCandidateBuildCount(), 3u);
}

// The list built burst by burst (keeping the bursts that did not move)
// equals the whole list built afresh, for every limit and both orders,
// after each kind of change; a change that moves no score or record sorts
// nothing again and hands back the same list.
TEST_P(WorkspaceBestShots, TheListKeptBurstByBurstEqualsTheWholeRebuild) {
    loadShoot();
    auto c = controller();
    const auto& model = c->model();
    const auto& builder = model.bestShotsCandidates().builder();
    const std::vector<ImportBestShotsLimit> limits{ImportBestShotsLimit::top1, ImportBestShotsLimit::top3,
                                                   ImportBestShotsLimit::top5, ImportBestShotsLimit::top5Percent,
                                                   ImportBestShotsLimit::top10Percent};
    const auto expectWholeRebuild = [&](const std::string& step) {
        SCOPED_TRACE(step);
        for (const auto limit : limits)
            for (const auto order : {ImportBestShotsSortOrder::score, ImportBestShotsSortOrder::burstAndScore}) {
                SCOPED_TRACE(std::string(toString(limit)) + " " + std::string(toString(order)));
                const auto whole = ImportGallerySorter::bestShotCandidates(model.primaryReviewBurstSummaries(), limit,
                                                                          order, false, scanner.aiAnalyses());
                ASSERT_FALSE(whole.empty());
                EXPECT_EQ(model.bestShotsCandidates().bestShotCandidates(limit, order), whole);
            }
    };
    expectWholeRebuild("first build");

    // An analysis result that makes a photo of burst c its best and the best overall.
    scanner.setAIAnalysis(b2[1].id, scored(99));
    expectWholeRebuild("an analysis result");
    EXPECT_EQ(model.bestShotsCandidates().makeBestShotCandidates().front().item.id, b2[1].id);

    // Decisions, then a result elsewhere: the rebuilt list carries the
    // marked records as the whole rebuild does.
    scanner.setRating(4, b0[1].id);
    scanner.pick(b3[0].id);
    scanner.setAIAnalysis(b4[3].id, scored(95));
    expectWholeRebuild("decisions and a result");
    const auto* marked = find(model.bestShotsCandidates().bestShotCandidates(ImportBestShotsLimit::top1,
                                                                             ImportBestShotsSortOrder::score),
                              b0[1]);
    ASSERT_NE(marked, nullptr);
    EXPECT_EQ(marked->item.rating, 4);

    // A photo turning "processing" moves no score: nothing is chosen or
    // sorted again, and the list handed out is the one before.
    const auto before = model.bestShotsCandidates().sharedBestShotCandidates();
    const auto chosen = builder.burstsChosen();
    const auto sorted = builder.listsSorted();
    auto processing = std::make_shared<ImportAIAnalysis>(ImportAIAnalysis::processing(b2[0]));
    scanner.setAIAnalysis(b2[0].id, std::move(processing));
    EXPECT_EQ(model.bestShotsCandidates().sharedBestShotCandidates(), before);
    EXPECT_EQ(builder.burstsChosen(), chosen);
    EXPECT_EQ(builder.listsSorted(), sorted);

    // A result in one burst chooses that burst alone again.
    scanner.setAIAnalysis(b1[3].id, scored(88));
    model.bestShotsCandidates().makeBestShotCandidates();
    EXPECT_EQ(builder.burstsChosen(), chosen + 1);
    expectWholeRebuild("one burst's result");

    // Photos added and removed: bursts renumber, one is new, one is gone.
    ImportAIAnalysesByID analyses = scanner.aiAnalyses();
    const auto b5 = burst("f", 3, 5);
    analyse(analyses, b5, 80);
    load({b1, b2, b3, b4, b5}, analyses);
    expectWholeRebuild("photos added and removed");
    auto fewer = b3;
    fewer.erase(fewer.begin() + 2);
    load({b1, b2, fewer, b4, b5}, analyses);
    expectWholeRebuild("a photo removed from a burst");
}

TEST_P(WorkspaceBestShots, InitialAndShownCardCounts) {
    auto c = controller();
    const auto& model = c->model();
    // Default thumbnails of 190 points: 1, 4 and 9 columns.
    for (const auto& [width, initial] : std::vector<std::pair<double, std::int64_t>>{{0, 8}, {1000, 8}, {2000, 9}}) {
        SCOPED_TRACE(width);
        WorkspaceStateTestAccess::set<BurstsField::gridViewportWidth>(c->bursts(), width);
        EXPECT_EQ(model.bestShotsCandidates().bestShotsInitialDisplayLimit(), initial);
    }
    WorkspaceStateTestAccess::set<BurstsField::gridViewportWidth>(c->bursts(), 0);
    struct Case {
        std::int64_t visibleLimit, count, shown;
    };
    for (const auto& test : std::vector<Case>{{0, 0, 0}, {0, 5, 5}, {0, 20, 8}, {3, 20, 8}, {12, 20, 12}, {40, 20, 20}}) {
        SCOPED_TRACE(test.visibleLimit);
        WorkspaceStateTestAccess::set<BurstsField::bestShotsVisibleCandidateLimit>(c->bursts(), test.visibleLimit);
        EXPECT_EQ(model.bestShotsCandidates().bestShotsDisplayLimit(test.count), test.shown);
    }
}

INSTANTIATE_TEST_SUITE_P(Memo, WorkspaceBestShots, ::testing::Bool());

}  // namespace
}  // namespace workspace_best_shots_test
}  // namespace kelvora::testing
