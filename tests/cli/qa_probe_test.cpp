/*
 * Tests for DoviImportQAProbe. makeVerdict turns a pipeline summary, an AI summary and a control
 * list into blocking issues and warnings. appendThresholdIssues checks per-photo rates against
 * optional limits. run calls the pipeline probe, then the AI probe, through injected Services and
 * builds a JSON report. Each test builds its inputs from small samples, so every expected count
 * and rate below can be traced back to pipelineSample and aiSample.
 */
#include "cli/import_qa_probe.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "engine/runtime/build_info.h"

namespace kelvora {
namespace qa_probe_test {
namespace {

using namespace DoviImportQAProbe;

// A healthy sample: 10 pipeline photos (4 RAW), 4 analysed photos.
ImportPipelineProbe::Summary pipelineSample() {
    // These values are the denominators the threshold test relies on: 10 selected photos and 4
    // selected RAW photos. Total 5 s gives 0.5 s/photo, cold decode 2 s gives 0.2 s/photo, and
    // navigation 1.5 s gives 0.15 s/photo.
    ImportPipelineProbe::Summary p;
    p.sourcePath = "/card";
    p.scannedPhotoCount = 40;
    p.selectedPhotoCount = 10;
    p.rawPhotoCount = 16;
    p.selectedRawPhotoCount = 4;
    p.timings = {.scanSeconds = 0.1, .previewSeconds = 1, .coldDecodeSeconds = 2, .hotDecodeSeconds = 0.5,
                 .navigationSeconds = 1.5, .totalSeconds = 5};
    p.burstSummary.burstCount = 3;
    p.burstSummary.largeBurstCount = 1;
    p.burstSummary.largestBurstSize = 20;
    p.burstSummary.estimatedTopFiveReviewPhotoCount = 15;
    p.burstSummary.estimatedReviewReductionPercent = 0.625;
    return p;
}

// Four of four photos analysed in 1 s gives 0.25 s/photo. Adding one failure gives a 0.25 failure
// rate over the 4 selected.
ImportAIProbeSummary aiSample() {
    ImportAIProbeSummary a;
    a.selectedPhotoCount = 4;
    a.analyzedCount = 4;
    a.timings.analysisSeconds = 1.0;
    return a;
}

// Each case edits fresh copies of both samples and states the exact blocking and warning lists, so
// the order in which makeVerdict appends issues is part of what is checked.
TEST(QAProbeVerdict, BlockingRulesAndWarningsInOrder) {
    struct Case {
        const char* name;
        std::function<void(ImportPipelineProbe::Summary&, ImportAIProbeSummary&)> change;
        std::vector<std::string> blocking;
        std::vector<std::string> warnings;
    };
    // "decode counts without a selection" keeps scannedPhotoCount at 40. An empty selection alone
    // raises neither no_supported_photos_found nor decode issues. "ai limit 0" resets the AI
    // summary to its defaults and expects no AI issue at all.
    const std::vector<Case> cases = {
        {"healthy", [](auto&, auto&) {}, {}, {}},
        {"no photos", [](auto& p, auto&) { p.scannedPhotoCount = 0; p.selectedPhotoCount = 0; }, {"no_supported_photos_found"}, {}},
        {"decodes", [](auto& p, auto&) { p.coldDecodeFailedCount = 2; p.hotDecodeFailedCount = 1; },
         {"cold_decode_failed:2", "hot_decode_failed:1"}, {}},
        {"decode counts without a selection", [](auto& p, auto&) { p.selectedPhotoCount = 0; p.coldDecodeFailedCount = 2; }, {}, {}},
        {"no analysis", [](auto&, auto& a) { a.analyzedCount = 0; a.failedCount = 4; }, {"ai_analyzed_zero_selected:4"}, {"ai_failed:4"}},
        {"warnings only", [](auto& p, auto& a) { p.rawPreviewFailedCount = 1; p.navigationMissCount = 3; a.failedCount = 1; a.analyzedCount = 3; },
         {}, {"raw_preview_failed:1", "navigation_cache_misses:3", "ai_failed:1"}},
        {"raw failures without RAW selected", [](auto& p, auto&) { p.selectedRawPhotoCount = 0; p.rawPreviewFailedCount = 1; }, {}, {}},
        {"ai limit 0", [](auto&, auto& a) { a = ImportAIProbeSummary{}; }, {}, {}},
    };
    // SCOPED_TRACE labels any failure with the case name, because all cases share one loop.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto p = pipelineSample();
        auto a = aiSample();
        c.change(p, a);
        // The empty thresholds argument means only the fixed rules apply; limits are tested
        // separately below.
        const auto v = makeVerdict(p, a, DoviAgentControlCatalog::importCullControls(), {});
        EXPECT_EQ(v.blockingIssues, c.blocking);
        EXPECT_EQ(v.warnings, c.warnings);
        // passed must follow exactly from whether any blocking issue exists; warnings never fail
        // the verdict.
        EXPECT_EQ(v.passed, c.blocking.empty());
        // The workflow coverage list is the same length and has the same ends in every case,
        // whatever the summaries hold.
        EXPECT_EQ(v.workflowCoverage.size(), 12u);
        EXPECT_EQ(v.workflowCoverage.front(), "source_scan");
        EXPECT_EQ(v.workflowCoverage.back(), "mutating_action_guardrails");
    }
}

// The two flipped rows are the last two of the built-in catalog, and both are protected rows. The
// issue suffix counts them, giving 2.
TEST(QAProbeVerdict, MutatingControlMarkedSafeBlocks) {
    auto broken = DoviAgentControlCatalog::importCullControls();
    broken.back().allowedForRealPhotoSmokeTests = true;
    broken[broken.size() - 2].allowedForRealPhotoSmokeTests = true;
    const auto v = makeVerdict(pipelineSample(), aiSample(), broken, {});
    EXPECT_EQ(v.blockingIssues, std::vector<std::string>{"mutating_controls_marked_safe:2"});
    EXPECT_FALSE(v.passed);
}

// Each case sets one limit, or two in "both". A value that only equals its limit passes, since
// only a strictly larger value is reported. Values print with four decimals as "value>limit".
TEST(QAProbeThresholds, EachLimitItsTextAndItsDenominator) {
    // P: 10 photos, 5 s total, 2 s cold, 1.5 s navigation, 4 RAW; A: 4 photos, 1 s.
    struct Case {
        DoviImportQAProbeThresholds limits;
        std::vector<std::string> issues;
    };
    // The failure and miss counts give the rates the cases expect: raw preview 1/4 = 0.25,
    // navigation misses 2/10 = 0.2, and AI failures 1/4 = 0.25.
    auto p = pipelineSample();
    p.rawPreviewFailedCount = 1;
    p.navigationMissCount = 2;
    auto a = aiSample();
    a.failedCount = 1;
    // Takes a pointer to one std::optional<double> member, so each case sets a single limit and
    // leaves the others empty.
    auto limit = [](std::optional<double> DoviImportQAProbeThresholds::*field, double value) {
        DoviImportQAProbeThresholds t;
        t.*field = value;
        return t;
    };
    using T = DoviImportQAProbeThresholds;
    // Two limits at once show the output order: the pipeline time issue comes before the AI
    // failure rate issue.
    auto both = limit(&T::maxPipelineSecondsPerPhoto, 0.1);
    both.maxAIFailureRate = 0.1;
    const std::vector<Case> cases = {
        {limit(&T::maxPipelineSecondsPerPhoto, 0.4), {"pipeline_seconds_per_photo_exceeded:0.5000>0.4000"}},
        {limit(&T::maxPipelineSecondsPerPhoto, 0.5), {}},  // equal passes
        {limit(&T::maxColdDecodeSecondsPerPhoto, 0.1), {"cold_decode_seconds_per_photo_exceeded:0.2000>0.1000"}},
        {limit(&T::maxNavigationSecondsPerPhoto, 0.1), {"navigation_seconds_per_photo_exceeded:0.1500>0.1000"}},
        {limit(&T::maxAISecondsPerPhoto, 0.2), {"ai_seconds_per_photo_exceeded:0.2500>0.2000"}},
        {limit(&T::maxAIFailureRate, 0.1), {"ai_failure_rate_exceeded:0.2500>0.1000"}},
        {limit(&T::maxRawPreviewFailureRate, 0.2), {"raw_preview_failure_rate_exceeded:0.2500>0.2000"}},
        {limit(&T::maxNavigationMissRate, 0.1), {"navigation_miss_rate_exceeded:0.2000>0.1000"}},
        {both, {"pipeline_seconds_per_photo_exceeded:0.5000>0.1000", "ai_failure_rate_exceeded:0.2500>0.1000"}},
    };
    // A fresh vector per case, because appendThresholdIssues appends to whatever list it is given.
    for (const auto& c : cases) {
        std::vector<std::string> issues;
        appendThresholdIssues(p, a, c.limits, issues);
        EXPECT_EQ(issues, c.issues);
    }
    // A denominator of 0 skips its limits.
    auto none = pipelineSample();
    // With zero selected photos, zero selected RAW photos and a default AI summary, every rate has
    // a zero denominator. The limits of 0 below would otherwise flag the 3 RAW preview failures.
    none.selectedPhotoCount = 0;
    none.selectedRawPhotoCount = 0;
    none.rawPreviewFailedCount = 3;
    std::vector<std::string> issues;
    appendThresholdIssues(none, ImportAIProbeSummary{},
                          {.maxPipelineSecondsPerPhoto = 0, .maxColdDecodeSecondsPerPhoto = 0,
                           .maxNavigationSecondsPerPhoto = 0, .maxAISecondsPerPhoto = 0, .maxAIFailureRate = 0,
                           .maxRawPreviewFailureRate = 0, .maxNavigationMissRate = 0},
                          issues);
    EXPECT_TRUE(issues.empty());
}

// Pins the whole catalog: identifier suffix, surface and order of all 74 rows. The last 12 rows
// (index 62 and up) are the protected ones. They mutate culling state, need human confirmation and
// are barred from real-photo smoke tests.
TEST(QAProbeCatalog, SeventyFourRowsInOrder) {
    // Rows by suffix, in catalog order, with their surface.
    const std::vector<std::pair<const char*, const char*>> rows = {
        {"burst-type", "Import Cull"}, {"session-filter", "Photo Review"}, {"source-path", "Import Cull"},
        {"choose-source", "Import Cull"}, {"scan", "Import Cull"}, {"status", "Import Cull"},
        {"scan-progress", "Import Cull"}, {"preview-progress", "Import Cull"}, {"ai-progress", "Import Cull"},
        {"ai-scorecard", "Import Cull"}, {"keeper-preview-rules", "Burst Review"},
        {"auto-keep-score-threshold", "Burst Review"}, {"sort", "Import Cull"}, {"sort-reverse", "Import Cull"},
        {"thumbnail-size", "Import Cull"}, {"thumbnail-size-value", "Import Cull"}, {"eye-check-toggle", "Import Cull"},
        {"eye-sheet-toggle", "Import Cull"}, {"photo-review.previous-photo", "Photo Review"},
        {"photo-review.next-photo", "Photo Review"}, {"photo-review.previous-burst", "Photo Review"},
        {"photo-review.next-burst", "Photo Review"}, {"photo-review.eye-detail", "Photo Review"},
        {"toggle-left-out", "Burst Review"}, {"workflow-next", "Import Cull"}, {"compare-menu", "Import Cull"},
        {"burst-analysis-progress", "Burst Review"}, {"compare-burst-top-2", "Burst Review"},
        {"compare-burst-top-3", "Burst Review"}, {"burst-card.*", "Burst Review"},
        {"select-visible-bursts", "Burst Review"}, {"clear-burst-selection", "Burst Review"},
        {"photo-card.*", "Photo Gallery"}, {"viewer", "Photo Viewer"}, {"viewer.close", "Photo Viewer"},
        {"viewer.preview-status", "Photo Viewer"}, {"viewer.state-badge", "Photo Viewer"},
        {"viewer.stack-strip", "Photo Viewer"}, {"viewer.stack-strip-placement", "Photo Viewer"},
        {"viewer.stack-strip-photo.*", "Photo Viewer"}, {"compare", "Compare"}, {"compare.surface", "Compare"},
        {"compare.focus-evidence", "Compare"}, {"compare.close", "Compare"}, {"compare.fit", "Compare"},
        {"compare.100", "Compare"}, {"compare-a", "Compare"}, {"compare-b", "Compare"}, {"review-export", "Export"},
        {"review-export-screen", "Export"}, {"review-export-filter", "Export"}, {"review-export-search", "Export"},
        {"review-export-collapse-groups", "Export"}, {"review-export-open-group", "Export"},
        {"review-export-open-photo", "Export"}, {"review-export-open-photo-group", "Export"},
        {"review-export-open-moment", "Export"}, {"review-export-warning-open-group", "Export"},
        {"destination", "Export"}, {"choose-destination", "Export"}, {"open-destination", "Export"},
        {"open-camera-raw", "Photo Gallery"}, {"compare.pick-a", "Compare"}, {"compare.pick-b", "Compare"},
        {"compare.pick-c", "Compare"}, {"keep-best", "Burst Review"}, {"keep-shortlist", "Burst Review"},
        {"clear-keep-shortlist", "Burst Review"}, {"burst-review-status", "Burst Review"},
        {"bulk-burst-review-status", "Burst Review"}, {"review-export-mark-reviewed", "Export"},
        {"review-export-rating-menu", "Export"}, {"review-export-remove-keeper", "Export"},
        {"import-keepers", "Export"}};
    const auto& catalog = DoviAgentControlCatalog::importCullControls();
    // Both sizes are asserted first, so the loop can index both lists without going out of range.
    ASSERT_EQ(rows.size(), 74u);
    ASSERT_EQ(catalog.size(), 74u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i + 1);
        const auto& c = catalog[i];
        // Every identifier is the "dovi.import." prefix plus the suffix in the table.
        EXPECT_EQ(c.identifier, std::string("dovi.import.") + rows[i].first);
        EXPECT_EQ(c.surface, rows[i].second);
        EXPECT_FALSE(c.label.empty());
        EXPECT_FALSE(c.purpose.empty());
        const bool protectedRow = i >= 62;
        EXPECT_EQ(c.mutatesCullingState, protectedRow);
        EXPECT_EQ(c.allowedForRealPhotoSmokeTests, !protectedRow);
        EXPECT_EQ(c.requiresHumanConfirmation, protectedRow);
    }
    EXPECT_EQ(catalog[73].purpose,
              "Copies keepers to the chosen destination and may write XMP sidecars there. Source originals are not "
              "modified.");
    // The JSON form reads back.
    auto back = controlFromJson(toJson(catalog[66]));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, catalog[66]);
    // JSON keys are snake_case, and the first row does not mutate culling state.
    EXPECT_EQ(toJson(catalog[0])["mutates_culling_state"], false);
}

