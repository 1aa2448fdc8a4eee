/*
 * Builds the QA probe's two readable reports from the pipeline summary, the AI summary, the
 * verdict and the control catalog. The experience report first checks the verdict's blocking
 * issues, then turns the measured stages into per-photo segments, picks the slowest, grades the
 * run by speed and reliability, and collects advice. The journey report runs nine readiness checks
 * in a fixed order, derives readiness from the verdict, and builds its headline, action, workload,
 * timing and next-step strings from the same counts. There is no shared state; every function
 * depends only on its arguments.
 */
#include "cli/import_qa_reports.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "cli/import_qa_probe.h"

namespace kelvora {

namespace {

using Grade = DoviImportExperienceReport::Grade;
using Status = DoviImportReadinessCheck::Status;

// One measured stage. The id becomes the experience report's bottleneck and chooses its advice
// line, and the title is used in the bottleneck detail sentence.
struct Segment {
    std::string id;
    std::string title;
    double secondsPerPhoto = 0;
};

// Every caller checks that the count is at least 1 before dividing, so the result is a plain
// average. For example, 6 seconds over 12 photos gives 0.5.
double perPhoto(double seconds, std::int64_t count) { return seconds / static_cast<double>(count); }

std::string count(std::int64_t value) { return std::to_string(value); }

// A fraction 0...1 as a whole percentage, halves away from zero.
std::int64_t roundedPercent(double fraction) { return static_cast<std::int64_t>(std::llround(fraction * 100.0)); }

// Returns up to five segments: the four pipeline stages in a fixed order, then AI. The order
// matters because the slowest pick in make keeps the earliest segment on a tie. An empty result
// makes the report not_measured.
std::vector<Segment> measuredSegments(const ImportPipelineProbe::Summary& p, const ImportAIProbeSummary& a) {
    std::vector<Segment> segments;
    if (p.selectedPhotoCount >= 1) {
        const auto n = p.selectedPhotoCount;
        segments.push_back({"raw_preview_generation", "RAW preview generation", perPhoto(p.timings.previewSeconds, n)});
        segments.push_back({"cold_decode", "Cold preview decode", perPhoto(p.timings.coldDecodeSeconds, n)});
        segments.push_back({"hot_decode", "Hot preview decode", perPhoto(p.timings.hotDecodeSeconds, n)});
        segments.push_back({"navigation", "Simulated navigation", perPhoto(p.timings.navigationSeconds, n)});
    }
    // With an AI limit of 0 the AI summary selects no photo, so only the pipeline segments are
    // measured.
    if (a.selectedPhotoCount >= 1)
        segments.push_back({"coreml_ai", "Kelvora analysis", perPhoto(a.timings.analysisSeconds, a.selectedPhotoCount)});
    return segments;
}

// Advice is built in this order: one line for the slowest stage, one line about AI coverage, one
// line each for preview failures and navigation misses, then a closing line for the grade. Blocked
// and notMeasured reports return before reaching this function, so they fall to the default case.
std::vector<std::string> adviceFor(Grade grade, const Segment& slowest, const ImportPipelineProbe::Summary& p,
                                         const ImportAIProbeSummary& a, bool hasReliabilityWarnings) {
    std::vector<std::string> advice;
    if (slowest.id == "raw_preview_generation")
        advice.emplace_back("Keep preview generation ahead of review, especially for RAW-heavy cards.");
    else if (slowest.id == "cold_decode" || slowest.id == "hot_decode")
        advice.emplace_back("Focus optimization on image decode and cache reuse before adding heavier UI work.");
    else if (slowest.id == "navigation")
        advice.emplace_back("Tune preheating and cache size if arrow-key review feels delayed.");
    else if (slowest.id == "coreml_ai")
        advice.emplace_back(grade == Grade::excellent
                                ? "AI is the largest sampled cost, but it is inside the customer-ready target."
                                : "Tune AI concurrency and model loading before making ranking more complex.");
    // A run with no AI sample gets the sampling advice instead of the failure advice, even though
    // its analyzed count of 0 equals the selected count of 0.
    if (a.selectedPhotoCount == 0)
        advice.emplace_back("Include an AI sample before judging ranking quality.");
    else if (a.failedCount > 0 || a.analyzedCount < a.selectedPhotoCount)
        advice.emplace_back("Resolve AI failures before trusting automatic keepers.");
    if (p.rawPreviewFailedCount > 0)
        advice.emplace_back("Investigate RAW preview failures on this camera/source before shipping.");
    if (p.navigationMissCount > 0)
        advice.emplace_back("Navigation cache misses should be reduced so burst review stays fluid.");
    switch (grade) {
        case Grade::excellent:
            advice.emplace_back("This card is fast enough for customer QA; repeat on a larger full-card run.");
            break;
        case Grade::acceptable:
            advice.emplace_back("Usable for beta, but keep this bottleneck visible in release checks.");
            break;
        case Grade::needsOptimization:
            // make forces needsOptimization whenever there are reliability warnings, so this
            // closing line is added only when slow speed alone set the grade.
            if (!hasReliabilityWarnings)
                advice.emplace_back("Treat this as a performance target before calling the workflow premium.");
            break;
        default: break;
    }
    return advice;
}

// Puts the separator only between parts. An empty list gives an empty string, and a single part
// comes back unchanged.
std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i) text += separator;
        text += parts[i];
    }
    return text;
}

