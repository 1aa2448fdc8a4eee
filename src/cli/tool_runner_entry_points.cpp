// The tools behind the smoke, export and drill runners: thin calls into
// their own folders, so the runners' tests can replace them.

#include "cli/tool_runner_entry_points.h"

#include <nlohmann/json.hpp>

#include "cli/review_export_smoke/import_review_export_smoke.h"
#include "cli/runtime_drill/zuzazade_zidev_phase1_runtime_drill.h"
#include "cli/verified_feedback_export/verified_feedback_exporter.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora::DoviSelvaneCommandLine {

// Maps the runner's request onto the smoke test's options, runs it, and flattens its error to a
// description string.
std::expected<ReviewExportSmokeOutcome, std::string> runReviewExportSmokeTool(
    const ImportReviewExportSmokeRequest& request, const ProgressSink& progress) {
    // The runner has refused a request without source or destination.
    if (!request.sourceURL || !request.destinationURL)
        return std::unexpected(std::string("Missing --destination PATH."));
    // Every field is copied by its own name; optional fields such as outputURL and
    // fullPreviewCacheURL pass through unchanged.
    const ImportReviewExportSmokeOptions options{.sourceURL = *request.sourceURL,
                                                 .destinationURL = *request.destinationURL,
                                                 .outputURL = request.outputURL,
                                                 .aiLimit = request.aiLimit,
                                                 .keeperCount = request.keeperCount,
                                                 .offset = request.offset,
                                                 .forceAI = request.forceAI,
                                                 .concurrency = request.concurrency,
                                                 .fullPreviewCacheURL = request.fullPreviewCacheURL,
                                                 .quiet = request.quiet};
    auto summary = ImportReviewExportSmoke::run(options, progress);
    if (!summary) return std::unexpected(summary.error().description());
    // A failed verdict still returns a report, with passed false; only an error from the run
    // itself becomes the unexpected message.
    return ReviewExportSmokeOutcome{.report = ImportReviewExportSmoke::toJson(*summary), .passed = summary->verdict.passed};
}

std::expected<std::string, std::string> runZuzazadeZidevPhase1RuntimeDrillTool(const Path& photoURL,
                                                                               const Path& outputURL) {
    // Runs with Environment::current(), so the installed application's binding and the default
    // file manager; the drill writes the report itself.
    auto report = ZuzazadeZidevPhase1RuntimeDrill::run(photoURL, outputURL);
    if (!report) return std::unexpected(report.error().description());
    // Only the status string reaches the runner; the report's body stays in the written file.
    return report->status;
}

std::expected<nlohmann::json, std::string> runVerifiedFeedbackV2ExportTool(const Path& outputURL) {
    const auto& registry = KelvoraImportRuntime::identityRegistry();
    // Without a registry the exporter is never called.
    if (!registry) return std::unexpected(std::string("The photo identity registry is not available."));
    auto summary = ImportAIVerifiedFeedbackV2Exporter::exportInstalledProduction(
        outputURL, *registry, ImportAIVerifiedFeedbackV2OutputProtection::none);
    if (!summary) return std::unexpected(summary.error().description());
    return summary->toJson();
}

bool mayExportVerifiedFeedback() {
    // Both must hold: an installed production bundle alone, or the prod environment alone, is not
    // enough.
    return BuildInfo::isInstalledProductionBundle() &&
           KelvoraRuntimeStorage::currentEnvironment() == ImportAIFeedbackEnvironment::prod;
}

}  // namespace kelvora::DoviSelvaneCommandLine
