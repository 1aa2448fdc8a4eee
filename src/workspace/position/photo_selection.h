#pragma once
// The photo selection of the workspace: the current photo (the scanner's
// `selectedID`), the explicit multi-selection (`selectedPhotoIDs`) and the
// anchor of range selection (`photoSelectionAnchorID`), always written
// together by `setPhotoSelection`, with the immediate highlight published
// before the state is written; and what the rest of the workspace reads of
// it (the active selection, the current photo). On it: single, range and toggle selection,
// Shift+arrow extension and the click-style entry `selectThumbnail` with its
// two "photo_selection" performance lines.
//
// Writing the three values posts one change flush (the writes are queued
// into the same flush), so the change handlers see all three new values.
// `nextMainTurn` highlights and the "main_turn" line are queued on the main
// thread with the values captured at the call.
//
// Main thread only. Part of the review position, which must outlive it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <vector>

#include "engine/core/import_media_item.h"
#include "engine/core/modifier_flags.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class ReviewPosition;

class PhotoSelectionModel {
public:
    explicit PhotoSelectionModel(ReviewPosition& position) : position_(position) {}

    // The one writer. With `storesExplicitSingleSelection` false, one id and
    // an active id, the stored set is empty (the photo is current only).
    // Writes and publishes nothing when the three values would not change.
    void setPhotoSelection(const ImportPhotoIDSet& ids, const std::optional<ImportPhotoID>& activeID,
                           const std::optional<ImportPhotoID>& anchorID, ImportSelectionVisualDelivery delivery,
                           bool storesExplicitSingleSelection);
    void publishPhotoSelectionVisualState(const ImportPhotoIDSet& ids, ImportSelectionVisualDelivery delivery);
    // The photo becomes current and anchor (and the only stored one when asked).
    void selectSinglePhoto(const ImportPhotoID& id, ImportSelectionVisualDelivery delivery,
                           bool storesExplicitSingleSelection);

    // A click: Shift (without Control and Option) a range, extending with
    // Command; Command alone a toggle; else a single selection.
    void selectThumbnail(const ImportPhotoID& id, ModifierFlags modifierFlags, ImportPhotoSelectionOrigin origin);
    void selectPhotoRange(const ImportPhotoID& to, bool extending);
    void togglePhotoSelection(const ImportPhotoID& id);
    // Shift+arrow: moves the current photo by `step`, the anchor fixed.
    void extendPhotoSelectionByKeyboard(std::int64_t step);

    // The opened burst's photo count while a burst is opened, else the scanner's.
    std::int64_t photoSelectionVisibleCountForLog() const;

    // ------------------------------------------------------------ reads
    // The Best Shots card in focus on the Best Shots surface; else the
    // stored selection; else the current photo.
    std::set<std::filesystem::path> activePhotoSelectionIDs() const;
    // The size of `activePhotoSelectionIDs` without copying it.
    std::size_t activePhotoSelectionCount() const;
    std::vector<std::filesystem::path> selectedPhotoIDsInVisibleOrder() const;
    std::optional<ImportMediaItem> selectedItem() const;
    std::optional<std::filesystem::path> selectedItemIDForCompare() const;
    // The scanner's current record of `id`; none when it does not hold it.
    std::optional<ImportMediaItem> itemForCompare(const std::filesystem::path& id) const;

private:
    ReviewPosition& position_;
};

// "grid", "bestShots", "linearNavigation", "navigation".
std::string_view importPhotoSelectionOriginName(ImportPhotoSelectionOrigin origin);

}  // namespace kelvora
