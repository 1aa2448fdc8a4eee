#pragma once
// Where the photo selection goes after a decision (a rating, a keep toggle,
// a keep toggle of several selected photos), and the one-shot scroll
// request a selection change makes.
//
// Every caller works in three steps, in this order: read the shown photos
// (the previous visible order), make the decision through the scanner, then
// call one of the operations with the list read first. The operations read
// the shown photos again after the decision; that read sees the decision at
// once because the workspace's lists are keyed on the scanner's live
// revisions.
//
// Main thread only; part of the review position, which must outlive it.

#include <functional>
#include <optional>
#include <vector>

#include "engine/core/import_media_item.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class ReviewPosition;

// The three writes and the scroll: no highlight is published and no
// analysis note taken (the decision already was one).
class WorkspaceSelectionAdvance {
public:
    // The photos the current surface shows now, in display order.
    using VisibleItems = std::function<const std::vector<ImportMediaItem>&()>;

    WorkspaceSelectionAdvance(ReviewPosition& position, VisibleItems visibleItems)
        : position_(position), visibleItems_(std::move(visibleItems)) {}

    // Moves on from the decided photo within the previous visible order.
    void advanceSelection(const std::optional<ImportPhotoID>& after,
                          const std::vector<ImportMediaItem>& previousVisibleItems);
    // After one keep toggle: advance when the photo became a keeper, else
    // keep it selected while it is still shown.
    void moveAfterToggle(const std::optional<ImportPhotoID>& itemID,
                         const std::vector<ImportMediaItem>& previousVisibleItems, bool shouldAdvance);
    // After a keep toggle of several photos: keep those still shown selected,
    // else continue after the last toggled one.
    void moveAfterBatchToggle(const std::vector<ImportPhotoID>& itemIDs,
                              const std::vector<ImportMediaItem>& previousVisibleItems);

private:
    // Takes the id by value: it may come from a list the writes make stale.
    void selectPhoto(ImportPhotoID id);

    ReviewPosition& position_;
    VisibleItems visibleItems_;
};

}  // namespace kelvora
