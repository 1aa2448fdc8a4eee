/*
 * Runs the import QA probe: the pipeline probe first, then the AI probe unless the AI limit is
 * zero, and judges both summaries against fixed checks and optional per-photo thresholds to build
 * a verdict. The verdict then feeds the photographer journey and experience reports. A pipeline or
 * AI error stops the run and is returned as is. Both probes are reached through a Services value,
 * so a caller can swap in its own runners; defaultServices binds the real ones. The fields
 * overloads pair each record member with its snake_case key, and the toJson and *FromJson
 * functions go through ProbeRecordCoding.
 */
#include "cli/import_qa_probe.h"

#include <fmt/format.h>

#include "base/probe_record_coding.h"
#include "engine/runtime/build_info.h"

namespace kelvora {

// ---------------------------------------------------------------- field lists (snake_case keys)

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, DoviImportQAProbeThresholds> {
    // Each limit is optional and is checked by testLimit only when set. The key strings are the
    // report format, so renaming one changes both encoding and decoding.
    f("max_pipeline_seconds_per_photo", r.maxPipelineSecondsPerPhoto);
    f("max_cold_decode_seconds_per_photo", r.maxColdDecodeSecondsPerPhoto);
    f("max_navigation_seconds_per_photo", r.maxNavigationSecondsPerPhoto);
    f("max_ai_seconds_per_photo", r.maxAISecondsPerPhoto);
    f("max_ai_failure_rate", r.maxAIFailureRate);
    f("max_raw_preview_failure_rate", r.maxRawPreviewFailureRate);
    f("max_navigation_miss_rate", r.maxNavigationMissRate);
}

// makeVerdict reads mutatesCullingState and allowedForRealPhotoSmokeTests together; a control with
// both set blocks the run.
template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, DoviAgentControlDescriptor> {
    f("identifier", r.identifier);
    f("surface", r.surface);
    f("label", r.label);
    f("purpose", r.purpose);
    f("mutates_culling_state", r.mutatesCullingState);
    f("allowed_for_real_photo_smoke_tests", r.allowedForRealPhotoSmokeTests);
    f("requires_human_confirmation", r.requiresHumanConfirmation);
}

// Each overload calls f once per member, with the key first and then the member. The requires
// clause picks the overload by record type, so one visitor serves const and non-const records
// alike.
template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, DoviImportQAProbeVerdict> {
    f("passed", r.passed);
    f("blocking_issues", r.blockingIssues);
    f("warnings", r.warnings);
    f("workflow_coverage", r.workflowCoverage);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, DoviImportExperienceReport> {
    f("grade", r.grade);
    f("title", r.title);
    f("bottleneck", r.bottleneck);
    f("bottleneck_detail", r.bottleneckDetail);
    f("recommendations", r.recommendations);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, DoviImportReadinessCheck> {
    f("id", r.id);
    f("title", r.title);
    f("status", r.status);
    f("detail", r.detail);
}

template <class R, class F>
void fields(R& r, F&& f) requires std::is_same_v<std::remove_const_t<R>, DoviImportPhotographerJourneyReport> {
    f("readiness", r.readiness);
    f("headline", r.headline);
    f("primary_action", r.primaryAction);
    // The JSON keys do not always follow the member names: readinessSummaryTitle is written as
    // readiness_summary, and several other *Title members drop the suffix.
    f("readiness_summary", r.readinessSummaryTitle);
    f("photo_count", r.photoCount);
    f("burst_count", r.burstCount);
    f("large_burst_count", r.largeBurstCount);
    f("largest_burst_size", r.largestBurstSize);
    f("estimated_review_photo_count", r.estimatedReviewPhotoCount);
    f("estimated_review_reduction_percent", r.estimatedReviewReductionPercent);
    f("review_workload", r.reviewWorkloadTitle);
    f("review_savings", r.reviewSavingsTitle);
    f("ai_sample", r.aiSampleTitle);
    f("timing", r.timingTitle);
    f("safety", r.safetyTitle);
    f("next_steps", r.nextSteps);
    f("readiness_checks", r.readinessChecks);
}

namespace DoviImportQAProbe {

namespace {

// The one measured quotient of a limit, tested only with a denominator of 1 or more.
void testLimit(const std::optional<double>& limit, double numerator, std::int64_t denominator, std::string_view prefix,
               std::vector<std::string>& issues) {
    // With no selected photos there is no per-photo measure, so the limit passes silently rather
    // than dividing by zero.
    if (!limit || denominator < 1) return;
    const double measured = numerator / static_cast<double>(denominator);
    // Only a strictly greater value fails. For example, a limit of 0.5 with 3.0 seconds over 4
    // photos gives 0.75 and adds "pipeline_seconds_per_photo_exceeded:0.7500>0.5000".
    if (measured > *limit) issues.push_back(fmt::format("{}{:.4f}>{:.4f}", prefix, measured, *limit));
}

// True when any field differs from a default-constructed thresholds value; run uses it to report
// thresholds only when some were given.
bool hasAnyLimit(const DoviImportQAProbeThresholds& t) { return t != DoviImportQAProbeThresholds{}; }

}  // namespace

// Built once on first call and returned by reference; makeVerdict copies it into every verdict.
const std::vector<std::string>& workflowCoverage() {
    static const std::vector<std::string> names = {
        "source_scan",        "raw_preview_cache",          "cold_decode",        "hot_decode",
        "windowed_navigation", "burst_workflow_metrics",    "coreml_ai_analysis", "photographer_journey_report",
        "burst_review_controls", "viewer_controls",         "compare_controls",   "mutating_action_guardrails"};
    return names;
}

// Shared, static lines placed in the QA summary's safety field on every run.
const std::vector<std::string>& safetyLines() {
    static const std::vector<std::string> lines = {
        "Read-only for source photos: no source files are deleted, moved, imported, picked, rated, or written as XMP.",
        "The probe may write internal preview and AI cache files only.",
        "Controls that mutate culling state are listed but marked as not allowed for real-photo smoke tests."};
    return lines;
}

// Pipeline limits divide by the pipeline's selected count, and AI limits by the AI probe's own
// selected count. The raw preview rate divides by the selected RAW count, so a selection with no
// RAW photos skips that limit.
void appendThresholdIssues(const ImportPipelineProbe::Summary& p, const ImportAIProbeSummary& a,
                           const DoviImportQAProbeThresholds& t, std::vector<std::string>& blockingIssues) {
    testLimit(t.maxPipelineSecondsPerPhoto, p.timings.totalSeconds, p.selectedPhotoCount,
              "pipeline_seconds_per_photo_exceeded:", blockingIssues);
    testLimit(t.maxColdDecodeSecondsPerPhoto, p.timings.coldDecodeSeconds, p.selectedPhotoCount,
              "cold_decode_seconds_per_photo_exceeded:", blockingIssues);
    testLimit(t.maxNavigationSecondsPerPhoto, p.timings.navigationSeconds, p.selectedPhotoCount,
              "navigation_seconds_per_photo_exceeded:", blockingIssues);
    testLimit(t.maxAISecondsPerPhoto, a.timings.analysisSeconds, a.selectedPhotoCount,
              "ai_seconds_per_photo_exceeded:", blockingIssues);
    testLimit(t.maxAIFailureRate, static_cast<double>(a.failedCount), a.selectedPhotoCount,
              "ai_failure_rate_exceeded:", blockingIssues);
    testLimit(t.maxRawPreviewFailureRate, static_cast<double>(p.rawPreviewFailedCount), p.selectedRawPhotoCount,
              "raw_preview_failure_rate_exceeded:", blockingIssues);
    testLimit(t.maxNavigationMissRate, static_cast<double>(p.navigationMissCount), p.selectedPhotoCount,
              "navigation_miss_rate_exceeded:", blockingIssues);
}

DoviImportQAProbeVerdict makeVerdict(const ImportPipelineProbe::Summary& p, const ImportAIProbeSummary& a,
                                     const std::vector<DoviAgentControlDescriptor>& controls,
                                     const DoviImportQAProbeThresholds& thresholds) {
    DoviImportQAProbeVerdict v;
    auto& blocking = v.blockingIssues;
    // Tests the scanned count, not the selected one, so an offset past the end does not raise this
    // issue.
    if (p.scannedPhotoCount == 0) blocking.emplace_back("no_supported_photos_found");
    // The selected-count guard keeps stale failure counts from counting when nothing was selected.
    if (p.selectedPhotoCount >= 1 && p.coldDecodeFailedCount >= 1)
        blocking.push_back("cold_decode_failed:" + std::to_string(p.coldDecodeFailedCount));
    if (p.selectedPhotoCount >= 1 && p.hotDecodeFailedCount >= 1)
        blocking.push_back("hot_decode_failed:" + std::to_string(p.hotDecodeFailedCount));
    if (a.selectedPhotoCount >= 1 && a.analyzedCount == 0)
        blocking.push_back("ai_analyzed_zero_selected:" + std::to_string(a.selectedPhotoCount));
    // A control counts as unsafe only when it both mutates culling state and is allowed for
    // real-photo smoke tests.
    const auto unsafe = std::ranges::count_if(controls, [](const DoviAgentControlDescriptor& c) {
        return c.mutatesCullingState && c.allowedForRealPhotoSmokeTests;
    });
    if (unsafe >= 1) blocking.push_back("mutating_controls_marked_safe:" + std::to_string(unsafe));
    // Threshold issues follow the fixed checks, so blockingIssues always lists the fixed checks
    // first.
    appendThresholdIssues(p, a, thresholds, blocking);

    // Warnings are reported but never affect passed, which depends only on blocking issues.
    if (p.selectedRawPhotoCount >= 1 && p.rawPreviewFailedCount >= 1)
        v.warnings.push_back("raw_preview_failed:" + std::to_string(p.rawPreviewFailedCount));
    if (p.selectedPhotoCount >= 1 && p.navigationMissCount >= 1)
        v.warnings.push_back("navigation_cache_misses:" + std::to_string(p.navigationMissCount));
    if (a.selectedPhotoCount >= 1 && a.failedCount >= 1)
        v.warnings.push_back("ai_failed:" + std::to_string(a.failedCount));
    v.passed = blocking.empty();
    v.workflowCoverage = workflowCoverage();
    return v;
}

// Stands in for an AI run when nothing is to be analysed: it copies the pipeline's scan counts and
// fills the fixed identity, compute-unit and safety fields. It leaves every analysis count and
// timing at its default.
ImportAIProbeSummary unsampledAISummary(const DoviImportQAProbeOptions& options,
                                        const ImportPipelineProbe::Summary& pipeline) {
    ImportAIProbeSummary s;
    s.sourcePath = options.sourceURL.string();
    s.scannedPhotoCount = pipeline.scannedPhotoCount;
    s.rawPhotoCount = pipeline.rawPhotoCount;
    s.nonRawPhotoCount = pipeline.nonRawPhotoCount;
    // Keeps the reported offset within the scan. For example, offset 50 with 30 photos scanned
    // becomes 30, and a negative offset becomes 0.
    s.offset = std::clamp<std::int64_t>(options.offset, 0, pipeline.scannedPhotoCount);
    s.identitySummary.algorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    s.computeUnits = ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine;
    s.safety = ImportAIProbe::safetyLines();
    s.forceRequested = options.forceAI;
    s.warmupPasses = 0;
    return s;
}

// Built once; each lambda forwards to the matching probe's run unchanged.
const Services& defaultServices() {
    static const Services services{
        .pipeline = [](const ImportPipelineProbe::Options& options,
                       const ImportPipelineProbe::Progress& progress) { return ImportPipelineProbe::run(options, progress); },
        .ai = [](const ImportAIProbeOptions& options,
                 const ImportAIProbe::Progress& progress) { return ImportAIProbe::run(options, progress); },
    };
    return services;
}

// Steps run in a fixed order. The pipeline goes first, then AI, then the verdict, and only then
// the reports, which take the verdict as input.
std::expected<DoviImportQAProbeSummary, std::string> run(const DoviImportQAProbeOptions& options,
                                                        const Progress& progress, const Services& services) {
    ImportPipelineProbe::Options pipelineOptions;
    pipelineOptions.sourceURL = options.sourceURL;
    pipelineOptions.limit = options.pipelineLimit;
    pipelineOptions.offset = options.offset;
    pipelineOptions.navigationWindow = options.navigationWindow;
    pipelineOptions.maxPixelSize = options.maxPixelSize;
    pipelineOptions.cacheLimitGB = options.cacheLimitGB;
    pipelineOptions.fullPreviewCacheURL = options.fullPreviewCacheURL;
    pipelineOptions.includeItems = options.includeItems;
    // The QA run always asks for thumbnail RAW previews, whatever the pipeline's default.
    pipelineOptions.rawPreviewMode = ImportPipelineProbeRawPreviewMode::thumbnail;
    // Progress lines are prefixed "pipeline " or "ai " so one stream can carry both probes.
    auto pipeline =
        services.pipeline(pipelineOptions, [&](std::string_view line) { progress("pipeline " + std::string(line)); });
    // A pipeline error ends the run before the AI probe is asked.
    if (!pipeline) return std::unexpected(pipeline.error());

    ImportAIProbeSummary ai;
    if (options.aiLimit == 0) {
        // Nothing to analyse: the AI probe is not asked, so a source without
        // an active model pack still gets its report.
        ai = unsampledAISummary(options, *pipeline);
    } else {
        // The AI probe sees the same source, offset and full-preview cache folder as the pipeline,
        // with compute units fixed to CPU and Neural Engine.
        const ImportAIProbeOptions aiOptions{.sourceURL = options.sourceURL,
                                             .limit = options.aiLimit,
                                             .offset = options.offset,
                                             .force = options.forceAI,
                                             .concurrency = options.concurrency,
                                             .includeItems = options.includeItems,
                                             .fullPreviewCacheURL = options.fullPreviewCacheURL,
                                             .computeUnits = ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine};
        auto sampled = services.ai(aiOptions, [&](std::string_view line) { progress("ai " + std::string(line)); });
        // An AI error discards the finished pipeline summary and ends the run.
        if (!sampled) return std::unexpected(sampled.error());
        ai = std::move(*sampled);
    }

    // One catalog feeds the verdict's safety check, the journey report and the optional controls
    // list, so all three agree.
    const auto& catalog = DoviAgentControlCatalog::importCullControls();
    DoviImportQAProbeSummary s;
    s.verdict = makeVerdict(*pipeline, ai, catalog, options.thresholds);
    s.photographerJourney = DoviImportPhotographerJourneyReport::make(*pipeline, ai, s.verdict, catalog);
    s.experience = DoviImportExperienceReport::make(*pipeline, ai, s.verdict);
    s.sourcePath = options.sourceURL.string();
    s.appVersion = BuildInfo::versionLabel();
    s.mode = "read_only_photographer_smoke_test";
    // The summaries are moved in only after the verdict and both reports have read them through
    // *pipeline and ai.
    s.pipeline = std::move(*pipeline);
    s.ai = std::move(ai);
    if (hasAnyLimit(options.thresholds)) s.thresholds = options.thresholds;
    // Controls are written only on request, though the verdict always checks them.
    if (options.includeControls) s.controls = catalog;
    s.safety = safetyLines();
    return s;
}

nlohmann::json toJson(const DoviImportQAProbeThresholds& t) { return ProbeRecordCoding::encode(t); }
nlohmann::json toJson(const DoviImportQAProbeVerdict& v) { return ProbeRecordCoding::encode(v); }
nlohmann::json toJson(const DoviAgentControlDescriptor& c) { return ProbeRecordCoding::encode(c); }
nlohmann::json toJson(const DoviImportExperienceReport& r) { return ProbeRecordCoding::encode(r); }
nlohmann::json toJson(const DoviImportPhotographerJourneyReport& r) { return ProbeRecordCoding::encode(r); }

// thresholds and controls appear in the JSON only when set, so a reader must treat both keys as
// optional.
nlohmann::json toJson(const DoviImportQAProbeSummary& s) {
    nlohmann::json j = {{"source_path", json::encodePath(s.sourcePath)},
                        {"app_version", s.appVersion},
                        {"mode", s.mode},
                        {"photographer_journey", toJson(s.photographerJourney)},
                        {"experience", toJson(s.experience)},
                        {"pipeline", ImportPipelineProbe::toJson(s.pipeline)},
                        {"ai", ImportAIProbe::toJson(s.ai)},
                        {"verdict", toJson(s.verdict)},
                        {"safety", s.safety}};
    if (s.thresholds) j["thresholds"] = toJson(*s.thresholds);
    if (s.controls) j["controls"] = ProbeRecordCoding::encode(*s.controls);
    return j;
}

// The record names passed here match the keys toJson writes for the verdict, thresholds,
// experience and photographer journey.
json::JsonResult<DoviImportQAProbeVerdict> verdictFromJson(const nlohmann::json& object) {
    return ProbeRecordCoding::decodeRecord<DoviImportQAProbeVerdict>(object, "verdict");
}
json::JsonResult<DoviImportQAProbeThresholds> thresholdsFromJson(const nlohmann::json& object) {
    return ProbeRecordCoding::decodeRecord<DoviImportQAProbeThresholds>(object, "thresholds");
}
json::JsonResult<DoviAgentControlDescriptor> controlFromJson(const nlohmann::json& object) {
    return ProbeRecordCoding::decodeRecord<DoviAgentControlDescriptor>(object, "control");
}
json::JsonResult<DoviImportExperienceReport> experienceFromJson(const nlohmann::json& object) {
    return ProbeRecordCoding::decodeRecord<DoviImportExperienceReport>(object, "experience");
}
json::JsonResult<DoviImportPhotographerJourneyReport> journeyFromJson(const nlohmann::json& object) {
    return ProbeRecordCoding::decodeRecord<DoviImportPhotographerJourneyReport>(object, "photographer_journey");
}

}  // namespace DoviImportQAProbe

}  // namespace kelvora
