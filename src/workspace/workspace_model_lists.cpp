// WorkspaceModel: the photo filter chain and the burst lists over the
// scanner, the state and the settings, memoised and cached.
#include "workspace/workspace_model.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "workspace/selvane_settings_store.h"
#include "workspace/bursts/burst_lists.h"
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

// The entries of `list` at `rows` (each once, in row order; rows outside it are skipped).
ImportSharedItems::Entries currentEntries(const ImportItemList& list, std::span<const int> rows) {
    std::vector<int> unique(rows.begin(), rows.end());
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    ImportSharedItems::Entries entries;
    entries.reserve(unique.size());
    for (const int row : unique)
        if (row >= 0 && static_cast<std::size_t>(row) < list.size())
            entries.push_back(list.entries()[static_cast<std::size_t>(row)]);
    return entries;
}

}  // namespace

// The inputs of the session and date scope.
#define KELVORA_SCOPE_INPUTS                                                                             \
    ScannerField::items, BurstsField::selectedReviewSessionIDs, BurstsField::dateFilterMode,      \
        BurstsField::selectedDateKey, BurstsField::rangeStart, BurstsField::rangeEnd

Date WorkspaceModel::now() const { return core_.now(); }

const std::vector<ImportShootSession>& WorkspaceModel::reviewSessionOptions() const {
    return caches_.reviewSessionOptionsCache.sessions(scanner_.list(), scanner_.itemsRevision());
}

std::set<std::string> WorkspaceModel::reviewSessionSelectedIDs() const {
    return ImportPhotoScopes::reviewSessionSelectedIDs(reviewSessionOptions(), burstsState_.selectedReviewSessionIDs);
}

ImportItemsView WorkspaceModel::sessionMatchedItems() const {
    // Without a chosen session the scope is the scanner's own list: no copy.
    if (burstsState_.selectedReviewSessionIDs.empty() || reviewSessionOptions().empty()) return scanner_.list();
    return sessionMatched_.get(core_, {ScannerField::items, BurstsField::selectedReviewSessionIDs}, [this] {
        return ImportPhotoScopes::sessionMatchedItems(scanner_.list(), reviewSessionOptions(),
                                                      burstsState_.selectedReviewSessionIDs);
    });
}

ImportItemsView WorkspaceModel::dateMatchedItems() const {
    if (burstsState_.dateFilterMode == ImportDateFilterMode::all) return sessionMatchedItems();
    dateMatched_.get(core_, {KELVORA_SCOPE_INPUTS}, [this] {
        refreshScope();
        return true;
    });
    return scope_.items;
}

void WorkspaceModel::refreshScope() const {
    auto& scope = scope_;
    const ImportItemsView items = scanner_.list();
    // Capture dates are part of the structure: while it holds, every row
    // written since is a mark change and no photo enters or leaves the scope.
    const std::int64_t structure = sourceItemSignatures().structure;
    const bool sameInputs = scope.valid && scope.mode == burstsState_.dateFilterMode &&
                            scope.selectedDateKey == burstsState_.selectedDateKey && scope.rangeStart == burstsState_.rangeStart &&
                            scope.rangeEnd == burstsState_.rangeEnd && scope.sessions == burstsState_.selectedReviewSessionIDs &&
                            scope.sourceStructure == structure && scope.positionOfRow.size() == items.size();
    if (sameInputs && core_.isMemoizationEnabled()) {
        if (const auto rows = journal_.rowsSince(scope.point)) {
            for (const int row : *rows) {
                if (row < 0 || static_cast<std::size_t>(row) >= items.size()) continue;
                const int position = scope.positionOfRow[static_cast<std::size_t>(row)];
                if (position < 0) continue;
                auto& held = scope.items[static_cast<std::size_t>(position)];
                if (held == items[static_cast<std::size_t>(row)]) continue;
                held = items[static_cast<std::size_t>(row)];
                scope.patchedPositions.push_back(position);
            }
            scope.point = journal_.now();
            return;
        }
    }
    // The day bounds are worked out once for the whole list.
    const auto filter =
        ImportDateFilter::make(burstsState_.dateFilterMode, burstsState_.selectedDateKey, burstsState_.rangeStart, burstsState_.rangeEnd);
    scope.items.clear();
    scope.positionOfRow.assign(items.size(), -1);
    if (burstsState_.selectedReviewSessionIDs.empty() || reviewSessionOptions().empty()) {
        for (std::size_t row = 0; row < items.size(); ++row) {
            if (!filter.matches(items[row])) continue;
            scope.positionOfRow[row] = static_cast<int>(scope.items.size());
            scope.items.push_back(items[row]);
        }
    } else {
        const ImportItemsView sessionMatched = sessionMatchedItems();
        for (const auto& item : sessionMatched) {
            if (!filter.matches(item)) continue;
            if (const auto row = scanner_.index(item.id); row && *row < items.size())
                scope.positionOfRow[*row] = static_cast<int>(scope.items.size());
            scope.items.push_back(item);
        }
    }
    scope.valid = true;
    scope.mode = burstsState_.dateFilterMode;
    scope.selectedDateKey = burstsState_.selectedDateKey;
    scope.rangeStart = burstsState_.rangeStart;
    scope.rangeEnd = burstsState_.rangeEnd;
    scope.sessions = burstsState_.selectedReviewSessionIDs;
    scope.sourceStructure = structure;
    scope.point = journal_.now();
    scope.patchedPositions.clear();
    ++scope.generation;
}

