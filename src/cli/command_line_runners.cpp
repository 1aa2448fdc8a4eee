#include "cli/command_line_runners.h"

namespace kelvora::DoviSelvaneCommandLine {

namespace {

RunResult notAvailable(std::string_view mode) { return std::unexpected(std::string(mode) + " is not available yet."); }

// The probes refuse a run without a source before any other work.
RunResult requireSource(const std::optional<Path>& source, std::string_view mode) {
    if (!source) return std::unexpected(CommandLineError::missingSource().description());
    return notAvailable(mode);
}

}  // namespace

RunResult runZuzazadeZidevPhase1RuntimeDrill(const ZuzazadeZidevPhase1RuntimeDrillRequest&, std::ostream&) {
    return notAvailable("--zuzazade-zidev-phase1-runtime-drill");
}

RunResult runImportAIVerifiedFeedbackV2Export(const ImportAIVerifiedFeedbackV2ExportRequest&, std::ostream&) {
    return notAvailable("--import-ai-export-verified-v2");
}

RunResult runImportAIProbe(const ImportAIProbeRequest& request, std::ostream&) {
    return requireSource(request.sourceURL, "--import-ai-probe");
}

RunResult runImportOpenedBurstProbe(const ImportOpenedBurstProbeRequest& request, std::ostream&) {
    return requireSource(request.sourceURL, "--import-opened-burst-probe");
}

RunResult runImportQAProbe(const DoviImportQAProbeRequest& request, std::ostream&) {
    return requireSource(request.sourceURL, "--import-qa-probe");
}

RunResult runImportReviewExportSmoke(const ImportReviewExportSmokeRequest& request, std::ostream&) {
    return requireSource(request.sourceURL, "--import-review-export-smoke");
}

}  // namespace kelvora::DoviSelvaneCommandLine
