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
// Main thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "engine/core/import_media_item.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class CullingSlice;

class WorkspaceSelectionAdvance {
public:
    struct Sources {
        // The photos the current surface shows, in display order.
        std::function<std::vector<ImportMediaItem>()> visibleItems;
        // Marks a photo as a practice keeper of the quickstart (no real mark).
        std::function<void(const std::optional<ImportPhotoID>&)> markPracticeKeeper;
    };

    WorkspaceSelectionAdvance(CullingSlice& culling, Sources sources)
        : culling_(culling), sources_(std::move(sources)) {}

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
    // Toggles the keep marks of the given photos (selected, in visible order) and moves on;
    // during the quickstart practice marks the first as a practice keeper instead.
    void togglePickSelection(const std::vector<ImportPhotoID>& itemIDs);

private:
    void selectPhoto(const ImportPhotoID& id);

    CullingSlice& culling_;
    Sources sources_;
};

}  // namespace kelvora