const ImportItemListSignatures& WorkspaceModel::dateMatchedSignatures() const {
    // The whole source is signed row by row as it changes.
    if (canUseSourceReviewBurstSummariesForCurrentScope()) return sourceItemSignatures();
    return dateMatchedSignatures_.get(core_, {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses}, [this] {
        const ImportItemsView items = dateMatchedItems();
        if (burstsState_.dateFilterMode == ImportDateFilterMode::all)
            return ImportItemListSignature::makeBoth(items, scanner_.aiAnalyses());
        // The capture-date scope is signed row by row too: only the rows
        // patched since, and those whose analysis changed, are hashed again.
        auto& scope = scope_;
        const auto analysesRevision = static_cast<std::uint64_t>(scanner_.aiAnalysesRevision());
        if (!core_.isMemoizationEnabled() || scope.signedGeneration != scope.generation) {
            scope.tracker.invalidate();
        } else {
            if (!scope.patchedPositions.empty()) {
                ScannerChange change;
                change.fields.insert(ScannerField::items);
                change.itemRows = scope.patchedPositions;
                scope.tracker.noteChange(change);
            }
            if (scope.signedAnalysesRevision != analysesRevision) {
                // The scope's positions of the rows whose analysis changed
                // since; every row when the journal cannot tell.
                ScannerChange change;
                change.fields.insert(ScannerField::aiAnalyses);
                if (const auto rows = analysisJournal_.rowsSince(scope.signedAnalysisPoint)) {
                    for (const int row : *rows)
                        if (row >= 0 && static_cast<std::size_t>(row) < scope.positionOfRow.size())
                            if (const int position = scope.positionOfRow[static_cast<std::size_t>(row)]; position >= 0)
                                change.analysisRows.push_back(position);
                } else {
                    change.wholeAnalyses = true;
                }
                scope.tracker.noteChange(change);
            }
        }
        scope.patchedPositions.clear();
        scope.signedGeneration = scope.generation;
        scope.signedAnalysesRevision = analysesRevision;
        scope.signedAnalysisPoint = analysisJournal_.now();
        return scope.tracker.signatures(items, scanner_.aiAnalyses());
    });
}

std::vector<ImportMediaItem> WorkspaceModel::currentRecords(std::span<const int> rows) const {
    const auto& items = scanner_.list();
    std::vector<int> unique(rows.begin(), rows.end());
    std::sort(unique.begin(), unique.end());
    unique.erase(std::unique(unique.begin(), unique.end()), unique.end());
    std::vector<ImportMediaItem> records;
    records.reserve(unique.size());
    for (const int row : unique)
        if (row >= 0 && static_cast<std::size_t>(row) < items.size()) records.push_back(items[static_cast<std::size_t>(row)]);
    return records;
}

std::vector<std::string_view> WorkspaceModel::photoIDs(std::span<const int> rows) const {
    // Views of the list's own ids, not copies: a whole shoot's analyses
    // written at once name every photo.
    const auto& items = scanner_.list();
    std::vector<std::string_view> ids;
    ids.reserve(rows.size());
    for (const int row : rows)
        if (row >= 0 && static_cast<std::size_t>(row) < items.size())
            ids.push_back(items[static_cast<std::size_t>(row)].id.native());
    return ids;
}

