#pragma once
// The review list's burst summaries the last scan prepared, with the index of
// which summary holds each photo, kept for the list they were made for: they
// apply while the list has the same count, first and last id and the
// analyses the same revision. Main thread (the scanner's).

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "engine/analysis/import_burst_photo_index.h"
#include "engine/analysis/import_burst_summary.h"
#include "scanner/import_item_list.h"

namespace kelvora {

class ImportScannerPreparedSummaries {
public:
    using Path = std::filesystem::path;

    // Keeps `summaries` for `forItems`, under the analyses' `analysisRevision`;
    // `spare`, when given, is a copy of them made elsewhere, kept equal to
    // them until a reader takes it (`takeSpare`).
    void store(std::vector<ImportBurstSummary> summaries, ImportBurstPhotoIndex photoIndex,
               const ImportItemList& forItems, std::int64_t analysisRevision,
               std::optional<std::vector<ImportBurstSummary>> spare = std::nullopt);
    // The kept summaries while they apply to a list of `itemCount` photos
    // from `firstID` to `lastID` under `analysisRevision`; null otherwise.
    std::shared_ptr<const std::vector<ImportBurstSummary>> shared(std::size_t itemCount,
                                                                  const std::optional<Path>& firstID,
                                                                  const std::optional<Path>& lastID,
                                                                  std::int64_t analysisRevision) const;
    // Their photo index, under the same conditions.
    std::shared_ptr<const ImportBurstPhotoIndex> photoIndex(std::size_t itemCount, const std::optional<Path>& firstID,
                                                            const std::optional<Path>& lastID,
                                                            std::int64_t analysisRevision) const;
    // Forgets them (marks changed under them).
    void reset() { kept_.reset(); }
    // Hands them over, to be freed where the caller lets go (null: none kept).
    std::shared_ptr<const void> take();
    // The kept copy of the summaries `of` points to, once: a reader that
    // must write its own summaries takes it instead of copying them. Null
    // when `of` is not the kept list or the copy was taken.
    std::shared_ptr<std::vector<ImportBurstSummary>> takeSpare(const std::vector<ImportBurstSummary>* of);

    // Puts `list`'s own entry of the photo `id` into the kept summaries while
    // no reader holds them (a later reader finds them current by entry).
    void repointWhileUnshared(const ImportItemList& list, const Path& id);
    // Puts `list`'s own entry of each photo in `ids` into `summaries` where
    // they hold an entry of the same record but for its identity (which no
    // burst's grouping, counts or order read). The photos are found through `index`.
    static void repoint(std::vector<ImportBurstSummary>& summaries, const ImportBurstPhotoIndex& index,
                        const ImportItemList& list, std::span<const Path> ids);

private:
    struct Kept {
        std::size_t itemCount = 0;
        std::optional<Path> firstItemID;
        std::optional<Path> lastItemID;
        std::int64_t analysisRevision = 0;
        // Written only while no reader holds it (see repointWhileUnshared).
        std::shared_ptr<std::vector<ImportBurstSummary>> summaries;
        // Equal to `summaries` (written with them) until taken.
        std::shared_ptr<std::vector<ImportBurstSummary>> spare;
        std::shared_ptr<const ImportBurstPhotoIndex> photoIndex;
    };
    std::optional<Kept> kept_;
};

}  // namespace kelvora
