#include "engine/runs/photo_analysis_step.h"

#include <atomic>
#include <exception>
#include <optional>

#include "base/claimed_task.h"
#include "base/thread_pool.h"
#include "engine/analysis/import_ai_analysis_cache_policy.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/runtime/cache_revision_key.h"

namespace kelvora {

namespace {

// Where analyses begun before their photo's identity settled run: as many
// threads as the runs have photo workers, so each worker's photo can
// overlap; a queued start is run by its own step when it needs it.
ThreadPool& earlyAnalysisLane() {
    static auto* lane = new ThreadPool("early-analysis", 4, ThreadPriority::utility);
    return *lane;
}

// Steps running now in this process. An early start only shortens a photo
// whose analysis has cores to spare: with other steps running beside it
// (a run's workers) the cores are busy already, and the overlap only adds
// contention, so those steps run in order.
std::atomic<int> runningSteps{0};
constexpr int kMostStepsForEarlyStart = 2;

struct RunningStep {
    RunningStep() { runningSteps.fetch_add(1); }
    ~RunningStep() { runningSteps.fetch_sub(1); }
    RunningStep(const RunningStep&) = delete;
    RunningStep& operator=(const RunningStep&) = delete;
};

// An analysis begun early, and the seconds it took.
struct EarlyOutcome {
    ImportAIAnalysis analysis;
    double seconds = 0;
};
// Run by the lane or by the step that takes it, whichever comes first; a
// drop waits for it while it runs, as it reads the step's pack.
using EarlyRun = ClaimedTask<EarlyOutcome>;

using Status = ImportPhotoIdentityStatus;

// Is the file still the one whose revision the key names?
bool sourceCheck(const ImportMediaItem& item) { return CacheRevisionKey(item.cacheRevisionKey).allows(item.url); }

void demote(ImportMediaItem& item, Status status) {
    item.stablePhotoID.reset();
    item.assetSHA256.reset();
    item.identityStatus = status;
    item.identityAlgorithmVersion =
        status == Status::ambiguous ? std::optional<std::string>(kCanonicalVisualAlgorithmVersion) : std::nullopt;
}

class Step {
public:
    Step(const PhotoAnalysisStep::Context& context, const ImportMediaItem& photo, std::stop_token stop)
        : ctx_(context), opt_(context.options), registry_(*context.identityRegistry), work_(photo),
          request_{photo.url, photo.cacheRevisionKey, std::nullopt}, stop_(std::move(stop)),
          start_(context.clock->uptimeNanoseconds()) {}