// Present, allowed, neither mutating nor needing a person.
bool safeControl(std::string_view identifier, const std::vector<DoviAgentControlDescriptor>& controls) {
    // A single catalog entry must carry the identifier and all three flags. Duplicate identifiers
    // pass if any one of them qualifies.
    return std::ranges::any_of(controls, [&](const DoviAgentControlDescriptor& c) {
        return c.identifier == identifier && c.allowedForRealPhotoSmokeTests && !c.mutatesCullingState &&
               !c.requiresHumanConfirmation;
    });
}

// This is the mirror of safeControl. The control must mutate culling state, be barred from
// real-photo smoke tests and require confirmation, all three on the same entry.
bool protectedControl(std::string_view identifier, const std::vector<DoviAgentControlDescriptor>& controls) {
    return std::ranges::any_of(controls, [&](const DoviAgentControlDescriptor& c) {
        return c.identifier == identifier && c.mutatesCullingState && !c.allowedForRealPhotoSmokeTests &&
               c.requiresHumanConfirmation;
    });
}

// Counts every entry that mutates culling state yet is allowed in smoke tests, including
// duplicates of one identifier. Any count above zero blocks the guardrails check.
std::int64_t mutatingMarkedSafeCount(const std::vector<DoviAgentControlDescriptor>& controls) {
    return std::ranges::count_if(controls, [](const DoviAgentControlDescriptor& c) {
        return c.mutatesCullingState && c.allowedForRealPhotoSmokeTests;
    });
}

// The pipeline figure uses totalSeconds, not a single stage. For example, 6s over 12 photos and
// 0.4s of AI over 8 photos give "Review pipeline 0.50s/photo, AI 0.050s/photo". The title drops
// whichever side sampled no photo.
std::string timingTitleOf(const ImportPipelineProbe::Summary& p, const ImportAIProbeSummary& a) {
    const bool pipeline = p.selectedPhotoCount >= 1;
    const bool ai = a.selectedPhotoCount >= 1;
    const auto pipelineText = [&] { return formatPerPhotoSeconds(perPhoto(p.timings.totalSeconds, p.selectedPhotoCount)); };
    const auto aiText = [&] { return formatPerPhotoSeconds(perPhoto(a.timings.analysisSeconds, a.selectedPhotoCount)); };
    if (pipeline && ai) return "Review pipeline " + pipelineText() + "/photo, AI " + aiText() + "/photo";
    if (pipeline) return "Review pipeline " + pipelineText() + "/photo";
    if (ai) return "AI " + aiText() + "/photo";
    return "No timing sample";
}

