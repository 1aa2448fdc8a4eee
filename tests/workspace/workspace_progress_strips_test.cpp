// The texts of the progress strips: metrics, counts, the source title and
// which task chips are present.
#include <gtest/gtest.h>

#include "workspace/toolbar/progress_strips.h"

namespace kelvora {
namespace workspace_progress_strips_test {
namespace {

namespace T = ImportProgressStripTexts;
using Strings = std::vector<std::string>;

// Fixed "now" that every time-based call receives, so rates and elapsed times are deterministic;
// run starts are given as offsets from it.
const Date kNow{800'000'000.0};

// Checks the metric list for analysis runs. The list holds rate, elapsed and remaining, then cache
// and unreadable counts only when they are non-zero. The degraded count never shows.
TEST(ProgressStripTexts, AnalysisMetrics) {
    struct Case {
        const char* name;
        ImportAIProgress progress;
        Strings metrics;
    };
    // Worked case: 50 processed in 100 s gives 0.5 photos/s, and the 150 left at that rate take
    // 300 s, shown as "5m". The elapsed 100 s is shown as "2m" while 20 s stays "20s". With no
    // start date the run shows 1s elapsed and a 0.0 rate.
    const std::vector<Case> cases{
        {"just started, no start date", {.total = 200, .isActive = true, .startedAt = {}, .updatedAt = {}},
         {"0.0 photos/s", "elapsed 1s", "remaining estimating"}},
        {"50 of 200 after 100 s",
         {.total = 200, .processed = 50, .isActive = true, .startedAt = kNow.addingSeconds(-100), .updatedAt = {}},
         {"0.5 photos/s", "elapsed 2m", "remaining 5m"}},
        {"cache and unreadable, in that order",
         {.total = 200, .processed = 50, .cached = 12, .failed = 2, .degraded = 4, .isActive = true,
          .startedAt = kNow.addingSeconds(-100), .updatedAt = {}},
         {"0.5 photos/s", "elapsed 2m", "remaining 5m", "cache 12", "unreadable 2"}},
        {"processed equal to total while active",
         {.total = 40, .processed = 40, .isActive = true, .startedAt = kNow.addingSeconds(-20), .updatedAt = {}},
         {"2.0 photos/s", "elapsed 20s", "remaining estimating"}},
        {"finished run: no remaining part",
         {.total = 40, .processed = 40, .isActive = false, .startedAt = kNow.addingSeconds(-20), .updatedAt = {}},
         {"2.0 photos/s", "elapsed 20s"}},
        {"a start in the future counts as no time",
         {.total = 10, .processed = 1, .isActive = true, .startedAt = kNow.addingSeconds(5), .updatedAt = {}},
         {"10.0 photos/s", "elapsed 1s", "remaining 1s"}},
    };
    for (const auto& c : cases) {
        // Labels any failure inside the loop with the case name, since all cases share one EXPECT
        // line.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(T::aiProgressMetricTitles(c.progress, kNow), c.metrics);
    }
    // The count title is processed over total, with no spaces.
    EXPECT_EQ(T::aiProgressCountTitle({.total = 200, .processed = 50, .startedAt = {}, .updatedAt = {}}), "50/200");
}

// Checks the RAW thumbnail texts and the bar fractions, including empty and overfull counts.
TEST(ProgressStripTexts, RawThumbnailDetailAndFractions) {
    // The done count adds ready and failed (12 + 3 = 15 of 40). The failed suffix is left off when
    // nothing failed, as the next line shows.
    EXPECT_EQ(T::rawPreviewProgressDetail({.total = 40, .ready = 12, .failed = 3}), "15/40 · failed 3");
    EXPECT_EQ(T::rawPreviewProgressDetail({.total = 40, .ready = 40}), "40/40");
    // The fraction is 1.0 when every thumbnail is ready.
    EXPECT_DOUBLE_EQ(T::rawPreviewProgressFraction({.total = 40, .ready = 40}), 1.0);
    // Counts above the total (a late failure report) keep the bar full, not beyond.
    EXPECT_DOUBLE_EQ(T::rawPreviewProgressFraction({.total = 4, .ready = 4, .failed = 2}), 1.0);
    // A zero total gives 0.0 rather than dividing by zero, even with ready items.
    EXPECT_DOUBLE_EQ(T::rawPreviewProgressFraction({.total = 0, .ready = 3}), 0.0);
    // 50 of 200 processed gives 0.25.
    EXPECT_DOUBLE_EQ(T::aiProgressFraction({.total = 200, .processed = 50, .startedAt = {}, .updatedAt = {}}), 0.25);
    // A zero total gives 0.0 here too.
    EXPECT_DOUBLE_EQ(T::aiProgressFraction({.total = 0, .processed = 5, .startedAt = {}, .updatedAt = {}}), 0.0);
}

// Checks the scan count title, the scan strip's parts and accessible name, and the source title
// taken from a path.
TEST(ProgressStripTexts, ScanCountMetricsAndSource) {
    struct Count {
        std::int64_t found;
        std::size_t items;
        std::string title;
    };
    // Zero found gives the searching text, and one photo is singular. When the item count exceeds
    // found (3 vs 250), the larger list count is shown.
    for (const auto& c : std::vector<Count>{{0, 0, "Looking for supported photos"},
                                            {1, 0, "1 photo found so far"},
                                            {2, 0, "2 photos found so far"},
                                            {3, 250, "250 photos found so far"}}) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(T::scanProgressCountTitle({.found = c.found, .startedAt = {}, .updatedAt = {}}, c.items), c.title);
    }
    // The list is longer than `found`: the count shows the list, the rate `found`.
    const ImportScanProgress scan{.found = 30, .isActive = true, .startedAt = kNow.addingSeconds(-10), .updatedAt = {}};
    // 30 found over 10 s gives 3.0 photos/s. The count follows the 90-item list, and the source
    // title drops the trailing slash to give "card".
    const auto content = T::scanProgressStrip(scan, 90, "/media/card/", kNow);
    EXPECT_EQ(content.countTitle, "90 photos found so far");
    EXPECT_EQ(content.metrics, (Strings{"3.0 photos/s", "elapsed 10s", "remaining estimating"}));
    EXPECT_EQ(content.sourceTitle, "card");
    // The accessible name puts "Scanning source" first, then the count and each metric, all joined
    // by ", ".
    EXPECT_EQ(T::scanProgressAccessibleName(content),
              "Scanning source, 90 photos found so far, 3.0 photos/s, elapsed 10s, remaining estimating");
    // An inactive scan with no start date lists only rate and elapsed, with no remaining entry.
    EXPECT_EQ(T::scanProgressMetricTitles({.found = 5, .startedAt = {}, .updatedAt = {}}, kNow), (Strings{"0.0 photos/s", "elapsed 1s"}));

