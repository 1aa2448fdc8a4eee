/*
 * Decides whether a stored analysis may stand for a photo and loads the reusable ones for a
 * scanned list. Both reuse checks first test that the analysis belongs to the photo, by full cache
 * identity or by model version text, then share one status rule. The loader derives each item's
 * cache identity under the pack and loads that identity's stored analysis. It keeps those that
 * pass the reuse rule, with the item's current path, then ranks the collected set once over all
 * the items. A stop request or a missing pack yields an empty map.
 */
#include "engine/analysis/import_scanner_statics.h"

#include "engine/analysis/import_ai_analysis_cache_policy.h"
#include "engine/analysis/import_ai_analysis_store.h"
#include "engine/analysis/import_ai_ranker.h"
#include "engine/analysis/import_ai_analyzer.h"
#include "engine/identity/import_photo_identity_resolver.h"
#include "engine/modelpacks/active_model_pack.h"

namespace kelvora::ImportScannerStatics {

namespace {

// Steps 4 to 6 of both rules, once the analysis belongs to the photo.
bool statusAllowsReuse(const ImportAIAnalysis& analysis, Date now) {
    // Complete, permanentFailure and skippedByPolicy never expire; pending and processing are
    // still in flight, so they are never reused.
    switch (analysis.status) {
        case ImportAIAnalysisStatus::complete:
        case ImportAIAnalysisStatus::permanentFailure:
        case ImportAIAnalysisStatus::skippedByPolicy: return true;
        case ImportAIAnalysisStatus::pending:
        case ImportAIAnalysisStatus::processing: return false;
        case ImportAIAnalysisStatus::degraded:
        case ImportAIAnalysisStatus::retryableFailure:
            // A reproducible outcome is kept whatever its expiry. Otherwise a missing expiresAt
            // means no reuse, and the comparison is strict: expiry 10:00 with now 10:00 gives
            // false.
            if (ImportAIAnalysisCachePolicy::isReproducibleOutcome(analysis)) return true;
            return analysis.expiresAt && now < *analysis.expiresAt;
    }
    // Reached only for a status outside the enumerators.
    return false;
}

}  // namespace

bool canReuseCurrentAIAnalysis(const ImportAIAnalysis* analysis, const ImportAIAnalysisCacheIdentity& cacheIdentity,
                               bool force, Date now) {
    // Force is tested first, so a forced run never reuses even a perfectly matching analysis.
    if (force || !analysis) return false;
    // An analysis stored without a cache identity never matches, whatever its other fields.
    if (!analysis->cacheIdentity || *analysis->cacheIdentity != cacheIdentity) return false;
    return statusAllowsReuse(*analysis, now);
}

bool canReuseCurrentAIAnalysis(const ImportAIAnalysis* analysis, std::string_view modelVersion, bool force, Date now) {
    if (force || !analysis) return false;
    // Exact text comparison: any difference in the version string rejects the analysis.
    if (analysis->modelVersion != modelVersion) return false;
    return statusAllowsReuse(*analysis, now);
}

bool canReuseCurrentAIAnalysis(const ImportAIAnalysis* analysis, std::string_view modelVersion, bool force) {
    // The clock is read once, at the call.
    return canReuseCurrentAIAnalysis(analysis, modelVersion, force, Date::now());
}

bool isTopAISuggestion(const ImportAIAnalysis& a) {
    const bool suggested = a.suggestion == ImportAISuggestionStatus::keeperCandidate ||
                           a.suggestion == ImportAISuggestionStatus::strongCandidate;
    // A missing burst size or a burst of 1 fails. A missing rank passes; rank 2 in a burst of 3
    // fails.
    return a.status == ImportAIAnalysisStatus::complete && a.isTopCandidate && suggested && a.burstSize &&
           *a.burstSize > 1 && (!a.technicalRankInBurst || *a.technicalRankInBurst == 1);
}

std::optional<ImportAIAnalysisCacheIdentity> cacheIdentity(const ImportMediaItem& item, const ActiveModelPack& pack,
                                                           ImportPhotoIdentityRegistry& identityRegistry) {
    // The identity folds in the pack's release and generation and the analyzer's scorer version,
    // so an analysis stored under another generation fails the identity comparison at reuse.
    return ImportAIAnalysisCachePolicy::identity(item, pack.releaseID, pack.generationID,
                                                 std::string(ImportAIAnalyzer::scorerVersion), identityRegistry);
}

ImportAIAnalysesByID currentCachedAIAnalyses(const std::vector<ImportMediaItem>& items, ImportAIAnalysisStore& store,
                                             const ActiveModelPack* pack,
                                             ImportPhotoIdentityRegistry& identityRegistry, Date now) {
    // The pointers point into `items`, which outlives this call.
    std::vector<const ImportMediaItem*> pointers;
    pointers.reserve(items.size());
    for (const auto& item : items) pointers.push_back(&item);
    return currentCachedAIAnalysesOfPointers(pointers, store, pack, identityRegistry, now);
}

ImportAIAnalysesByID currentCachedAIAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                                       ImportAIAnalysisStore& store, const ActiveModelPack* pack,
                                                       ImportPhotoIdentityRegistry& identityRegistry, Date now,
                                                       const std::function<void()>& firstFound,
                                                       std::stop_token stop) {
    ImportAIAnalysesByID found;
    // Without a pack no identity can be derived, so nothing is loaded at all.
    if (!pack) return found;
    // Keeps firstFound to a single call however many analyses are found.
    bool told = false;
    for (const ImportMediaItem* photo : items) {
        // A superseded scan gives none: its loads would only hold up the next scan's.
        if (stop.stop_requested()) return {};
        const ImportMediaItem& item = *photo;
        // The policy checks the item's own identity first and asks the
        // registry only when it passes.
        const auto identity = cacheIdentity(item, *pack, identityRegistry);
        // No verified identity: the store is not read for this item.
        if (!identity) continue;
        const ImportPhotoIdentityRequest request{item.url, item.cacheRevisionKey, std::nullopt};
        auto stored = store.load(*identity, request, std::nullopt);
        // Loaded but not reusable (expired, in flight, or another identity) counts as not found;
        // force is always false here.
        if (!stored || !canReuseCurrentAIAnalysis(&*stored, *identity, false, now)) continue;
        // The stored path is replaced by the item's current URL.
        stored->sourcePath = item.url.string();
        // Two items with the same id keep the later one's analysis.
        found[item.id] = std::make_shared<const ImportAIAnalysis>(std::move(*stored));
        // Fires right after the first entry is stored, before the remaining items are loaded.
        if (!told && firstFound) {
            told = true;
            firstFound();
        }
    }
    // Nothing to rank: the ranker is not called.
    if (found.empty()) return found;
    // Ranked in place: the unranked analyses go as their ranked copies are made.
    return ImportAIRanker::rankedAnalysesOfPointers(items, std::move(found));
}

}  // namespace kelvora::ImportScannerStatics