void WorkspaceModel::patchGrouping(std::vector<ImportBurstSummary>& summaries, const ImportBurstPhotoIndex* photoIndex,
                                   ImportBurstPhotoIndex* movedIndex, std::span<const int> itemRows,
                                   std::span<const int> analysisRows, ImportBurstSortOrder order,
                                   bool isReversed) const {
    // The bursts take the scanner's own entries of the changed photos; the
    // index names the bursts that hold them.
    const auto changed = currentEntries(scanner_.list(), itemRows);
    const bool marksMoved = ImportBurstLists::patchMarksOfShared(summaries, changed, photoIndex);
    const bool analysesMoved =
        ImportBurstLists::patchAnalyses(summaries, photoIDs(analysisRows), scanner_.aiAnalyses(), photoIndex);
    if ((marksMoved && ImportBurstLists::orderReadsMarks(order)) ||
        (analysesMoved && ImportBurstLists::orderReadsAnalyses(order)))
        ImportBurstLists::resortPatched(summaries, order, isReversed, scanner_.aiAnalyses(), movedIndex);
}

void WorkspaceModel::releaseAliases(const std::vector<ImportBurstSummary>* list) const {
    auto& filtered = caches_.filteredBurstSummaryCache;
    if (filtered.cachedSummaries.get() == list) {
        filtered.cachedKey.reset();
        filtered.cachedSummaries.reset();
    }
}

const std::vector<ImportMediaItem>& WorkspaceModel::dateFilteredItems() const {
    const auto& list = dateFiltered_.get(core_, {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses,
                                                 WorkspaceMemoInput::settings()},
                                         [this] {
        const auto& settings = store_.settings();
        auto& cache = caches_.sortedItemCache;
        const ImportSortedItemCache::CacheKey key{dateMatchedSignatures().list, settings.importPhotoSortOrder,
                                                  settings.importPhotoSortReversed};
        if (cache.cachedKey == key && cache.cachedItems) {
            sortedItemsPoint_ = journal_.now();
            return cache.cachedItems;
        }
        const std::int64_t structure = dateMatchedSignatures().structure;
        const std::int64_t photos = dateMatchedSignatures().photos;
        // A mark-only change (same structure, same order): the cached list
        // takes the records of the rows written since instead of being
        // sorted again, unless the order reads the marks. The same holds
        // after analysis changes (same photos) for an order that does not
        // read the analyses.
        const auto rows = sortedItemsPoint_ ? journal_.rowsSince(*sortedItemsPoint_) : std::nullopt;
        const bool samePhotos = sortedItemsStructure_ == structure ||
                                (sortedItemsPhotos_ == photos && !ImportBurstLists::orderReadsAnalyses(key.order));
        if (core_.isMemoizationEnabled() && rows && cache.cachedKey && cache.cachedItems && samePhotos &&
            cache.cachedKey->order == key.order && cache.cachedKey->isReversed == key.isReversed &&
            !ImportBurstLists::orderReadsMarks(key.order)) {
            // Held only by the cache and this memo: patched in place; otherwise copied first.
            auto patched = cache.cachedItems.use_count() <= 2
                               ? std::const_pointer_cast<std::vector<ImportMediaItem>>(cache.cachedItems)
                               : std::make_shared<std::vector<ImportMediaItem>>(*cache.cachedItems);
            ImportBurstLists::patchMarks(*patched, currentRecords(*rows));
            cache.cachedItems = std::move(patched);
            cache.cachedKey = key;
            sortedItemsStructure_ = structure;
            sortedItemsPhotos_ = photos;
            sortedItemsPoint_ = journal_.now();
            return cache.cachedItems;
        }
        // Made mutable (held as const) so that a later mark may patch it in place.
        cache.cachedItems = std::make_shared<std::vector<ImportMediaItem>>(
            ImportPhotoScopes::sortedItems(dateMatchedItems(), settings.importPhotoSortOrder,
                                           settings.importPhotoSortReversed, scanner_.aiAnalyses()));
        cache.cachedKey = key;
        sortedItemsStructure_ = structure;
        sortedItemsPhotos_ = photos;
        sortedItemsPoint_ = journal_.now();
        return cache.cachedItems;
    });
    return list ? *list : noItems();
}

const std::vector<ImportMediaItem>& WorkspaceModel::filteredItems() const {
    const ImportFilter filter = burstsState_.filter;
    const bool scanning = scanner_.isScanning();
    // Filters that keep every photo (always, or while scanning) share the sorted list.
    if (filter == ImportFilter::all || filter == ImportFilter::culling ||
        (scanning && (filter == ImportFilter::needsReview || filter == ImportFilter::reviewed)))
        return dateFilteredItems();
    if (scanning) return noItems();
    return filtered_.get(core_,
                         {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses, ScannerField::isScanning,
                          WorkspaceMemoInput::settings(), BurstsField::filter, WorkspaceMemoInput::modelVersion()},
                         [this, filter, scanning] {
                             return ImportPhotoScopes::filteredItems(dateFilteredItems(), filter, scanning,
                                                                     scanner_.aiAnalyses(), currentModelVersion(),
                                                                     now());
                         });
}

