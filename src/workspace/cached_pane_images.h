#pragma once
// CachedPaneImages: the one service that decides which picture a photo pane
// shows. Every pane gets its images here: Photo Review's main photo, the
// viewer, compare's panes, the detached window's panes and the crops of
// Photo Review's compact focus panel.
//
// What it does for every pane:
// - owns the pane's loaders: a quick preview at fit (1800 px), the full-size
//   image when zoomed (12000 px: the photo itself, or a RAW photo's
//   full-size preview JPEG; one per pane) and, where a screen asks for it,
//   a panel-size image (2000 px). Each loader's start delay is a parameter
//   of the screen's `Profile` (15 ms for a pane's preview, 150 ms for Photo
//   Review's focus loader), so a request superseded within it decodes nothing;
// - asks for the full-size image only while the pane is zoomed or a focus
//   kind is on, and drops it at fit without focus (`followFullSizeDemand`);
// - prepares a RAW photo's full-size preview off the main thread, after the
//   screen's wait and only while the photo is still shown
//   (`prepareFullPreview`), and remembers what it gave by photo id
//   (`knownFullPreview`);
// - reads and remembers the full-size image's pixel size, off the main
//   thread (`readFullSizePixelSize`, `fullSizePixelSize`);
// - chooses what the pane draws (`choose`): the full-size image, the panel
//   image, the image kept across a zoom change, the preview, and while a
//   load is under way the previous photo's picture, never after a failed
//   decode (`status` tells a failed decode from a load under way);
// - makes the compact focus panel's crop loader on first use (`cropLoader`).
//
// Compare and the detached window hand it their pane's photo (`setItem`),
// zoom preset (`setPreset`) and whether it is on screen (`appear`,
// `release`), and draw `viewportImage`. Photo Review and the viewer, whose
// screens decide when a photo is loaded, say which photo is shown
// (`showItem`), where its preview and full-size image are, and call
// `choose`.
//
// Stale results are dropped three ways: each loader publishes only its
// latest request; a preparation is applied only while its generation is
// current (`showItem` and `dropPreparations` renew it) and its photo is
// still the one shown; the full loader's image counts only while its URL is
// the photo's full-size image.
//
// Main thread only (preparations run on the preparation pool). No widgets.
// `changed` is emitted for every loader publication and every change of
// what the pane shows.

#include <QObject>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "engine/core/import_media_item.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "engine/imaging/cached_image_loader.h"
#include "engine/imaging/image.h"

namespace kelvora {

class Executor;
class ImageMemoryCache;
class ImportEyeCheckFullCropLoader;
class Scheduler;

// What a pane draws for its photo.
struct PaneImage {
    // Where `image` comes from: the preview loader, the panel loader (the
    // full-size image at panel size), the full loader, or the image kept
    // from before a zoom change.
    enum class Source { none, preview, fullPreview, focus, retained };
    Source source = Source::none;
    // The image drawn (none: the placeholder).
    std::optional<Image> image;
    // The photo's own preview, drawn instead while the image frame is no
    // larger than it (set only under a larger image of the photo).
    std::optional<Image> lowResolution;
    // The full-size image's pixel size when known: the pane is laid out in
    // it whatever `image` is (none: the pane measures `image`).
    std::optional<PhotoViewportSize> pixelSize;
    // The full-size image is wanted and has not landed (the zoom chip
    // shows "…" after the preset title).
    bool waitsForFullSizeImage = false;
};

class CachedPaneImages : public QObject {
    Q_OBJECT
public:
    using Path = std::filesystem::path;

    // One loader's maximum pixel size and start delay.
    struct LoaderSpec {
        int maxPixelSize = 0;
        int startDelayMilliseconds = 0;
    };
    // A screen's loaders.
    struct Profile {
        LoaderSpec preview{1800, 15};
        LoaderSpec full{12000, 0};
        // A panel-size image of the full-size source (none: no such loader).
        std::optional<LoaderSpec> panel;
        // The full loader keeps what it showed while it decodes the next
        // request or is told to load nothing.
        bool fullKeepsShownImage = true;
        // How `choose` ranks the images (the compare pane's order by default).
        struct Drawing {
            // At fit the photo's own preview comes before its full-size image.
            bool previewFirstAtFit = false;
            // The panel image of the full-size source stands in under it.
            bool panelStandsIn = false;
            // Zoomed, the preview stands in for the full-size image.
            bool previewWhenZoomed = true;
            // The previous photo's picture bridges only a preview decode
            // (else any load under way, the RAW preparation included).
            bool bridgeOnlyWhilePreviewLoads = false;
        } drawing;
    };

