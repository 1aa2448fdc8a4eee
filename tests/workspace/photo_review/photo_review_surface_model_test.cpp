// Photo Review's surface model: rail widths, the recorded width of the
// review area, the warm-up of the visible photos with its log line, the
// rank title and the compact panel's content.
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/runtime/import_performance_diagnostics.h"
#include "support/ai_detection_fixtures.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/photo_review/photo_review_surface_model.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_rail_geometry.h"
#include "workspace/workspace_screens.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace photo_review_surface_model_test {
namespace {

namespace G = ImportRailGeometry;
namespace Perf = ImportPerformanceDiagnostics;
using Kind = ZuzazadeZidevBoxKind;

// Each row gives a total width t and the widths expected of the burst rail, the photo rail and the
// two-rail column. In every row the column is burst plus photo plus one (142 + 119 + 1 = 262), and
// the rows for 340 and 400 match, so all three widths stay put between them.
TEST(ImportRailGeometry, ReviewRailWidthsJoinWithoutSteps) {
    struct Case {
        double t, burst, photo, column;
    };
    for (const auto& c : {Case{150, 142, 119, 262}, Case{200, 184, 144, 329}, Case{340, 236, 194, 431},
                          Case{400, 236, 194, 431}}) {
        SCOPED_TRACE(c.t);
        EXPECT_DOUBLE_EQ(G::burstRailWidth(c.t), c.burst);
        EXPECT_DOUBLE_EQ(G::photoRailWidth(c.t), c.photo);
        EXPECT_DOUBLE_EQ(G::reviewRailsWidth(c.t), c.column);
    }
}

// A title needs an analysis, a rank and a burst of more than one photo. Rank and size fill the
// text as rank/size, so rank 2 of 9 reads "Burst rank 2/9". Dropping the rank removes the title
// again, even with the size still set.
TEST(PhotoReviewRankTitle, RankTitleNeedsRankSizeAndMoreThanOnePhoto) {
    ImportAIAnalysis a;
    EXPECT_EQ(primaryPhotoRankTitle(nullptr), std::nullopt);
    EXPECT_EQ(primaryPhotoRankTitle(&a), std::nullopt);
    a.technicalRankInBurst = 1;
    a.burstSize = 1;
    EXPECT_EQ(primaryPhotoRankTitle(&a), std::nullopt) << "a one-photo burst";
    a.technicalRankInBurst = 2;
    a.burstSize = 9;
    EXPECT_EQ(primaryPhotoRankTitle(&a), "Burst rank 2/9");
    a.technicalRankInBurst.reset();
    EXPECT_EQ(primaryPhotoRankTitle(&a), std::nullopt);
    EXPECT_EQ(compactFocusCropTitle(true), "Eye detail · 100%");
    EXPECT_EQ(compactFocusCropTitle(false), "Head detail") << "head and subject crops alike";
}

// Each test opens a real workspace controller over the fixture's scanner, with a fake image
// preheater, and catches performance log lines in `lines`.
class PhotoReviewSurfaceModelTest : public WorkspaceFixture {
protected:
    // The sink captures `this`, so TearDown empties it again before the fixture goes away.
    void SetUp() override { Perf::setSink([this](std::string_view line) { lines.emplace_back(line); }); }
    void TearDown() override { Perf::setSink({}); }

    // One burst of `count` photos, opened; nothing of the opening's warm-up left.
    void openBurstOf(int count) {
        // The photos share one start time; the burst opened below is the first primary review
        // summary.
        scanner.setItems(test::photos("b", count, test::utc(2026, 3, 10, 8, 0), 0.5));
        c = makeController();
        // The fake preheater records each call's URLs and pixel size. It reports one of the n URLs
        // as already cached and the rest as scheduled, so two URLs log preheat_cached=1 and
        // preheat_scheduled=1. No focus-crop preheater is set.
        c->bursts().railWarmup().setPreheaters({.images =
                                           [this](const std::vector<std::filesystem::path>& urls, int px) {
                                               preheats.push_back({urls, px});
                                               const auto n = static_cast<std::int64_t>(urls.size());
                                               return ImageMemoryPreheatSummary{
                                                   .requestedCount = n, .cachedCount = 1, .scheduledCount = n - 1};
                                           },
                                       .focusCrops = {}});
        c->appear();
        drainMainQueue();
        c->bursts().opening().openBurst(c->model().primaryReviewBurstSummaries().at(0).id, false, false);
        // Cancelling the opening's background warm-up and then draining keeps it from adding
        // preview requests or log lines that a test would count as its own.
        c->bursts().opening().cancelOpenedBurstBackgroundWarmup();
        drainMainQueue();
        // Clearing both leaves each test with only what its own calls produce.
        scanner.previewRequests.clear();
        lines.clear();
    }
    PhotoReviewSurfaceModel& surface() { return c->screens().photoReviewSurface(); }

