// Overview metrics, the next-step guide from scanner state to control
// texts, burst readiness and the opened burst's analysis progress.
#include <gtest/gtest.h>

#include "engine/review/import_burst_review_state_store.h"
#include "workspace/bursts/burst_lists.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/bursts/overview.h"

namespace kelvora {
namespace workspace_overview_test {
namespace {

using namespace kelvora::test;
using Action = ImportCullWorkflowGuide::Action;

// A single fixed time is passed to every call that takes one, so the results do not depend on when
// the tests run.
const Date kNow = utc(2026, 5, 2, 12);
// Review states are keyed by a burst's photos together with this root, so a different root finds
// no state.
const std::string kRoot = "/media/card";

// Bursts of 3, 1, 4 and 2 photos (10 photos), 10 minutes apart.
std::vector<ImportMediaItem> fourBursts() {
    std::vector<ImportMediaItem> items;
    // Bursts start 600 seconds apart and their photos 0.5 seconds apart, so grouping gives four
    // bursts. Burst 0 is items 0 to 2, burst 1 is item 3, burst 2 is items 4 to 7 and burst 3 is
    // items 8 and 9.
    const Date start = utc(2026, 5, 2, 7);
    int burst = 0;
    for (int size : {3, 1, 4, 2}) {
        auto part = photos("b" + std::to_string(burst), size, start.addingSeconds(600.0 * burst), 0.5);
        items.insert(items.end(), part.begin(), part.end());
        ++burst;
    }
    return items;
}

// What the workspace reads for the guide, in one place.
struct Source {
    std::vector<ImportMediaItem> items = {};
    ImportAIAnalysesByID analyses = {};
    bool isScanning = false;
    ImportAIProgress aiProgress = {};
    // The default root counts as a chosen source. An empty or blank root turns the guide to Choose
    // Source.
    std::string rootPath = kRoot;
    ImportBurstReviewStates reviewStates = {};
    // The scope (after session and date filters); the whole source when none.
    std::optional<std::vector<ImportMediaItem>> scoped = std::nullopt;

