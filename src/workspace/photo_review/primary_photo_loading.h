#pragma once
// PrimaryPhotoLoading: Photo Review's rules for its main photo's images,
// over the pane-image service (CachedPaneImages), which owns the loaders,
// runs the RAW preparations and header reads and makes the compact focus
// panel's crop loader. Three loaders of rising detail: the scanner's preview
// (1800 px), the full-size preview at panel size (2000 px; for a RAW file
// the full-size JPEG it embeds, for any other file the file itself) and the
// same full-size image at up to 12,000 px, the focus display image (150 ms
// start delay). It loads them when the photo
// the viewport shows changes (`loadPrimaryPhotoPreview`, run by the canvas
// whenever `primaryPhotoPreviewTaskID` changes), prepares a RAW file's
// full-size preview in the background, drops results that arrive for a
// photo or request no longer current, chooses the image the pane shows and
// takes the pane's layout snapshots. After every applied load it hands over
// to the focus zoom (`setReapplyFocus`).
//
// "100 %" is one pixel of the full-size image per point: as soon as the
// full-size pixel size is known (read from the file's headers on the
// preparation lane) the pane is laid out in it, and whenever the view is
// zoomed or a focus kind is on the focus loader loads the full-size image,
// the smaller images standing in, drawn into the same frame, until it
// lands. At fit without focus the focus loader holds nothing.
//
// Its state lives in the culling slice (the main photo's fields). Main
// thread only. RAW preparations and header reads run one at a time on the
// preparation lane; a worker never asks the main thread anything: the
// service skips a job whose request was renewed or whose photo left the
// pane, and the main thread checks both again when the result arrives. `imagesChanged` is emitted whenever a loader publishes or a
// full-size pixel size becomes known, for the canvas to redraw.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <QObject>

#include "base/uuid.h"
#include "engine/core/import_media_item.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/imaging/cached_image_loader.h"
#include "engine/imaging/image.h"
#include "workspace/cached_pane_images.h"
#include "workspace/culling/culling_state.h"

namespace kelvora {

class ImportEyeCheckFullCropLoader;
class ScannerView;
class WorkspaceChangeFlush;

struct ImportAIAnalysis;

// The scanner's analysis of the photo, or null.
const ImportAIAnalysis* primaryPhotoAnalysis(const ScannerView& scanner, const std::filesystem::path& id);

// What the pane shows for the photo.
struct PrimaryPhotoViewportImage {
    enum class Source { none, preview, fullPreview, focus };
    Source source = Source::none;
    // The image drawn (none: the placeholder).
    std::optional<Image> image;
    // The preview, drawn instead while the image frame is no larger than it.
    std::optional<Image> lowResolution;
    // The full-size image's pixel size when known: the pane is laid out in
    // it whatever `image` is (none: the pane measures `image`).
    std::optional<PhotoViewportSize> pixelSize;
    // Zoomed or focused while the full-size image has not landed (the zoom
    // chip shows "…" after the preset title).
    bool waitsForFullSizeImage = false;
};

class PrimaryPhotoLoading final : public QObject {
    Q_OBJECT

public:
    using Path = std::filesystem::path;
    using State = WorkspaceSliceState<CullingField>;

    // Everything the loading reaches outside itself; an empty member takes
    // the process's own, except: the focus loader's cache (`fullImageCache`)
    // is the full-size image cache, where the focus-crop renderer decodes the
    // same files at the same size, and preparations and header reads run one
    // at a time on a serial lane of the process (`preparationPool`). The
    // scheduler times a new photo's preparation wait.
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
    // Asks for the full-size image whenever the transform or the focus kind
    // changes (and drops it at fit without focus).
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
    // The file itself for a non-RAW photo; for a RAW photo the one known
    // for the viewport's photo, else one this loading prepared earlier. (A
    // preview prepared in an earlier session is found by the preparation, on
    // the lane: looking it up reads the disk.)
    std::optional<Path> knownPrimaryPhotoFullPreviewURL(const ImportMediaItem& item) const;
    // The focus loader told to load nothing and drop its image.
    void dropFocusDisplayImage();

    // ------------------------------------------------------------ readiness
    bool primaryPhotoFocusDisplayImageIsLoaded(const ImportMediaItem& item) const;
    bool primaryPhotoFocusDisplayImageDidFail(const ImportMediaItem& item) const;
    // Loaded, failed, or the full-size pixel size known (the zoom is then
    // computed in the pixels the pane uses; the view sharpens on arrival).
    bool primaryPhotoFocusDisplayImageIsReady(const ImportMediaItem& item) const;
    // The full-size image's pixel size of the photo, when read.
    std::optional<PhotoViewportSize> fullSizePixelSize(const ImportMediaItem& item) const;

    // ------------------------------------------------------------ the pane
    PrimaryPhotoViewportImage primaryPhotoViewportImage(const ImportMediaItem& item) const;
    // A snapshot the pane published for `item`.
    void handlePrimaryPhotoSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot, const ImportMediaItem& item);

    CachedImageLoader& primaryPhotoImageLoader() const { return images_->previewImageLoader(); }
    CachedImageLoader& primaryPhotoAIPanelImageLoader() const { return images_->panelImageLoader(); }
    CachedImageLoader& primaryPhotoFocusImageLoader() const { return images_->fullImageLoader(); }
    // The pane-image service the loaders belong to.
    const CachedPaneImages& images() const { return *images_; }
    // The compact focus panel's crops; made on first use.
    ImportEyeCheckFullCropLoader& primaryPhotoFocusEvidenceCropLoader();

    // The focus loader's latest request (none: nothing).
    const std::optional<Path>& focusImageRequest() const { return focusRequest_; }
    // Preparations that passed their gate and ran, for probes and benchmarks.
    std::size_t preparationsStarted() const;

signals:
    void imagesChanged();

private:
    bool wantsFullSizeImage() const;
    bool isViewportItem(const Path& id) const;
    void renewToken();
    void requestFocusImage(const std::optional<Path>& url);
    void requestPanelImage(const std::optional<Path>& url);
    void followFullSizeDemand();
    void readFullSizePixelSize(const ImportMediaItem& item, const Path& url);
    void finishPreparation(const Uuid& token, const Path& id, const std::optional<Path>& url,
                           std::optional<PhotoViewportSize> size);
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
    std::optional<Path> focusRequest_;
    std::optional<Path> panelRequest_;

    // The photo last loaded by `loadPrimaryPhotoPreview`.
    std::optional<ImportMediaItem> viewportItem_;
    // The photo whose preparation is scheduled or running under the current token.
    std::optional<Path> preparing_;
    // Full-size pixel sizes by photo id, with the file they were read from.
    struct KnownSize {
        Path url;
        PhotoViewportSize size;
    };
    std::map<Path, KnownSize> fullSizes_;
    // RAW photo id -> the full-size preview its preparation gave.
    std::map<Path, Path> prepared_;
    std::optional<Path> sizeReadPending_;
    std::shared_ptr<PrimaryPhotoLoading*> alive_;
};

}  // namespace kelvora