    // What the pane reaches outside itself; an empty member takes the
    // process's own.
    struct Environment {
        // The loaders' cache, start-delay scheduler and decode pool.
        CachedImageLoader::Environment loaders;
        // The full loader's cache when it differs from the others' (none: `loaders.cache`).
        ImageMemoryCache* fullImageCache = nullptr;
        // Where the RAW lookups and preparations run (none: the interactive pool).
        Executor* preparationPool = nullptr;
        // The waits before delayed preparations (none: the system scheduler).
        Scheduler* scheduler = nullptr;
        // A RAW photo's full-size preview prepared earlier and still valid,
        // never extracted (none: RawFullPreviewCache). Reads the disk, so it
        // runs on the preparation pool.
        std::function<std::optional<Path>(const ImportMediaItem&)> rememberedFullPreview;
        // Finds or extracts a RAW photo's full-size preview; blocks (none:
        // RawFullPreviewCache).
        std::function<std::optional<Path>(const ImportMediaItem&)> prepareFullPreview;
        // The pixel size a file's headers give; blocks (reads the disk).
        std::function<std::optional<PhotoViewportSize>(const Path&)> readPixelSize;
        // Makes the compact focus panel's crop loader (none: the process's).
        std::function<std::shared_ptr<ImportEyeCheckFullCropLoader>()> makeCropLoader;
    };

    // The pane's own loads (compare, the detached window).
    static constexpr int previewMaxPixelSize = 1800;
    static constexpr int previewStartDelayMilliseconds = 15;
    static constexpr int fullMaxPixelSize = 12000;
    static constexpr int fullStartDelayMilliseconds = 0;

    CachedPaneImages(Environment environment, Profile profile, QObject* parent = nullptr);
    explicit CachedPaneImages(Environment environment, QObject* parent = nullptr)
        : CachedPaneImages(std::move(environment), Profile{}, parent) {}
    explicit CachedPaneImages(QObject* parent = nullptr) : CachedPaneImages(Environment{}, parent) {}
    ~CachedPaneImages() override;

    // The pixel size a file's headers give, in display orientation; none
    // when they give none. Blocks (reads the disk).
    static std::optional<PhotoViewportSize> headerPixelSize(const Path& url);

    // ------------------------------------------------------------ the pane's own loads
    // The pane's photo; while on screen a new id or preview URL loads it.
    void setItem(const ImportMediaItem& item);
    const ImportMediaItem& item() const { return item_; }
    // The pane's zoom preset; while on screen a change reacts: zoomed, the
    // full-size image is asked for and what the pane showed stays until it
    // is published.
    void setPreset(PhotoZoomPreset preset);
    PhotoZoomPreset preset() const { return preset_; }
    // The pane came on screen: loads its photo.
    void appear();
    // The pane left the screen: the loaders emptied, the state cleared.
    void release();
    bool isOnScreen() const { return onScreen_; }

    const std::optional<Path>& fullPreviewURL() const { return fullPreviewURL_; }
    const std::optional<Path>& requestedItemID() const { return requestedItemID_; }
    const std::optional<Image>& retainedZoomImage() const { return retainedZoomImage_; }
    // The full loader's image while it belongs to `fullPreviewURL`.
    std::optional<Image> currentFullImage() const;
    // The preview loader's image while it is the current photo's preview.
    std::optional<Image> currentPreviewImage() const;
    // What the pane shows: `choose` for its photo (see there).
    std::optional<Image> viewportImage() const;

    // What a pane shows of its photo.
    enum class Status {
        empty,    // no photo asked for
        loading,  // a load of the photo is under way and nothing of it is shown yet
        shown,    // an image of the photo is shown
        failed,   // every load ended without an image of the photo: the no-image state
    };
    Status status() const;

    // ------------------------------------------------------------ for screens that drive the loads
    CachedImageLoader& previewImageLoader() const { return *previewImageLoader_; }
    CachedImageLoader& fullImageLoader() const { return *fullImageLoader_; }
    // Only with a panel loader in the profile.
    CachedImageLoader& panelImageLoader() const { return *panelImageLoader_; }
    bool hasPanelImageLoader() const { return panelImageLoader_ != nullptr; }