// ---------------------------------------------------------------- runs with stand-in probes

struct FakeProbes {
    // Records each probe call with its options, so tests can check call order and which probes
    // ran.
    std::vector<std::string> calls;
    ImportPipelineProbe::Summary pipeline = pipelineSample();
    // The lambdas capture this, so the FakeProbes object must outlive the returned Services.
    Services services() {
        return {.pipeline =
                    [this](const ImportPipelineProbe::Options& o, const ImportPipelineProbe::Progress& progress) {
                        calls.push_back("pipeline limit=" + std::to_string(*o.limit) + " mode=" +
                                        std::string(toString(o.rawPreviewMode)));
                        // Emits one unprefixed progress line, so the test can see the prefix that
                        // run adds.
                        progress("preview 1/1 a.jpg cached");
                        return std::expected<ImportPipelineProbe::Summary, std::string>(pipeline);
                    },
                .ai = [this](const ImportAIProbeOptions& o, const ImportAIProbe::Progress& progress)
                    -> std::expected<ImportAIProbeSummary, std::string> {
                    calls.push_back("ai limit=" + std::to_string(*o.limit) + " units=" +
                                    std::string(toString(o.computeUnits)));
                    progress("1/1 a.jpg complete");
                    return aiSample();
                }};
    }
};

// Default options give a pipeline limit of 24 in thumbnail mode and an AI limit of 8 on
// cpuAndNeuralEngine. Progress lines come back prefixed with "pipeline " or "ai ".
TEST(QAProbeRun, PipelineThenAIWithPrefixesAndTheReport) {
    FakeProbes probes;
    std::vector<std::string> lines;
    DoviImportQAProbeOptions options;
    options.sourceURL = "/card";
    options.thresholds.maxAIFailureRate = 0.5;
    auto s = run(options, [&](std::string_view l) { lines.emplace_back(l); }, probes.services());
    ASSERT_TRUE(s) << s.error();
    EXPECT_EQ(probes.calls, (std::vector<std::string>{"pipeline limit=24 mode=thumbnail", "ai limit=8 units=cpuAndNeuralEngine"}));
    EXPECT_EQ(lines, (std::vector<std::string>{"pipeline preview 1/1 a.jpg cached", "ai 1/1 a.jpg complete"}));
    EXPECT_TRUE(s->verdict.passed);
    const auto json = toJson(*s);
    EXPECT_EQ(json["app_version"], BuildInfo::versionLabel());
    EXPECT_EQ(json["mode"], "read_only_photographer_smoke_test");
    // The report always carries three safety entries and, by default, all 74 controls.
    EXPECT_EQ(json["safety"].size(), 3u);
    EXPECT_EQ(json["controls"].size(), 74u);
    // One limit set: "thresholds" holds that one key.
    EXPECT_EQ(json["thresholds"], (nlohmann::json{{"max_ai_failure_rate", 0.5}}));
    // The embedded summaries keep their own keys.
    EXPECT_TRUE(json["pipeline"].contains("scannedPhotoCount"));
    EXPECT_TRUE(json["ai"].contains("analyzedCount"));
    EXPECT_TRUE(json["verdict"].contains("blocking_issues"));
    // The healthy samples pass the verdict, so the embedded journey reads ready.
    EXPECT_EQ(json["photographer_journey"]["readiness"], "ready");
}

