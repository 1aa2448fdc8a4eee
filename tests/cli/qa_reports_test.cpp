/*
 * Tests for the experience report and the photographer journey report built on top of a QA
 * verdict. The experience report grades per-photo pipeline and AI times, picks the costliest
 * segment as the bottleneck and lists recommendations. The journey report derives nine readiness
 * checks, a headline, a primary action, titles and next steps from the summaries, the verdict and
 * a control list, and round-trips through JSON. The pipeline and ai helpers scale their timings so
 * that each argument is exactly the per-photo cost.
 */
#include "cli/import_qa_reports.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/import_qa_probe.h"

namespace kelvora {
namespace qa_reports_test {
namespace {

using Grade = DoviImportExperienceReport::Grade;
using Status = DoviImportReadinessCheck::Status;

ImportPipelineProbe::Summary pipeline(double totalPerPhoto = 0.2) {
    ImportPipelineProbe::Summary p;
    p.scannedPhotoCount = 412;
    p.rawPhotoCount = 380;
    p.selectedPhotoCount = 10;
    p.timings = {.previewSeconds = 0.5, .coldDecodeSeconds = 0.42, .hotDecodeSeconds = 0.1,
                 .navigationSeconds = 0.2, .totalSeconds = totalPerPhoto * 10};
    p.burstSummary = {.burstCount = 12, .largeBurstCount = 2, .largestBurstSize = 40,
                      .estimatedTopFiveReviewPhotoCount = 100, .estimatedReviewReductionPercent = 0.7573};
    return p;
}

// Analysis time is perPhoto times 8 over 8 analysed photos, so the per-photo AI cost equals the
// argument.
ImportAIProbeSummary ai(double perPhoto = 0.085) {
    ImportAIProbeSummary a;
    a.selectedPhotoCount = 8;
    a.analyzedCount = 8;
    a.timings.analysisSeconds = perPhoto * 8;
    return a;
}

// Uses the built-in catalog and no thresholds, so only the fixed verdict rules apply.
DoviImportQAProbeVerdict verdictOf(const ImportPipelineProbe::Summary& p, const ImportAIProbeSummary& a) {
    return DoviImportQAProbe::makeVerdict(p, a, DoviAgentControlCatalog::importCullControls(), {});
}

TEST(QAExperienceReport, FormatsAndGrades) {
    EXPECT_EQ(formatPerPhotoSeconds(0.042), "0.042s");
    EXPECT_EQ(formatPerPhotoSeconds(0.5), "0.50s");
    EXPECT_EQ(formatPerPhotoSeconds(0.1), "0.10s");

    struct Case {
        double pipelinePerPhoto, aiPerPhoto;
        Grade grade;
    };
    const Case cases[] = {
        {0.5, 0.1, Grade::excellent},   // exactly 0.5
        {0.2, 1.25, Grade::acceptable}, // exactly 1.25, from the AI
        {1.3, 0.1, Grade::needsOptimization},
    };
    for (const auto& c : cases) {
        const auto p = pipeline(c.pipelinePerPhoto);
        const auto a = ai(c.aiPerPhoto);
        const auto r = DoviImportExperienceReport::make(p, a, verdictOf(p, a));
        EXPECT_EQ(r.grade, c.grade) << c.pipelinePerPhoto << " " << c.aiPerPhoto;
        EXPECT_EQ(r.title, title(c.grade));
    }
}

// A verdict with blocking issues grades blocked whatever the timings. The issues are joined with
// "; " as the bottleneck detail.
TEST(QAExperienceReport, BlockedNotMeasuredAndReliability) {
    auto p = pipeline();
    auto a = ai(0.01);
    DoviImportQAProbeVerdict blocked;
    blocked.blockingIssues = {"cold_decode_failed:2", "hot_decode_failed:1"};
    auto r = DoviImportExperienceReport::make(p, a, blocked);
    EXPECT_EQ(r.grade, Grade::blocked);
    EXPECT_EQ(r.bottleneck, "blocking_issues");
    EXPECT_EQ(r.bottleneckDetail, "cold_decode_failed:2; hot_decode_failed:1");

    // No selected photos and a default AI summary give notMeasured and the two fixed
    // recommendations.
    auto unmeasured = pipeline();
    unmeasured.selectedPhotoCount = 0;
    r = DoviImportExperienceReport::make(unmeasured, ImportAIProbeSummary{}, {});
    EXPECT_EQ(r.grade, Grade::notMeasured);
    EXPECT_EQ(r.recommendations, (std::vector<std::string>{
                                     "Run the photographer QA with non-zero pipeline and AI limits.",
                                     "Use a real camera card so the report reflects field culling behavior."}));

    // One AI failure on a fast card: needs optimization, no advice by grade.
    a.failedCount = 1;
    a.analyzedCount = 7;
    r = DoviImportExperienceReport::make(p, a, verdictOf(p, a));
    EXPECT_EQ(r.grade, Grade::needsOptimization);
    EXPECT_EQ(r.bottleneck, "raw_preview_generation");  // 0.05 s/photo
    EXPECT_EQ(r.bottleneckDetail, "RAW preview generation is the largest sampled cost at 0.050s/photo.");
    EXPECT_EQ(r.recommendations,
              (std::vector<std::string>{"Keep preview generation ahead of review, especially for RAW-heavy cards.",
                                        "Resolve AI failures before trusting automatic keepers."}));

    // Equal times: the earlier segment wins.
    auto tied = pipeline();
    // 0.42 s over 10 photos is 0.042 s/photo, equal to cold decode. Preview stays the bottleneck
    // because it is checked first.
    tied.timings.previewSeconds = 0.42;
    r = DoviImportExperienceReport::make(tied, ai(0.01), verdictOf(tied, ai(0.01)));
    EXPECT_EQ(r.bottleneck, "raw_preview_generation");
    EXPECT_EQ(r.grade, Grade::excellent);
    EXPECT_EQ(r.recommendations.back(), "This card is fast enough for customer QA; repeat on a larger full-card run.");
}

// The headline uses the scanned count of 412 and the 12 bursts. The 0.7573 fraction is rounded to
// 76% in titles. Every check passes, so all nine read ready.
TEST(QAJourneyReport, ReadyCardWithBursts) {
    const auto p = pipeline();
    const auto a = ai();
    const auto r = DoviImportPhotographerJourneyReport::make(p, a, verdictOf(p, a),
                                                             DoviAgentControlCatalog::importCullControls());
    EXPECT_EQ(r.readiness, "ready");
    EXPECT_EQ(r.headline, "412 photos, 12 bursts ready for culling");
    EXPECT_EQ(r.primaryAction, "Open Bursts and review AI candidates first");
    EXPECT_EQ(r.reviewWorkloadTitle, "Review 100 of 412 first");
    EXPECT_EQ(r.reviewSavingsTitle, "Save 76% for later");
    EXPECT_EQ(r.timingTitle, "Review pipeline 0.20s/photo, AI 0.085s/photo");
    EXPECT_EQ(r.aiSampleTitle, "AI sample 8/8 passed");
    EXPECT_EQ(r.readinessSummaryTitle, "9/9 checks ready");
    ASSERT_EQ(r.readinessChecks.size(), 9u);
    EXPECT_EQ(r.readinessChecks[0].detail, "412 supported photos found; 380 RAW.");
    EXPECT_EQ(r.readinessChecks[2].detail, "Review 100 of 412 first; save 76% for later.");
    EXPECT_EQ(r.readinessChecks[8].detail, r.timingTitle);
    EXPECT_EQ(r.nextSteps, (std::vector<std::string>{"Use Bursts view and review AI candidates first",
                                                     "Open long bursts first; review the best 5 before showing everything",
                                                     "Safe smoke passed without mutating source photos"}));
    // Fraction, not percentage, in the JSON; reads back.
    const auto json = DoviImportQAProbe::toJson(r);
    // JSON keeps the raw fraction. Reading it back must rebuild an equal report, checks included.
    EXPECT_EQ(json["estimated_review_reduction_percent"], 0.7573);
    EXPECT_EQ(json["readiness_checks"][0]["status"], "ok");
    auto back = DoviImportQAProbe::journeyFromJson(json);
    ASSERT_TRUE(back) << back.error().description();
    EXPECT_EQ(*back, r);
}

TEST(QAJourneyReport, NoBurstsNoPhotosAndOneWarning) {
    auto p = pipeline();
    // Clearing both burst counts turns three checks into warnings and changes the headline and
    // primary action away from Bursts.
    p.burstSummary.burstCount = 0;
    p.burstSummary.largeBurstCount = 0;
    auto r = DoviImportPhotographerJourneyReport::make(p, ai(), verdictOf(p, ai()),
                                                       DoviAgentControlCatalog::importCullControls());
    EXPECT_EQ(r.readinessChecks[2].status, Status::warning);
    EXPECT_EQ(r.readinessChecks[2].detail, "No bursts detected; review photos by AI Score instead.");
    EXPECT_EQ(r.readinessChecks[3].detail, "Available, but this source has no bursts.");
    EXPECT_EQ(r.headline, "412 photos ready for culling");
    EXPECT_EQ(r.primaryAction, "Review photos by AI Score");
    EXPECT_EQ(r.readinessSummaryTitle, "6/9 checks ready, 3 warnings");  // top review, compare, navigation

    // A default pipeline summary finds no photos. The source and workload checks block and the
    // readiness is blocked.
    ImportPipelineProbe::Summary empty;
    r = DoviImportPhotographerJourneyReport::make(empty, ImportAIProbeSummary{}, verdictOf(empty, {}),
                                                  DoviAgentControlCatalog::importCullControls());
    EXPECT_EQ(r.readiness, "blocked");
    EXPECT_EQ(r.headline, "No supported photos found");
    EXPECT_EQ(r.reviewWorkloadTitle, "No review workload");
    EXPECT_EQ(r.reviewSavingsTitle, "--");
    EXPECT_EQ(r.readinessChecks[0].status, Status::blocking);
    EXPECT_EQ(r.readinessChecks[2].status, Status::blocking);
    EXPECT_EQ(r.nextSteps, (std::vector<std::string>{"Choose a card or folder with supported photos", "Run Scan again"}));

    // Exactly one warning: 8/9 checks ready, 1 warnings.
    auto many = pipeline();
    auto some = ai();
    // An unsampled AI run gives two warnings and tells the user to wait for automatic scoring.
    some.selectedPhotoCount = 0;
    some.analyzedCount = 0;
    r = DoviImportPhotographerJourneyReport::make(many, some, verdictOf(many, some),
                                                  DoviAgentControlCatalog::importCullControls());
    EXPECT_EQ(r.readinessSummaryTitle, "7/9 checks ready, 2 warnings");  // AI not sampled; compare under 3
    EXPECT_EQ(r.primaryAction, "Wait for automatic AI scoring");
    // Three analysed photos clear both AI-related warnings.
    some.selectedPhotoCount = 3;
    some.analyzedCount = 3;
    r = DoviImportPhotographerJourneyReport::make(many, some, verdictOf(many, some),
                                                  DoviAgentControlCatalog::importCullControls());
    EXPECT_EQ(r.readinessSummaryTitle, "9/9 checks ready");
    // A single burst leaves one warning, and check 6 names the burst count.
    many.burstSummary.burstCount = 1;
    r = DoviImportPhotographerJourneyReport::make(many, some, verdictOf(many, some),
                                                  DoviAgentControlCatalog::importCullControls());
    EXPECT_EQ(r.readinessSummaryTitle, "8/9 checks ready, 1 warnings");
    EXPECT_EQ(r.readinessChecks[5].detail, "Keyboard burst navigation is ready; this source has 1 burst.");
}

// Removes three safe or protected controls and marks one protected control as allowed. The verdict
// reports only the mutating flag, while the journey report blocks checks 4 to 8 for the missing
// and misflagged controls.
TEST(QAJourneyReport, ABrokenControlListBlocksChecksFourToEight) {
    // The built-in catalog never blocks checks 4 to 8; a broken list does.
    auto broken = DoviAgentControlCatalog::importCullControls();
    std::erase_if(broken, [](const auto& c) {
        return c.identifier == "dovi.import.workflow-next" || c.identifier == "dovi.import.compare-burst-top-2" ||
               c.identifier == "dovi.import.compare.pick-b";
    });
    for (auto& c : broken)
        if (c.identifier == "dovi.import.keep-best") c.allowedForRealPhotoSmokeTests = true;
    const auto p = pipeline();
    const auto a = ai();
    const auto verdict = DoviImportQAProbe::makeVerdict(p, a, broken, {});
    // Removed controls raise no verdict issue; only the one protected row now marked allowed is
    // counted.
    EXPECT_EQ(verdict.blockingIssues, std::vector<std::string>{"mutating_controls_marked_safe:1"});
    const auto r = DoviImportPhotographerJourneyReport::make(p, a, verdict, broken);
    const auto& c = r.readinessChecks;
    EXPECT_EQ(c[3].id, "compare_top_2");
    EXPECT_EQ(c[3].detail, "Safe Compare Top 2 control is missing.");
    EXPECT_EQ(c[4].detail, "Missing protected pick controls: dovi.import.compare.pick-b.");
    EXPECT_EQ(c[5].detail, "Missing safe controls: dovi.import.workflow-next.");
    EXPECT_EQ(c[6].detail, "Missing safe recovery controls: dovi.import.workflow-next.");
    EXPECT_EQ(c[7].detail, "1 mutating controls are incorrectly allowed in real-photo smoke tests.");
    for (int i = 3; i <= 7; ++i) EXPECT_EQ(c[i].status, Status::blocking) << i;
    EXPECT_EQ(r.headline, "Import Cull needs attention");
    // Five blocking checks set the headline to needs attention and the summary to a blocking
    // count.
    EXPECT_EQ(r.readinessSummaryTitle, "5 blocking, 0 warnings");

    // Threshold issues block the performance check with the joined issues.
    DoviImportQAProbeVerdict slow;
    // Check 9 joins only the two threshold issues with "; " and leaves no_supported_photos_found
    // out of its detail.
    slow.blockingIssues = {"no_supported_photos_found", "pipeline_seconds_per_photo_exceeded:0.5123>0.5000",
                           "navigation_miss_rate_exceeded:0.2000>0.1000"};
    const auto s = DoviImportPhotographerJourneyReport::make(p, a, slow, DoviAgentControlCatalog::importCullControls());
    EXPECT_EQ(s.readinessChecks[8].detail,
              "pipeline_seconds_per_photo_exceeded:0.5123>0.5000; navigation_miss_rate_exceeded:0.2000>0.1000");
}

}  // namespace
}  // namespace qa_reports_test
}  // namespace kelvora
