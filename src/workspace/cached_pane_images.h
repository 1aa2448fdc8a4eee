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
// - prepares a RAW photo's full-size preview off the main thread
//   (`prepare`), after an optional wait, and hands the result back on the
//   main thread unless it was superseded (`dropPreparations`) or the
//   service is gone;
// - tells a failed decode apart from a load under way (`status`), so a pane
//   shows the no-image state rather than another photo's picture;
// - makes the compact focus panel's crop loader on first use (`cropLoader`).
//
// Compare and the detached window hand it their pane's photo (`setItem`),
// zoom preset (`setPreset`) and whether it is on screen (`appear`,
// `release`), and draw `viewportImage`. Photo Review and the viewer, which
// follow their own rules for when to load what (their Parts), drive the
// loaders and `prepare` themselves and ask `isLoadInFlight` before showing
// an earlier photo's image.
//
// Stale results are dropped three ways: each loader publishes only its
// latest request; a preparation is applied only while its generation is
// current (and, for the pane's own loads, while its photo is still
// `requestedItemID`); the full loader's image counts only while its URL is
// `fullPreviewURL`.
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
    // What the pane shows: the current full image; else zoomed the retained
    // image, at fit the current preview; else, only while a load for the
    // photo is under way, the image the pane showed before (never after a
    // failed decode: see `status`).
    std::optional<Image> viewportImage() const;

    // What a pane shows of its photo.
    enum class Status {
        empty,    // no photo asked for
        loading,  // a load of the photo is under way and nothing of it is shown yet
        shown,    // an image of the photo is shown
        failed,   // every load ended without an image of the photo: the no-image state
    };
    Status status() const;

    // ------------------------------------------------------------ for screens with their own rules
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
    };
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

    std::size_t preparationsStarted_ = 0;
    // Jobs posted and not yet back on the main thread.
    std::size_t jobsInFlight_ = 0;
    // The generation and counters the pool's jobs read.
    std::shared_ptr<Shared> shared_;

    // Background jobs hold it weakly; a gone object ignores their results.
    std::shared_ptr<CachedPaneImages*> alive_;
};

}  // namespace kelvora
