#pragma once
// The runners of the command-line modes. Each takes its parsed request,
// writes its report (or nothing) and returns the exit status, or the message
// of the error that ended the run (printed after "Error: ", status 1).
// Modes whose tools are not built yet answer "<switch> is not available yet.".

#include <expected>
#include <filesystem>
#include <ostream>
#include <string>

#include "cli/command_line_options.h"

namespace kelvora::DoviSelvaneCommandLine {

using RunResult = std::expected<int, std::string>;

// `inner` is `outer` or lies below it, compared on the resolved paths (links
// and ".." followed as far as they exist). The probes refuse a full-preview
// cache folder inside their read-only source.
bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer);

RunResult runImportSourceDiscovery(const ImportSourceDiscoveryRequest& request, std::ostream& out);
RunResult runZuzazadeZidevPhase1RuntimeDrill(const ZuzazadeZidevPhase1RuntimeDrillRequest& request, std::ostream& out);
RunResult runImportAIVerifiedFeedbackV2Export(const ImportAIVerifiedFeedbackV2ExportRequest& request,
                                              std::ostream& out);
RunResult runImportAIProbe(const ImportAIProbeRequest& request, std::ostream& out);
RunResult runImportPipelineProbe(const ImportPipelineProbeRequest& request, std::ostream& out);
RunResult runImportOpenedBurstProbe(const ImportOpenedBurstProbeRequest& request, std::ostream& out);
RunResult runImportQAProbe(const DoviImportQAProbeRequest& request, std::ostream& out);
RunResult runImportReviewExportSmoke(const ImportReviewExportSmokeRequest& request, std::ostream& out);

}  // namespace kelvora::DoviSelvaneCommandLine