std::optional<ImportPhotoIDSet> WorkspaceModel::filteredItemsAmong(const ImportPhotoIDSet& ids) const {
    const ImportFilter filter = burstsState_.filter;
    if (filter == ImportFilter::aiPending) return std::nullopt;
    const bool scanning = scanner_.isScanning();
    const bool keepsEvery = filter == ImportFilter::all || filter == ImportFilter::culling ||
                            (scanning && (filter == ImportFilter::needsReview || filter == ImportFilter::reviewed));
    ImportPhotoIDSet found;
    if (ids.empty() || (scanning && !keepsEvery)) return found;
    const auto& list = scanner_.list();
    // Each id's row in the scanner's list (none: not a photo of the source).
    std::vector<std::pair<const ImportPhotoID*, std::size_t>> rows;
    for (const auto& id : ids)
        if (const auto row = scanner_.index(id); row && *row < list.size()) rows.emplace_back(&id, *row);
    if (rows.empty()) return found;
    const bool wholeSource = burstsState_.selectedReviewSessionIDs.empty() || reviewSessionOptions().empty();
    std::vector<bool> inScope(rows.size(), wholeSource);
    if (burstsState_.dateFilterMode != ImportDateFilterMode::all) {
        // The capture-date scope knows the scanner row of each of its photos.
        (void)dateMatchedItems();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t row = rows[i].second;
            inScope[i] = row < scope_.positionOfRow.size() && scope_.positionOfRow[row] >= 0;
        }
    } else if (!wholeSource) {
        // Chosen sessions, every day: one pass over the session scope, matched by text.
        std::unordered_map<std::string_view, std::size_t> wanted;
        for (std::size_t i = 0; i < rows.size(); ++i) wanted.emplace(list[rows[i].second].id.native(), i);
        for (const auto& item : sessionMatchedItems())
            if (const auto hit = wanted.find(item.id.native()); hit != wanted.end()) inScope[hit->second] = true;
    }
    const auto& analyses = scanner_.aiAnalyses();
    const std::string modelVersion = keepsEvery ? std::string() : currentModelVersion();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (!inScope[i]) continue;
        const auto& item = list[rows[i].second];
        if (!keepsEvery) {
            const auto analysis = analyses.find(item.id);
            const ImportAIAnalysis* entry = analysis == analyses.end() ? nullptr : analysis->second.get();
            if (!ImportPhotoScopes::matchesImportFilter(item, filter, entry, modelVersion, now())) continue;
        }
        found.insert(*rows[i].first);
    }
    return found;
}

const std::vector<CaptureDateOption>& WorkspaceModel::dateOptions() const {
    // Keyed by the photos signature of the scanner's items rather than
    // their revision: capture dates are part of it, marks and analyses are
    // not, so neither a mark nor an analysis counts the days again. Without
    // the memo, the revision.
    const std::int64_t revision = core_.isMemoizationEnabled() ? sourceItemSignatures().photos : scanner_.itemsRevision();
    auto& cache = caches_.dateOptionsCache;
    const auto key = ImportDateOptionsCache::makeKey(revision, burstsState_.selectedReviewSessionIDs);
    if (cache.holds(key)) return cache.optionsOf(key, {});
    // Counted on a worker for this very list (no session chosen: the scope is the whole list).
    if (auto& offered = offeredDateOptions_; offered && core_.isMemoizationEnabled() &&
                                             burstsState_.selectedReviewSessionIDs.empty() &&
                                             offered->photosSignature == revision) {
        auto options = std::move(offered->options);
        offered.reset();
        return cache.store(key, std::move(options));
    }
    return cache.optionsOf(key, sessionMatchedItems().refs());
}

ImportMediaItem WorkspaceModel::refreshedItem(const ImportMediaItem& item) const {
    const auto position = scanner_.index(item.id);
    if (!position || *position >= scanner_.list().size()) return item;
    return scanner_.list()[*position];
}

bool WorkspaceModel::canUseSourceReviewBurstSummariesForCurrentScope() const {
    return ImportBurstLists::canUseSourceScope(burstsState_.dateFilterMode, burstsState_.selectedReviewSessionIDs);
}

