// The AI probe run and its real services.

#include "cli/import_ai_probe.h"

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <unordered_map>

#include "engine/analysis/import_ai_analysis_cache_policy.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/analysis/import_ai_feedback_runtime.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/sources/source_enumeration.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/composition/kelvora_import_runtime.h"
#include "engine/identity/import_photo_canonical_render.h"
#include "engine/runtime/import_photo_digest_diagnostics.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/modelpacks/active_model_pack_locator.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_predictor.h"

namespace kelvora::ImportAIProbe {

namespace {

using SteadyClock = std::chrono::steady_clock;
// Caps the summary's slowest-item list: with 25 analyzed photos, only the 10 longest remain.
constexpr std::size_t slowestLimit = 10;

// Wall-clock seconds as a fraction, taken from a monotonic clock so that a system clock change
// during the run cannot distort timings.
double secondsBetween(SteadyClock::time_point from, SteadyClock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

std::optional<double> rate(std::int64_t count, double seconds) {
    // The negated comparison rejects NaN as well as zero and negative spans, so no rate divides by
    // zero; 120 photos over 4 s gives 30.
    if (!(seconds > 0)) return std::nullopt;
    return static_cast<double>(count) / seconds;
}

// CPU seconds of the whole process so far (all threads, user and system).
double processCPUSeconds() {
    rusage usage{};
    // If getrusage fails the reading is 0 and the run goes on.
    if (::getrusage(RUSAGE_SELF, &usage) != 0) return 0;
    // Seconds plus microseconds, so 3 s and 250000 µs read as 3.25.
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::shared_ptr<ImportPhotoIdentityRegistry> processIdentityRegistry() {
    return KelvoraImportRuntime::identityRegistry();
}

// Adapts the analysis store to the AnalysisCache interface the pipeline takes. The store is opened
// on the probe environment's database, with the legacy cache databases as extra sources, and each
// load and save passes straight through with its identity request and binding proof.
class StoreCache final : public AnalysisCache {
public:
    explicit StoreCache(std::shared_ptr<ImportPhotoIdentityRegistry> registry)
        : store_(ImportAIFeedbackRuntime::databaseURL(ImportAIFeedbackEnvironment::probe),
                 ImportAIFeedbackRuntime::legacyCacheDatabaseSources(), std::move(registry)) {}
    std::optional<ImportAIAnalysis> load(const ImportAIAnalysisCacheIdentity& cacheIdentity,
                                         const ImportPhotoIdentityRequest& request,
                                         const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) override {
        return store_.load(cacheIdentity, request, bindingProof);
    }
    void save(const ImportAIAnalysis& analysis, const ImportPhotoIdentityRequest& request,
              const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) override {
        store_.save(analysis, request, bindingProof);
    }

private:
    ImportAIAnalysisStore store_;
};

// Snapshot of three cumulative digest counters in a fixed order: native identity digests, raw
// source provenance revalidations and derived preview SHA-256 hashes. runBody takes it before and
// after analysis and subtracts, so only that analysis's work is reported.
std::array<std::int64_t, 3> processDigestCounters() {
    std::int64_t native = 0;
    native = KelvoraImportRuntime::identityRegistry()->counters().nativeIdentityDigestOperations;
    const auto diagnostics = ImportPhotoDigestDiagnostics::counts();
    return {native, diagnostics.rawSourceProvenanceRevalidationCount, diagnostics.derivedPreviewSHA256Count};
}

// True only for exactly 64 characters of 0-9 and a-f, the lowercase hex form of a SHA-256 digest;
// an absent value, uppercase letters or a shorter string all fail.
bool isLowercaseHex64(const std::optional<std::string>& value) {
    return value && value->size() == 64 &&
           std::ranges::all_of(*value, [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// Scans the source, selects the offset/limit window and analyzes it with the active model pack. It
// then reranks the results across the selection and fills the summary with counts, identity
// figures, timings and the slowest items. Failures are thrown and turned into an error by run.
Summary runBody(const Options& options, const Progress& progress, const RunServices& services) {
    const auto totalStart = SteadyClock::now();
    const auto scanStart = SteadyClock::now();
    SourcePhotoListing listingFacts;
    auto scanned = scanItems(options.sourceURL, &listingFacts);
    // A scan failure ends the run before any model work starts.
    if (!scanned) throw std::runtime_error(scanned.error().description());
    auto notes = sourceListingNotes(options.sourceURL, listingFacts, scanned->size());
    const auto& all = *scanned;
    const double scanSeconds = secondsBetween(scanStart, SteadyClock::now());

    // Negative offsets and limits count as 0, and the window is clamped to the scan. With 100
    // photos, offset 95 and limit 10 select 5 photos; offset 150 selects none; no limit takes
    // everything after the offset.
    const std::size_t skip = std::min(all.size(), static_cast<std::size_t>(std::max<std::int64_t>(0, options.offset)));
    std::size_t take = all.size() - skip;
    if (options.limit) take = std::min(take, static_cast<std::size_t>(std::max<std::int64_t>(0, *options.limit)));
    const std::vector<ImportMediaItem> selected(all.begin() + static_cast<std::ptrdiff_t>(skip),
                                                all.begin() + static_cast<std::ptrdiff_t>(skip + take));

    const auto pack = services.activeModelPack();
    if (!pack) {
        // The console says why, not only the run's log file.
        const auto cause = services.packResolutionFailure ? services.packResolutionFailure() : std::nullopt;
        // The message carries the locator's failure cause when one is available.
        throw std::runtime_error(Error{.kind = Error::Case::noActiveModelPack, .path = {}, .cause = cause}.description());
    }
    const std::string modelVersion = services.modelVersion(*pack);

    // Digest counters and process CPU time are sampled right around analysis, so scanning and
    // ranking are not counted. The CPU figure covers every thread of the process.
    const auto before = services.digestCounters();
    const double cpuBefore = processCPUSeconds();
    const auto analysisStart = SteadyClock::now();
    auto results = analyze(selected, *pack, options.force, options.concurrency, progress, services.pool);
    const double analysisSeconds = secondsBetween(analysisStart, SteadyClock::now());
    const double analysisCPU = processCPUSeconds() - cpuBefore;
    const auto after = services.digestCounters();

    // The ranker works on analyses keyed by item id. A result whose id has a ranked entry takes
    // that ranked analysis back; others keep their own. Burst evidence is copied only where the
    // ranker produced it.
    ImportAIAnalysesByID analyses;
    for (const auto& r : results) analyses[r.item.id] = std::make_shared<const ImportAIAnalysis>(r.analysis);
    const auto ranked = ImportAIRanker::rankedAnalyses(selected, analyses);
    const auto evidence = ImportAIRanker::commonEvidence(selected, ranked);
    for (auto& r : results) {
        if (auto found = ranked.find(r.item.id); found != ranked.end() && found->second) r.analysis = *found->second;
        if (auto found = evidence.find(r.item.id); found != evidence.end()) {
            r.burstEvidenceBasis = std::string(ImportAIBurstEvidence::toString(found->second.basis));
            r.burstEvidenceFocus = found->second.focus;
        }
    }
    const auto stacks = stackSummary(selected, ranked);
    const double totalSeconds = secondsBetween(totalStart, SteadyClock::now());

    Summary s;
    s.sourcePath = options.sourceURL.string();
    s.scannedPhotoCount = static_cast<std::int64_t>(all.size());
    s.unreadableFolderCount = static_cast<std::int64_t>(listingFacts.unreadableFolderCount);
    s.notes = std::move(notes);
    s.selectedPhotoCount = static_cast<std::int64_t>(selected.size());
    s.offset = static_cast<std::int64_t>(skip);
    // RAW and non-RAW counts cover every scanned photo, not only the selected window.
    s.rawPhotoCount = std::ranges::count_if(all, [](const auto& item) { return RawFullPreviewCache::isRawURL(item.url); });
    s.nonRawPhotoCount = s.scannedPhotoCount - s.rawPhotoCount;
    auto& identity = s.identitySummary;
    identity.algorithmVersion = std::string(kCanonicalVisualAlgorithmVersion);
    for (const auto& r : results) {
        // Complete counts as analyzed; retryable, permanent and degraded failures count as failed;
        // policy skips count as skipped; any other status counts in none of them. Cached is
        // tallied separately, so a cached complete photo appears in both analyzed and cached.
        switch (r.analysis.status) {
            case ImportAIAnalysisStatus::complete: ++s.analyzedCount; break;
            case ImportAIAnalysisStatus::retryableFailure:
            case ImportAIAnalysisStatus::permanentFailure:
            case ImportAIAnalysisStatus::degraded: ++s.failedCount; break;
            case ImportAIAnalysisStatus::skippedByPolicy: ++s.skippedCount; break;
            default: break;
        }
        if (r.cached) ++s.cachedCount;
        if (ImportScannerStatics::isTopAISuggestion(r.analysis)) ++s.topCandidateCount;
        switch (r.item.identityStatus) {
            case ImportPhotoIdentityStatus::verified: ++identity.verifiedCount; break;
            case ImportPhotoIdentityStatus::unknown: ++identity.unknownCount; break;
            case ImportPhotoIdentityStatus::ambiguous: ++identity.ambiguousCount; break;
        }
        if (r.item.identityAlgorithmVersion == kCanonicalVisualAlgorithmVersion) ++identity.currentAlgorithmCount;
        if (isLowercaseHex64(r.item.assetSHA256)) ++identity.validAssetSHA256Count;
        if (r.decodedVisualReused) ++identity.decodedVisualReuseCount;
    }
    identity.identityResolverNativeSHA256OperationCount = after[0] - before[0];
    // Exact source-asset hashing adds the registry's native digests to the provenance
    // revalidations; derived previews are reported apart.
    identity.totalExactSourceAssetSHA256OperationCount =
        identity.identityResolverNativeSHA256OperationCount + (after[1] - before[1]);
    identity.derivedPreviewSHA256OperationCount = after[2] - before[2];
    s.modelVersion = modelVersion;
    s.timings = {.scanSeconds = scanSeconds,
                 .analysisSeconds = analysisSeconds,
                 .stackSeconds = stacks.stackSeconds,
                 .totalSeconds = totalSeconds};
    // Scan rate uses every scanned photo, analysis rate only the selected ones. Cores busy is CPU
    // seconds over wall seconds: 16 CPU s across 4 s of analysis reads as 4. With no analysis time
    // both figures are absent, and CPU per photo is absent when nothing was selected.
    s.rates = {.photosPerSecond = rate(s.scannedPhotoCount, scanSeconds),
               .analyzedPerSecond = rate(s.selectedPhotoCount, analysisSeconds),
               .stackPhotosPerSecond = stacks.photosPerSecond,
               .analysisCPUSecondsPerPhoto = s.selectedPhotoCount > 0 ? std::optional(analysisCPU / static_cast<double>(
                                                                                           s.selectedPhotoCount))
                                                                       : std::nullopt,
               .analysisCoresBusy = rate(1, analysisSeconds).transform([&](double r) { return r * analysisCPU; })};
    s.stackSummary = stacks;
    s.computeUnits = options.computeUnits;
    s.safety = safetyLines();

    std::vector<ItemSummary> rows;
    rows.reserve(results.size());
    for (const auto& r : results) rows.push_back(itemSummary(r));
    // The slowest list is copied before the rows may be moved into items below. The sort is stable
    // and descending by duration, so equal durations keep result order.
    s.slowestItems = rows;
    std::ranges::stable_sort(s.slowestItems, std::greater<>{}, &ItemSummary::durationSeconds);
    if (s.slowestItems.size() > slowestLimit) s.slowestItems.resize(slowestLimit);
    if (options.includeItems) s.items = std::move(rows);
    s.forceRequested = options.force;
    s.warmupPasses = 0;
    return s;
}

}  // namespace

// Built once on first call; the default run services take it as their pool.
const Services& defaultServices() {
    static const Services services{
        .identityRegistry = processIdentityRegistry,
        .openCache = [](std::shared_ptr<ImportPhotoIdentityRegistry> registry) -> std::unique_ptr<AnalysisCache> {
            return std::make_unique<StoreCache>(std::move(registry));
        },
        .preloadModels =
            [](const ActiveModelPack& pack) {
                const auto urls = pack.artifactURLs();
                ZuzazadeZidevCoreMLPredictor::preloadModels(urls);
            },
        .analyze = ImportAIAnalyzer::Pipeline{},
        .cacheIdentity =
            [](const ImportMediaItem& item, const ActiveModelPack& pack, ImportPhotoIdentityRegistry& registry) {
                // Passes the item, the pack's release and generation ids and the scorer version
                // into the cache identity.
                return ImportAIAnalysisCachePolicy::identity(item, pack.releaseID, pack.generationID,
                                                             std::string(ImportAIAnalyzer::scorerVersion), registry);
            },
        .canReuse =
            [](const std::optional<ImportAIAnalysis>& analysis, const ImportAIAnalysisCacheIdentity& identity,
               bool force, Date now) {
                // The optional analysis becomes a pointer, null when nothing was cached.
                return ImportScannerStatics::canReuseCurrentAIAnalysis(analysis ? &*analysis : nullptr, identity,
                                                                       force, now);
            },
        .clock = &systemClock(),
    };
    return services;
}

// Wires the run to the shared model locator for the active pack, its version and the reason a pack
// could not be resolved, and to the process digest counters.
const RunServices& defaultRunServices() {
    static const RunServices services{
        .pool = defaultServices(),
        .activeModelPack = [] { return ImportAIModelLocator::shared().currentActiveModelPack(); },
        .modelVersion = [](const ActiveModelPack& pack) { return ImportAIAnalyzer::currentModelVersion(&pack); },
        .digestCounters = processDigestCounters,
        .packResolutionFailure = [] { return ImportAIModelLocator::shared().resolutionFailureDescription(); },
    };
    return services;
}

const std::vector<std::string>& safetyLines() {
    static const std::vector<std::string> lines = {
        "Read-only for source photos: no source files are deleted, moved, imported, picked, rejected, or rated.",
        "May write internal preview and AI cache files only."};
    return lines;
}

// Remembers the compute units in effect at construction and restores them on destruction, so the
// probe's choice does not outlast the run, even when it ends by exception.
ComputeUnitsGuard::ComputeUnitsGuard() : saved_(ZuzazadeZidevCoreMLPredictor::computeUnits()) {}
ComputeUnitsGuard::~ComputeUnitsGuard() { ZuzazadeZidevCoreMLPredictor::useComputeUnits(saved_); }

std::expected<Summary, std::string> run(const Options& options, const Progress& progress,
                                        const RunServices& services) {
    try {
        // Declared before the change below, so its destructor undoes that change on every exit
        // from the try block.
        ComputeUnitsGuard units;
        ZuzazadeZidevCoreMLPredictor::useComputeUnits(options.computeUnits);
        // The networks' threads are sized for the probe's own photo workers
        // (the process set them for the app's run): one worker gets every
        // core, four on eight cores run OpenCV on their own threads alone.
        ZuzazadeZidevCoreMLPredictor::shareCoresAmongPhotoWorkers(workerCount(options.concurrency));
        // runBody runs inside withFullPreviewCacheDirectory for the run's cache folder, and its
        // summary is returned through that call.
        return RawFullPreviewCache::withFullPreviewCacheDirectory(
            options.fullPreviewCacheURL, [&] { return runBody(options, progress, services); });
    } catch (const std::exception& error) {
        // Only errors derived from std::exception become the error string; by this point the guard
        // has already restored the compute units.
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace kelvora::ImportAIProbe
