#pragma once
// The Review & Export smoke test ("--import-review-export-smoke"): one
// headless culling pass over a folder or a single photo through the services
// the application uses: scan, AI hydration of a sample, keeper marks, bursts,
// review states and their round trip, the Review & Export summary, Copy
// Keepers with XMP side files, the copies read back and hashed, and a hash of
// the source before and after proving that nothing in it changed. The result
// is the report with its verdict; the command line writes it.
//
// The source is only read. The analysis cache is the probe environment's;
// the review states go to a throwaway folder that is removed again; only the
// destination receives files, and they stay.
//
// Blocking for the whole run: call it on a worker thread while the main
// thread serves its event loop (the review-state round trip waits for its
// journal and refuses to do so on the main thread, which would fail it with
// "review_state_restore_failed"). Keeps no state between runs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "cli/import_ai_probe.h"
#include "cli/review_export_smoke/import_review_export_smoke_hydration.h"
#include "cli/review_export_smoke/import_review_export_smoke_report.h"
#include "cli/review_export_smoke/import_review_export_smoke_state.h"
#include "engine/review/import_service.h"

namespace kelvora {

// What the command line passes; every field of its request of the same name.
struct ImportReviewExportSmokeOptions {
    std::filesystem::path sourceURL;
    std::filesystem::path destinationURL;
    std::optional<std::filesystem::path> outputURL;
    std::int64_t aiLimit = 4;
    std::int64_t keeperCount = 2;
    std::int64_t offset = 0;
    bool forceAI = false;
    // Carried only: the hydration handles one photo at a time.
    std::int64_t concurrency = 2;
    std::optional<std::filesystem::path> fullPreviewCacheURL;
    bool quiet = false;
};

namespace ImportReviewExportSmoke {

// What the run calls; `defaultServices()` holds the real ones. Tests replace
// members, and use the hooks to change the source or the state file mid-run.
struct Services {
    // Active pack, identity registry, analysis store, analyser, reuse rule.
    ImportAIProbe::RunServices ai = ImportAIProbe::defaultRunServices();
    // Called with the scanned photos right after the scan.
    std::function<void(const std::vector<ImportMediaItem>&)> afterScan;
    StateRoundTripHooks stateRoundTrip;
    ImportCopyOptions copyOptions;
};
const Services& defaultServices();

// The run, steps in order: source check ("Source does not exist: "),
// destination check on the absolute, canonical paths, refusal of a report
// output in a product store or in the source and of a full-preview cache
// folder in the source, hash before, scan ("scan source"), hydration
// ("hydrate ai"), ranking, keeper choice and marks, bursts (2 s), review
// states and their round trip, summary (a blocker fails the run), Copy
// Keepers ("copy keepers"), copies read back, hash after, verdict.
//
// A copy with per-file failures or cancelled is no error: it fails the
// verdict with "copy_failed". Errors end the run without a report; what was
// already copied stays. `progress` is called on this thread, one text at a
// time; `options.quiet` and `outputURL` are the command line's business
// apart from the output check.
std::expected<ImportReviewExportSmokeSummary, ImportReviewExportSmokeError> run(
    const ImportReviewExportSmokeOptions& options, const Progress& progress,
    const Services& services = defaultServices());

// Copy verification: for every keeper card of every group, in order, the
// copy at destination/file name, read whole and hashed; a missing copy fails
// with `copiedFileMissing`.
std::expected<std::vector<ImportReviewExportSmokeKeeper>, ImportReviewExportSmokeError> smokeKeepers(
    const ImportReviewExportSummary& summary, const std::filesystem::path& destinationURL);

}  // namespace ImportReviewExportSmoke

}  // namespace kelvora
