#pragma once
// The AI probe ("--import-ai-probe"): headless and read-only for the source,
// it scans a folder or file, analyses a window of the sorted photos with the
// active model pack on a small fixed pool of workers, reusing analyses stored
// for verified photos, ranks the results per burst, groups bursts into
// moments and reports counts, identity counters, timings and per-photo rows.
//
// Threads: `run` and `analyze` block their caller and must not run on the
// main thread (the analysis store refuses it); the pool's workers are its
// own. Progress lines are sent only from the calling thread, one per
// finished photo. Two runs in one process must not overlap: the compute
// units and the full-preview cache folder are process-wide.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/clock.h"
#include "base/json.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_media_item.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/active_model_pack.h"
#include "engine/modelpacks/zuzazade_zidev_core_ml_compute_units.h"

namespace kelvora {
struct SourcePhotoListing;
}  // namespace kelvora

namespace kelvora::ImportAIProbe {

// ---------------------------------------------------------------- report records
// JSON keys are the field names; absent optionals are left out. Decoding
// requires every non-optional key and ignores unknown ones.

struct IdentitySummary {
    std::string algorithmVersion;
    std::int64_t verifiedCount = 0;
    std::int64_t unknownCount = 0;
    std::int64_t ambiguousCount = 0;
    std::int64_t currentAlgorithmCount = 0;
    std::int64_t validAssetSHA256Count = 0;
    std::int64_t decodedVisualReuseCount = 0;
    std::int64_t identityResolverNativeSHA256OperationCount = 0;
    std::int64_t totalExactSourceAssetSHA256OperationCount = 0;
    std::int64_t derivedPreviewSHA256OperationCount = 0;
    bool operator==(const IdentitySummary&) const = default;
};

struct Timings {
    double scanSeconds = 0;
    double analysisSeconds = 0;
    double stackSeconds = 0;
    double totalSeconds = 0;
    bool operator==(const Timings&) const = default;
};

struct Rates {
    std::optional<double> photosPerSecond;
    std::optional<double> analyzedPerSecond;
    std::optional<double> stackPhotosPerSecond;
    // The process's CPU seconds (all threads, user and system) during the
    // analysis, per analysed photo and per second of its wall time (the cores
    // it kept busy on average).
    std::optional<double> analysisCPUSecondsPerPhoto;
    std::optional<double> analysisCoresBusy;
    bool operator==(const Rates&) const = default;
};

struct StackBurstSummary {
    std::string burstID;
    std::int64_t photoCount = 0;
    std::int64_t stackCount = 0;
    std::int64_t largestStackSize = 0;
    double seconds = 0;
    bool operator==(const StackBurstSummary&) const = default;
};

struct StackSummary {
    std::int64_t burstGroupCount = 0;
    std::int64_t inputPhotoCount = 0;
    std::int64_t stackCount = 0;
    std::int64_t largestInputBurstSize = 0;
    std::int64_t largestStackSize = 0;
    std::int64_t highConfidenceStackCount = 0;
    std::int64_t mediumConfidenceStackCount = 0;
    std::int64_t lowConfidenceStackCount = 0;
    double stackSeconds = 0;
    std::optional<double> photosPerSecond;
    std::vector<StackBurstSummary> slowestBursts;
    bool operator==(const StackSummary&) const = default;
};

struct StageExecutionSummary {
    std::string stage;
    std::optional<std::string> expectedModelVersion;
    std::optional<std::string> executedModelVersion;
    std::optional<std::string> failureKind;
    std::optional<std::string> fallbackKind;
    std::optional<std::string> expectedModelURL;
    std::optional<std::string> executedModelURL;
    std::optional<std::string> expectedArtifactSHA256;
    std::optional<std::string> executedArtifactSHA256;
    bool receiptMatchesExpectedArtifact = false;
    bool operator==(const StageExecutionSummary&) const = default;
};

struct ItemSummary {
    std::string filename;
    std::string path;
    std::string sourceCacheKey;
    std::optional<std::string> stablePhotoID;
    ImportPhotoIdentityStatus identityStatus = ImportPhotoIdentityStatus::unknown;
    std::optional<std::string> identityAlgorithmVersion;
    std::optional<std::string> assetSHA256;
    std::optional<std::string> analyzedImagePath;
    std::string status;
    bool cached = false;
    double durationSeconds = 0;
    std::string modelVersion;
    std::optional<std::string> burstID;
    std::optional<double> technicalScore;
    std::optional<double> burstRelativeScore;
    std::optional<double> burstPickScore;
    std::optional<double> burstWinnerMargin;
    std::optional<double> burstWinnerConfidence;
    std::optional<std::int64_t> technicalRankInBurst;
    std::optional<std::int64_t> burstSize;
    std::optional<double> legacyTechnicalScore;
    std::optional<double> usableFocusScore;
    std::optional<std::string> usableFocusBand;
    std::optional<std::string> usableFocusDetail;
    std::string suggestion;
    bool isTopCandidate = false;
    std::optional<double> subjectSharpness;
    std::optional<double> headSharpness;
    std::optional<double> eyeSharpness;
    std::optional<double> subjectQualityScore;
    std::optional<double> subjectAreaRatio;
    std::optional<double> headAreaRatio;
    std::optional<double> subjectScaleScore;
    std::optional<double> detailQualityScore;
    std::optional<double> subjectSharpnessQuality;
    std::optional<double> headSharpnessQuality;
    std::optional<double> eyeSharpnessQuality;
    std::optional<double> calibratedSubjectFocusQuality;
    std::optional<double> calibratedHeadFocusQuality;
    std::optional<double> calibratedEyeFocusQuality;
    std::optional<double> subjectConfidence;
    std::optional<double> headConfidence;
    std::optional<double> eyeConfidence;
    std::optional<std::string> errorMessage;
    std::optional<std::int64_t> modelExecutionCount;
    std::optional<std::int64_t> verifiedRuntimeReceiptCount;
    std::optional<std::vector<StageExecutionSummary>> stageExecutions;
    // Why the photo stands where it does in its burst: where the frames'
    // comparison on shared evidence is centred ("eye", "head" or "subject")
    // and the photo's focus there; absent when its burst's frames were
    // ranked by score (they share no evidence). And the pixel noise of the
    // photo's focus map, which its readings were smoothed to.
    std::optional<std::string> burstEvidenceBasis;
    std::optional<double> burstEvidenceFocus;
    std::optional<double> focusMapNoiseLevel;
    bool operator==(const ItemSummary&) const = default;
};

struct Summary {
    std::string sourcePath;
    std::int64_t scannedPhotoCount = 0;
    std::int64_t selectedPhotoCount = 0;
    std::int64_t offset = 0;
    std::int64_t rawPhotoCount = 0;
    std::int64_t nonRawPhotoCount = 0;
    std::int64_t analyzedCount = 0;
    std::int64_t cachedCount = 0;
    std::int64_t failedCount = 0;
    std::int64_t skippedCount = 0;
    std::int64_t topCandidateCount = 0;
    std::string modelVersion;
    IdentitySummary identitySummary;
    Timings timings;
    Rates rates;
    StackSummary stackSummary;
    ZuzazadeZidevCoreMLComputeUnits computeUnits = ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine;
    std::vector<std::string> safety;
    std::vector<ItemSummary> slowestItems;
    std::optional<std::vector<ItemSummary>> items;
    std::optional<bool> forceRequested;
    std::optional<std::int64_t> warmupPasses;
    // Sub-folders of the source that could not be read.
    std::optional<std::int64_t> unreadableFolderCount;
    // Lines for standard error when the source gave nothing to analyse (not in the report).
    std::vector<std::string> notes;
    bool operator==(const Summary&) const = default;
};

nlohmann::json toJson(const Summary& summary);
json::JsonResult<Summary> summaryFromJson(const nlohmann::json& object);
nlohmann::json toJson(const ItemSummary& row);
json::JsonResult<ItemSummary> itemSummaryFromJson(const nlohmann::json& object);

// ---------------------------------------------------------------- scanner and pool

struct Error {
    enum class Case { sourceNotFound, noActiveModelPack };
    Case kind = Case::sourceNotFound;
    std::string path;
    // noActiveModelPack: why no pack resolved, when known.
    std::optional<std::string> cause;