ImportSharedBurstSummaries WorkspaceModel::cachedGrouping(const ImportItemListSignatures& signatures,
                                                          ImportItemsView items,
                                                          ImportBurstSortOrder order, bool isReversed) const {
    auto& cache = caches_.burstSummaryCache;
    const ImportBurstSummaryCache::CacheKey key{signatures.list, order, isReversed, true};
    if (cache.lookup(key)) return cache.sharedCachedSummaries();
    const ImportBurstSummaryCache::Origin origin{signatures.structure, journal_.now(), signatures.photos,
                                                 analysisJournal_.now()};
    // A mark-only change: a stored grouping of the same photos (equal
    // structure) takes the records of the rows written since it was made,
    // is sorted again when its order reads marks, and moves to the new key.
    // Analyses replaced one by one (equal photos): the bursts holding them
    // are summarised again as well.
    if (core_.isMemoizationEnabled()) {
        if (auto patchable = cache.patchable(key, signatures.structure)) {
            if (const auto rows = journal_.rowsSince(patchable->origin.point)) {
                releaseAliases(patchable->summaries.get());
                patchGrouping(*patchable->summaries, patchable->photoIndex.get(), patchable->photoIndex.get(), *rows, {},
                              order, isReversed);
                cache.rekey(patchable->key, key, origin);
                return cache.sharedCachedSummaries();
            }
        }
        if (auto patchable = cache.patchableForPhotos(key, signatures.photos)) {
            const auto rows = journal_.rowsSince(patchable->origin.point);
            const auto analysed = analysisJournal_.rowsSince(patchable->origin.analysisPoint);
            if (rows && analysed) {
                releaseAliases(patchable->summaries.get());
                patchGrouping(*patchable->summaries, patchable->photoIndex.get(), patchable->photoIndex.get(), *rows,
                              *analysed, order, isReversed);
                cache.rekey(patchable->key, key, origin);
                return cache.sharedCachedSummaries();
            }
        }
    }
    auto grouped = ImportBurstLists::groupedSummaries(items, scanner_.aiAnalyses(), order, isReversed, true);
    // Indexed with the grouping, so a later mark reads only the bursts it touches.
    ImportBurstPhotoIndex photoIndex(grouped);
    cache.store(key, std::move(grouped), origin, std::move(photoIndex));
    return cache.sharedCachedSummaries();
}

ImportSharedBurstSummaries WorkspaceModel::makeSourceReviewBurstSummaries() const {
    const ImportItemsView items = scanner_.list();
    // The prepared summaries still apply while no scan ended, the analyses
    // were not replaced and only rows were written: those rows' records are
    // patched in (the scanner is not asked for another copy).
    // Analyses replaced one by one since are summarised into their bursts.
    if (auto& held = preparedSource_; held && core_.isMemoizationEnabled() &&
                                      held->isScanningRevision == scanner_.revision(ScannerField::isScanning) &&
                                      held->itemCount == items.size() &&
                                      held->firstID == (items.empty() ? std::nullopt : std::optional(items.front().id)) &&
                                      held->lastID == (items.empty() ? std::nullopt : std::optional(items.back().id))) {
        const auto rows = journal_.rowsSince(held->point);
        const auto analysed = held->analysesRevision == scanner_.aiAnalysesRevision()
                                  ? std::optional<std::span<const int>>(std::span<const int>())
                                  : analysisJournal_.rowsSince(held->analysisPoint);
        if (rows && analysed) {
            // The scanner's list is never written: the first patch works on a copy.
            if (!held->summaries && (!rows->empty() || !analysed->empty())) {
                held->summaries = copyOfScannerSummaries(*held);
                releaseElsewhere(std::exchange(held->scannerSummaries, nullptr));
            }
            if (held->summaries) {
                releaseAliases(held->summaries.get());
                // The capture-date order moves no burst: the shared index is only read.
                patchGrouping(*held->summaries, held->photoIndex.get(), nullptr, *rows, *analysed,
                              ImportBurstSortOrder::captureDate, false);
            }
            held->point = journal_.now();
            held->analysisPoint = analysisJournal_.now();
            held->analysesRevision = scanner_.aiAnalysesRevision();
            return held->summaries ? held->summaries : held->scannerSummaries;
        }
    }
    releasePreparedSource();
    if (auto prepared = scanner_.preparedReviewBurstSummaries(items)) {
        // Prepared at scan time: the records take the scanner's current
        // marks; the scanner's list is shared while it already holds them.
        std::shared_ptr<std::vector<ImportBurstSummary>> list;
        if (!WorkspaceCurrentMarks::isCurrent(*prepared, scanner_)) {
            list = std::make_shared<std::vector<ImportBurstSummary>>(*prepared);
            WorkspaceCurrentMarks::refresh(*list, scanner_);
            releaseElsewhere(std::exchange(prepared, nullptr));
        }
        // The scan indexed its summaries where it made them; refreshing marks,
        // or a copy, keeps every burst in place: the index is shared as it is.
        preparedSource_ = PreparedSource{SourceGrouping{
                                             .summaries = list,
                                             .photoIndex = scanner_.preparedReviewBurstPhotoIndex(items),
                                             .analysesRevision = scanner_.aiAnalysesRevision(),
                                             .isScanningRevision = scanner_.revision(ScannerField::isScanning),
                                             .itemCount = items.size(),
                                             .firstID = items.empty() ? std::nullopt : std::optional(items.front().id),
                                             .lastID = items.empty() ? std::nullopt : std::optional(items.back().id),
                                             .point = journal_.now(),
                                             .analysisPoint = analysisJournal_.now(),
                                         },
                                         prepared, nullptr, nullptr};
        if (!list) prepareSpare(*preparedSource_);
        return list ? ImportSharedBurstSummaries(list) : preparedSource_->scannerSummaries;
    }
    return cachedGrouping(sourceItemSignatures(), items, ImportBurstSortOrder::captureDate, false);
}