// Builds one readiness check. The id and title are fixed per check, and only the status and detail
// vary with the input.
DoviImportReadinessCheck check(std::string id, std::string title, Status status, std::string detail) {
    return {.id = std::move(id), .title = std::move(title), .status = status, .detail = std::move(detail)};
}

// Appends exactly nine checks in a fixed order, because every branch of each step pushes one
// entry. The compare step tests Top 2, then Top 3, then focus evidence, and reports only the first
// missing control. The id of that one check therefore depends on which control failed.
std::vector<DoviImportReadinessCheck> makeReadinessChecks(const ImportPipelineProbe::Summary& p,
                                                      const ImportAIProbeSummary& a,
                                                      const DoviImportQAProbeVerdict& verdict,
                                                      const std::vector<DoviAgentControlDescriptor>& controls) {
    std::vector<DoviImportReadinessCheck> checks;
    const auto scanned = p.scannedPhotoCount;
    // The burst count decides the warning branches of the review, compare and navigation checks.
    const auto bursts = p.burstSummary.burstCount;

    // 1. Source scan.
    checks.push_back(scanned == 0 ? check("source_scan", "Source scan", Status::blocking, "No supported photos were found.")
                                  : check("source_scan", "Source scan", Status::ok,
                                          count(scanned) + " supported photos found; " + count(p.rawPhotoCount) + " RAW."));
    // 2. AI analysis.
    const auto selected = a.selectedPhotoCount;
    // Not sampling AI is only a warning. The check blocks only when photos were selected and none
    // was analyzed. Partial success, or any failure, is a warning.
    if (selected == 0)
        checks.push_back(check("ai_analysis", "AI analysis", Status::warning, "AI was not sampled in this probe."));
    else if (a.analyzedCount == 0)
        checks.push_back(check("ai_analysis", "AI analysis", Status::blocking,
                               "0/" + count(selected) + " selected photos analyzed."));
    else if (a.analyzedCount < selected || a.failedCount > 0)
        checks.push_back(check("ai_analysis", "AI analysis", Status::warning,
                               count(a.analyzedCount) + "/" + count(selected) + " analyzed, " + count(a.failedCount) +
                                   " failed."));
    else
        checks.push_back(check("ai_analysis", "AI analysis", Status::ok,
                               count(a.analyzedCount) + "/" + count(selected) + " analyzed successfully."));
    // 3. Review candidates.
    if (scanned == 0)
        checks.push_back(check("top_review", "Review candidates", Status::blocking, "No photos to review."));
    else if (bursts == 0)
        checks.push_back(check("top_review", "Review candidates", Status::warning,
                               "No bursts detected; review photos by AI Score instead."));
    else
        checks.push_back(check("top_review", "Review candidates", Status::ok,
                               "Review " + count(p.burstSummary.estimatedTopFiveReviewPhotoCount) + " of " +
                                   count(scanned) + " first; save " +
                                   count(roundedPercent(p.burstSummary.estimatedReviewReductionPercent.value_or(0))) +
                                   "% for later."));
    // 4. Compare.
    if (!safeControl("dovi.import.compare-burst-top-2", controls))
        checks.push_back(check("compare_top_2", "Compare Top 2", Status::blocking, "Safe Compare Top 2 control is missing."));
    else if (!safeControl("dovi.import.compare-burst-top-3", controls))
        checks.push_back(check("compare_top_3", "Compare Top 3", Status::blocking, "Safe Compare Top 3 control is missing."));
    else if (!safeControl("dovi.import.compare.focus-evidence", controls))
        checks.push_back(check("compare_focus_evidence", "Compare focus evidence", Status::blocking,
                               "Compare is missing head focus evidence."));
    else if (bursts == 0)
        checks.push_back(check("compare_top_3", "Compare Top 3", Status::warning, "Available, but this source has no bursts."));
    else if (a.analyzedCount < 3)
        checks.push_back(check("compare_top_3", "Compare Top 3", Status::warning,
                               "Available after at least three AI-ranked burst photos are analyzed."));
    else
        checks.push_back(check("compare_top_3", "Compare Top 3", Status::ok,
                               "Available with 100 percent head evidence for the three best AI-ranked burst photos."));
    // 5. Compare decisions.
    std::vector<std::string> missingPicks;
    // All three pick controls must be protected. Missing identifiers keep this order in the
    // detail, joined with ", ".
    for (const char* id : {"dovi.import.compare.pick-a", "dovi.import.compare.pick-b", "dovi.import.compare.pick-c"})
        if (!protectedControl(id, controls)) missingPicks.emplace_back(id);
    checks.push_back(missingPicks.empty()
                         ? check("compare_decisions", "Compare decisions", Status::ok,
                                 "Pick A, Pick B, and Pick C are available and protected.")
                         : check("compare_decisions", "Compare decisions", Status::blocking,
                                 "Missing protected pick controls: " + joined(missingPicks, ", ") + "."));
    // 6-7. Burst navigation and empty queue recovery need the safe next step.
    const std::vector<std::string> requiredSafe = {"dovi.import.workflow-next"};
    // One list of missing controls feeds both check 6 and check 7, so a missing or unsafe
    // workflow-next control blocks both.
    std::vector<std::string> missingSafe;
    for (const auto& id : requiredSafe)
        if (!safeControl(id, controls)) missingSafe.push_back(id);
    // Missing controls block the check. Otherwise the check warns when the source has fewer than
    // two bursts, since there is then nothing adjacent to step between.
    if (!missingSafe.empty())
        checks.push_back(check("burst_navigation", "Burst navigation", Status::blocking,
                               "Missing safe controls: " + joined(missingSafe, ", ") + "."));
    else if (bursts < 2)
        checks.push_back(check("burst_navigation", "Burst navigation", Status::warning,
                               "Keyboard burst navigation is ready; this source has " + count(bursts) + " burst."));
    else
        checks.push_back(check("burst_navigation", "Burst navigation", Status::ok,
                               "Use Up/Down for adjacent Bursts; workflow-next remains safe."));
    checks.push_back(missingSafe.empty()
                         ? check("empty_queue_recovery", "Empty queue recovery", Status::ok,
                                 "Back/next-step controls can recover from an empty review queue.")
                         : check("empty_queue_recovery", "Empty queue recovery", Status::blocking,
                                 "Missing safe recovery controls: " + joined(missingSafe, ", ") + "."));
    // 8. Guardrails.
    const auto unsafe = mutatingMarkedSafeCount(controls);
    // The guardrails check blocks on any mutating control that is allowed in smoke tests. It does
    // not check confirmation; that is left to the protected pick check.
    checks.push_back(unsafe >= 1 ? check("mutating_guardrails", "Mutating guardrails", Status::blocking,
                                         count(unsafe) + " mutating controls are incorrectly allowed in real-photo smoke tests.")
                                 : check("mutating_guardrails", "Mutating guardrails", Status::ok,
                                         "Keeper and import controls require human confirmation."));
    // 9. Performance.
    std::vector<std::string> thresholdIssues;
    // Only blocking issues whose text contains one of these three suffixes count as limit breaches
    // here. Other blocking issues do not affect this check.
    for (const auto& issue : verdict.blockingIssues)
        if (issue.find("_seconds_per_photo_exceeded") != std::string::npos ||
            issue.find("_failure_rate_exceeded") != std::string::npos ||
            issue.find("_miss_rate_exceeded") != std::string::npos)
            thresholdIssues.push_back(issue);
    // Limit breaches block, and their texts are joined with "; ". The check is ok only when there
    // are no preview failures, navigation misses or AI failures. AI photos that are unanalyzed but
    // not failed still count as ok here.
    if (!thresholdIssues.empty())
        checks.push_back(check("performance", "Performance", Status::blocking, joined(thresholdIssues, "; ")));
    else if (p.rawPreviewFailedCount == 0 && p.navigationMissCount == 0 && a.failedCount == 0)
        checks.push_back(check("performance", "Performance", Status::ok, timingTitleOf(p, a)));
    else
        checks.push_back(check("performance", "Performance", Status::warning,
                               "Preview failures " + count(p.rawPreviewFailedCount) + ", navigation misses " +
                                   count(p.navigationMissCount) + ", AI failures " + count(a.failedCount) + "."));
    return checks;
}

