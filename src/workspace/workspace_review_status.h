#pragma once
// What the status strip shows beside its texts: the three Photo Review
// position chips of the opened burst, the multi-selection pill and the
// current photo of a burst (`primarySelectedPhoto`, also used by the Photo
// Review surfaces); and the bulk action `selectVisibleBursts`.
//
// The chips never count the photo list: the photo's position comes from
// the scanner's position index, the burst's from the Photo Review burst
// list (one search by id) and the in-burst one from the burst itself.
// Main thread only.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"

namespace kelvora {

class WorkspaceController;
class WorkspaceModel;

// One position chip: symbol, title and value ("12/120", "--/120").
struct ImportReviewStatusChip {
    std::string systemImage;
    std::string title;
    std::string value;

    bool operator==(const ImportReviewStatusChip&) const = default;
};

// The selection pill: "N selected" with the tooltip "N photos selected".
struct ImportSelectionCountPill {
    std::size_t count = 0;
    std::string label;
    std::string help;

    bool operator==(const ImportSelectionCountPill&) const = default;
};

namespace ImportReviewStatus {

inline constexpr const char* pillSymbol = "checkmark.square";
inline constexpr const char* stripIdentifier = "dovi.import.status";
inline constexpr const char* pillIdentifier = "dovi.import.selection-count";

// Position (from 1), "/" and the count; "--/" and the count without a position.
std::string positionTitle(std::optional<std::size_t> index, std::size_t count);

// The photo Photo Review treats as current inside `burst`: the scanner's
// selected photo when the opened burst's filmstrip holds it, else the
// filmstrip's first photo (each as the scanner's current record), else the
// burst's first ranked photo, else none.
std::optional<ImportMediaItem> primarySelectedPhoto(const WorkspaceModel& model, const ImportBurstSummary& burst);

// The photo's place among all the scanner's photos.
std::string primaryGlobalPhotoPositionTitle(const WorkspaceModel& model, const std::optional<ImportMediaItem>& item);
// The burst's place in `primaryReviewBurstSummaries`.
std::string primaryBurstPositionTitle(const std::vector<ImportBurstSummary>& primaryReviewBurstSummaries,
                                      const ImportBurstSummary& burst);
// The photo's place in the burst's ranked photos, over the burst's photo count.
std::string primaryBurstPhotoPositionTitle(const std::optional<ImportMediaItem>& item,
                                           const ImportBurstSummary& burst);

// "Photo", "Burst", "In Burst" while Photo Review shows an opened burst;
// empty otherwise.
std::vector<ImportReviewStatusChip> primaryReviewStatusChips(const WorkspaceModel& model);

// The pill for `count` selected photos; none below 2.
std::optional<ImportSelectionCountPill> selectionCountPill(std::size_t count);

// "Selected 1 visible burst.", "Selected 3 visible bursts.".
std::string selectedVisibleBurstsStatus(std::size_t count);

// Selects every burst of the overview list, the selected burst (or the
// first one) as active and anchor; says so on the status line and focuses
// the workspace. An empty list changes nothing.
void selectVisibleBursts(WorkspaceController& controller);

}  // namespace ImportReviewStatus

}  // namespace kelvora