// The scanner's list is shared as it stands, and never written: the first
// row written after it was taken (the identity of the selected photo, found
// just after a scan ends; analyses replaced one by one) needs a copy of every
// burst to patch one. Made on the executor as soon as the list is taken, in
// chunks spread over its threads, that copy costs this thread nothing when
// the patch comes; a patch that comes first copies only the chunks no worker
// has started. A scan asked for it (with an executor) brings a copy made on
// its own thread instead: the patch takes that, and nothing is copied here.
namespace {
constexpr std::size_t spareChunkCount = 32;
}

std::optional<std::size_t> WorkspaceModel::SpareSummaries::copyChunk() {
    const std::size_t chunk = nextChunk.fetch_add(1);
    if (chunk >= chunkCount) return std::nullopt;
    // The first thread to copy makes the whole list (its pages are touched
    // there, a worker's unless a patch came first).
    std::call_once(sized, [this] { whole = std::make_shared<std::vector<ImportBurstSummary>>(source->size()); });
    const auto begin = std::min(source->size(), chunk * chunkSize);
    const auto end = std::min(source->size(), begin + chunkSize);
    std::copy(source->begin() + static_cast<std::ptrdiff_t>(begin), source->begin() + static_cast<std::ptrdiff_t>(end),
              whole->begin() + static_cast<std::ptrdiff_t>(begin));
    {
        const std::lock_guard lock(mutex);
        if (++copiedChunks == chunkCount) allCopied.notify_all();
    }
    return end - begin;
}

std::size_t WorkspaceModel::SpareSummaries::copyUnclaimedChunks() {
    std::size_t copied = 0;
    while (const auto n = copyChunk()) copied += *n;
    return copied;
}

std::shared_ptr<std::vector<ImportBurstSummary>> WorkspaceModel::SpareSummaries::joined() {
    std::unique_lock lock(mutex);
    allCopied.wait(lock, [this] { return copiedChunks == chunkCount; });
    return std::move(whole);
}

void WorkspaceModel::prepareSpare(PreparedSource& held) const {
    if (!executor_ || !held.scannerSummaries) return;
    held.scanCopy = scanner_.takeSparePreparedReviewBurstSummaries(held.scannerSummaries.get());
    if (held.scanCopy) return;
    held.spare = std::make_shared<SpareSummaries>();
    auto& spare = *held.spare;
    spare.source = held.scannerSummaries;
    const std::size_t count = std::max<std::size_t>(1, std::min(spareChunkCount, spare.source->size()));
    spare.chunkSize = (spare.source->size() + count - 1) / count;
    spare.chunkCount = count;
    // One task a chunk: free threads of the pool copy side by side.
    for (std::size_t i = 0; i < count; ++i)
        executor_->post([spare = std::weak_ptr<SpareSummaries>(held.spare)] {
            if (const auto held = spare.lock()) (void)held->copyChunk();
        });
}

