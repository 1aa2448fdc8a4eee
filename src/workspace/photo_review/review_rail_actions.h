#pragma once
// ReviewRailActions: what Photo Review's burst rail and photo rail do and
// read beyond their rows: a card click opens its burst, a cell click makes
// its photo current (without scrolling any rail), the finish marker ends the
// review, the empty photo rail's "Clear" drops the photo filter, the rows on
// screen ask for their missing previews, and the photo rail takes the
// one-shot centring request of keyboard navigation. Also the rails' geometry
// (sizes, pixel sizes, eye-check mode) and their shown state for the warm-up.
//
// Keeps no state of its own. Main thread only; the collaborators must
// outlive it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class BurstOpening;
class BurstsSlice;
class CullingSlice;
class ReviewRailWarmup;
class WorkspaceModel;
class WorkspaceNormaliser;

class ReviewRailActions {
public:
    struct Collaborators {
        const WorkspaceModel& model;
        CullingSlice& culling;
        BurstsSlice& bursts;
        // Made on first use by the controller.
        std::function<BurstOpening&()> burstOpening;
        std::function<WorkspaceNormaliser&()> normaliser;
        std::function<ReviewRailWarmup&()> railWarmup;
    };

    explicit ReviewRailActions(Collaborators collaborators) : c_(std::move(collaborators)) {}

    const WorkspaceModel& model() const { return c_.model; }

    // ------------------------------------------------------------ clicks
    // Opens the burst from Photo Review's list (source "primary_rail"); an id
    // not in the list does nothing.
    void openRailBurst(const std::string& burstID);
    // Makes the photo current and the only stored selection, then asks for
    // no scroll (a click never moves a rail).
    void selectRailPhoto(const ImportPhotoID& id);
    // Shows the review completion and writes the end-of-review status.
    void finishPrimaryReview();
    // Drops the burst photo filter and normalises the selection; no status line.
    void clearRailPhotoFilter();

    // ------------------------------------------------------------ previews
    // A card's missing cover preview: nothing when the cover has one; the
    // burst's fallback candidates when the cover's RAW preview failed; else the cover.
    void requestPrimaryBurstRailPreviews(const std::string& burstID, const ImportMediaItem& cover,
                                         ImportRawPreviewStatus coverStatus);
    // A cell's missing preview.
    void requestPrimaryPhotoRailPreview(const ImportMediaItem& item);

    // ------------------------------------------------------------ scrolling
    // True once after a navigation selection asked the photo rail to centre
    // (and clears the request).
    bool takePhotoRailCentreRequest();

    // ------------------------------------------------------------ geometry
    double burstCardWidth() const;
    double burstCardHeight() const;
    double finishMarkerHeight() const;
    double photoThumbnailWidth() const;
    double photoCellHeight() const;
    double burstRailWidth() const;
    double photoRailWidth() const;
    bool isEyeSheetActive() const;
    ImportEyeCheckMode eyeCheckMode() const;
    // 900 while any eye-check work is on, else 360.
    int thumbnailPixelSize() const;
    bool showsCompletion() const;
    const std::optional<std::string>& openedBurstID() const;
    const std::optional<std::filesystem::path>& selectedID() const;

    // The rails came on screen or left it (the warm-up follows), and their
    // screen's backing scale.
    void setRailsShown(bool shown);
    void setBackingScale(double scale);

private:
    Collaborators c_;
};

}  // namespace kelvora