// When any check blocks, the title omits the ok count. For example, 9 checks with 7 ok and 2
// warnings give "7/9 checks ready, 2 warnings", while 1 blocking and 2 warnings give "1 blocking,
// 2 warnings".
std::string summaryTitleOf(const std::vector<DoviImportReadinessCheck>& checks) {
    std::int64_t ok = 0, warning = 0, blocking = 0;
    for (const auto& c : checks) {
        switch (c.status) {
            case Status::ok: ++ok; break;
            case Status::warning: ++warning; break;
            case Status::blocking: ++blocking; break;
        }
    }
    const auto total = static_cast<std::int64_t>(checks.size());
    if (blocking > 0) return count(blocking) + " blocking, " + count(warning) + " warnings";
    if (warning > 0) return count(ok) + "/" + count(total) + " checks ready, " + count(warning) + " warnings";
    return count(ok) + "/" + count(total) + " checks ready";
}

// "passed" reports the analyzed count. For example, 6 analyzed of 8 selected gives "AI sample 6/8
// passed".
std::string aiSampleTitleOf(const ImportAIProbeSummary& a) {
    if (a.selectedPhotoCount == 0) return "AI not sampled";
    return "AI sample " + count(a.analyzedCount) + "/" + count(a.selectedPhotoCount) + " passed";
}