    // Bursts are grouped in capture order from the scope, or from every item when no scope is set.
    std::vector<ImportBurstSummary> bursts() const {
        return ImportBurstLists::groupedSummaries(scoped.value_or(items), analyses, ImportBurstSortOrder::captureDate,
                                                  false, true);
    }
    ImportOverview::ReviewStateLookup lookup() const {
        // The lambda captures this, so it must not outlive the Source it came from.
        return [this](const ImportBurstSummary& burst) {
            return ImportOverview::reviewState(burst, reviewStates, rootPath);
        };
    }
    std::optional<ImportOverviewToolbarMetrics> metrics() const {
        // There are no metrics while a scan or an AI run is active, and empty metrics when the
        // source has no photos.
        if (isScanning || aiProgress.isActive) return std::nullopt;
        if (items.empty()) return ImportOverview::emptyMetrics();
        const auto scope = scoped.value_or(items);
        return ImportOverview::makeMetrics(static_cast<std::int64_t>(scope.size()), bursts(), items, analyses,
                                           kModelVersion, lookup(), kNow);
    }
    ImportCullWorkflowGuide guide() const {
        ImportOverview::WorkflowGuideInputs inputs;
        inputs.rootPath = rootPath;
        inputs.hasItems = !items.empty();
        inputs.isScanning = isScanning;
        inputs.aiProgress = aiProgress;
        // The guide reads the ready count and the metrics through these lambdas, so they are only
        // computed when the guide asks for them.
        inputs.readyCountDuringRun = [this] {
            return ImportOverview::currentAIReadyCount(items, isScanning, analyses, kModelVersion, kNow);
        };
        inputs.metrics = [this] { return metrics(); };
        return ImportOverview::workflowGuide(inputs);
    }
    void reviewAll() {
        // Marks every burst reviewed, keyed by its photos and the current root, the same key that
        // lookup reads.
        for (const auto& burst : bursts())
            reviewStates[ImportBurstReviewStateStore::key(burst.items, rootPath)] = ImportBurstReviewState::reviewed;
    }
};

ImportAIAnalysesByID analysedFirst(const std::vector<ImportMediaItem>& items, std::size_t count) {
    auto all = analysesFor(items);
    ImportAIAnalysesByID some;
    // Copies only the analyses of the first count photos; count must not exceed the number of
    // items.
    for (std::size_t i = 0; i < count; ++i) some[items[i].id] = all[items[i].id];
    return some;
}

ImportAIProgress run(std::int64_t total, std::int64_t processed) {
    // An active AI run of total photos, processed of which are done.
    ImportAIProgress progress;
    progress.isActive = true;
    progress.total = total;
    progress.processed = processed;
    return progress;
}

TEST(WorkspaceOverview, GuideFromScannerStateToControl) {
    const auto items = fourBursts();
    struct Case {
        const char* name;
        std::function<Source()> source;
        Action action;
        std::string title;
        std::string detail;
        std::string symbol;
        bool enabled;
        std::string toolbar;
    };
    // Worked numbers: a run of 120 with 30 processed leaves 90 photos, with 4 stored analyses
    // ready. With nothing analysed, all 10 photos are queued. With 7 analysed, 3 are left and 7
    // ready. A stale analysis still counts among the 10 ready, but its photo is also 1 left.
    const std::vector<Case> cases{
        {"no photos, no source", [] { return Source{.rootPath = ""}; }, Action::chooseSource, "Choose Source",
         "No source selected", "externaldrive", true, "Choose Source"},
        {"no photos, blank source while scanning", [] { return Source{.isScanning = true, .rootPath = " \n "}; },
         Action::chooseSource, "Choose Source", "No source selected", "externaldrive", true, "Choose Source"},
        {"no photos, source set", [] { return Source{}; }, Action::scanSource, "Scan", "Source ready",
         "arrow.clockwise", true, "Scan Source"},
        {"no photos, scanning", [] { return Source{.isScanning = true}; }, Action::waitForScan, "Scanning",
         "Reading photos", "arrow.clockwise", false, "Scanning"},
        {"photos, blank source while scanning",
         [&] { return Source{.items = items, .isScanning = true, .rootPath = "  "}; }, Action::chooseSource,
         "Choose Source", "No source selected", "externaldrive", true, "Choose Source"},
        {"photos, scanning", [&] { return Source{.items = items, .isScanning = true}; }, Action::waitForScan,
         "Scanning", "Reading photos", "arrow.clockwise", false, "Scanning"},
        {"run with photos left: R is the ready count",
         [&] { return Source{.items = items, .analyses = analysedFirst(items, 4), .aiProgress = run(120, 30)}; },
         Action::waitForAI, "Analyzing AI", "90 photos left; 4 ready", "brain.head.profile", false, "Analyzing"},
        {"run with nothing left", [&] { return Source{.items = items, .aiProgress = run(120, 120)}; },
         Action::waitForAI, "Analyzing AI", "--", "brain.head.profile", false, "Analyzing"},
        {"run without a source", [&] { return Source{.items = items, .aiProgress = run(5, 1), .rootPath = ""}; },
         Action::chooseSource, "Choose Source", "No source selected", "externaldrive", true, "Choose Source"},
        {"date filter leaves no photo",
         [&] { return Source{.items = items, .scoped = std::vector<ImportMediaItem>{}}; }, Action::scanSource, "Scan",
         "Source ready", "arrow.clockwise", true, "Scan Source"},
        {"nothing analysed", [&] { return Source{.items = items}; }, Action::waitForAI, "AI Starting",
         "10 photos queued for local scoring", "brain.head.profile", false, "Analyzing"},
        {"part analysed", [&] { return Source{.items = items, .analyses = analysedFirst(items, 7)}; },
         Action::waitForAI, "AI Finishing", "3 photos left; 7 ready", "brain.head.profile", false, "Analyzing"},
        {"pending reviews win over keepers",
         [&] {
             // Everything is analysed and one photo is picked, but no burst is reviewed, so the
             // pending review comes before the keepers.
             Source s{.items = items, .analyses = analysesFor(items)};
             s.items[0].isPicked = true;
             return s;
         },
         Action::reviewPendingBursts, "Start Review",
         "Open the next review group that still needs a keeper, no-keeper, or attention decision.",
         "play.circle.fill", true, "Start Review"},
        {"every burst reviewed, keepers",
         [&] {
             // A pick in burst 0 and a rating in burst 2 give "2 selected" once every burst is
             // reviewed.
             Source s{.items = items, .analyses = analysesFor(items)};
             s.items[0].isPicked = true;
             s.items[5].rating = 3;
             s.reviewAll();
             return s;
         },
         Action::reviewKeepers, "Review & Export", "2 selected", "checkmark.seal", true, "Review & Export"},
        {"every burst reviewed, no keeper",
         [&] {
             Source s{.items = items, .analyses = analysesFor(items)};
             s.reviewAll();
             return s;
         },
         Action::complete, "Cull Complete", "No bursts need review", "checkmark.circle", false, "Done"},
        {"a reviewed burst with a stale analysis waits for AI",
         [&] {
             Source s{.items = items, .analyses = analysesFor(items)};
             // An analysis from another model version makes the reviewed burst wait for AI again.
             s.analyses[items[2].id] = analysis(50, ImportAIAnalysisStatus::complete, "model-old");
             s.reviewAll();
             return s;
         },
         Action::waitForAI, "AI Finishing", "1 photos left; 10 ready", "brain.head.profile", false, "Analyzing"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Source source = c.source();
        const auto guide = source.guide();
        EXPECT_EQ(guide.action, c.action);
        EXPECT_EQ(guide.title, c.title);
        EXPECT_EQ(guide.detail, c.detail);
        EXPECT_EQ(guide.systemImage, c.symbol);
        EXPECT_EQ(guide.isEnabled, c.enabled);
        EXPECT_EQ(guide.toolbarTitle(), c.toolbar);
    }
    // The two labels that repeat the guide's own title.
    ImportCullWorkflowGuide analyze{Action::analyzeAI, "Analyze 12", "", "", true};
    EXPECT_EQ(analyze.toolbarTitle(), "Analyze 12");
}

TEST(WorkspaceOverview, MetricsCases) {
    // An empty source: zero metrics with empty burst-type counts.
    const auto empty = ImportOverview::emptyMetrics();
    EXPECT_EQ(empty.totalPhotoCount, 0);
    EXPECT_TRUE(empty.burstTypeCounts.empty());
    EXPECT_EQ(empty.rankingScorecard, ImportAIRankingScorecard{});

    // Singles only.
    const Date start = utc(2026, 5, 2, 7);
    // Photos 60 seconds apart stay single: no real burst, and the largest burst has one photo.
    Source singles{.items = photos("single", 3, start, 60)};
    auto m = singles.metrics().value();
    EXPECT_EQ(m.realBurstCount, 0);
    EXPECT_EQ(m.largestBurstSize, 1);

    // A reviewed burst whose photos lack analyses is pending review.
    Source reviewed{.items = photos("r", 3, start, 0.5)};
    reviewed.reviewAll();
    m = reviewed.metrics().value();
    EXPECT_EQ(m.pendingReviewBurstCount, 1);
    EXPECT_EQ(m.filterCounts.pending, 1);
    EXPECT_EQ(m.filterCounts.reviewed, 0);

    // A rejected photo that is picked or rated is not a keeper.
    Source marks{.items = photos("k", 3, start, 0.5)};
    marks.items[0].isPicked = true;
    marks.items[0].isRejected = true;
    marks.items[1].rating = 2;
    marks.items[1].isRejected = true;
    marks.items[2].rating = 1;
    EXPECT_EQ(marks.metrics().value().keeperCount, 1);

    // During a scan the ready count is the number of stored analyses, whatever they are.
    ImportAIAnalysesByID odd;
    odd[marks.items[0].id] = analysis(10, ImportAIAnalysisStatus::pending, "other");
    EXPECT_EQ(ImportOverview::currentAIReadyCount(marks.items, true, odd, kModelVersion, kNow), 1);
    EXPECT_EQ(ImportOverview::currentAIReadyCount(marks.items, false, odd, kModelVersion, kNow), 0);
    EXPECT_EQ(ImportOverview::currentAIReadyCount({}, true, odd, kModelVersion, kNow), 0);
}

// The seam: the real summarizer, sorter and classifier give the figures of a hand-made table.
TEST(WorkspaceOverview, GeneratedSourceGivesHandCountedFigures) {
    const auto items = fourBursts();
    // Items 0 to 4 are analysed: all of burst 0, the single photo of burst 1, and the first photo
    // of burst 2.
    Source source{.items = items, .analyses = analysedFirst(items, 5)};  // bursts 1 and 2 analysed, b2 partly
    source.items[1].isPicked = true;
    source.items[9].rating = 5;
    // Burst 0 (3 photos) reviewed and fully analysed; burst 1 (the single) reviewed.
    const auto bursts = source.bursts();
    ASSERT_EQ(bursts.size(), 4u);
    // Keys are built from the grouped bursts' items with the same root that Source uses.
    source.reviewStates[ImportBurstReviewStateStore::key(bursts[0].items, kRoot)] = ImportBurstReviewState::reviewed;
    source.reviewStates[ImportBurstReviewStateStore::key(bursts[1].items, kRoot)] = ImportBurstReviewState::reviewed;
    source.reviewStates[ImportBurstReviewStateStore::key(bursts[2].items, kRoot)] = ImportBurstReviewState::inReview;

    const auto m = source.metrics().value();
    EXPECT_EQ(m.totalPhotoCount, 10);
    // Real bursts are those of 3, 4 and 2 photos. The pending photos are items 5 to 9, and the
    // pending reviews are burst 2 (in review) and burst 3 (never reviewed).
    EXPECT_EQ(m.realBurstCount, 3);
    EXPECT_EQ(m.largestBurstSize, 4);
    EXPECT_EQ(m.pendingAIPhotoCount, 5);  // 3 of burst 2, 2 of burst 3
    EXPECT_EQ(m.pendingReviewBurstCount, 2);
    EXPECT_EQ(m.filterCounts, (ImportOverviewToolbarMetrics::FilterCounts{2, 2}));
    // Keepers are items[1] (picked) and items[9] (rated 5).
    EXPECT_EQ(m.keeperCount, 2);
    EXPECT_EQ(m.rankingScorecard.analyzedPhotoCount, 5);
    EXPECT_EQ(m.rankingScorecard.totalBursts, 4);
    std::int64_t bucketTotal = 0;
    for (const auto& [bucket, count] : m.burstTypeCounts) bucketTotal += count;
    EXPECT_EQ(bucketTotal, 4);
    // Bursts 2 and 3, the ones with unanalysed photos, are in the needsAI bucket.
    EXPECT_EQ(m.burstTypeCounts.at(ImportBurstTriageBucket::needsAI), 2);

    const auto guide = source.guide();
    EXPECT_EQ(guide.title, "AI Finishing");
    // 5 photos lack an analysis and 5 stored analyses are ready.
    EXPECT_EQ(guide.detail, "5 photos left; 5 ready");

    // With the flag false, the pending bursts come in capture order; with it true, the result is
    // empty.
    const auto pending = ImportOverview::pendingReviewBursts(false, bursts, source.lookup(), source.analyses,
                                                             kModelVersion, kNow);
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].id, bursts[2].id);
    EXPECT_EQ(pending[1].id, bursts[3].id);
    EXPECT_TRUE(ImportOverview::pendingReviewBursts(true, bursts, source.lookup(), source.analyses, kModelVersion, kNow)
                    .empty());
    // The pending photos run from items[5], the second photo of burst 2, to items[9], the last
    // photo of burst 3.
    const auto allPending = ImportOverview::allPendingAIItems(false, bursts, source.analyses, kModelVersion, kNow);
    ASSERT_EQ(allPending.size(), 5u);
    EXPECT_EQ(allPending.front().id, items[5].id);
    EXPECT_EQ(allPending.back().id, items[9].id);
    EXPECT_TRUE(ImportOverview::allPendingAIItems(true, bursts, source.analyses, kModelVersion, kNow).empty());
}

TEST(WorkspaceOverview, ReviewStateLookup) {
    const auto items = photos("s", 2, utc(2026, 5, 2, 7), 0.5);
    const auto burst = ImportBurstLists::groupedSummaries(items, {}, ImportBurstSortOrder::captureDate, false, true)[0];
    ImportBurstReviewStates states;
    EXPECT_EQ(ImportOverview::reviewState(burst, states, kRoot), ImportBurstReviewState::notReviewed);
    states[ImportBurstReviewStateStore::key(items, kRoot)] = ImportBurstReviewState::inReview;
    EXPECT_EQ(ImportOverview::reviewState(burst, states, kRoot), ImportBurstReviewState::inReview);
    // The same photos under another root find no stored state.
    EXPECT_EQ(ImportOverview::reviewState(burst, states, "/media/other"), ImportBurstReviewState::notReviewed);
}

TEST(WorkspaceOverview, Readiness) {
    using Kind = ImportBurstReviewReadiness::Kind;
    const auto items = photos("p", 3, utc(2026, 5, 2, 7), 0.5);
    const auto burst = ImportBurstLists::groupedSummaries(items, {}, ImportBurstSortOrder::captureDate, false, true)[0];
    // One of three photos analysed leaves 2 missing, the count in every case but the ready one.
    const auto partial = analysedFirst(items, 1);
    const auto complete = analysesFor(items);
    struct Case {
        const char* name;
        const ImportAIAnalysesByID* analyses;
        std::optional<std::string> queued;
        bool running;
        ImportBurstReviewReadiness expected;
    };
    const std::vector<Case> cases{
        {"waiting", &partial, std::nullopt, false, {Kind::needsAnalysis, 2}},
        {"queued wins over a run", &partial, burst.id, true, {Kind::queued, 2}},
        {"another burst queued", &partial, std::string("other"), true, {Kind::analyzing, 2}},
        {"ready even while queued and running", &complete, burst.id, true, {Kind::ready, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImportOverview::reviewReadiness(burst, *c.analyses, kModelVersion, kNow, c.queued, c.running),
                  c.expected);
    }
}

TEST(WorkspaceOverview, OpenedBurstProgressTitleAndColour) {
    using Color = ImportBurstAnalysisProgressColor;
    auto burst = [](std::size_t photoCount, std::int64_t analyzed) {
        ImportBurstSummary s;
        s.items = std::vector<ImportMediaItem>(photoCount);
        s.analyzedCount = analyzed;
        return std::optional<ImportBurstSummary>(s);
    };
    struct Case {
        const char* name;
        std::optional<ImportBurstSummary> opened;
        std::optional<std::string> title;
        Color color;
    };
    // Worked titles: 6 photos with none analysed give "6 AI pending" in orange, 4 of 6 give "2 AI
    // left" in yellow, and all 6 give no title in green. A burst with no photo has no title but is
    // orange.
    const std::vector<Case> cases{
        {"no burst", std::nullopt, std::nullopt, Color::secondary},
        {"nothing analysed", burst(6, 0), "6 AI pending", Color::orange},
        {"part analysed", burst(6, 4), "2 AI left", Color::yellow},
        {"all analysed", burst(6, 6), std::nullopt, Color::green},
        {"no photo", burst(0, 0), std::nullopt, Color::orange},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImportOverview::burstAnalysisProgressTitle(c.opened), c.title);
        EXPECT_EQ(ImportOverview::burstAnalysisProgressColor(c.opened), c.color);
    }
}

}  // namespace
}  // namespace workspace_overview_test
}  // namespace kelvora
