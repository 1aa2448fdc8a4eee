#pragma once
// ViewerImagePipeline: the full-screen viewer's use of the pane-image
// service (CachedPaneImages), which owns the loaders, the full-size demand,
// the RAW preparation and what it gave by photo id, the image kept across a
// zoom change and the choice of what the pane draws. What stays here is the
// viewer's own: which photo is current and at which zoom step (read from its
// ViewerSession, which it calls back: sidebar image, AI panel image, pending
// focus), the 45 ms wait before a RAW photo's preparation, and the warm-ups
// around the current photo and for the first photos of the Moment strip.
//
// The viewer decodes 1800 px at fit and the full-size source at 12000 px
// when zoomed (2000 px for the AI panels). A RAW photo's full-size preview
// known from earlier in the presentation is used at once; any other is
// looked for on disk (and extracted when missing) only by the deferred
// preparation, off the main thread. The previous photo's image is shown
// only while a load for the current photo is still under way, so a failed
// decode never leaves another photo on screen under the current photo's name.
//
// Main thread only. Nothing is cancelled: stale work is dropped when it returns.

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/scheduler.h"
#include "engine/core/import_media_item.h"
#include "engine/core/photo_exif_summary.h"
#include "engine/imaging/cached_image_loader.h"
#include "engine/imaging/image.h"
#include "workspace/cached_pane_images.h"

namespace kelvora {

class Executor;
class ImageMemoryCache;
class ViewerSession;

using ViewerPixelSize = PhotoViewportSize;

class ViewerImagePipeline {
public:
    using Path = std::filesystem::path;

    // Everything the pipeline reaches outside itself; an empty member takes
    // the process's own (the shared caches, the interactive pool, the system
    // scheduler, the RAW full-preview cache and prefetcher).
    struct Environment {
        // The three loaders' cache, start-delay scheduler and decode pool.
        CachedImageLoader::Environment loaders;
        // The 45 ms and 0.08 s waits.
        Scheduler* scheduler = nullptr;
        // Where a RAW preparation and its decode run.
        Executor* preparationPool = nullptr;
        // Warmed after a preparation and by the neighbour and strip preheats.
        ImageMemoryCache* memoryCache = nullptr;
        // Finds a RAW photo's prepared full-size preview, or extracts it;
        // blocks (reads the disk), so it runs on the preparation pool.
        std::function<std::optional<Path>(const ImportMediaItem&)> prepareFullPreview;
        // Schedules background decodes into the memory cache; returns at once.
        std::function<void(const std::vector<Path>&, int maxPixelSize)> preheatImages;
        // Prepares and decodes the RAW neighbours' full previews in the background.
        std::function<void(const std::vector<ImportMediaItem>&, int maxPixelSize)> prefetchFullPreviews;
        // The viewer's EXIF read of a photo (blocks up to the tool's time-out;
        // none: PhotoExifService::readSummary) and where it runs (none: the
        // utility pool). Used by the session, not by the pipeline.
        std::function<std::optional<PhotoExifSummary>(const Path&)> readExif;
        Executor* exifPool = nullptr;
        // Reads a file's pixel size from its header (none: `pixelSize`);
        // called on the main thread by the focus zoom.
        std::function<std::optional<ViewerPixelSize>(const Path&)> readPixelSize;
    };

    static constexpr int previewMaxPixelSize = 1800;
    static constexpr int previewStartDelayMilliseconds = 15;
    static constexpr int fullMaxPixelSize = 12000;
    static constexpr int fullStartDelayMilliseconds = 0;
    static constexpr int aiPanelMaxPixelSize = 2000;
    static constexpr int aiPanelStartDelayMilliseconds = 35;
    static constexpr std::chrono::milliseconds fullPreviewPreparationDelay{45};
    static constexpr std::chrono::milliseconds prefetchDelay{80};
    static constexpr int neighbourMaxPixelSize = 1800;
    static constexpr int stackStripWarmUpPixelSize = 240;

