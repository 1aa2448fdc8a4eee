#pragma once
// The runners of the command-line modes. Each takes its parsed request,
// writes its report (or nothing) and returns the exit status, or the message
// of the error that ended the run (printed after "Error: ", status 1).
// The export and drill runners reach their tools through `ToolEntryPoints`
// (tests pass fakes); a tool that is not built yet answers "<switch> is not
// available yet.".

#include <expected>
#include <filesystem>
#include <ostream>
#include <string>

#include "cli/command_line_options.h"
#include "cli/tool_runner_entry_points.h"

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

// With the given tools. The smoke test refuses a request without a source
// ("Missing --source PATH."), then one without a destination ("Missing
// --destination PATH."), then a full-preview cache folder inside the source,
// before any work; its status is 0 exactly when the verdict passed. The
// drill prints "Phase 1 Zuzazade Zidev runtime drill <status>: <report path>"
// and passes with the status "passed". The export refuses every process but
// the installed production executable in production, then prints its
// summary as one line of JSON with sorted keys (also with --quiet).
RunResult runImportReviewExportSmoke(const ImportReviewExportSmokeRequest& request, std::ostream& out,
                                     const ToolEntryPoints& tools);
RunResult runZuzazadeZidevPhase1RuntimeDrill(const ZuzazadeZidevPhase1RuntimeDrillRequest& request, std::ostream& out,
                                             const ToolEntryPoints& tools);
RunResult runImportAIVerifiedFeedbackV2Export(const ImportAIVerifiedFeedbackV2ExportRequest& request,
                                              std::ostream& out, const ToolEntryPoints& tools);

// "Full-preview cache folder is inside the source: PATH" when the folder
// lies in the read-only source; none otherwise.
std::optional<std::string> fullPreviewCacheRefusal(const std::optional<Path>& fullPreviewCacheURL, const Path& sourceURL);

}  // namespace kelvora::DoviSelvaneCommandLine
