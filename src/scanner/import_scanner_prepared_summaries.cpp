/*
 * Keeps one set of prepared burst summaries and their photo index, together with the shape of the
 * list they were built for: its count, its first and last id, and the analysis revision. `shared`
 * and `photoIndex` hand them out only when a caller's shape matches all four. `take` moves the
 * whole record out as an opaque pointer, so it is freed wherever the caller lets go. `takeSpare`
 * gives up the ready-made writable copy once. `repoint` swaps in the list's current entries where
 * the held ones differ only in identity; `repointWhileUnshared` does this only while nothing else
 * holds the summaries.
 */
#include "scanner/import_scanner_prepared_summaries.h"

#include <utility>

namespace kelvora {

namespace {

// Whether `held` is `current` but for the photo's identity.
bool differsAtMostInIdentity(const ImportMediaItem& held, const ImportMediaItem& current) {
    // A different id fails at once. Otherwise the held copy takes the current item's four identity
    // fields and the whole record is compared. For example, items that differ only in
    // `stablePhotoID` compare equal and give true; a difference in marks gives false.
    if (held.id != current.id) return false;
    ImportMediaItem with = held;
    with.stablePhotoID = current.stablePhotoID;
    with.identityStatus = current.identityStatus;
    with.identityAlgorithmVersion = current.identityAlgorithmVersion;
    with.assetSHA256 = current.assetSHA256;
    return with == current;
}

}  // namespace

void ImportScannerPreparedSummaries::store(std::vector<ImportBurstSummary> summaries, ImportBurstPhotoIndex photoIndex,
                                           const ImportItemList& forItems, std::int64_t analysisRevision,
                                           std::optional<std::vector<ImportBurstSummary>> spare) {
    Kept kept;
    kept.itemCount = forItems.size();
    // An empty list leaves both ids unset, so it matches only callers that pass no first and no
    // last id.
    if (!forItems.empty()) {
        kept.firstItemID = forItems.front().id;
        kept.lastItemID = forItems.back().id;
    }
    kept.analysisRevision = analysisRevision;
    kept.summaries = std::make_shared<std::vector<ImportBurstSummary>>(std::move(summaries));
    kept.photoIndex = std::make_shared<const ImportBurstPhotoIndex>(std::move(photoIndex));
    if (spare) kept.spare = std::make_shared<std::vector<ImportBurstSummary>>(std::move(*spare));
    kept_ = std::move(kept);
}

std::shared_ptr<const std::vector<ImportBurstSummary>> ImportScannerPreparedSummaries::shared(
    std::size_t itemCount, const std::optional<Path>& firstID, const std::optional<Path>& lastID,
    std::int64_t analysisRevision) const {
    if (!kept_) return nullptr;
    if (kept_->analysisRevision != analysisRevision) return nullptr;
    if (kept_->itemCount != itemCount) return nullptr;
    // All four values must match, or the caller gets null and has to prepare its own summaries.
    if (kept_->firstItemID != firstID || kept_->lastItemID != lastID) return nullptr;
    return kept_->summaries;
}

std::shared_ptr<const ImportBurstPhotoIndex> ImportScannerPreparedSummaries::photoIndex(
    std::size_t itemCount, const std::optional<Path>& firstID, const std::optional<Path>& lastID,
    std::int64_t analysisRevision) const {
    // Delegates to `shared` so the index is handed out under exactly the same checks as the
    // summaries.
    if (!shared(itemCount, firstID, lastID, analysisRevision)) return nullptr;
    return kept_->photoIndex;
}

std::shared_ptr<const void> ImportScannerPreparedSummaries::take() {
    if (!kept_) return nullptr;
    // `std::exchange` leaves nothing kept. The record moves into a new shared object typed as
    // `void`, so the caller holds it without seeing `Kept`, and the summaries are freed at the
    // last release.
    return std::make_shared<Kept>(std::move(*std::exchange(kept_, std::nullopt)));
}

std::shared_ptr<std::vector<ImportBurstSummary>> ImportScannerPreparedSummaries::takeSpare(
    const std::vector<ImportBurstSummary>* of) {
    // The copy is given only to a caller that points at the kept vector itself; the exchange makes
    // it a one-time handover.
    if (!kept_ || !of || kept_->summaries.get() != of) return nullptr;
    return std::exchange(kept_->spare, nullptr);
}

void ImportScannerPreparedSummaries::repointWhileUnshared(const ImportItemList& list, const Path& id) {
    // A use count of 1 means only this object holds the summaries, so writing them in place cannot
    // change a vector a reader is using.
    if (kept_ && kept_->summaries && kept_->summaries.use_count() == 1 && kept_->photoIndex) {
        repoint(*kept_->summaries, *kept_->photoIndex, list, std::span(&id, 1));
        // The copy follows, so it stays equal.
        if (kept_->spare) repoint(*kept_->spare, *kept_->photoIndex, list, std::span(&id, 1));
    }
}

void ImportScannerPreparedSummaries::repoint(std::vector<ImportBurstSummary>& summaries,
                                             const ImportBurstPhotoIndex& index, const ImportItemList& list,
                                             std::span<const Path> ids) {
    std::vector<std::size_t> bursts;
    for (const auto& id : ids) {
        const auto at = list.position(id);
        if (!at) continue;
        const auto& entry = list.entries()[*at];
        bursts.clear();
        // A failed lookup ends the whole call, so the ids after this one are not repointed either.
        if (!index.positionsOf(id.native(), summaries, bursts)) return;
        const auto repointItems = [&](ImportSharedItems& items) {
            for (std::size_t k = 0; k < items.size(); ++k) {
                const auto& held = items.entry(k);
                // An entry that is already the list's own is skipped, as is one that differs in
                // more than identity; only identity-only differences are replaced.
                if (held && held != entry && differsAtMostInIdentity(*held, *entry)) items.replace(k, entry);
            }
        };
        for (const std::size_t burst : bursts) {
            auto& summary = summaries[burst];
            repointItems(summary.items);
            repointItems(summary.rankedItems);
            const auto& representative = summary.representativeItem.entry();
            if (representative && representative != entry && differsAtMostInIdentity(*representative, *entry))
                summary.representativeItem = ImportSharedItem(entry);
        }
    }
}

}  // namespace kelvora
