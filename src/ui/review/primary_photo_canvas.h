#pragma once
// PrimaryPhotoCanvas ("dovi.import.primary-photo-viewport"): the right-hand
// area of Photo Review. Without a current photo in the opened burst it shows
// the workspace's empty state ("No Photo Selected", with "Clear Photo
// Filters" while a burst photo filter is set). Otherwise the pane: black at
// 0.92 under the kit PhotoViewport, bound to the main photo's transform,
// one-shot command and snapshots, showing the image the main photo's loading
// chooses (the preview standing in at low zoom); the placeholder ("Loading
// preview" / "Preview pending") while there is no image; the AI indicator
// layer over the shown image, by the mode "o" cycles; the shortcut
// coach's toast; and the focus bar in the top right corner while an image
// shows. While the scanner holds no analysis for the photo, the
// intelligence panel sits under the pane; once it holds one, the AI review
// card ("dovi.import.primary-photo-ai-top-review") lies over the pane's
// lower right corner, 16 points from the right and 18 from the bottom.
//
// Whenever the photo's preview task identity changes while the canvas is on
// screen the preview loads again; snapshots of a photo the pane has left are
// dropped by the loading. Main thread only; the services must outlive it.

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "engine/core/import_media_item.h"
#include "engine/core/photo_viewport_command.h"
#include "ui/kit/photo_placeholder.h"
#include "workspace/photo_review/primary_photo_loading.h"

class QLabel;

namespace kelvora {

class CullingSlice;
class ImportAIReviewTopStrip;
class ImportAIIndicatorLayer;
class ImportEmptyStateView;
class PrimaryPhotoIntelligencePanel;
class TourTargetRegistry;
class PhotoReviewSurfaceModel;
class PhotoViewport;
class PrimaryPhotoFocus;
class PrimaryPhotoFocusOverlay;
class PrimaryPhotoLoading;
class WorkspaceChangeFlush;
class WorkspaceModel;

// What Photo Review's widgets read and act through.
struct PhotoReviewSurfaceServices {
    const WorkspaceModel& model;
    CullingSlice& culling;
    WorkspaceChangeFlush& flush;
    PhotoReviewSurfaceModel& surface;
    PrimaryPhotoLoading& loading;
    PrimaryPhotoFocus& focus;
    // The main photo's focus shortcut title ("Shift+E").
    std::function<std::string()> focusShortcutTitle;
    // Makes the shortcut coach's toast as a child of `host` (none: no toast).
    std::function<QWidget*(QWidget* host)> makeCoachToast;
    // Where the intelligence panel registers for the tour (none: not registered).
    TourTargetRegistry* tourTargets = nullptr;
};

class PrimaryPhotoCanvas final : public QWidget {
public:
    static constexpr int overlayInset = 16;
    // The review card's distance from the pane's right and bottom edges.
    static constexpr int reviewCardRightInset = 16;
    static constexpr int reviewCardBottomInset = 18;

    PrimaryPhotoCanvas(const PhotoReviewSurfaceServices& services, QWidget* parent = nullptr);
    ~PrimaryPhotoCanvas() override;

    // Idempotent; the surface calls it after every change.
    void refresh();

    bool showsEmptyState() const;
    ImportEmptyStateView* emptyState() const { return emptyState_; }
    QWidget* pane() const { return pane_; }
    PhotoViewport* viewport() const { return viewport_; }
    PhotoPlaceholder* placeholder() const { return placeholder_; }
    QLabel* placeholderText() const;
    // The symbol name the placeholder shows ("photo" or "photo.on.rectangle").
    const QString& placeholderSymbol() const;
    PrimaryPhotoFocusOverlay* focusOverlay() const { return overlay_; }
    ImportAIIndicatorLayer* aiIndicators() const { return indicators_; }
    QWidget* coachToast() const { return coachToast_; }
    QWidget* intelligencePanelSlot() const { return intelligenceSlot_; }
    PrimaryPhotoIntelligencePanel* intelligencePanel() const { return intelligencePanel_; }
    ImportAIReviewTopStrip* reviewCard() const { return reviewCard_; }
    // The photo the pane was last refreshed for.
    const std::optional<ImportMediaItem>& shownItem() const { return shownItem_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layOutPane();
    void showImage(const ImportMediaItem& item);
    void showAnalysis(const ImportMediaItem& item);
    void showAIIndicators(const ImportMediaItem& item, bool hasImage);

    const PhotoReviewSurfaceServices& s_;
    ImportEmptyStateView* emptyState_;
    QWidget* photo_;
    QWidget* pane_;
    PhotoViewport* viewport_;
    ImportAIIndicatorLayer* indicators_;
    PhotoPlaceholder* placeholder_;
    PrimaryPhotoFocusOverlay* overlay_;
    QWidget* coachToast_ = nullptr;
    QWidget* intelligenceSlot_;
    PrimaryPhotoIntelligencePanel* intelligencePanel_;
    ImportAIReviewTopStrip* reviewCard_;

    std::optional<ImportMediaItem> shownItem_;
    // The preview task identity last loaded while on screen (empty: none).
    std::string loadedTaskID_;
    std::optional<Image> shownImage_;
    std::optional<Image> shownLowResolution_;
    std::optional<PhotoViewportSize> shownPixelSize_;
};

}  // namespace kelvora
