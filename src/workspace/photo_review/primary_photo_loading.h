#pragma once
// PrimaryPhotoLoading: Photo Review's main photo over the pane-image
// service (CachedPaneImages), which owns the loaders, the full-size demand,
// the RAW preparations and their memory, the full-size pixel sizes, the
// choice of what the pane draws and the compact focus panel's crop loader.
// Three loaders of rising detail: the scanner's preview (1800 px), the
// full-size preview at panel size (2000 px; for a RAW file the full-size
// JPEG it embeds, for any other file the file itself) and the same
// full-size image at up to 12,000 px, the focus display image (150 ms start
// delay).
//
// What stays here is the screen's own: the main photo's fields of the
// culling slice (the photo shown, its transform, snapshot, full-preview URL
// and token), the task id the canvas reloads on, the 150 ms wait before a
// new photo's preparation, and the hand-over to the focus zoom after every
// applied load (`setReapplyFocus`).
//
// "100 %" is one pixel of the full-size image per point: as soon as the
// full-size pixel size is known the pane is laid out in it, and whenever the
// view is zoomed or a focus kind is on the focus loader loads the full-size
// image, the smaller images standing in until it lands.
//
// Main thread only. Preparations and header reads run one at a time on the
// preparation lane. `imagesChanged` is emitted whenever a loader publishes
// or a full-size pixel size becomes known, for the canvas to redraw.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QObject>

#include "base/uuid.h"
#include "engine/core/import_media_item.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/imaging/cached_image_loader.h"
#include "workspace/cached_pane_images.h"
#include "workspace/culling/culling_state.h"

namespace kelvora {

class ImportEyeCheckFullCropLoader;
class ScannerView;
class WorkspaceChangeFlush;

struct ImportAIAnalysis;

// The scanner's analysis of the photo, or null.
const ImportAIAnalysis* primaryPhotoAnalysis(const ScannerView& scanner, const std::filesystem::path& id);

class PrimaryPhotoLoading final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    using State = WorkspaceSliceState<CullingField>;

    // Everything the loading reaches outside itself; an empty member takes
    // the process's own, except: the focus loader's cache (`fullImageCache`)
    // is the full-size image cache, where the focus-crop renderer decodes the
    // same files at the same size, and preparations and header reads run one
    // at a time on a serial lane of the process (`preparationPool`).
    using Environment = CachedPaneImages::Environment;

    static constexpr int previewMaxPixelSize = 1800;
    static constexpr int previewStartDelayMilliseconds = 0;
    static constexpr int aiPanelMaxPixelSize = 2000;
    static constexpr int aiPanelStartDelayMilliseconds = 20;
    static constexpr int focusMaxPixelSize = 12000;
    // A request superseded within this wait decodes nothing, so a key held
    // at 100 % decodes only where it stops.
    static constexpr int focusStartDelayMilliseconds = 150;
    // A new photo's preparation waits this long and runs only if the photo
    // is still shown.
    static constexpr std::chrono::milliseconds newPhotoPreparationDelay{150};

    PrimaryPhotoLoading(State& state, ScannerView& scanner, Environment environment, QObject* parent = nullptr);
    ~PrimaryPhotoLoading() override;
    PrimaryPhotoLoading(const PrimaryPhotoLoading&) = delete;
    PrimaryPhotoLoading& operator=(const PrimaryPhotoLoading&) = delete;

    // The focus zoom, run after every applied load and settled snapshot.
    void setReapplyFocus(std::function<void(const ImportMediaItem&)> reapply) { reapplyFocus_ = std::move(reapply); }
    // Follows the full-size demand whenever the transform or the focus kind changes.
    void watch(WorkspaceChangeFlush& flush);

    // ------------------------------------------------------------ loading
    // "<id as URL>|<preview path or missing>|<analysis status or none>".
    std::string primaryPhotoPreviewTaskID(const ImportMediaItem& item) const;
    // The load for the photo the pane shows.
    void loadPrimaryPhotoPreview(const ImportMediaItem& item);
    // The full-size preview: at once when known, else prepared for a RAW
    // file (after `delay`, when the photo is still shown then).
    void loadPrimaryPhotoFullPreview(const ImportMediaItem& item, bool prepareIfMissing, bool loadFocusDisplayImage,
                                     std::chrono::milliseconds delay);
    // The one known for the viewport's photo, else the service's (the file
    // itself, or a RAW photo's prepared earlier).
    std::optional<Path> knownPrimaryPhotoFullPreviewURL(const ImportMediaItem& item) const;
    // The focus loader told to load nothing and drop its image.
    void dropFocusDisplayImage() { images_->followFullSizeDemand(false, std::nullopt); }

    // ------------------------------------------------------------ readiness
    bool primaryPhotoFocusDisplayImageIsLoaded(const ImportMediaItem& item) const;
    bool primaryPhotoFocusDisplayImageDidFail(const ImportMediaItem& item) const;
    // Loaded, failed, or the full-size pixel size known (the zoom is then
    // computed in the pixels the pane uses; the view sharpens on arrival).
    bool primaryPhotoFocusDisplayImageIsReady(const ImportMediaItem& item) const;
    std::optional<PhotoViewportSize> fullSizePixelSize(const ImportMediaItem& item) const;

    // ------------------------------------------------------------ the pane
    PaneImage primaryPhotoViewportImage(const ImportMediaItem& item) const;
    // A snapshot the pane published for `item`.
    void handlePrimaryPhotoSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot, const ImportMediaItem& item);

    CachedImageLoader& primaryPhotoImageLoader() const { return images_->previewImageLoader(); }
    CachedImageLoader& primaryPhotoAIPanelImageLoader() const { return images_->panelImageLoader(); }
    CachedImageLoader& primaryPhotoFocusImageLoader() const { return images_->fullImageLoader(); }
    const CachedPaneImages& images() const { return *images_; }
    ImportEyeCheckFullCropLoader& primaryPhotoFocusEvidenceCropLoader() { return images_->cropLoader(); }
    const std::optional<Path>& focusImageRequest() const { return images_->fullImageRequest(); }
    // Preparations that passed their gate and ran, for probes and benchmarks.
    std::size_t preparationsStarted() const { return images_->preparationsRun(); }

signals:
    void imagesChanged();

private:
    bool wantsFullSizeImage() const;
    bool isViewportItem(const Path& id) const;
    void renewToken();
    void followFullSizeDemand();
    void reapply(const ImportMediaItem& item);
    // A loader published: the pane redraws; a full preview or focus image
    // that arrived (or failed) may settle a pending focus zoom.
    void imagesPublished();

    State& state_;
    ScannerView& scanner_;
    std::function<void(const ImportMediaItem&)> reapplyFocus_;
    std::unique_ptr<CachedPaneImages> images_;
    // The panel and focus loaders' (loaded, failed) URLs last seen.
    using Seen = std::pair<std::optional<Path>, std::optional<Path>>;
    Seen panelSeen_;
    Seen focusSeen_;
    // The photo last loaded by `loadPrimaryPhotoPreview`.
    std::optional<ImportMediaItem> viewportItem_;
    std::shared_ptr<PrimaryPhotoLoading*> alive_;
};

}  // namespace kelvora
