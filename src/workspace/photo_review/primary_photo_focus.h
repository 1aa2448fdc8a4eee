#pragma once
// PrimaryPhotoFocus: zooming Photo Review's main photo onto what the
// analysis found, the whole subject or the eye. The focus kind is a mode:
// it stays on from photo to photo and is applied again to each new photo as
// soon as its display size and the pane's layout are known
// (`reapplyPrimaryPhotoFocusIfNeeded`, run by the loading and the pane's
// snapshots). It also holds the two other main-photo toggles (zoom between
// fit and 100 %, the AI indicator mode), the choice of the detection to
// zoom to, the preset and centre computed for it and the featured
// subject/head/eye pair of the compact focus panel.
//
// Every command sent is made with a fresh id; a transform equal to the
// current one sends nothing, so the pane does not animate again. Status
// texts go to the scanner's status line.
//
// Its state lives in the culling slice (the main photo's fields). Main
// thread only.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "engine/analysis/import_ai_part_pair.h"
#include "engine/core/import_media_item.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/zuzazade_zidev_box.h"
#include "workspace/culling/culling_state.h"

namespace kelvora {

class PrimaryPhotoLoading;
class ScannerView;
class GuidanceActions;

// The spot to zoom to: the kind and box of the detection chosen and the
// review pair it came from (none: the best single detection).
struct ImportPrimaryPhotoFocusTarget {
    ZuzazadeZidevBoxKind kind = ZuzazadeZidevBoxKind::subject;
    ZuzazadeZidevBox box;
    std::optional<std::int64_t> pairIndex;
    bool operator==(const ImportPrimaryPhotoFocusTarget&) const = default;
};

// "Subject", "Eye".
std::string displayName(ImportPrimaryPhotoFocusKind kind);

class PrimaryPhotoFocus {
public:
    using State = WorkspaceSliceState<CullingField>;

    struct Inputs {
        // The opened burst's selected photo (none: no opened burst or no photo).
        std::function<std::optional<ImportMediaItem>()> currentPhoto;
        // The main-photo focus shortcut's title ("Shift+E").
        std::function<std::string()> focusShortcutTitle;
        // Gives the workspace the keyboard (the review position's).
        std::function<void()> takeKeyboardFocus;
    };

    // `guidance` gives the shortcut coach's provider, asked at each call.
    PrimaryPhotoFocus(State& state, ScannerView& scanner, PrimaryPhotoLoading& loading,
                      std::function<GuidanceActions&()> guidance, Inputs inputs);
    PrimaryPhotoFocus(const PrimaryPhotoFocus&) = delete;
    PrimaryPhotoFocus& operator=(const PrimaryPhotoFocus&) = delete;

    // ------------------------------------------------------------ actions
    void setPrimaryPhotoFocusMode(std::optional<ImportPrimaryPhotoFocusKind> kind, bool showCoach,
                                  const std::optional<std::string>& coachAction);
    void cyclePrimaryPhotoFocusMode();
    // The focus overlay's Subject and Eye controls: the active kind again
    // turns focus off.
    void togglePrimaryPhotoFocusMode(ImportPrimaryPhotoFocusKind kind, bool showCoach,
                                     const std::optional<std::string>& coachAction);
    // Focus off and back to fit, without a status text.
    void resetPrimaryPhotoFocus();
    void togglePrimaryPhotoZoom();
    void togglePrimaryAIIndicators();

    // ------------------------------------------------------------ targets
    std::optional<ImportPrimaryPhotoFocusTarget> primaryPhotoFocusTarget(ImportPrimaryPhotoFocusKind kind,
                                                                         const ImportMediaItem& item) const;
    PhotoViewportTransform primaryPhotoFocusTransform(const ImportPrimaryPhotoFocusTarget& target,
                                                      const ImportMediaItem& item) const;
    // The pixel size the pane shows the photo in: the full-size size when
    // known, else the focus, panel or preview image's, else `fallback`.
    PhotoViewportSize primaryPhotoFocusDisplaySize(PhotoViewportSize fallback, const ImportMediaItem& item) const;
    static PhotoZoomPreset primaryPhotoFocusPreset(const ImportPrimaryPhotoFocusTarget& target,
                                                   PhotoViewportSize imageSize, PhotoViewportSize usableViewportSize);
    std::optional<std::pair<std::int64_t, ImportAIPartPair>> primaryPhotoFeaturedFocusPair(
        const ImportMediaItem& item) const;
    // Applies the active focus kind to the photo once its layout and display
    // image are known; owes it (the reapply flag) until then.
    void reapplyPrimaryPhotoFocusIfNeeded(const ImportMediaItem& item);

private:
    void sendCommand(PhotoViewportCommand::Action action);
    void giveKeyboardFocus();
    void setStatus(std::string text);

    State& state_;
    ScannerView& scanner_;
    PrimaryPhotoLoading& loading_;
    std::function<GuidanceActions&()> guidance_;
    Inputs inputs_;
};

}  // namespace kelvora