std::shared_ptr<std::vector<ImportBurstSummary>> WorkspaceModel::copyOfScannerSummaries(PreparedSource& held) const {
    if (auto copy = std::exchange(held.scanCopy, nullptr)) return copy;
    if (auto spare = std::exchange(held.spare, nullptr)) {
        preparedSummariesCopiedHere_ += spare->copyUnclaimedChunks();
        auto list = spare->joined();
        releaseElsewhere(std::exchange(spare->source, nullptr));
        // Freed on the executor: a worker task may still hold it.
        if (executor_) executor_->post([spare = std::move(spare)]() mutable { spare.reset(); });
        return list;
    }
    preparedSummariesCopiedHere_ += held.scannerSummaries->size();
    return std::make_shared<std::vector<ImportBurstSummary>>(*held.scannerSummaries);
}

void WorkspaceModel::releasePreparedSource() const {
    if (!preparedSource_) return;
    auto& held = *preparedSource_;
    releaseElsewhere(std::move(held.spare));
    releaseElsewhere(std::move(held.scanCopy));
    releaseElsewhere(std::move(held.summaries));
    releaseElsewhere(std::move(held.scannerSummaries));
    releaseElsewhere(std::move(held.photoIndex));
    preparedSource_.reset();
}

void WorkspaceModel::releaseElsewhere(std::shared_ptr<const void> held) const {
    if (held && executor_) executor_->post([held = std::move(held)]() mutable { held.reset(); });
}

ImportSharedBurstSummaries WorkspaceModel::sharedSourceReviewBurstSummaries() const {
    return sourceBursts_.get(core_, {ScannerField::items, ScannerField::aiAnalyses, ScannerField::isScanning},
                             [this] { return makeSourceReviewBurstSummaries(); });
}

const std::vector<ImportBurstSummary>& WorkspaceModel::sourceReviewBurstSummaries() const {
    const auto& list = sharedSourceReviewBurstSummaries();
    return list ? *list : noBursts();
}

ImportSharedBurstSummaries WorkspaceModel::sharedScopedReviewBurstSummaries() const {
    if (canUseSourceReviewBurstSummariesForCurrentScope()) return sharedSourceReviewBurstSummaries();
    return scopedBursts_.get(core_, {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses}, [this] {
        return cachedGrouping(dateMatchedSignatures(), dateMatchedItems(), ImportBurstSortOrder::captureDate, false);
    });
}

const std::vector<ImportBurstSummary>& WorkspaceModel::scopedReviewBurstSummaries() const {
    const auto& list = sharedScopedReviewBurstSummaries();
    return list ? *list : noBursts();
}

ImportSharedBurstSummaries WorkspaceModel::sharedPrimaryReviewBurstSummaries() const {
    if (burstsState_.burstTypeFilters.empty()) return sharedScopedReviewBurstSummaries();
    return primaryBursts_.get(core_,
                              {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses, ScannerField::isScanning,
                               BurstsField::burstTypeFilters, WorkspaceMemoInput::modelVersion()},
                              [this] {
                                  return ImportSharedBurstSummaries(std::make_shared<const std::vector<ImportBurstSummary>>(
                                      ImportBurstLists::burstTypeFiltered(scopedReviewBurstSummaries(),
                                                                          burstsState_.burstTypeFilters,
                                                                          scanner_.aiAnalyses(),
                                                                          currentModelVersion())));
                              });
}

const std::vector<ImportBurstSummary>& WorkspaceModel::primaryReviewBurstSummaries() const {
    const auto& list = sharedPrimaryReviewBurstSummaries();
    return list ? *list : noBursts();
}

ImportSharedBurstSummaries WorkspaceModel::sharedAllBurstSummaries() const {
    if (scanner_.list().empty()) return nullptr;
    const auto& settings = store_.settings();
    if (canUseSourceReviewBurstSummariesForCurrentScope() &&
        settings.importBurstSortOrder == ImportBurstSortOrder::captureDate && !settings.importBurstSortReversed)
        return sharedSourceReviewBurstSummaries();
    return allBursts_.get(
        *this, {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses, WorkspaceMemoInput::settings()}, [this] {
            const auto& s = store_.settings();
            return cachedGrouping(dateMatchedSignatures(), dateMatchedItems(), s.importBurstSortOrder,
                                  s.importBurstSortReversed);
        });
}

const std::vector<ImportBurstSummary>& WorkspaceModel::allBurstSummaries() const {
    const auto& list = sharedAllBurstSummaries();
    return list ? *list : noBursts();
}

const std::vector<ImportBurstSummary>& WorkspaceModel::burstSummaries() const {
    const auto& list = sharedBurstSummaries();
    return list ? *list : noBursts();
}