    struct Source {
        std::string path;
        std::string title;
    };
    // Blank or whitespace-only paths give the placeholder. Surrounding whitespace and repeated
    // trailing slashes are dropped before the last component is taken. "/" and a bare relative
    // name stay as they are.
    for (const auto& c : std::vector<Source>{{"", "No source selected"},
                                             {"  \t\n ", "No source selected"},
                                             {"/media/card/", "card"},
                                             {" /home/ann/Birds 2026\n", "Birds 2026"},
                                             {"/media/card//", "card"},
                                             {"/", "/"},
                                             {"DCIM", "DCIM"}}) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(T::scanProgressSourceTitle(c.path), c.title);
    }
}

// Checks which background task chips exist for each mix of preview and analysis work, and the
// chips' texts.
TEST(ProgressStripTexts, TaskChipsPresentAndAccessibleNames) {
    // Same run as the "50 of 200 after 100 s" metric case, so the AI chip's metrics below match
    // that case.
    const ImportAIProgress run{.total = 200, .processed = 50, .isActive = true, .startedAt = kNow.addingSeconds(-100), .updatedAt = {}};
    const ImportPreviewProgress raw{.total = 40, .ready = 40, .isActive = true};
    struct Case {
        const char* name;
        ImportPreviewProgress preview;
        ImportAIProgress ai;
        Strings identifiers;
    };
    // The preview chip always comes before the AI chip. A zero total gives no chip even while
    // active, and inactive preview work gives none either. Preview work with every thumbnail ready
    // still shows a chip while it is marked active.
    const std::vector<Case> cases{
        {"both", raw, run, {"dovi.import.preview-progress", "dovi.import.ai-progress"}},
        {"RAW work with total 0", {.total = 0, .ready = 0, .failed = 0, .isActive = true}, {}, {}},
        {"RAW work done but still marked active", raw, {}, {"dovi.import.preview-progress"}},
        {"inactive RAW work", {.total = 40, .ready = 3}, run, {"dovi.import.ai-progress"}},
        {"active run with total 0", {}, {.total = 0, .isActive = true, .startedAt = {}, .updatedAt = {}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Collects each chip's accessibility identifier so presence and order can be compared as
        // one list.
        Strings identifiers;
        for (const auto& chip : T::backgroundTaskChips(c.preview, c.ai, kNow))
            identifiers.push_back(chip.accessibilityIdentifier);
        EXPECT_EQ(identifiers, c.identifiers);
    }
    // Both chips are present here; index 0 is the preview chip and index 1 the AI chip.
    const auto chips = T::backgroundTaskChips(raw, run, kNow);
    ASSERT_EQ(chips.size(), 2u);
    EXPECT_EQ(chips[0].detail, "40/40");
    EXPECT_DOUBLE_EQ(chips[0].fraction, 1.0);
    EXPECT_TRUE(chips[0].metrics.empty());
    // No metrics: the name ends with the second space.
    EXPECT_EQ(T::chipAccessibleName(chips[0]), "Visible RAW thumbnails 40/40 ");
    // The AI chip name is its title, count and metrics. Only the metrics are joined by ", ".
    EXPECT_EQ(T::chipAccessibleName(chips[1]),
              "Kelvora analysis 50/200 0.5 photos/s, elapsed 2m, remaining 5m");
}

}  // namespace
}  // namespace workspace_progress_strips_test
}  // namespace kelvora
