#pragma once
// The three tools the export and drill runners call, each behind one small
// function: the Review & Export smoke test, the model-pack runtime drill and
// the verified feedback export. Each function adapts its tool's own records
// to what the runner needs (the report to print and its pass flag, the
// drill's status, the export's summary) and turns the tool's thrown or
// returned error into its message. The runners take them through
// `ToolEntryPoints` so tests can stand in fakes.
//
// Threads: the smoke test blocks its caller and runs on the mode's worker
// thread; the drill and the export run on the main thread.

#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "cli/command_line_options.h"
#include "cli/report_output.h"

namespace kelvora::DoviSelvaneCommandLine {

// The smoke test's summary as its report, and its `verdict.passed`.
struct ReviewExportSmokeOutcome {
    nlohmann::json report;
    bool passed = false;
};

// Builds the smoke test's options from the request (every field of the same
// name), runs it with `progress` and returns its summary. The request's
// source and destination are present (the runner checked them).
std::expected<ReviewExportSmokeOutcome, std::string> runReviewExportSmokeTool(
    const ImportReviewExportSmokeRequest& request, const ProgressSink& progress);

// Runs the drill on the photo, which writes its report to `outputURL`;
// returns the report's `status`.
std::expected<std::string, std::string> runZuzazadeZidevPhase1RuntimeDrillTool(const Path& photoURL,
                                                                              const Path& outputURL);

// Runs the export into `outputURL` with the process's identity registry and
// no extra output protection; returns the summary's JSON object.
std::expected<nlohmann::json, std::string> runVerifiedFeedbackV2ExportTool(const Path& outputURL);

// Whether this process may export: the installed production executable in
// the production environment.
bool mayExportVerifiedFeedback();

struct ToolEntryPoints {
    std::function<std::expected<ReviewExportSmokeOutcome, std::string>(const ImportReviewExportSmokeRequest&,
                                                                       const ProgressSink&)>
        reviewExportSmoke = runReviewExportSmokeTool;
    std::function<std::expected<std::string, std::string>(const Path&, const Path&)> runtimeDrill =
        runZuzazadeZidevPhase1RuntimeDrillTool;
    std::function<std::expected<nlohmann::json, std::string>(const Path&)> verifiedFeedbackExport =
        runVerifiedFeedbackV2ExportTool;
    std::function<bool()> mayExport = mayExportVerifiedFeedback;
};

}  // namespace kelvora::DoviSelvaneCommandLine
