/*
 * Runs the opened-burst, QA, review-export smoke, runtime drill and verified-feedback export modes
 * from their parsed requests. Each run first rejects incomplete or conflicting requests, then
 * either calls a probe directly or calls a tool from `ToolEntryPoints`. It then writes notes and
 * the report, and maps the verdict to exit status 0 or 1. Every failure is returned as its message
 * string rather than printed, so the caller does the printing. The overloads without a tools
 * argument use a default-built `ToolEntryPoints`.
 */
#include "cli/command_line_runners.h"

#include <algorithm>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "cli/import_opened_burst_probe.h"
#include "cli/import_qa_probe.h"
#include "cli/report_output.h"
#include "engine/runtime/build_info.h"

namespace kelvora::DoviSelvaneCommandLine {

// Both paths are made absolute and then weakly canonicalised, so an existing symlink or ".."
// resolves before comparing. If either step reports an error, the result is false.
bool isSameOrInside(const std::filesystem::path& inner, const std::filesystem::path& outer) {
    std::error_code ec;
    const auto a = std::filesystem::weakly_canonical(std::filesystem::absolute(inner, ec), ec);
    if (ec) return false;
    const auto b = std::filesystem::weakly_canonical(std::filesystem::absolute(outer, ec), ec);
    if (ec) return false;
    // The comparison runs component by component, not on the raw text. For outer /p/src, inner
    // /p/src/cache exhausts b and gives true, while /p/srcX stops at "src" and gives false.
    auto [stop, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
    // A trailing empty component ("dir/") matches anything.
    return stop == b.end() || (std::next(stop) == b.end() && stop->empty());
}

// An absent cache folder never yields a refusal. Otherwise the message names the cache path as the
// request gave it.
std::optional<std::string> fullPreviewCacheRefusal(const std::optional<Path>& fullPreviewCacheURL,
                                                   const Path& sourceURL) {
    // A read-only probe must not write its full previews into the source.
    if (fullPreviewCacheURL && isSameOrInside(*fullPreviewCacheURL, sourceURL))
        return "Full-preview cache folder is inside the source: " + fullPreviewCacheURL->string();
    return std::nullopt;
}

// ---------------------------------------------------------------- opened-burst and QA probes

RunResult runImportOpenedBurstProbe(const ImportOpenedBurstProbeRequest& request, std::ostream& out) {
    // The checks come in a fixed order: source, then output usability, then cache placement, all
    // before the probe starts. The source message reuses the parser's error text, so both paths
    // print the same wording.
    if (!request.sourceURL) return std::unexpected(CommandLineError::missingSource().description());
    if (auto usable = checkReportOutput(request.outputURL); !usable) return std::unexpected(usable.error());
    if (auto refusal = fullPreviewCacheRefusal(request.fullPreviewCacheURL, *request.sourceURL))
        return std::unexpected(*refusal);
    // The fields are copied one-for-one from the request. `quiet` and `outputURL` stay out of the
    // options, because they only steer the progress sink and report writing.
    const ImportOpenedBurstProbe::Options options{.sourceURL = *request.sourceURL,
                                                  .burstIndex = request.burstIndex,
                                                  .maxPixelSize = request.maxPixelSize,
                                                  .viewportItems = request.viewportItems,
                                                  .scrollStepItems = request.scrollStepItems,
                                                  .scrollSteps = request.scrollSteps,
                                                  .listRepeatCount = request.listRepeatCount,
                                                  .leftOutMode = request.leftOutMode,
                                                  .scoreLockedMode = request.scoreLockedMode,
                                                  .cacheLimitGB = request.cacheLimitGB,
                                                  .fullPreviewCacheURL = request.fullPreviewCacheURL,
                                                  .includeWindows = request.includeWindows};
    // A quiet request still gets a sink, built from the flag, and the probe is handed that sink.
    auto summary = ImportOpenedBurstProbe::run(options, makeProgressSink(request.quiet));
    if (!summary) return std::unexpected(summary.error());
    // Notes are written before the report, and a report-writing failure still turns the run into
    // an error after they have been written.
    writeNotes(summary->notes);
    if (auto written = writeReport(ImportOpenedBurstProbe::toJson(*summary), request.outputURL, request.quiet, out);
        !written)
        return std::unexpected(written.error());
    return ImportOpenedBurstProbe::exitStatus(*summary);
}

RunResult runImportQAProbe(const DoviImportQAProbeRequest& request, std::ostream& out) {
    if (!request.sourceURL) return std::unexpected(CommandLineError::missingSource().description());
    if (auto usable = checkReportOutput(request.outputURL); !usable) return std::unexpected(usable.error());
    if (auto refusal = fullPreviewCacheRefusal(request.fullPreviewCacheURL, *request.sourceURL))
        return std::unexpected(*refusal);
    const DoviImportQAProbeOptions options{.sourceURL = *request.sourceURL,
                                           .pipelineLimit = request.pipelineLimit,
                                           .aiLimit = request.aiLimit,
                                           .offset = request.offset,
                                           .navigationWindow = request.navigationWindow,
                                           .maxPixelSize = request.maxPixelSize,
                                           .cacheLimitGB = request.cacheLimitGB,
                                           .fullPreviewCacheURL = request.fullPreviewCacheURL,
                                           .forceAI = request.forceAI,
                                           .concurrency = request.concurrency,
                                           .includeItems = request.includeItems,
                                           .includeControls = request.includeControls,
                                           .thresholds = request.thresholds};
    auto summary = DoviImportQAProbe::run(options, makeProgressSink(request.quiet));
    if (!summary) return std::unexpected(summary.error());
    // Only the pipeline part's notes are written here.
    writeNotes(summary->pipeline.notes);
    if (auto written = writeReport(DoviImportQAProbe::toJson(*summary), request.outputURL, request.quiet, out);
        !written)
        return std::unexpected(written.error());
    // The exit status depends only on the verdict's `passed` flag, and a report write failure
    // returns an error before this point.
    return summary->verdict.passed ? 0 : 1;
}

// ---------------------------------------------------------------- export tools and the drill

RunResult runImportReviewExportSmoke(const ImportReviewExportSmokeRequest& request, std::ostream& out,
                                     const ToolEntryPoints& tools) {
    if (!request.sourceURL) return std::unexpected(CommandLineError::missingSource().description());
    // The destination is checked only after the source, so a request missing both reports the
    // source.
    if (!request.destinationURL) return std::unexpected(std::string("Missing --destination PATH."));
    if (auto usable = checkReportOutput(request.outputURL); !usable) return std::unexpected(usable.error());
    if (auto refusal = fullPreviewCacheRefusal(request.fullPreviewCacheURL, *request.sourceURL))
        return std::unexpected(*refusal);
    // The tool receives the whole request, together with the quiet-driven progress sink.
    auto outcome = tools.reviewExportSmoke(request, makeProgressSink(request.quiet));
    if (!outcome) return std::unexpected(outcome.error());
    if (auto written = writeReport(outcome->report, request.outputURL, request.quiet, out); !written)
        return std::unexpected(written.error());
    return outcome->passed ? 0 : 1;
}

RunResult runImportReviewExportSmoke(const ImportReviewExportSmokeRequest& request, std::ostream& out) {
    return runImportReviewExportSmoke(request, out, ToolEntryPoints{});
}

RunResult runZuzazadeZidevPhase1RuntimeDrill(const ZuzazadeZidevPhase1RuntimeDrillRequest& request, std::ostream& out,
                                             const ToolEntryPoints& tools) {
    // The parser guarantees both; a request built elsewhere gets the parser's texts.
    if (!request.photoURL) return std::unexpected(CommandLineError::missingPhoto().description());
    if (!request.outputURL) return std::unexpected(CommandLineError::missingOutput().description());
    // The tool returns a status text. Exit 0 needs exactly "passed"; any other text, such as
    // "failed", is still printed and gives 1.
    auto status = tools.runtimeDrill(*request.photoURL, *request.outputURL);
    if (!status) return std::unexpected(status.error());
    out << "Phase 1 Zuzazade Zidev runtime drill " << *status << ": " << request.outputURL->string() << '\n';
    return *status == "passed" ? 0 : 1;
}

RunResult runZuzazadeZidevPhase1RuntimeDrill(const ZuzazadeZidevPhase1RuntimeDrillRequest& request,
                                             std::ostream& out) {
    return runZuzazadeZidevPhase1RuntimeDrill(request, out, ToolEntryPoints{});
}

RunResult runImportAIVerifiedFeedbackV2Export(const ImportAIVerifiedFeedbackV2ExportRequest& request,
                                              std::ostream& out, const ToolEntryPoints& tools) {
    // Nothing is read or written before this gate.
    if (!tools.mayExport())
        return std::unexpected(CommandLineError::invalidValue("--import-ai-export-verified-v2",
                                                              "requires installed production " +
                                                                  std::string(BuildInfo::installedProductionBundlePath))
                                   .description());
    // The output path is checked after the production gate, so a process that may not export
    // reports the gate message even without an output.
    if (!request.outputURL) return std::unexpected(CommandLineError::missingOutput().description());
    auto summary = tools.verifiedFeedbackExport(*request.outputURL);
    if (!summary) return std::unexpected(summary.error());
    // One line with sorted keys, whatever --quiet says.
    auto line = json::write(*summary, {.pretty = false, .escapeSlashes = true});
    // A serialisation failure becomes the run's error message, and nothing has been written to
    // `out` by then.
    if (!line) return std::unexpected(line.error().description());
    out << *line << '\n';
    // The export succeeds with 0 whatever the summary contains.
    return 0;
}

RunResult runImportAIVerifiedFeedbackV2Export(const ImportAIVerifiedFeedbackV2ExportRequest& request,
                                              std::ostream& out) {
    return runImportAIVerifiedFeedbackV2Export(request, out, ToolEntryPoints{});
}

}  // namespace kelvora::DoviSelvaneCommandLine