    std::unique_ptr<WorkspaceController> c;
    std::vector<std::string> lines;
    std::vector<std::pair<std::vector<std::filesystem::path>, int>> preheats;
};

// The width starts at 800. A step of 0.5 either way is dropped, while 0.6 is stored. NaN,
// infinity, zero and negatives all leave the last stored value, 800.6, until 1200 replaces it.
TEST_F(PhotoReviewSurfaceModelTest, GridViewportWidthStoresOnlyFiniteRealChanges) {
    openBurstOf(3);
    surface().updateGridViewportWidth(800);
    ASSERT_EQ(c->bursts().state().gridViewportWidth, 800);
    struct Case {
        double width, stored;
    };
    const double inf = std::numeric_limits<double>::infinity();
    for (const auto& step : {Case{800.5, 800}, Case{799.5, 800}, Case{800.6, 800.6}, Case{std::nan(""), 800.6},
                             Case{inf, 800.6}, Case{0, 800.6}, Case{-3, 800.6}, Case{1200, 1200}}) {
        SCOPED_TRACE(step.width);
        surface().updateGridViewportWidth(step.width);
        EXPECT_DOUBLE_EQ(c->bursts().state().gridViewportWidth, step.stored);
    }
}

// The warm-up line without its duration, which this workspace measures on
// the wall clock.
std::string withoutDuration(const std::string& line) {
    // Cutting at the first " duration_ms=" keeps everything before it; a line without that key
    // comes back whole.
    const auto at = line.find(" duration_ms=");
    return at == std::string::npos ? line : line.substr(0, at);
}

// With no previews yet, all five visible photos go to the scanner as raw preview requests and the
// preheater is never called, so every preheat count is zero.
TEST_F(PhotoReviewSurfaceModelTest, ThumbnailWarmupLogsItsCountsAndNothingDuringAScan) {
    openBurstOf(5);
    surface().warmUpVisiblePhotoPreviews(std::nullopt);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(withoutDuration(lines[0]), "thumbnail_warmup scope=opened_burst visible=5 items=5 raw_requests=5 urls=0 thumbnail_px=360 "
                        "preheat_scheduled=0 preheat_cached=0 preheat_inflight=0");
    EXPECT_TRUE(preheats.empty()) << "no preview: the cache is not called";
    EXPECT_EQ(scanner.previewRequests.size(), 5u);

    // Two previews now exist: they are decoded at the warm-up size, within the limit given.
    scanner.modifyItem(0, [](ImportMediaItem& item) { item.previewURL = "/previews/0.jpg"; });
    scanner.modifyItem(1, [](ImportMediaItem& item) { item.previewURL = "/previews/1.jpg"; });
    drainMainQueue();
    lines.clear();
    scanner.previewRequests.clear();
    // A limit of 3 takes three visible photos. The two with previews become URLs for the preheater
    // and the third a raw request, and the fake reports one of the two cached and one scheduled.
    surface().warmUpVisiblePhotoPreviews(3);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(withoutDuration(lines[0]), "thumbnail_warmup scope=opened_burst visible=5 items=3 raw_requests=1 urls=2 thumbnail_px=360 "
                        "preheat_scheduled=1 preheat_cached=1 preheat_inflight=0");
    ASSERT_EQ(preheats.size(), 1u);
    EXPECT_EQ(preheats[0].second, 360);

    lines.clear();
    scanner.setIsScanning(true);
    surface().warmUpVisiblePhotoPreviews(std::nullopt);
    EXPECT_TRUE(lines.empty());
}

// The empty canvas offers a single action. It is enabled only while a burst photo filter is set,
// and clearing the filter resets it to none and disables the action again.
TEST_F(PhotoReviewSurfaceModelTest, CanvasEmptyStateAndClearPhotoFilters) {
    openBurstOf(3);
    auto empty = surface().canvasEmptyState();
    EXPECT_EQ(empty.title, "No Photo Selected");
    EXPECT_EQ(empty.symbol, "photo");
    EXPECT_EQ(empty.description, "Choose a photo in the second rail.");
    ASSERT_EQ(empty.actions.size(), 1u);
    EXPECT_EQ(empty.actions[0].title, "Clear Photo Filters");
    EXPECT_FALSE(empty.actions[0].enabled);

    WorkspaceStateTestAccess::set<BurstsField::burstPhotoFilter>(c->bursts(), ImportBurstPhotoFilter::top1);
    EXPECT_TRUE(surface().canvasEmptyState().actions[0].enabled);
    surface().clearBurstPhotoFilter();
    EXPECT_EQ(c->bursts().state().burstPhotoFilter, std::nullopt);
    EXPECT_FALSE(surface().canvasEmptyState().actions[0].enabled);
}

// Two birds: the first subject holds a head and an eye, the second a head only, so the featured
// pair and its crop depend on which pair is zoomed.
TEST_F(PhotoReviewSurfaceModelTest, CompactPanelFollowsTheFeaturedPairAndTheColumnWidth) {
    openBurstOf(2);
    const auto item = *surface().currentPhoto();
    auto twoBirds = std::make_shared<ImportAIAnalysis>(*test::analysis(80, ImportAIAnalysisStatus::complete, modelVersion));
    twoBirds->detections = {test_support::squareDetection(Kind::subject, 0.05, 0.05, 0.3), test_support::squareDetection(Kind::head, 0.1, 0.1, 0.1),
                            test_support::squareDetection(Kind::eye, 0.14, 0.14, 0.02), test_support::squareDetection(Kind::subject, 0.6, 0.6, 0.3),
                            test_support::squareDetection(Kind::head, 0.65, 0.65, 0.1)};
    auto incomplete = std::make_shared<ImportAIAnalysis>(*twoBirds);
    incomplete->status = ImportAIAnalysisStatus::processing;
    scanner.setAIAnalysis(item.id, incomplete);
    EXPECT_FALSE(surface().compactFocusPanel(item, 329, 1)) << "incomplete analysis: no panel";

    scanner.setAIAnalysis(item.id, twoBirds);
    // At column 329 and scale 2, the crop is 295 by 147 points and twice that, 590 by 294, in
    // pixels. The key exists before any crop image does.
    const auto first = surface().compactFocusPanel(item, 329, 2);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->isActive) << "not zoomed to a pair";
    EXPECT_EQ(first->cropPoints, (ImportAIPixelSize{295, 147}));
    EXPECT_EQ(first->cropPixels, (ImportAIPixelSize{590, 294}));
    ASSERT_TRUE(first->cropKey);
    EXPECT_FALSE(first->crop) << "nothing rendered yet";
    EXPECT_TRUE(first->cropTitle.empty());