    // A loader decoding, or a preparation or lookup not yet back.
    bool isLoadInFlight() const;

    // The result of a preparation.
    struct Prepared {
        std::optional<Path> url;
        // Read from `url`'s headers when asked for and found.
        std::optional<PhotoViewportSize> pixelSize;
    };
    struct Preparation {
        // Waited on the scheduler first; `stillWanted` is asked after it.
        std::chrono::milliseconds delay{0};
        // `url` decoded into this cache at this size (0: not decoded).
        int warmUpPixelSize = 0;
        ImageMemoryCache* warmUpCache = nullptr;  // none: the loaders' cache
        bool readPixelSize = false;
        // A preparation superseded while it waited on the pool does not run
        // (else it runs, and only its result is dropped).
        bool skipWhenSuperseded = true;
    };
    // The photo the pane shows from now on: earlier preparations and size
    // reads are dropped (those waiting never run, results not yet back are
    // ignored). Also the photo `choose` treats as the pane's own.
    void showItem(const std::optional<Path>& id);
    const std::optional<Path>& shownItemID() const { return requestedItemID_; }

    // Whether a pane wants its photo's full-size image: zoomed, or a focus kind on.
    static bool wantsFullSize(bool zoomed, bool focusOn) { return zoomed || focusOn; }
    // The full loader follows the demand: `url` while wanted, nothing at
    // fit without focus. Asking again for the file already asked for does
    // not restart its decode.
    void followFullSizeDemand(bool wanted, const std::optional<Path>& url);
    // The full loader's latest request (none: nothing).
    const std::optional<Path>& fullImageRequest() const { return fullRequest_; }
    // The panel loader loads `url` (the same rule against asking twice).
    void requestPanelImage(const std::optional<Path>& url);
    // The full-size image the screen chose for its photo (what
    // `currentFullImage` matches).
    void setFullPreviewURL(const std::optional<Path>& url) { fullPreviewURL_ = url; }

    // The file itself for a non-RAW photo; for a RAW photo the full-size
    // preview a preparation gave earlier, when there is one.
    std::optional<Path> knownFullPreview(const ImportMediaItem& item) const;
    // Every full-size preview prepared so far, by photo id.
    const std::map<Path, Path>& preparedFullPreviews() const { return prepared_; }

    // Prepares the shown photo's RAW full-size preview off the main thread
    // (after `how.delay`, and only while the photo is still shown and no
    // `showItem` or `dropPreparations` came since). Its result is
    // remembered (`knownFullPreview`, and the pixel size when read), then
    // `done` runs on the main thread. `preparingItemID` tells the photo
    // whose preparation is waiting or running.
    void prepareFullPreview(const ImportMediaItem& item, Preparation how, std::function<void(const Prepared&)> done);
    const std::optional<Path>& preparingItemID() const { return preparing_; }

    // The full-size pixel size of the photo read from `url`, when known.
    std::optional<PhotoViewportSize> fullSizePixelSize(const Path& itemID, const std::optional<Path>& url) const;
    // Reads it off the main thread once (not while a read for the photo is
    // pending or the size is known), remembers it, and calls `done` when it
    // is new and the photo still shown.
    void readFullSizePixelSize(const Path& itemID, const Path& url, std::function<void()> done);
    // Remembers a size read elsewhere.
    void rememberFullSizePixelSize(const Path& itemID, const Path& url, PhotoViewportSize size);

    // Keeps `image` across a zoom change as the picture of `ownerID` (none:
    // nothing kept).
    // Returns whether the kept image changed.
    bool retainImage(std::optional<Image> image, const std::optional<Path>& ownerID);

    // What the pane draws for the photo `id`, whose preview is at `preview`
    // and full-size image at `full`, at fit or zoomed, and whether the
    // full-size image is wanted. The order: at fit with
    // `previewFirstAtFit` the photo's own preview; the full loader's image
    // of `full`; with `panelStandsIn` the panel loader's image of `full`;
    // zoomed the retained image (another photo's only while a load is under
    // way); the photo's own preview (zoomed only with `previewWhenZoomed`);
    // and, while a load is under way, the previous photo's preview (at fit,
    // else the full loader's image). After a failed decode: nothing.
    PaneImage choose(const std::optional<Path>& id, const std::optional<Path>& preview,
                     const std::optional<Path>& full, bool zoomed, bool wantsFullSize) const;