// An empty scan takes precedence over blocking issues, and each of these returns two fixed steps.
// Otherwise the list has one AI step, an optional step for long bursts, and a closing step chosen
// by whether the verdict has warnings.
std::vector<std::string> nextStepsOf(const ImportPipelineProbe::Summary& p, const ImportAIProbeSummary& a,
                                   const DoviImportQAProbeVerdict& verdict) {
    if (p.scannedPhotoCount == 0) return {"Choose a card or folder with supported photos", "Run Scan again"};
    if (!verdict.blockingIssues.empty())
        return {"Inspect blocking_issues in the JSON", "Do not ship this build until the probe passes"};
    std::vector<std::string> steps;
    if (a.selectedPhotoCount == 0) steps.emplace_back("Wait for automatic AI scoring before choosing keepers");
    else if (a.failedCount > 0) steps.emplace_back("Inspect failed AI items before trusting ranking");
    else steps.emplace_back("Use Bursts view and review AI candidates first");
    if (p.burstSummary.largeBurstCount > 0)
        steps.emplace_back("Open long bursts first; review the best 5 before showing everything");
    steps.emplace_back(verdict.warnings.empty() ? "Safe smoke passed without mutating source photos"
                                                : "Inspect warnings before calling this build ready");
    return steps;
}

}  // namespace

std::string formatPerPhotoSeconds(double seconds) {
    return seconds < 0.1 ? fmt::format("{:.3f}s", seconds) : fmt::format("{:.2f}s", seconds);
}

// These strings are the wire values that enumFromString reads back. The return after the switch
// covers values outside the enum.
std::string_view toString(Grade grade) {
    switch (grade) {
        case Grade::excellent: return "excellent";
        case Grade::acceptable: return "acceptable";
        case Grade::needsOptimization: return "needs_optimization";
        case Grade::blocked: return "blocked";
        case Grade::notMeasured: return "not_measured";
    }
    return "not_measured";
}

// A linear search over all five grades. Matching is exact and case-sensitive, and unknown text
// gives nullopt.
std::optional<Grade> enumFromString(std::type_identity<Grade>, std::string_view text) {
    for (auto g : {Grade::excellent, Grade::acceptable, Grade::needsOptimization, Grade::blocked, Grade::notMeasured})
        if (toString(g) == text) return g;
    return std::nullopt;
}

