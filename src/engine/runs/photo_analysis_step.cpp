#include "engine/runs/photo_analysis_step.h"

#include "engine/analysis/import_ai_analysis_cache_policy.h"
#include "engine/analysis/import_ai_analysis_pipeline.h"
#include "engine/analysis/import_scanner_statics.h"
#include "engine/runtime/cache_revision_key.h"

namespace kelvora {

namespace {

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

        if (stop_.stop_requested()) return std::nullopt;  // the token goes with the step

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

        const auto analysisStart = ctx_.clock->uptimeNanoseconds();
        auto analysis = ctx_.analyze(work_, *ctx_.pack, registry_, token_);
        token_.reset();
        analysisDuration_ = secondsSince(analysisStart);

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

    void resolveIdentity() {
        auto resolution = registry_.resolveResolution(request_);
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
};

}  // namespace

std::optional<PhotoAnalysisStep::Result> PhotoAnalysisStep::run(const Context& context, const ImportMediaItem& photo,
                                                                std::stop_token stop) {
    if (stop.stop_requested()) return std::nullopt;
    return Step(context, photo, std::move(stop)).run();
}

}  // namespace kelvora
