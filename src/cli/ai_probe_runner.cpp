// The runner of "--import-ai-probe": optional warm-up passes whose reports
// are dropped, then the measured pass as the report. Status 0 whatever the
// counts say; the report carries the failures.

#include <nlohmann/json.hpp>

#include "cli/command_line_runners.h"
#include "cli/import_ai_probe.h"
#include "cli/report_output.h"

namespace kelvora::DoviSelvaneCommandLine {

// Checks the request before any pass runs. A source is required, and the report output must be
// usable. Each failure comes back as its error text, and no probe is run.
RunResult runImportAIProbe(const ImportAIProbeRequest& request, std::ostream& out) {
    if (!request.sourceURL) return std::unexpected(CommandLineError::missingSource().description());
    if (auto usable = checkReportOutput(request.outputURL); !usable) return std::unexpected(usable.error());
    // A read-only probe must not write its full previews into the source.
    if (request.fullPreviewCacheURL && isSameOrInside(*request.fullPreviewCacheURL, *request.sourceURL))
        return std::unexpected("--full-preview-cache has unsupported value " + request.fullPreviewCacheURL->string());

    // The measured pass runs with these options as given; each warm-up pass works on a copy of
    // them.
    ImportAIProbe::Options options{.sourceURL = *request.sourceURL,
                                   .limit = request.limit,
                                   .offset = request.offset,
                                   .force = request.force,
                                   .concurrency = request.concurrency,
                                   .includeItems = request.includeItems,
                                   .fullPreviewCacheURL = request.fullPreviewCacheURL,
                                   .computeUnits = request.computeUnits};
    const auto sink = makeProgressSink(request.quiet);
    // A warmupPasses of 0 or less skips the loop. Each warm-up drops its items and prefixes its
    // progress lines, so pass 2 of 3 prints "warmup 2/3 " before each line. Its summary is
    // discarded, but a failure ends the run.
    for (std::int64_t pass = 1; pass <= request.warmupPasses; ++pass) {
        auto warmup = options;
        warmup.includeItems = false;
        const std::string prefix =
            "warmup " + std::to_string(pass) + "/" + std::to_string(request.warmupPasses) + " ";
        auto summary = ImportAIProbe::run(warmup, [&](std::string_view line) { sink(prefix + std::string(line)); });
        if (!summary) return std::unexpected(summary.error());
    }
    auto summary = ImportAIProbe::run(options, sink);
    if (!summary) return std::unexpected(summary.error());
    // Notes go out before the report is written, and the report records how many warm-ups preceded
    // the measured pass.
    writeNotes(summary->notes);
    summary->warmupPasses = request.warmupPasses;
    if (auto written = writeReport(ImportAIProbe::toJson(*summary), request.outputURL, request.quiet, out); !written)
        return std::unexpected(written.error());
    return 0;
}

}  // namespace kelvora::DoviSelvaneCommandLine
