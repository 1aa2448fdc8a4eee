// The runner of "--import-pipeline-probe": the probe's summary as the report;
// status 1 when a RAW preview or a decode failed (navigation misses do not
// count).

#include <nlohmann/json.hpp>

#include "cli/command_line_runners.h"
#include "cli/import_pipeline_probe.h"
#include "cli/report_output.h"

namespace kelvora::DoviSelvaneCommandLine {

RunResult runImportPipelineProbe(const ImportPipelineProbeRequest& request, std::ostream& out) {
    if (!request.sourceURL) return std::unexpected(CommandLineError::missingSource().description());
    if (auto usable = checkReportOutput(request.outputURL); !usable) return std::unexpected(usable.error());
    // A read-only probe must not write its full previews into the source.
    if (request.fullPreviewCacheURL && isSameOrInside(*request.fullPreviewCacheURL, *request.sourceURL))
        return std::unexpected("--full-preview-cache has unsupported value " + request.fullPreviewCacheURL->string());

    ImportPipelineProbe::Options options;
    options.sourceURL = *request.sourceURL;
    options.limit = request.limit;
    options.offset = request.offset;
    options.navigationWindow = request.navigationWindow;
    options.maxPixelSize = request.maxPixelSize;
    options.cacheLimitGB = request.cacheLimitGB;
    options.fullPreviewCacheURL = request.fullPreviewCacheURL;
    options.rawPreviewMode = request.rawPreviewMode;
    options.includeItems = request.includeItems;

    auto summary = ImportPipelineProbe::run(options, makeProgressSink(request.quiet));
    if (!summary) return std::unexpected(summary.error());
    writeNotes(summary->notes);
    if (auto written = writeReport(ImportPipelineProbe::toJson(*summary), request.outputURL, request.quiet, out);
        !written)
        return std::unexpected(written.error());
    const bool failed = summary->rawPreviewFailedCount > 0 || summary->coldDecodeFailedCount > 0 ||
                        summary->hotDecodeFailedCount > 0;
    return failed ? 1 : 0;
}

}  // namespace kelvora::DoviSelvaneCommandLine
