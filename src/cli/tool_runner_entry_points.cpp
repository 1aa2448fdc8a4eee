// The tools behind the export and drill runners. Until a tool is part of the
// build, its function answers "<switch> is not available yet.".

#include "cli/tool_runner_entry_points.h"

#include "engine/runtime/build_info.h"
#include "engine/runtime/runtime_storage.h"

namespace kelvora::DoviSelvaneCommandLine {

std::expected<ReviewExportSmokeOutcome, std::string> runReviewExportSmokeTool(const ImportReviewExportSmokeRequest&,
                                                                              const ProgressSink&) {
    return std::unexpected("--import-review-export-smoke is not available yet.");
}

std::expected<std::string, std::string> runZuzazadeZidevPhase1RuntimeDrillTool(const Path&, const Path&) {
    return std::unexpected("--zuzazade-zidev-phase1-runtime-drill is not available yet.");
}

std::expected<nlohmann::json, std::string> runVerifiedFeedbackV2ExportTool(const Path&) {
    return std::unexpected("--import-ai-export-verified-v2 is not available yet.");
}

bool mayExportVerifiedFeedback() {
    return BuildInfo::isInstalledProductionBundle() &&
           KelvoraRuntimeStorage::currentEnvironment() == ImportAIFeedbackEnvironment::prod;
}

}  // namespace kelvora::DoviSelvaneCommandLine