ImportSharedBurstSummaries WorkspaceModel::sharedBurstSummaries() const {
    // Without a burst-type filter the overview's list is the whole list
    // itself, shared: neither the filtered list's key (the scope's signature,
    // the model version) nor its cache is needed.
    if (burstsState_.burstTypeFilters.empty()) {
        auto all = sharedAllBurstSummaries();
        return all && !all->empty() ? all : nullptr;
    }
    return filteredBursts_.get(
        *this,
        {KELVORA_SCOPE_INPUTS, ScannerField::aiAnalyses, ScannerField::isScanning, WorkspaceMemoInput::settings(),
         BurstsField::filter, BurstsField::burstTypeFilters, BurstsField::burstReviewStates,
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
                ImportReviewStateSignature::make(burstsState_.burstReviewStates),
                settings.importBurstSortOrder,
                settings.importBurstSortReversed,
                burstsState_.filter,
                burstsState_.burstTypeFilters,
                settings.rootPath,
                modelVersion,
                scanner_.isScanning()};
            auto& cache = caches_.filteredBurstSummaryCache;
            if (cache.cachedKey == key && cache.cachedSummaries) return cache.cachedSummaries;
            auto filtered = ImportBurstLists::filteredOverviewSummaries(
                all, burstsState_.burstTypeFilters, scanner_.isScanning(), scanner_.aiAnalyses(), modelVersion);
            if (!filtered) return nullptr;
            cache.cachedSummaries = std::make_shared<const std::vector<ImportBurstSummary>>(std::move(*filtered));
            cache.cachedKey = key;
            return cache.cachedSummaries;
        });
}

std::optional<ImportBurstSummary> WorkspaceModel::openedBurst() const {
    if (!positionState_.openedBurstID) return std::nullopt;
    // The snapshot keeps the records it was taken with: each takes the
    // scanner's current one, so a photo just rated sorts and splits by its
    // new marks. The burst lists already hold current records.
    if (positionState_.openedBurstSnapshot && positionState_.openedBurstSnapshot->id == *positionState_.openedBurstID)
        return WorkspaceCurrentMarks::burst(*positionState_.openedBurstSnapshot, scanner_);
    return ImportBurstLists::openedBurst(positionState_.openedBurstID, std::nullopt, allBurstSummaries());
}

#undef KELVORA_SCOPE_INPUTS

void WorkspaceModel::adoptSourceGrouping(SourceGrouping grouping) {
    releasePreparedSource();
    if (grouping.signedRows) takeSignedRows(std::move(grouping.signedRows));
    preparedSource_ = PreparedSource{std::move(grouping), nullptr, nullptr, nullptr};
}

// ------------------------------------------------------------ burst navigation

std::optional<ImportBurstSummary> WorkspaceModel::selectedBurst() const {
    const auto& bursts = burstSummaries();
    if (!positionState_.selectedBurstID) {
        if (bursts.empty()) return std::nullopt;
        return bursts.front();
    }
    const auto found = std::ranges::find(bursts, *positionState_.selectedBurstID, &ImportBurstSummary::id);
    if (found == bursts.end()) return std::nullopt;
    return *found;
}

std::vector<ImportBurstSummary> WorkspaceModel::openedBurstNavigationSummariesForCurrentFilter(
    const std::vector<ImportBurstSummary>& visibleSummaries) const {
    // Shared without ownership: the result is copied out before the call returns.
    const auto shared = sharedOpenedBurstNavigationSummariesForCurrentFilter(
        ImportSharedBurstSummaries(ImportSharedBurstSummaries(), &visibleSummaries));
    return shared ? *shared : std::vector<ImportBurstSummary>{};
}

ImportSharedBurstSummaries WorkspaceModel::sharedOpenedBurstNavigationSummariesForCurrentFilter(
    const ImportSharedBurstSummaries& visible) const {
    static const std::vector<ImportBurstSummary> none;
    const auto& visibleSummaries = visible ? *visible : none;
    const auto& openedID = positionState_.openedBurstID;
    if (!openedID) return visible;
    if (std::ranges::find(visibleSummaries, *openedID, &ImportBurstSummary::id) != visibleSummaries.end())
        return visible;
    // Without a frozen list the whole burst list is not read.
    if (burstsState_.openedBurstNavigationIDs.empty()) return visible;
    auto frozen =
        ImportBurstLists::frozenNavigationSummaries(allBurstSummaries(), burstsState_.openedBurstNavigationIDs, *openedID);
    if (!frozen) return visible;
    return std::make_shared<const std::vector<ImportBurstSummary>>(std::move(*frozen));
}

}  // namespace kelvora