    // Every loader emptied, every request, known preview and kept image
    // forgotten, preparations dropped.
    void dropAll();

    // Prepares `item`'s RAW full-size preview off the main thread. The job
    // runs only while no `dropPreparations` came since this call (checked
    // on the pool before extracting) and, after the delay, `stillWanted`
    // (main thread; none: always); `done` runs on the main thread with the
    // result unless a `dropPreparations` came meanwhile or the service is gone.
    void prepare(const ImportMediaItem& item, Preparation how, std::function<bool()> stillWanted,
                 std::function<void(const Prepared&)> done);
    // Reads `url`'s pixel size off the main thread (`done` gets none when
    // the headers give none), unless the screen moved on to another photo
    // than `itemID` by then (`setCurrentItem`); `done` runs on the main
    // thread while the service lives.
    void readPixelSize(const Path& itemID, const Path& url,
                       std::function<void(std::optional<PhotoViewportSize>)> done);
    // The photo the screen shows: from now on a preparation or size read
    // of another photo that has not started does not run (without a call,
    // the photo is not checked).
    void setCurrentItem(const std::optional<Path>& id);
    // Earlier preparations: those still waiting do not run, results not yet
    // back are dropped.
    void dropPreparations();
    // Renewed by every `showItem` and `dropPreparations`.
    std::uint64_t generation() const;
    // Preparations handed to the pool (after their wait) so far.
    std::size_t preparationsStarted() const { return preparationsStarted_; }
    // Preparations whose extraction ran (a superseded one that never ran does not count).
    std::size_t preparationsRun() const;

    // The compact focus panel's crop loader; made on first use.
    ImportEyeCheckFullCropLoader& cropLoader();
    // The crops of the previous photo dropped (nothing when none was made).
    void clearCrops();

    const Environment& environment() const { return env_; }
    const Profile& profile() const { return profile_; }

signals:
    // A loader published, or what the pane shows or its state changed.
    void changed();

private:
    struct Shared;

    bool isRaw() const;
    bool atFit() const { return preset_ == PhotoZoomPreset::fit; }
    std::optional<Path> previewSource() const;
    void loadItem();
    void loadFullImageIfNeeded();
    void presetChanged();
    void setRetainedZoomImage(std::optional<Image> image);
    void lookUpRememberedPreview();
    void applyRememberedPreview(const Path& itemID, const std::optional<Path>& url);
    void applyPreparedPreview(const Path& itemID, const std::optional<Path>& url);
    // Posts `job` to the preparation pool; its answer comes back to `apply`
    // on the main thread while this object lives.
    void postJob(std::function<std::function<void()>()> job);

    Environment env_;
    Profile profile_;
    std::shared_ptr<CachedImageLoader> previewImageLoader_;
    std::shared_ptr<CachedImageLoader> fullImageLoader_;
    std::shared_ptr<CachedImageLoader> panelImageLoader_;
    std::shared_ptr<ImportEyeCheckFullCropLoader> cropLoader_;

    ImportMediaItem item_;
    PhotoZoomPreset preset_ = PhotoZoomPreset::fit;
    bool onScreen_ = false;

    std::optional<Path> fullPreviewURL_;
    std::optional<Path> requestedItemID_;
    std::optional<Image> retainedZoomImage_;
    // The photo the retained image shows.
    std::optional<Path> retainedZoomImageItemID_;

    // The full and panel loaders' latest requests.
    std::optional<Path> fullRequest_;
    std::optional<Path> panelRequest_;
    // The photo whose preparation waits or runs.
    std::optional<Path> preparing_;
    // RAW photo id -> the full-size preview its preparation gave.
    std::map<Path, Path> prepared_;
    // Full-size pixel sizes by photo id, with the file they were read from.
    struct KnownSize {
        Path url;
        PhotoViewportSize size;
    };
    std::map<Path, KnownSize> fullSizes_;
    std::optional<Path> sizeReadPending_;

    std::size_t preparationsStarted_ = 0;
    // Jobs posted and not yet back on the main thread.
    std::size_t jobsInFlight_ = 0;
    // The generation and counters the pool's jobs read.
    std::shared_ptr<Shared> shared_;

    // Background jobs hold it weakly; a gone object ignores their results.
    std::shared_ptr<CachedPaneImages*> alive_;
};

}  // namespace kelvora