    // "Source folder or file not found: <path>" or
    // "No verified Zuzazade Zidev model pack is active." followed by one
    // blank and the cause when there is one.
    std::string description() const;
    bool operator==(const Error&) const = default;
};

// The source's supported photos (the shared read-only listing), sorted by
// capture date then name. Fails only when nothing exists at `url`.
// `listing`, when given, receives the listing's facts (see source_enumeration.h).
std::expected<std::vector<ImportMediaItem>, Error> scanItems(const std::filesystem::path& url,
                                                            SourcePhotoListing* listing = nullptr);

// One analysed photo: the record with the identity the pool settled on, the
// reused or fresh analysis, whether it was reused, whether its preview stage
// used the image decoded for the identity, and the seconds from the start of
// its own task to its result (queueing excluded).
struct ItemResult {
    ImportMediaItem item;
    ImportAIAnalysis analysis;
    bool cached = false;
    bool decodedVisualReused = false;
    double durationSeconds = 0;
    // Set by the run after ranking (ImportAIRanker::commonEvidence).
    std::optional<std::string> burstEvidenceBasis;
    std::optional<double> burstEvidenceFocus;
    bool operator==(const ItemResult&) const = default;
};

// Where the pool keeps analyses between calls: the analysis store, or a
// stand-in in tests. Called from the pool's workers at once; blocking.
class AnalysisCache {
public:
    virtual ~AnalysisCache() = default;
    virtual std::optional<ImportAIAnalysis> load(const ImportAIAnalysisCacheIdentity& cacheIdentity,
                                                 const ImportPhotoIdentityRequest& request,
                                                 const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) = 0;
    virtual void save(const ImportAIAnalysis& analysis, const ImportPhotoIdentityRequest& request,
                      const std::optional<ImportPhotoIdentityBindingProof>& bindingProof) = 0;
};

// What the pool calls. `defaultServices()` holds the real ones; tests
// replace members. Every member may be called from several threads at once.
struct Services {
    // The process-wide identity registry.
    std::function<std::shared_ptr<ImportPhotoIdentityRegistry>()> identityRegistry;
    // A fresh store on the probe environment's analysis database.
    std::function<std::unique_ptr<AnalysisCache>(std::shared_ptr<ImportPhotoIdentityRegistry>)> openCache;
    // Loads the pack's models before the first photo starts.
    std::function<void(const ActiveModelPack&)> preloadModels;
    // The per-photo analysis; never fails (failures are statuses).
    std::function<ImportAIAnalysis(const ImportMediaItem&, const ActiveModelPack&, ImportPhotoIdentityRegistry&,
                                   const ImportPhotoDecodedVisualHandoff::TokenRef&)>
        analyze;
    // The cache identity of a record for the pack, or none.
    std::function<std::optional<ImportAIAnalysisCacheIdentity>(const ImportMediaItem&, const ActiveModelPack&,
                                                               ImportPhotoIdentityRegistry&)>
        cacheIdentity;
    // Whether a stored analysis may stand for the photo now.
    std::function<bool(const std::optional<ImportAIAnalysis>&, const ImportAIAnalysisCacheIdentity&, bool force,
                       Date now)>
        canReuse;
    // Wall time of the reuse rule; must outlive the calls.
    const Clock* clock = nullptr;
};
const Services& defaultServices();

// min(max(concurrency, 1), 4).
std::size_t workerCount(std::int64_t concurrency);

using Progress = std::function<void(std::string_view)>;

// Analyses `items` on workerCount(concurrency) threads, feeding them in
// input order and starting a photo only when one finished; one progress
// line per finished photo ("7/40 NAME status"). Exactly one result per input,
// sorted by capture date then name. An empty list returns at once without
// opening a store or loading models. Never fails.
std::vector<ItemResult> analyze(const std::vector<ImportMediaItem>& items, const ActiveModelPack& activeModelPack,
                                bool force, std::int64_t concurrency, const Progress& progress,
                                const Services& services = defaultServices());

// ---------------------------------------------------------------- statistics and rows

// Bursts (2.0 s) of two or more photos and the moments in each, with the
// wall time of each burst's moment grouping. Pure apart from the clock.
StackSummary stackSummary(const std::vector<ImportMediaItem>& items, const ImportAIAnalysesByID& analysesByID);

// The report row of one ranked result.
ItemSummary itemSummary(const ItemResult& result);

// ---------------------------------------------------------------- run

struct Options {
    std::filesystem::path sourceURL;
    std::optional<std::int64_t> limit;
    std::int64_t offset = 0;
    bool force = false;
    std::int64_t concurrency = 4;
    bool includeItems = false;
    std::optional<std::filesystem::path> fullPreviewCacheURL;
    ZuzazadeZidevCoreMLComputeUnits computeUnits = ZuzazadeZidevCoreMLComputeUnits::cpuAndNeuralEngine;
};

// The two fixed safety sentences of every summary.
const std::vector<std::string>& safetyLines();

// What the run calls besides the pool. `defaultRunServices()` holds the real ones.
struct RunServices {
    Services pool = defaultServices();
    // The verified active pack, or none.
    std::function<std::optional<ActiveModelPack>()> activeModelPack;
    std::function<std::string(const ActiveModelPack&)> modelVersion;
    // The three digest counters: native identity digests, RAW provenance
    // revalidations, derived preview digests.
    std::function<std::array<std::int64_t, 3>()> digestCounters;
    // Why the last resolution found no verified pack (the locator's
    // description), or none; may be empty.
    std::function<std::optional<std::string>()> packResolutionFailure;
};
const RunServices& defaultRunServices();

// Saves the compute units in force and puts them back when it ends, however
// the scope is left (the full-preview cache scope restores its own folder).
class ComputeUnitsGuard {
public:
    ComputeUnitsGuard();
    ~ComputeUnitsGuard();
    ComputeUnitsGuard(const ComputeUnitsGuard&) = delete;
    ComputeUnitsGuard& operator=(const ComputeUnitsGuard&) = delete;

private:
    ZuzazadeZidevCoreMLComputeUnits saved_;
};

// The whole run: compute units set for its duration, inside the full-preview
// cache redirection when a folder is given. Errors: the missing source, no
// active pack (checked after the scan, also for a scan-only run), a refused
// redirection. Blocks; not on the main thread.
std::expected<Summary, std::string> run(const Options& options, const Progress& progress,
                                        const RunServices& services = defaultRunServices());

}  // namespace kelvora::ImportAIProbe

namespace kelvora {

// The records under their full names, as the QA probe and the reports name them.
using ImportAIProbeSummary = ImportAIProbe::Summary;
using ImportAIProbeIdentitySummary = ImportAIProbe::IdentitySummary;
using ImportAIProbeTimings = ImportAIProbe::Timings;
using ImportAIProbeRates = ImportAIProbe::Rates;
using ImportAIProbeStackSummary = ImportAIProbe::StackSummary;
using ImportAIProbeStackBurstSummary = ImportAIProbe::StackBurstSummary;
using ImportAIProbeItemSummary = ImportAIProbe::ItemSummary;
using ImportAIProbeStageExecutionSummary = ImportAIProbe::StageExecutionSummary;
using ImportAIProbeItemResult = ImportAIProbe::ItemResult;
using ImportAIProbeError = ImportAIProbe::Error;
using ImportAIProbeOptions = ImportAIProbe::Options;

}  // namespace kelvora