    std::optional<PhotoAnalysisStep::Result> run() {
        if (opt_.guardSourceAndBinding && !sourceCheck(work_)) return failure(Status::unknown);
        if (!fastPathIdentity()) resolveIdentity();

        if (stop_.stop_requested()) return std::nullopt;  // the token and any early analysis go with the step

        const auto cacheIdentity = ctx_.cacheIdentity ? ctx_.cacheIdentity(work_, *ctx_.pack, registry_)
                                                      : ImportScannerStatics::cacheIdentity(work_, *ctx_.pack, registry_);
        // A photo without a cache identity (one that does not decode has
        // none) keeps a reproducible outcome while its verified revision and
        // the pack stay the same.
        if (!opt_.force && !cacheIdentity && ctx_.snapshot) {
            const auto held = ctx_.snapshot->find(work_.id);
            if (held != ctx_.snapshot->end() && held->second &&
                work_.cacheRevisionKey.starts_with(CacheRevisionKey::verifiedPrefix) &&
                held->second->sourceCacheKey == work_.cacheRevisionKey &&
                held->second->modelVersion == ctx_.modelVersion &&
                ImportAIAnalysisCachePolicy::isReproducibleOutcome(*held->second)) {
                token_.reset();
                return result(ImportAIAnalysis(*held->second), true);
            }
        }

        std::optional<ImportAIAnalysis> candidate;
        if (!opt_.force && cacheIdentity) {
            if (opt_.guardSourceAndBinding && work_.identityStatus == Status::verified) {
                Status held = proof_ ? validate(*proof_) : Status::unknown;
                if (held != Status::verified) {
                    held = registry_.proveBinding(proof_, request_, work_.stablePhotoID, work_.assetSHA256);
                    if (held != Status::verified) return failure(held);
                }
            }
            const ImportAIAnalysis* held = nullptr;
            if (ctx_.snapshot) {
                const auto found = ctx_.snapshot->find(work_.id);
                if (found != ctx_.snapshot->end()) held = found->second.get();
            }
            if (held && canReuse(*held, *cacheIdentity)) candidate = *held;
            else candidate = ctx_.load(*cacheIdentity, request_, proof_);
        }

        if (opt_.guardSourceAndBinding && !sourceCheck(work_)) return failure(Status::unknown);

        if (!opt_.force && cacheIdentity && candidate && canReuse(*candidate, *cacheIdentity)) {
            if (opt_.guardSourceAndBinding) {
                const Status s = proofCheck();
                if (s != Status::verified) return failure(s);
            }
            candidate->sourcePath = work_.url.string();
            token_.reset();
            return result(std::move(*candidate), true);
        }

        if (ctx_.writePlaceholder) ctx_.writePlaceholder(work_);

        if (stop_.stop_requested()) return std::nullopt;

        std::optional<ImportAIAnalysis> adopted;
        if (early_) {
            auto outcome = early_->take();
            early_.reset();
            adopted = ctx_.early.adopt(std::move(outcome.analysis), earlyImage_, work_, *ctx_.pack, registry_, token_);
            if (adopted) analysisDuration_ = outcome.seconds;
        }
        earlyImage_ = Image();
        startedEarly_ = adopted.has_value();
        const auto analysisStart = ctx_.clock->uptimeNanoseconds();
        auto analysis = adopted ? std::move(*adopted) : ctx_.analyze(work_, *ctx_.pack, registry_, token_);
        token_.reset();
        if (!adopted) analysisDuration_ = secondsSince(analysisStart);

        if (opt_.guardSourceAndBinding && !sourceCheck(work_)) return failure(Status::unknown);
        if (work_.identityStatus == Status::verified) {
            const Status s = registry_.proveBinding(proof_, request_, work_.stablePhotoID, work_.assetSHA256);
            if (s != Status::verified) {
                if (opt_.guardSourceAndBinding) return failure(s);
                demote(work_, s);
            }
        }
        if (!cacheIdentity || work_.identityStatus != Status::verified) return result(std::move(analysis), false);

        if (opt_.stampRetryTimes) {
            analysis.cacheIdentity = *cacheIdentity;
            analysis.packReleaseID = cacheIdentity->releaseID;
            analysis.packGenerationID = cacheIdentity->generationID;
            const std::int64_t previous = candidate && candidate->attemptCount ? *candidate->attemptCount : 0;
            const auto persistence = ImportAIAnalysisCachePolicy::persistence(analysis, previous, ctx_.clock->now());
            analysis.attemptCount = persistence.attemptCount;
            analysis.retryAfter = persistence.retryAfter;
            analysis.expiresAt = persistence.expiresAt;
        }
        const auto saveStart = ctx_.clock->uptimeNanoseconds();
        ctx_.save(analysis, request_, proof_);
        saveDuration_ = secondsSince(saveStart);
        return result(std::move(analysis), false);
    }

private:
    bool canReuse(const ImportAIAnalysis& analysis, const ImportAIAnalysisCacheIdentity& cacheIdentity) const {
        const Date now = ctx_.clock->now();
        return ctx_.canReuse ? ctx_.canReuse(analysis, cacheIdentity, now)
                             : ImportScannerStatics::canReuseCurrentAIAnalysis(&analysis, cacheIdentity, false, now);
    }

    Status validate(const ImportPhotoIdentityBindingProof& proof) {
        return registry_.validateBindingProof(proof, request_, work_.stablePhotoID, work_.assetSHA256);
    }
    // The held proof's validation, or a full re-verification without one.
    Status proofCheck() { return registry_.checkBinding(proof_, request_, work_.stablePhotoID, work_.assetSHA256); }

    // The photo's own verified identity with a fresh proof, without decoding.
    bool fastPathIdentity() {
        if (!work_.claimsCurrentVerifiedIdentity()) return false;
        return registry_.proveBinding(proof_, request_, work_.stablePhotoID, work_.assetSHA256) == Status::verified;
    }

    // Whether an analysis begun before the identity settles would run anyway:
    // a forced step, or one whose run holds nothing either reuse below could
    // take for this revision (a placeholder or an older revision's record is
    // never reused). The store is not asked: its records are keyed by the
    // identity, and a fresh render means the identity cache did not know
    // these bytes under this key, so a stored record of them outlived its
    // identity (the checks below still prefer it; only the early work is lost).
    bool mayStartEarly() const {
        if (!ctx_.early || runningSteps.load() > kMostStepsForEarlyStart) return false;
        if (opt_.force || !ctx_.snapshot) return true;
        const auto held = ctx_.snapshot->find(work_.id);
        if (held == ctx_.snapshot->end() || !held->second) return true;
        const ImportAIAnalysis& analysis = *held->second;
        if (analysis.sourceCacheKey != work_.cacheRevisionKey) return true;
        const bool keyed = analysis.cacheIdentity && analysis.cacheIdentity->cacheRevisionKey == work_.cacheRevisionKey;
        const bool reproducible = analysis.modelVersion == ctx_.modelVersion &&
                                  ImportAIAnalysisCachePolicy::isReproducibleOutcome(analysis);
        return !keyed && !reproducible;
    }

    // Begins the analysis on the identity render's image (on the resolving
    // thread, right after its decode).
    void startEarly(const Image& image) {
        if (early_ || stop_.stop_requested()) return;
        try {
            earlyImage_ = image;
            early_.emplace(
                earlyAnalysisLane(),
                [start = ctx_.early.start, item = work_, pack = ctx_.pack, clock = ctx_.clock, image] {
                    const auto begin = clock->uptimeNanoseconds();
                    EarlyOutcome outcome{start(item, *pack, image)};
                    const auto end = clock->uptimeNanoseconds();
                    outcome.seconds = end > begin ? static_cast<double>(end - begin) / 1e9 : 0.0;
                    return outcome;
                },
                EarlyRun::WhenDropped::wait);
        } catch (const std::exception&) {
            early_.reset();
            earlyImage_ = Image();
        }
    }

