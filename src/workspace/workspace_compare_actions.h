#pragma once
// Compare of a burst's best photos: the selection of the opened burst's top
// photos, opening another burst together with its compare view in one step,
// and the A/B compare slots. At most 3 photos are compared and at least 2
// are needed; every impossible case gives no selection or does nothing,
// without a status text. Main thread only.

#include <cstdint>
#include <optional>
#include <vector>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_best_shot_thumbnail_card.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class WorkspaceController;
class WorkspaceModel;

namespace WorkspaceCompareActions {

inline constexpr std::size_t maximumComparedPhotos = 3;
inline constexpr std::size_t minimumComparedPhotos = 2;

// A compare selection of the first three of `items`.
ImportCompareSelection makeCompareSelection(std::vector<ImportMediaItem> items);

// The first min(limit, 3) ranked photos of `burst` when its score tools are
// on, the limit is at least 2 and that many photos are analysed; else none.
std::optional<std::vector<ImportMediaItem>> topCompareItems(const WorkspaceModel& model,
                                                            const ImportBurstSummary& burst, std::int64_t limit);
// The same for the opened burst; none without one.
std::optional<ImportCompareSelection> topBurstCompareSelection(const WorkspaceModel& model, std::int64_t limit);
// Opens `burst` with its compare view: the burst becomes the opened and
// selected one, its two best photos fill slots A and B, the first is
// selected, and the keyboard focus leaves the workspace. Unlike opening a
// burst it keeps the top limit, sort and sections and starts no work.
void openBurstCompare(WorkspaceController& controller, const ImportBurstSummary& burst, std::int64_t limit);
// Puts `id` into a slot, taking it out of the other slot.
void markForCompare(WorkspaceController& controller, const ImportPhotoID& id, GalleryCompareSlot slot);

}  // namespace WorkspaceCompareActions

}  // namespace kelvora
