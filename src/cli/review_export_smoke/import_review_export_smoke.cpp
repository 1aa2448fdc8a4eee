/*
 * Runs the smoke test as one straight sequence of steps. `run` wraps `runSteps` so that a thrown
 * exception becomes a `service` error. `runSteps` makes the source and destination paths absolute
 * and canonical, refuses report and cache paths that lie in the source, and hashes the source. It
 * then scans, hydrates a sample inside a scoped full-preview cache folder, ranks, marks keepers,
 * builds bursts and review states, summarizes and copies the keepers. Finally it reads the copies
 * back through `smokeKeepers`, hashes the source again and fills the report. Any step's error ends
 * the run at once, with no report.
 */
#include "cli/review_export_smoke/import_review_export_smoke.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <system_error>

#include "base/sha256.h"
#include "base/unique_fd.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/review/import_review_export_summary.h"
#include "engine/runtime/build_info.h"
#include "engine/runtime/product_store_paths.h"
#include "engine/runtime/runtime_file_manager.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/sources/source_enumeration.h"

namespace kelvora::ImportReviewExportSmoke {

namespace fs = std::filesystem;
using Error = ImportReviewExportSmokeError;

namespace {

// Handed to `ImportBurstSummarizer::summaries` as its gap in seconds.
constexpr double burstGapSeconds = 2.0;

Error error(Error::Case kind, std::string value) { return {.kind = kind, .value = std::move(value)}; }

// The path made absolute from the working folder, "." and ".." removed
// lexically, without a trailing "/"; links stay (the report shows this path).
fs::path absolutePath(const fs::path& path) {
    // With an error code, `fs::absolute` returns an empty path on failure and the error is
    // dropped, so the caller gets an empty path rather than an error.
    std::error_code ignored;
    auto absolute = fs::absolute(path, ignored).lexically_normal();
    // For example, "/photos/day1/" keeps an empty filename after normalizing, so its parent
    // "/photos/day1" is taken; "/" has no relative path and stays "/".
    if (!absolute.has_filename() && absolute.has_relative_path()) absolute = absolute.parent_path();
    return absolute;
}

// Links resolved as far as the path exists; none when that fails (a loop).
std::optional<fs::path> canonicalPath(const fs::path& absolute) {
    return KelvoraRuntimeStorage::canonicalFileURL(absolute);
}

// A string prefix test on whole components: equal paths count as inside, and a root outer "/"
// holds everything. "/a/bc" is not inside "/a/b" because the character right after the prefix must
// be '/'.
bool isSameOrInside(const fs::path& inner, const fs::path& outer) {
    const std::string a = inner.string(), b = outer.string();
    if (a == b || b == "/") return true;
    return a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/';
}

// A report or cache folder that must not lie in the source: undecidable
// paths (a link loop) are refused as well.
bool liesInSource(const fs::path& absolute, const std::optional<fs::path>& canonicalSource) {
    // Refuses when either path cannot be made canonical, so a link loop in the output or in the
    // source blocks the run instead of passing unchecked.
    const auto canonical = canonicalPath(absolute);
    return !canonical || !canonicalSource || isSameOrInside(*canonical, *canonicalSource);
}

std::expected<ImportCopySummary, Error> copyKeepers(const std::vector<ImportMediaItem>& marked,
                                                    const std::string& sourceRootPath,
                                                    const std::string& destinationPath, const Services& services) {
    auto copied = ImportService::importKeepers(marked, sourceRootPath, destinationPath, {}, services.copyOptions);
    if (copied) return std::move(*copied);
    // Per-file failures and a cancelled copy come back as errors that carry
    // the copy's summary; they fail the verdict, not the run.
    switch (copied.error().kind) {
        // The summary carried by the error is returned as a success, so the failure reaches the
        // verdict rather than ending the run.
        case ImportCopyError::Case::verificationFailed:
        case ImportCopyError::Case::cancelled: {
            auto summary = copied.error().summary;
            // Set explicitly for a cancel, so the report marks it whatever the carried summary
            // holds.
            if (copied.error().kind == ImportCopyError::Case::cancelled) summary.wasCancelled = true;
            return summary;
        }
        // Any other kind of copy error ends the run without a report.
        default: return std::unexpected(error(Error::Case::service, copied.error().description()));
    }
}

std::expected<ImportReviewExportSmokeSummary, Error> runSteps(const ImportReviewExportSmokeOptions& options,
                                                              const Progress& progress, const Services& services) {
    // Both paths are made absolute first: the report shows these strings, and the checks below
    // compare them.
    const fs::path source = absolutePath(options.sourceURL);
    const fs::path destination = absolutePath(options.destinationURL);
    const std::string sourceRootPath = source.string();
    const std::string destinationPath = destination.string();

    // 1. Source check.
    std::error_code ec;
    // `exists` also returns false when the check itself fails (a permission error, for example),
    // and that case too is reported as `sourceNotFound`.
    if (!fs::exists(source, ec)) return std::unexpected(error(Error::Case::sourceNotFound, sourceRootPath));

    // 2. Destination check, on canonical paths: a relative or linked
    // destination cannot slip inside the source.
    const auto canonicalSource = canonicalPath(source);
    const auto canonicalDestination = canonicalPath(destination);
    // If either path cannot be made canonical, the run fails with `destinationInsideSource`,
    // because the check cannot be made.
    if (!canonicalSource || !canonicalDestination ||
        ImportService::isDestinationInsideSource(canonicalDestination->string(), canonicalSource->string()))
        return std::unexpected(error(Error::Case::destinationInsideSource, destinationPath));

    // The report replaces its file, and the full-preview cache writes
    // previews: neither may land in the source or, for the report, in a
    // product store.
    if (options.outputURL) {
        const fs::path output = absolutePath(*options.outputURL);
        // The output is refused inside a protected product store, or whenever `liesInSource`
        // holds, which includes paths it cannot decide.
        if (KelvoraRuntimeStorage::isProtectedProductStoreURL(output) || liesInSource(output, canonicalSource))
            return std::unexpected(error(Error::Case::outputNotAllowed, output.string()));
    }
    std::optional<fs::path> previewCacheFolder;
    if (options.fullPreviewCacheURL) {
        previewCacheFolder = absolutePath(*options.fullPreviewCacheURL);
        // Only the source is checked for the cache folder; a product store is not refused here.
        if (liesInSource(*previewCacheFolder, canonicalSource))
            return std::unexpected(error(Error::Case::fullPreviewCacheInsideSource, previewCacheFolder->string()));
    }

    // 3. Hash before.
    auto hashBefore = sourceHash(source);
    // Taken before the scan, so anything that the scan or a later step changes in the source shows
    // in the comparison at the end.
    if (!hashBefore) return std::unexpected(hashBefore.error());

    // 4. Scan.
    progress("scan source");
    auto scanned = ImportPipelineProbe::scanItems(source);
    if (!scanned) return std::unexpected(error(Error::Case::service, scanned.error().description()));
    const std::vector<ImportMediaItem>& items = *scanned;
    // An empty scan is an error, not a report of zero photos.
    if (items.empty()) return std::unexpected(error(Error::Case::noSupportedPhotos, sourceRootPath));
    // The hook sees the scanned list before hydration, which lets tests change the source between
    // the two hashes.
    if (services.afterScan) services.afterScan(items);

    // 5. Hydration, with the full-preview cache folder asked for.
    progress("hydrate ai");
    // The requested cache folder applies only while the lambda runs, so the sample's hydration is
    // the only work done with it.
    auto hydrated = RawFullPreviewCache::withFullPreviewCacheDirectory(
        previewCacheFolder,
        [&] {
            return smokeAnalyses(items, options.offset, options.aiLimit, options.forceAI, progress, services.ai);
        },
        KelvoraRuntimeStorage::currentEnvironment(), &RuntimeFileManager::defaultManager(), std::nullopt, {});
    if (!hydrated) return std::unexpected(hydrated.error());

    // 6. Ranking; 7. keeper choice; 8. marks.
    const auto ranked = ImportAIRanker::rankedAnalyses(items, *hydrated);
    const auto keeperIDs = selectedKeeperIDs(items, ranked, options.keeperCount);
    if (keeperIDs.empty()) return std::unexpected(error(Error::Case::noKeeperCandidates, {}));
    // The marks go on a copy, so `items` stays as scanned for ranking and keeper choice; the
    // marked copy feeds the bursts and the copy step.
    std::vector<ImportMediaItem> marked = items;
    for (auto& item : marked) {
        if (!keeperIDs.contains(item.id)) continue;
        item.isPicked = true;
        item.rating = 5;
    }

    // 9. Bursts; 10. review states and their round trip (before the copy).
    const auto bursts = ImportBurstSummarizer::summaries(marked, ranked, burstGapSeconds, false);
    const auto states = reviewStates(bursts, sourceRootPath);
    // Runs before the copy; its result is only recorded, and `restore.restored` feeds the verdict
    // instead of ending the run.
    const auto restore = persistAndRestoreState(bursts, states, sourceRootPath, services.stateRoundTrip);

    // 11. Summary.
    const auto pack = services.ai.activeModelPack();
    // Passes a null pointer when no pack is active.
    const auto modelVersion = ImportAIAnalyzer::currentModelVersion(pack ? &*pack : nullptr);
    const auto summary =
        ImportReviewExportSummary::make(bursts, ranked, states, {}, destinationPath, sourceRootPath, modelVersion);
    // A blocker ends the run before any file is copied.
    if (const auto blocker = summary.exportBlocker())
        return std::unexpected(error(Error::Case::exportBlocked, *blocker));

    // 12. Copy Keepers.
    progress("copy keepers");
    auto copied = copyKeepers(marked, sourceRootPath, destinationPath, services);
    // Only copy errors other than per-file failures and a cancel reach this line.
    if (!copied) return std::unexpected(copied.error());

    // 13. The copies read back.
    auto keepers = smokeKeepers(summary, destination);
    // The copies are found from the summary's keeper cards, not from `marked`.
    if (!keepers) return std::unexpected(keepers.error());

    // 14. Hash after.
    auto hashAfter = sourceHash(source);
    if (!hashAfter) return std::unexpected(hashAfter.error());

    // 15. Verdict and report.
    ImportReviewExportSmokeSummary report;
    report.appVersion = BuildInfo::versionLabel();
    report.sourcePath = sourceRootPath;
    report.destinationPath = destinationPath;
    report.scannedPhotoCount = static_cast<std::int64_t>(items.size());
    report.reviewGroupCount = static_cast<std::int64_t>(summary.groups.size());
    // Counted from the copies that were read back and hashed, not from `keeperIDs`.
    report.keeperCount = static_cast<std::int64_t>(keepers->size());
    report.selectedKeepers = std::move(*keepers);
    report.reviewExport = smokeReviewSummary(summary);
    report.copy = smokeCopySummary(*copied);
    report.restore = restore;
    report.sourceHashBefore = *hashBefore;
    report.sourceHashAfter = *hashAfter;
    // The two hashes are compared here; the verdict below combines this result with the copy, the
    // restore and the summary's warnings.
    report.sourceUnchanged = *hashBefore == *hashAfter;
    report.verdict = verdict(report.copy, restore.restored, report.sourceUnchanged, summary.warnings());
    return report;
}

}  // namespace

const Services& defaultServices() {
    // A function-local static: built once on first use, and its initialization is thread-safe
    // under the language rules.
    static const Services services;
    return services;
}

std::expected<std::vector<ImportReviewExportSmokeKeeper>, Error> smokeKeepers(const ImportReviewExportSummary& summary,
                                                                              const fs::path& destinationURL) {
    std::vector<ImportReviewExportSmokeKeeper> rows;
    for (const auto& group : summary.groups) {
        for (const auto& card : group.keepers) {
            const auto filename = card.item.url.filename();
            const fs::path expected = destinationURL / filename;
            // The copy is looked up flat under the destination, by the source's file name alone.
            UniqueFd fd(::open(expected.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) {
                // `errno` is read right after the failed open: ENOENT means a missing copy, and
                // any other cause becomes a `service` error with the system's text.
                if (errno == ENOENT) return std::unexpected(error(Error::Case::copiedFileMissing, expected.string()));
                return std::unexpected(
                    error(Error::Case::service, "Cannot read " + expected.string() + ": " + std::strerror(errno) + "."));
            }
            // The copy is hashed through the open descriptor, which `UniqueFd` closes at the end
            // of each iteration.
            auto hash = sha256OfDescriptor(fd.get());
            if (!hash)
                return std::unexpected(
                    error(Error::Case::service, "Cannot read " + expected.string() + ": " + hash.error().description()));
            // The rating and pick come from the summary's card, that is, from the marks made in
            // `runSteps`.
            rows.push_back({.filename = filename.string(),
                            .sourcePath = card.item.url.string(),
                            .destinationPath = expected.string(),
                            .rating = card.item.rating,
                            .picked = card.item.isPicked,
                            .groupTitle = card.groupTitle,
                            .groupKind = card.groupKindTitle,
                            .aiScore = card.aiScore,
                            .aiRank = card.aiRank,
                            .copiedSHA256 = hash->hex});
        }
    }
    return rows;
}

std::expected<ImportReviewExportSmokeSummary, Error> run(const ImportReviewExportSmokeOptions& options,
                                                         const Progress& progress, const Services& services) {
    // A null callback is replaced by a no-op, so the steps call `progress` without checking it.
    const Progress say = progress ? progress : Progress([](std::string_view) {});
    // Any `std::exception` thrown by a step becomes a `service` error; other thrown types are not
    // caught.
    try {
        return runSteps(options, say, services);
    } catch (const std::exception& failure) {
        return std::unexpected(error(Error::Case::service, failure.what()));
    }
}

}  // namespace kelvora::ImportReviewExportSmoke
