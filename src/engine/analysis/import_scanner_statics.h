#pragma once
// Rules of the scanner's analysis runs that the review model, the views and
// the probes share: when an analysis already stands for a photo (the two
// reuse rules), the AI's top suggestion of a burst, and the loading of the
// cached analyses of a scanned list.

#include <functional>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

#include "base/date.h"
#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/core/import_ai_analysis_cache_identity.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

class ImportAIAnalysisStore;
class ImportPhotoIdentityRegistry;
struct ActiveModelPack;

namespace ImportScannerStatics {

// May `analysis` (null: none) stand for a photo whose cache identity is
// `cacheIdentity`? Never when forced, never without an analysis or with a
// cache identity that differs in any field. Complete, permanentFailure and
// skippedByPolicy analyses stand for good; pending and processing never;
// degraded and retryableFailure only while `now` is strictly before their
// `expiresAt`. A degradation by absent models alone (the pack has no head or
// eye model) counts as complete: analysing again under the same pack cannot
// change it. Pure; any thread.
bool canReuseCurrentAIAnalysis(const ImportAIAnalysis* analysis, const ImportAIAnalysisCacheIdentity& cacheIdentity,
                               bool force, Date now);

// The identity-free rule the views use: the same, with the model version
// text compared in place of the cache identity.
bool canReuseCurrentAIAnalysis(const ImportAIAnalysis* analysis, std::string_view modelVersion, bool force, Date now);
// The same at the system clock's current time.
bool canReuseCurrentAIAnalysis(const ImportAIAnalysis* analysis, std::string_view modelVersion, bool force);

// The AI's top suggestion of a real burst: status complete, top candidate,
// suggested as keeper or strong candidate, in a burst of more than one photo
// and ranked first there (or not ranked).
bool isTopAISuggestion(const ImportAIAnalysis& analysis);

// The cache identity of a scanned photo under `pack` (the runs' scorer and
// preview versions), or none unless the item carries a verified
// "canonical-visual-rgba8-v3" identity with a lower-case SHA-256 that the
// registry still answers verified. May block inside the registry.
std::optional<ImportAIAnalysisCacheIdentity> cacheIdentity(const ImportMediaItem& item, const ActiveModelPack& pack,
                                                           ImportPhotoIdentityRegistry& identityRegistry);

// The stored analyses that may stand for `items` under `pack`, ranked per
// burst over all the items, by item id. Empty without a pack. Items without a
// verified identity are skipped without a store call; a reused analysis
// carries the item's current path as `sourcePath`. Blocking (one store read
// per eligible item, each a hash of the file at worst): call it on a
// background thread, never on the main one. `now` decides expiries.
ImportAIAnalysesByID currentCachedAIAnalyses(const std::vector<ImportMediaItem>& items, ImportAIAnalysisStore& store,
                                             const ActiveModelPack* pack,
                                             ImportPhotoIdentityRegistry& identityRegistry, Date now);
// The same over photos held elsewhere (one pointer a photo, none null): no
// photo is copied. A name of its own, so a braced list still picks the form above.
// `firstFound` (when set) is called once, at the first reusable analysis,
// before the others are loaded and the found ones ranked. A stop request
// ends the loading at the next photo and gives none.
ImportAIAnalysesByID currentCachedAIAnalysesOfPointers(std::span<const ImportMediaItem* const> items,
                                                       ImportAIAnalysisStore& store, const ActiveModelPack* pack,
                                                       ImportPhotoIdentityRegistry& identityRegistry, Date now,
                                                       const std::function<void()>& firstFound = {},
                                                       std::stop_token stop = {});

}  // namespace ImportScannerStatics

}  // namespace kelvora