// Turns off both optional report parts and sets the AI limit to zero.
TEST(QAProbeRun, NoControlsNoThresholdsAndNoAISample) {
    FakeProbes probes;
    DoviImportQAProbeOptions options;
    options.sourceURL = "/card";
    options.includeControls = false;
    options.aiLimit = 0;
    auto s = run(options, [](std::string_view) {}, probes.services());
    ASSERT_TRUE(s) << s.error();
    // The AI probe is not asked at all, so a missing pack cannot end the run.
    EXPECT_EQ(probes.calls, std::vector<std::string>{"pipeline limit=24 mode=thumbnail"});
    EXPECT_EQ(s->ai.selectedPhotoCount, 0);
    // With the AI probe skipped, the AI summary still carries the pipeline's scanned count of 40,
    // while its selected count stays 0.
    EXPECT_EQ(s->ai.scannedPhotoCount, 40);
    EXPECT_EQ(s->photographerJourney.aiSampleTitle, "AI not sampled");
    const auto json = toJson(*s);
    EXPECT_FALSE(json.contains("controls"));
    EXPECT_FALSE(json.contains("thresholds"));
    // The verdict still judged the whole catalog and passed.
    EXPECT_TRUE(s->verdict.passed);
}

// Replaces only the pipeline service. Its error string must come back from run unchanged, and the
// run ends there.
TEST(QAProbeRun, ProbeErrorsEndTheRun) {
    FakeProbes probes;
    auto services = probes.services();
    services.pipeline = [](const auto&, const auto&) {
        return std::expected<ImportPipelineProbe::Summary, std::string>(std::unexpected("Source folder or file not found: /x"));
    };
    DoviImportQAProbeOptions options;
    options.sourceURL = "/x";
    auto s = run(options, [](std::string_view) {}, services);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error(), "Source folder or file not found: /x");
}

}  // namespace
}  // namespace qa_probe_test
}  // namespace kelvora
