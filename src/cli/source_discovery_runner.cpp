// The runner of "--import-source-discovery": the named roots (each a
// candidate itself), else the mounted volumes; the summary as the report.

#include <nlohmann/json.hpp>

#include "cli/command_line_runners.h"
#include "cli/report_output.h"
#include "engine/sources/source_discovery.h"

namespace kelvora::DoviSelvaneCommandLine {

RunResult runImportSourceDiscovery(const ImportSourceDiscoveryRequest& request, std::ostream& out) {
    if (auto usable = checkReportOutput(request.outputURL); !usable) return std::unexpected(usable.error());
    ImportSourceDiscoveryOptions options;
    options.includeRootCandidates = !request.rootURLs.empty();
    options.roots = options.includeRootCandidates ? request.rootURLs : ImportSourceDiscovery::defaultMountedVolumeRoots();
    options.minimumPhotos = request.minimumPhotos;
    const auto summary = ImportSourceDiscovery::discover(options);
    writeNotes(summary.notes);
    if (auto written = writeReport(toJson(summary), request.outputURL, request.quiet, out); !written)
        return std::unexpected(written.error());
    return 0;
}

}  // namespace kelvora::DoviSelvaneCommandLine
