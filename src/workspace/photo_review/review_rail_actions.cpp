/*
 * Forwards Photo Review's rail clicks, preview requests and geometry reads to the collaborators
 * given at construction: the workspace model, the culling and bursts slices, and the burst
 * opening, normaliser and rail warm-up, each reached through its accessor function on every call.
 * Bursts are looked up by id in the model's primary-review burst summaries, so an id no longer
 * listed is ignored. The geometry getters read the warm-up's geometry on each call and keep no
 * copy.
 */
#include "workspace/photo_review/review_rail_actions.h"

#include <algorithm>
#include <vector>

#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_normaliser.h"
#include "workspace/position/review_position.h"

namespace kelvora {

void ReviewRailActions::openRailBurst(const std::string& burstID) {
    const auto& bursts = c_.model.primaryReviewBurstSummaries();
    // A linear scan of the current summaries by id.
    const auto found = std::find_if(bursts.begin(), bursts.end(), [&](const auto& b) { return b.id == burstID; });
    if (found == bursts.end()) return;
    // The list may be rebuilt while opening; the burst and the list go in as copies.
    const ImportBurstSummary burst = *found;
    const std::vector<ImportBurstSummary> list = bursts;
    c_.burstOpening().openBurst(burst, list, "primary_rail", true, true);
}

void ReviewRailActions::selectRailPhoto(const ImportPhotoID& id) {
    // The photo becomes the single selection before the scroll request is made for that same id,
    // with the grid as the request's origin.
    c_.culling.position().photos().selectSinglePhoto(id, ImportSelectionVisualDelivery::immediate, true);
    c_.culling.position().requestPhotoSelectionScroll(id, ImportPhotoSelectionOrigin::grid);
}

void ReviewRailActions::finishPrimaryReview() {
    c_.culling.setShowsReviewCompletion(true);
    c_.model.scanner().setStatus(std::string(KeyboardActions::endOfReviewStatus));
}

void ReviewRailActions::clearRailPhotoFilter() {
    // The selection is normalised only after the filter is gone, so it is checked against the
    // photos without the filter.
    c_.bursts.setBurstPhotoFilter(std::nullopt);
    c_.normaliser().normalizeSelection();
}

void ReviewRailActions::requestPrimaryBurstRailPreviews(const std::string& burstID, const ImportMediaItem& cover,
                                                        ImportRawPreviewStatus coverStatus) {
    // A cover that already has a preview needs nothing; this test runs before the burst lookup, so
    // that case does no scan.
    if (cover.previewURL) return;
    const auto& bursts = c_.model.primaryReviewBurstSummaries();
    const auto found = std::find_if(bursts.begin(), bursts.end(), [&](const auto& b) { return b.id == burstID; });
    if (found == bursts.end()) return;
    // The burst chooses the items to ask for from the cover's status, and each item is first
    // refreshed through the model, so the warm-up gets current copies.
    const auto items = found->thumbnailPreviewRequestItems(
        coverStatus, [this](const ImportMediaItem& item) { return c_.model.refreshedItem(item); });
    c_.railWarmup().requestRailRawPreviews(items, ImportTaskPriority::userInitiated);
}

void ReviewRailActions::requestPrimaryPhotoRailPreview(const ImportMediaItem& item) {
    // Same early return as for burst covers; the one item goes to the warm-up as a one-element
    // list at user-initiated priority.
    if (item.previewURL) return;
    c_.railWarmup().requestRailRawPreviews({item}, ImportTaskPriority::userInitiated);
}

bool ReviewRailActions::takePhotoRailCentreRequest() {
    // One-shot: the flag is read and cleared in the same call, so a second call before the next
    // navigation returns false.
    if (!c_.culling.position().state().shouldCenterPrimaryPhotoRailSelectionOnChange) return false;
    c_.culling.position().setCentersRailSelection(false);
    return true;
}

double ReviewRailActions::burstCardWidth() const { return c_.railWarmup().geometry().primaryBurstRailCardWidth(); }
double ReviewRailActions::burstCardHeight() const { return c_.railWarmup().geometry().primaryBurstRailCardHeight(); }
double ReviewRailActions::finishMarkerHeight() const {
    return c_.railWarmup().geometry().primaryReviewFinishMarkerHeight();
}
double ReviewRailActions::photoThumbnailWidth() const {
    return c_.railWarmup().geometry().primaryPhotoRailThumbnailWidth();
}
double ReviewRailActions::photoCellHeight() const { return c_.railWarmup().geometry().primaryPhotoRailCellHeight(); }
double ReviewRailActions::burstRailWidth() const { return c_.railWarmup().geometry().primaryBurstRailWidth(); }
double ReviewRailActions::photoRailWidth() const { return c_.railWarmup().geometry().primaryPhotoRailWidth(); }
bool ReviewRailActions::isEyeSheetActive() const { return c_.railWarmup().geometry().isEyeSheetActive(); }
ImportEyeCheckMode ReviewRailActions::eyeCheckMode() const { return c_.culling.state().eyeCheckMode; }
// For example, turning eye work on raises every thumbnail request from 360 to 900 px.
int ReviewRailActions::thumbnailPixelSize() const { return c_.railWarmup().geometry().isEyeWork() ? 900 : 360; }
bool ReviewRailActions::showsCompletion() const { return c_.culling.state().showPrimaryReviewCompletion; }
const std::optional<std::string>& ReviewRailActions::openedBurstID() const {
    return c_.model.position().state().openedBurstID;
}
const std::optional<std::filesystem::path>& ReviewRailActions::selectedID() const {
    return c_.model.scanner().selectedID();
}

void ReviewRailActions::setRailsShown(bool shown) {
    // Only a real change reaches the warm-up, so repeating the same value does nothing.
    if (c_.railWarmup().railsShown() != shown) c_.railWarmup().setRailsShown(shown);
}

void ReviewRailActions::setBackingScale(double scale) {
    // A zero or negative scale is ignored, as is the current one; 2.0 then 2.0 calls
    // setBackingScale once.
    if (scale > 0 && c_.railWarmup().geometry().backingScale() != scale) c_.railWarmup().setBackingScale(scale);
}

}  // namespace kelvora