// The headline text shown for each grade. make copies it into the report through finish.
std::string_view title(Grade grade) {
    switch (grade) {
        case Grade::excellent: return "Excellent: fast enough for customer culling";
        case Grade::acceptable: return "Acceptable: usable, but watch the bottleneck";
        case Grade::needsOptimization: return "Needs optimization before calling it polished";
        case Grade::blocked: return "Blocked: fix probe issues before customer QA";
        case Grade::notMeasured: return "Not measured: run a real card sample";
    }
    return {};
}

// These are the wire values for readiness statuses. They round-trip through the enumFromString
// overload below.
std::string_view toString(Status status) {
    switch (status) {
        case Status::ok: return "ok";
        case Status::warning: return "warning";
        case Status::blocking: return "blocking";
    }
    return "ok";
}

// Matching is exact; any text other than the three wire values gives nullopt.
std::optional<Status> enumFromString(std::type_identity<Status>, std::string_view text) {
    for (auto s : {Status::ok, Status::warning, Status::blocking})
        if (toString(s) == text) return s;
    return std::nullopt;
}

// The cases run in a fixed order: blocking issues, then no measurements, then grading by speed.
// Each branch sets the bottleneck, its detail and the recommendations before calling finish.
DoviImportExperienceReport DoviImportExperienceReport::make(const ImportPipelineProbe::Summary& p,
                                                            const ImportAIProbeSummary& a,
                                                            const DoviImportQAProbeVerdict& verdict) {
    DoviImportExperienceReport report;
    // Sets the grade and its title together, so the title always matches the grade, and returns
    // the finished report.
    auto finish = [&](Grade grade) {
        report.grade = grade;
        report.title = std::string(kelvora::title(grade));
        return report;
    };
    // Blocking issues outrank everything else. No timing is looked at, and the bottleneck detail
    // lists every issue, joined with "; ".
    if (!verdict.blockingIssues.empty()) {
        report.bottleneck = "blocking_issues";
        report.bottleneckDetail = joined(verdict.blockingIssues, "; ");
        report.recommendations = {"Inspect blocking_issues in the JSON.",
                                  "Do not ship this build until the read-only photographer probe passes."};
        return finish(Grade::blocked);
    }
    const auto segments = measuredSegments(p, a);
    if (segments.empty()) {
        report.bottleneck = "not_measured";
        report.bottleneckDetail = "No pipeline or AI timing samples were captured.";
        report.recommendations = {"Run the photographer QA with non-zero pipeline and AI limits.",
                                  "Use a real camera card so the report reflects field culling behavior."};
        return finish(Grade::notMeasured);
    }
    // The strict comparison keeps the earliest segment on a tie. For example, preview and AI both
    // at 0.3s/photo name raw_preview_generation as the bottleneck.
    const Segment* slowest = &segments.front();
    for (const auto& s : segments)
        if (s.secondsPerPhoto > slowest->secondsPerPhoto) slowest = &s;
    // Any failure, any miss, or AI analyzing fewer photos than it selected skips the speed grading
    // and leaves needsOptimization.
    const bool reliabilityWarnings = p.rawPreviewFailedCount > 0 || p.navigationMissCount > 0 || a.failedCount > 0 ||
                                     a.analyzedCount < a.selectedPhotoCount;
    // Speed is the larger of the pipeline total per photo and the AI time per photo, not the
    // slowest segment. Both bounds are inclusive. For example, 9s over 12 photos (0.75) and AI at
    // 0.25 give 0.75, which grades acceptable. 0.5 exactly is excellent.
    Grade grade = Grade::needsOptimization;
    if (!reliabilityWarnings) {
        double speed = 0;
        if (p.selectedPhotoCount >= 1) speed = std::max(speed, perPhoto(p.timings.totalSeconds, p.selectedPhotoCount));
        if (a.selectedPhotoCount >= 1) speed = std::max(speed, perPhoto(a.timings.analysisSeconds, a.selectedPhotoCount));
        grade = speed <= 0.5 ? Grade::excellent : speed <= 1.25 ? Grade::acceptable : Grade::needsOptimization;
    }
    report.bottleneck = slowest->id;
    report.bottleneckDetail = slowest->title + " is the largest sampled cost at " +
                              formatPerPhotoSeconds(slowest->secondsPerPhoto) + "/photo.";
    report.recommendations = adviceFor(grade, *slowest, p, a, reliabilityWarnings);
    return finish(grade);
}

