#include "cli/command_line_runners.h"

#include <algorithm>
#include <iterator>
#include <system_error>

namespace kelvora::DoviSelvaneCommandLine {

namespace {

RunResult notAvailable(std::string_view mode) { return std::unexpected(std::string(mode) + " is not available yet."); }

// The probes refuse a run without a source before any other work.
RunResult requireSource(const std::optional<Path>& source, std::string_view mode) {
    if (!source) return std::unexpected(CommandLineError::missingSource().description());
    return notAvailable(mode);
}

}  // namespace

bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    std::error_code ec;
    const auto a = std::filesystem::weakly_canonical(std::filesystem::absolute(inner, ec), ec);
    if (ec) return false;
    const auto b = std::filesystem::weakly_canonical(std::filesystem::absolute(outer, ec), ec);
    if (ec) return false;
    auto [stop, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    // A trailing empty component ("dir/") matches anything.
    return stop == b.end() || (std::next(stop) == b.end() && stop->empty());
}

RunResult runZuzazadeZidevPhase1RuntimeDrill(const ZuzazadeZidevPhase1RuntimeDrillRequest&, std::ostream&) {
    return notAvailable("--zuzazade-zidev-phase1-runtime-drill");
}

RunResult runImportAIVerifiedFeedbackV2Export(const ImportAIVerifiedFeedbackV2ExportRequest&, std::ostream&) {
    return notAvailable("--import-ai-export-verified-v2");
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
