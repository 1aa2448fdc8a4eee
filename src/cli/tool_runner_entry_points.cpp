// The tools behind the smoke, export and drill runners. Until a tool is part
// of the build, its function answers "<switch> is not available yet.".

#include "cli/tool_runner_entry_points.h"

#include <nlohmann/json.hpp>

#include "cli/review_export_smoke/import_review_export_smoke.h"
#include "cli/runtime_drill/zuzazade_zidev_phase1_runtime_drill.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora::DoviSelvaneCommandLine {

std::expected<ReviewExportSmokeOutcome, std::string> runReviewExportSmokeTool(
    const ImportReviewExportSmokeRequest& request, const ProgressSink& progress) {
    // The runner has refused a request without source or destination.
    if (!request.sourceURL || !request.destinationURL)
        return std::unexpected(std::string("Missing --destination PATH."));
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
    return ReviewExportSmokeOutcome{.report = toJson(*summary), .passed = summary->verdict.passed};
}

std::expected<std::string, std::string> runZuzazadeZidevPhase1RuntimeDrillTool(const Path& photoURL,
                                                                               const Path& outputURL) {
    auto report = ZuzazadeZidevPhase1RuntimeDrill::run(photoURL, outputURL);
    if (!report) return std::unexpected(report.error().description());
    return report->status;
}

std::expected<nlohmann::json, std::string> runVerifiedFeedbackV2ExportTool(const Path&) {
    return std::unexpected("--import-ai-export-verified-v2 is not available yet.");
}

bool mayExportVerifiedFeedback() {
    return BuildInfo::isInstalledProductionBundle() &&
           KelvoraRuntimeStorage::currentEnvironment() == ImportAIFeedbackEnvironment::prod;
}

}  // namespace kelvora::DoviSelvaneCommandLine