// Readiness comes from the verdict's lists, not from the checks: blocked if there are blocking
// issues, needs_attention if there are warnings, otherwise ready. A run can therefore report ready
// while some checks warn.
DoviImportPhotographerJourneyReport DoviImportPhotographerJourneyReport::make(
    const ImportPipelineProbe::Summary& p, const ImportAIProbeSummary& a, const DoviImportQAProbeVerdict& verdict,
    const std::vector<DoviAgentControlDescriptor>& controls) {
    DoviImportPhotographerJourneyReport r;
    r.readinessChecks = makeReadinessChecks(p, a, verdict, controls);
    r.readiness = !verdict.blockingIssues.empty() ? "blocked" : !verdict.warnings.empty() ? "needs_attention" : "ready";
    const auto scanned = p.scannedPhotoCount;
    const auto bursts = p.burstSummary.burstCount;
    // An empty scan takes precedence over blocking issues for the headline and action, which
    // matches nextStepsOf.
    if (scanned == 0) {
        r.headline = "No supported photos found";
        r.primaryAction = "Choose another source";
    } else if (!verdict.blockingIssues.empty()) {
        r.headline = "Import Cull needs attention";
        r.primaryAction = "Fix blocking probe issues";
    } else {
        r.headline = bursts < 1 ? count(scanned) + " photos ready for culling"
                                : count(scanned) + " photos, " + count(bursts) + " bursts ready for culling";
        // With no AI sample, the action waits for scoring. Failures come next, then bursts decide
        // between the burst view and reviewing by AI Score.
        if (a.selectedPhotoCount == 0) r.primaryAction = "Wait for automatic AI scoring";
        else if (a.failedCount > 0) r.primaryAction = "Review AI failures";
        else if (bursts > 0) r.primaryAction = "Open Bursts and review AI candidates first";
        else r.primaryAction = "Review photos by AI Score";
    }
    // Uses the estimated top-five count. For example, 40 of 300 scanned gives "Review 40 of 300
    // first".
    r.reviewWorkloadTitle = scanned >= 1 ? "Review " + count(p.burstSummary.estimatedTopFiveReviewPhotoCount) + " of " +
                                               count(scanned) + " first"
                                         : "No review workload";
    const auto reduction = p.burstSummary.estimatedReviewReductionPercent;
    // The value is scaled by 100 and rounded. For example, 0.625 gives "Save 63% for later". A
    // missing estimate shows "--".
    r.reviewSavingsTitle = reduction ? "Save " + count(roundedPercent(*reduction)) + "% for later" : "--";
    r.readinessSummaryTitle = summaryTitleOf(r.readinessChecks);
    r.aiSampleTitle = aiSampleTitleOf(a);
    r.timingTitle = timingTitleOf(p, a);
    // A fixed label; the read-only state comes from the probe itself, not from anything in these
    // summaries.
    r.safetyTitle = "Read-only source test";
    r.nextSteps = nextStepsOf(p, a, verdict);
    // These raw counts copy the pipeline summary unchanged, so they stay consistent with the title
    // strings built above.
    r.photoCount = scanned;
    r.burstCount = bursts;
    r.largeBurstCount = p.burstSummary.largeBurstCount;
    r.largestBurstSize = p.burstSummary.largestBurstSize;
    r.estimatedReviewPhotoCount = p.burstSummary.estimatedTopFiveReviewPhotoCount;
    r.estimatedReviewReductionPercent = reduction;
    return r;
}

}  // namespace kelvora
