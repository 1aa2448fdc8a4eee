// WorkspaceModel: the photo filter chain and the burst lists over the
// scanner, the state and the settings, memoised and cached.
#include "workspace/workspace_model.h"

#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_burst_lists.h"
#include "workspace/workspace_photo_scopes.h"

namespace kelvora {

namespace {

const std::vector<ImportMediaItem>& noItems() {
    static const std::vector<ImportMediaItem> empty;
    return empty;
}

const std::vector<ImportBurstSummary>& noBursts() {
    static const std::vector<ImportBurstSummary> empty;
    return empty;
}

}  // namespace

// The inputs of the session and date scope.
#define KELVORA_SCOPE_INPUTS                                                                             \
    ScannerField::items, WorkspaceField::selectedReviewSessionIDs, WorkspaceField::dateFilterMode,      \
        WorkspaceField::selectedDateKey, WorkspaceField::rangeStart, WorkspaceField::rangeEnd

Date WorkspaceModel::now() const { return (clock_ ? *clock_ : systemClock()).now(); }

const std::vector<ImportShootSession>& WorkspaceModel::reviewSessionOptions() const {
    return caches_.reviewSessionOptionsCache.sessions(scanner_.items(), scanner_.itemsRevision());
}

std::set<std::string> WorkspaceModel::reviewSessionSelectedIDs() const {
    return ImportPhotoScopes::reviewSessionSelectedIDs(reviewSessionOptions(), state_.selectedReviewSessionIDs);
}

const std::vector<ImportMediaItem>& WorkspaceModel::sessionMatchedItems() const {
    // Without a chosen session the scope is the scanner's own list: no copy.
    if (state_.selectedReviewSessionIDs.empty() || reviewSessionOptions().empty()) return scanner_.items();
    return sessionMatched_.get(*this, {ScannerField::items, WorkspaceField::selectedReviewSessionIDs}, [this] {
        return ImportPhotoScopes::sessionMatchedItems(scanner_.items(), reviewSessionOptions(),
                                                      state_.selectedReviewSessionIDs);
    });
}

const std::vector<ImportMediaItem>& WorkspaceModel::dateMatchedItems() const {
    if (state_.dateFilterMode == ImportDateFilterMode::all) return sessionMatchedItems();
    return dateMatched_.get(*this, {KELVORA_SCOPE_INPUTS}, [this] {
        // The day bounds are worked out once for the whole list.
        const auto filter = ImportDateFilter::make(state_.dateFilterMode, state_.selectedDateKey, state_.rangeStart,
                                                   state_.rangeEnd);
        return ImportPhotoScopes::dateMatchedItems(sessionMatchedItems(), filter);
    });
}

const ImportItemListSignatures& WorkspaceModel::dateMatchedSignatures() const {
    // The whole source is signed row by row as it changes.
    if (canUseSourceReviewBurstSummariesForCurrentScope()) return sourceItemSignatures();
    return dateMatchedSignatures_.get(*this, {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses}, [this] {
        return ImportItemListSignature::makeBoth(dateMatchedItems(), scanner_.aiAnalyses());
    });
}

const std::vector<ImportMediaItem>& WorkspaceModel::dateFilteredItems() const {
    const auto& list = dateFiltered_.get(*this, {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses,
                                                 WorkspaceMemoInput::settings()},
                                         [this] {
        const auto& settings = store_.settings();
        auto& cache = caches_.sortedItemCache;
        const ImportSortedItemCache::CacheKey key{dateMatchedSignatures().list, settings.importPhotoSortOrder,
                                                  settings.importPhotoSortReversed};
        if (cache.cachedKey == key && cache.cachedItems) return cache.cachedItems;
        const std::int64_t structure = dateMatchedSignatures().structure;
        // A mark-only change (same structure, same order): the cached list
        // takes the changed records instead of being sorted again, unless the
        // order reads the marks.
        if (cache.cachedKey && cache.cachedItems && sortedItemsStructure_ == structure &&
            cache.cachedKey->order == key.order && cache.cachedKey->isReversed == key.isReversed &&
            !ImportBurstLists::orderReadsMarks(key.order)) {
            // Held only by the cache and this memo: patched in place; otherwise copied first.
            auto patched = cache.cachedItems.use_count() <= 2
                               ? std::const_pointer_cast<std::vector<ImportMediaItem>>(cache.cachedItems)
                               : std::make_shared<std::vector<ImportMediaItem>>(*cache.cachedItems);
            ImportBurstLists::patchMarks(*patched, [this](const ImportMediaItem& item) -> const ImportMediaItem* {
                const auto position = scanner_.index(item.id);
                return position && *position < scanner_.items().size() ? &scanner_.items()[*position] : nullptr;
            });
            cache.cachedItems = std::move(patched);
            cache.cachedKey = key;
            return cache.cachedItems;
        }
        // Made mutable (held as const) so that a later mark may patch it in place.
        cache.cachedItems = std::make_shared<std::vector<ImportMediaItem>>(
            ImportPhotoScopes::sortedItems(dateMatchedItems(), settings.importPhotoSortOrder,
                                           settings.importPhotoSortReversed, scanner_.aiAnalyses()));
        cache.cachedKey = key;
        sortedItemsStructure_ = structure;
        return cache.cachedItems;
    });
    return list ? *list : noItems();
}

const std::vector<ImportMediaItem>& WorkspaceModel::filteredItems() const {
    const ImportFilter filter = state_.filter;
    const bool scanning = scanner_.isScanning();
    // Filters that keep every photo (always, or while scanning) share the sorted list.
    if (filter == ImportFilter::all || filter == ImportFilter::culling ||
        (scanning && (filter == ImportFilter::needsReview || filter == ImportFilter::reviewed)))
        return dateFilteredItems();
    if (scanning) return noItems();
    return filtered_.get(*this,
                         {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses, ScannerField::isScanning,
                          WorkspaceMemoInput::settings(), WorkspaceField::filter, WorkspaceMemoInput::modelVersion()},
                         [this, filter, scanning] {
                             return ImportPhotoScopes::filteredItems(dateFilteredItems(), filter, scanning,
                                                                     scanner_.aiAnalyses(), currentModelVersion(),
                                                                     now());
                         });
}

const std::vector<CaptureDateOption>& WorkspaceModel::dateOptions() const {
    return caches_.dateOptionsCache.options(
        ImportDateOptionsCache::makeKey(scanner_.itemsRevision(), state_.selectedReviewSessionIDs),
        sessionMatchedItems());
}

ImportMediaItem WorkspaceModel::refreshedItem(const ImportMediaItem& item) const {
    const auto position = scanner_.index(item.id);
    if (!position || *position >= scanner_.items().size()) return item;
    return scanner_.items()[*position];
}

bool WorkspaceModel::canUseSourceReviewBurstSummariesForCurrentScope() const {
    return ImportBurstLists::canUseSourceScope(state_.dateFilterMode, state_.selectedReviewSessionIDs);
}

namespace {

// The cached grouping of `items` (signed `signature`) in an overview order.
ImportSharedBurstSummaries cachedGrouping(ImportBurstSummaryCache& cache, std::int64_t signature,
                                          const std::vector<ImportMediaItem>& items,
                                          const ImportAIAnalysesByID& analyses, ImportBurstSortOrder order,
                                          bool isReversed) {
    const ImportBurstSummaryCache::CacheKey key{signature, order, isReversed, true};
    cache.summaries(key, [&] {
        return ImportBurstLists::groupedSummaries(items, analyses, order, isReversed, true);
    });
    return cache.sharedCachedSummaries();
}

}  // namespace

const std::vector<ImportBurstSummary>& WorkspaceModel::sourceReviewBurstSummaries() const {
    const auto& list = sourceBursts_.get(*this, {ScannerField::items, ScannerField::aiAnalyses}, [this] {
        if (auto prepared = scanner_.preparedReviewBurstSummaries(scanner_.items()))
            return ImportSharedBurstSummaries(std::make_shared<const std::vector<ImportBurstSummary>>(std::move(*prepared)));
        return cachedGrouping(caches_.burstSummaryCache, sourceItemSignatures().list, scanner_.items(),
                              scanner_.aiAnalyses(), ImportBurstSortOrder::captureDate, false);
    });
    return list ? *list : noBursts();
}

const std::vector<ImportBurstSummary>& WorkspaceModel::scopedReviewBurstSummaries() const {
    if (canUseSourceReviewBurstSummariesForCurrentScope()) return sourceReviewBurstSummaries();
    const auto& list = scopedBursts_.get(*this, {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses}, [this] {
        return cachedGrouping(caches_.burstSummaryCache, dateMatchedSignatures().list, dateMatchedItems(),
                              scanner_.aiAnalyses(), ImportBurstSortOrder::captureDate, false);
    });
    return list ? *list : noBursts();
}

const std::vector<ImportBurstSummary>& WorkspaceModel::primaryReviewBurstSummaries() const {
    if (state_.burstTypeFilters.empty()) return scopedReviewBurstSummaries();
    return primaryBursts_.get(*this,
                              {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses, WorkspaceField::burstTypeFilters,
                               WorkspaceMemoInput::modelVersion()},
                              [this] {
                                  return ImportBurstLists::burstTypeFiltered(scopedReviewBurstSummaries(),
                                                                             state_.burstTypeFilters,
                                                                             scanner_.aiAnalyses(),
                                                                             currentModelVersion());
                              });
}

const std::vector<ImportBurstSummary>& WorkspaceModel::allBurstSummaries() const {
    if (scanner_.items().empty()) return noBursts();
    const auto& settings = store_.settings();
    if (canUseSourceReviewBurstSummariesForCurrentScope() &&
        settings.importBurstSortOrder == ImportBurstSortOrder::captureDate && !settings.importBurstSortReversed)
        return sourceReviewBurstSummaries();
    const auto& list = allBursts_.get(
        *this, {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses, WorkspaceMemoInput::settings()}, [this] {
            const auto& s = store_.settings();
            return cachedGrouping(caches_.burstSummaryCache, dateMatchedSignatures().list, dateMatchedItems(),
                                  scanner_.aiAnalyses(), s.importBurstSortOrder, s.importBurstSortReversed);
        });
    return list ? *list : noBursts();
}

const std::vector<ImportBurstSummary>& WorkspaceModel::burstSummaries() const {
    const auto& list = filteredBursts_.get(
        *this,
        {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses, ScannerField::isScanning, WorkspaceMemoInput::settings(),
         WorkspaceField::filter, WorkspaceField::burstTypeFilters, WorkspaceField::burstReviewStates,
         WorkspaceMemoInput::modelVersion()},
        [this]() -> ImportSharedBurstSummaries {
            const auto& all = allBurstSummaries();
            if (all.empty()) return nullptr;
            const auto& settings = store_.settings();
            const std::string modelVersion = currentModelVersion();
            // The key signs the very list the bursts were grouped from: the
            // scope's photos with their analyses (not whichever list the burst
            // summary cache grouped last).
            const ImportFilteredBurstSummaryCache::CacheKey key{
                dateMatchedSignatures().list,
                ImportReviewStateSignature::make(state_.burstReviewStates),
                settings.importBurstSortOrder,
                settings.importBurstSortReversed,
                state_.filter,
                state_.burstTypeFilters,
                settings.rootPath,
                modelVersion,
                scanner_.isScanning()};
            auto& cache = caches_.filteredBurstSummaryCache;
            if (cache.cachedKey == key && cache.cachedSummaries) return cache.cachedSummaries;
            auto filtered = ImportBurstLists::filteredOverviewSummaries(
                all, state_.burstTypeFilters, scanner_.isScanning(), scanner_.aiAnalyses(), modelVersion);
            if (!filtered) return nullptr;
            cache.cachedSummaries = std::make_shared<const std::vector<ImportBurstSummary>>(std::move(*filtered));
            cache.cachedKey = key;
            return cache.cachedSummaries;
        });
    return list ? *list : noBursts();
}

std::optional<ImportBurstSummary> WorkspaceModel::openedBurst() const {
    if (!state_.openedBurstID) return std::nullopt;
    if (state_.openedBurstSnapshot && state_.openedBurstSnapshot->id == *state_.openedBurstID)
        return state_.openedBurstSnapshot;
    return ImportBurstLists::openedBurst(state_.openedBurstID, std::nullopt, allBurstSummaries());
}

#undef KELVORA_SCOPE_INPUTS

}  // namespace kelvora