    void resolveIdentity() {
        auto resolution =
            mayStartEarly()
                ? registry_.resolveResolutionSeeingDecode(request_, [this](const Image& image) { startEarly(image); })
                : registry_.resolveResolution(request_);
        proof_ = resolution.bindingProof;
        token_ = resolution.decodedVisualHandoff;
        Status decided = resolution.status;
        const auto& identity = resolution.identity;
        if (decided == Status::verified && identity)
            decided = registry_.status(identity->stablePhotoID, identity->assetSHA256);
        if (decided == Status::verified && identity && !proof_)
            decided = registry_.proveBinding(proof_, request_, identity->stablePhotoID, identity->assetSHA256);
        if (decided == Status::verified && identity && identity->isInternallyValid()) {
            work_.stablePhotoID = identity->stablePhotoID;
            work_.identityStatus = Status::verified;
            work_.identityAlgorithmVersion = identity->algorithmVersion;
            work_.assetSHA256 = identity->assetSHA256;
        } else {
            demote(work_, decided);
        }
    }

    double secondsSince(std::uint64_t uptime) const {
        const auto now = ctx_.clock->uptimeNanoseconds();
        return now > uptime ? static_cast<double>(now - uptime) / 1e9 : 0.0;
    }

    PhotoAnalysisStep::Result result(ImportAIAnalysis analysis, bool cached) {
        PhotoAnalysisStep::Result r;
        r.decodedVisualReused = ImportAIAnalyzer::reusedDecodedVisual(analysis);
        r.item = std::move(work_);
        r.bindingProof = proof_;
        r.analysis = std::move(analysis);
        r.cached = cached;
        r.startedEarly = !cached && startedEarly_;
        r.totalDuration = secondsSince(start_);
        r.analysisDuration = cached ? 0.0 : analysisDuration_;
        r.saveDuration = cached ? 0.0 : saveDuration_;
        return r;
    }

    // The record of a photo whose file or identity could not be trusted: a
    // retryable failure that is neither cached nor saved.
    PhotoAnalysisStep::Result failure(Status s) {
        token_.reset();
        auto analysis = ImportAIAnalysis::processing(work_);
        analysis.status = ImportAIAnalysisStatus::retryableFailure;
        analysis.modelVersion = ctx_.modelVersion;
        analysis.processedAt = ctx_.clock->now();
        analysis.errorMessage =
            std::string(s == Status::ambiguous ? kWorkerAmbiguousMessage : kWorkerSourceChangedMessage);
        analysis.packReleaseID = ctx_.pack->releaseID;
        analysis.packGenerationID = ctx_.pack->generationID;
        PhotoAnalysisStep::Result r;
        demote(work_, s);
        r.item = std::move(work_);
        r.analysis = std::move(analysis);
        r.totalDuration = secondsSince(start_);
        r.analysisDuration = analysisDuration_;
        return r;
    }

    const PhotoAnalysisStep::Context& ctx_;
    const PhotoAnalysisStep::Options& opt_;
    ImportPhotoIdentityRegistry& registry_;
    ImportMediaItem work_;
    const ImportPhotoIdentityRequest request_;
    std::stop_token stop_;
    const std::uint64_t start_;
    std::optional<ImportPhotoIdentityBindingProof> proof_;
    ImportPhotoDecodedVisualHandoff::TokenRef token_;
    double analysisDuration_ = 0;
    double saveDuration_ = 0;
    // The analysis begun on the decoded image, and that image.
    std::optional<EarlyRun> early_;
    Image earlyImage_;
    bool startedEarly_ = false;
};

}  // namespace

PhotoAnalysisStep::EarlyAnalyzer PhotoAnalysisStep::earlyAnalyzerOf(const Analyzer& analyze) {
    const auto* pipeline = analyze.target<ImportAIAnalyzer::Pipeline>();
    if (!pipeline) return {};
    return {.start = [p = *pipeline](const ImportMediaItem& item, const ActiveModelPack& pack,
                                     const Image& image) { return p.startOnDecoded(item, pack, image); },
            .adopt = [p = *pipeline](ImportAIAnalysis started, const Image& image, const ImportMediaItem& item,
                                     const ActiveModelPack& pack, ImportPhotoIdentityRegistry& registry,
                                     const ImportPhotoDecodedVisualHandoff::TokenRef& token) {
                return p.adopt(std::move(started), image, item, pack, registry, token);
            }};
}

std::optional<PhotoAnalysisStep::Result> PhotoAnalysisStep::run(const Context& context, const ImportMediaItem& photo,
                                                                std::stop_token stop) {
    if (stop.stop_requested()) return std::nullopt;
    const RunningStep running;
    return Step(context, photo, std::move(stop)).run();
}

}  // namespace kelvora