    ViewerImagePipeline(ViewerSession& viewer, Environment environment);
    ~ViewerImagePipeline();
    ViewerImagePipeline(const ViewerImagePipeline&) = delete;
    ViewerImagePipeline& operator=(const ViewerImagePipeline&) = delete;

    // ------------------------------------------------------------ state
    const std::optional<Path>& fullPreviewURL() const { return images_->fullPreviewURL(); }
    // The current RAW photo's full-size preview is being prepared.
    bool isLoadingFullPreview() const { return images_->preparingItemID().has_value(); }
    const std::optional<Image>& retainedZoomImage() const { return images_->retainedZoomImage(); }
    // Renewed by every load of the current photo.
    std::uint64_t previewLoadToken() const { return images_->generation(); }
    const std::map<Path, Path>& resolvedFullPreviewURLs() const { return images_->preparedFullPreviews(); }

    CachedImageLoader& previewImageLoader() const { return images_->previewImageLoader(); }
    CachedImageLoader& fullImageLoader() const { return images_->fullImageLoader(); }
    CachedImageLoader& aiPanelImageLoader() const { return images_->panelImageLoader(); }
    CachedPaneImages& images() const { return *images_; }

    // ------------------------------------------------------------ loading
    // Starts the loads of the current photo as the zoom step asks.
    void loadCurrentPreview();
    // The full loader follows the zoom step (zoomed: the full-size image).
    void followZoomStep();
    // The preview loader's image when it belongs to the current photo.
    std::optional<Image> currentFitPreviewImage() const;
    // The full loader's image when it belongs to `fullPreviewURL`.
    std::optional<Image> currentFullPreviewImage() const { return images_->currentFullImage(); }
    // What the photo pane shows (see the file comment for the previous photo).
    std::optional<Image> viewportImage() const;
    // Zoomed with a current full-size image: keeps it as the retained image.
    void retainCurrentFullPreviewIfReady();
    // Before the photo or the zoom step changes: carries the current
    // full-size image (zoomed: only when there is one; at fit: or nothing).
    void retainBestVisibleImageForZoomTransition();
    // The zoom step came back to fit.
    void clearRetainedZoomImage() { setRetainedZoomImage(std::nullopt); }
    // Warms the current photo's neighbours 0.08 s from now if it is still current.
    void schedulePrefetchAroundCurrent();
    void prefetchAround(std::int64_t index);
    // With a Moment: the first `limit` photos' previews at 240 px, missing
    // previews asked of the scanner.
    void warmUpStackStripPreviews(std::size_t limit);

    // The viewer went away: the loaders emptied, the full-preview URL,
    // retained image and prepared previews forgotten.
    void dropAll() { images_->dropAll(); }

    // Whether a load for the current photo is still under way.
    bool isLoadInFlight() const { return images_->isLoadInFlight(); }

    // Counters for probes and benchmarks.
    std::size_t preparationsStarted() const { return images_->preparationsStarted(); }

    // ------------------------------------------------------------ sizes
    // The pixel size of an image file in display orientation; none when
    // its headers give none.
    static std::optional<ViewerPixelSize> pixelSize(const Path& url);
    // The full-size pixel size of the current photo: remembered, else read
    // now with the environment's header reader (blocks on a bounded slice
    // of the file) and remembered.
    std::optional<ViewerPixelSize> readPixelSize(const Path& url);
    // The current photo's full-size pixel size read from `url` earlier.
    std::optional<ViewerPixelSize> knownPixelSize(const Path& url) const;
    // The pixel size of a decoded image; none for the null image.
    static std::optional<ViewerPixelSize> doviPixelSize(const Image& image);

private:
    bool isAtFit() const;
    bool isRaw(const ImportMediaItem& item) const;
    void finishFullPreview(const Path& itemID, const std::optional<Path>& prepared);
    // The retained image belongs to the current photo.
    void setRetainedZoomImage(std::optional<Image> image);

    ViewerSession& viewer_;
    Environment env_;
    std::unique_ptr<CachedPaneImages> images_;
    // Deferred steps hold it weakly; a gone pipeline ignores them.
    std::shared_ptr<ViewerImagePipeline*> alive_;
};

}  // namespace kelvora