    // Zoomed to the other pair: it is active, and the key moves with it.
    WorkspaceStateTestAccess::set<CullingField::primaryPhotoFocusPairIndex>(c->culling(), 1 - first->pairIndex);
    const auto second = surface().compactFocusPanel(item, 329, 2);
    ASSERT_TRUE(second);
    EXPECT_TRUE(second->isActive);
    EXPECT_NE(second->pairIndex, first->pairIndex);
    EXPECT_NE(second->cropKey, first->cropKey);
    EXPECT_NE(first->prefersEye, second->prefersEye) << "one pair has an eye, the other only a head";
    // Whichever pair does not prefer the eye is the head-only one, and its key names the head
    // kind.
    const auto& headPair = first->prefersEye ? *second : *first;
    EXPECT_NE(headPair.cropKey->find("#Head#"), std::string::npos) << *headPair.cropKey;

    // A column narrower than 35 points still asks for a crop one point wide.
    EXPECT_EQ(surface().compactFocusPanel(item, 20, 1)->cropPoints, (ImportAIPixelSize{1, 147}));

    // The crop task: keyed by the crop key; a repeat does nothing.
    surface().requestCompactFocusCrop(item, second);
    EXPECT_EQ(surface().compactFocusCropTaskID(), *second->cropKey);
    // Without a panel, the id falls back to a fixed prefix plus the photo's id, so each photo
    // still gets its own task.
    surface().requestCompactFocusCrop(item, std::nullopt);
    EXPECT_EQ(surface().compactFocusCropTaskID(), "no-focus-evidence-" + item.id.native());
}

}  // namespace
}  // namespace photo_review_surface_model_test
}  // namespace kelvora::testing
