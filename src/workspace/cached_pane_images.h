#pragma once
// CachedPaneImages: which image one zoomable photo pane shows. At fit the
// pane shows a quick preview (1800 px, decoded 15 ms after the request, so a
// pane that comes and goes at once costs no decode); as soon as its zoom
// preset leaves fit it asks for the full-size image (12000 px: the photo
// itself, or a RAW photo's full-size preview JPEG) and keeps showing what it
// showed until that image is published. A RAW photo's full-size preview is
// prepared, and decoded into the shared memory cache, off the main thread
// when it is not known yet; the loader asking next finds it there.
//
// The owner reports the pane's photo (`setItem`), zoom preset (`setPreset`)
// and whether it is on screen (`appear`, `release`); the object reacts to
// changes only and announces every change of what it shows with `changed`.
//
// Stale results are dropped three ways: each loader publishes only its
// latest request; a preparation is applied only while its photo is still
// `requestedItemID`; the full loader's image counts only while its URL is
// `fullPreviewURL`.
//
// Main thread only. No widgets.

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "engine/core/import_media_item.h"
#include "engine/core/photo_viewport_transform.h"
#include "engine/imaging/cached_image_loader.h"
#include "engine/imaging/image.h"

namespace kelvora {

class Executor;
class ImageMemoryCache;

class CachedPaneImages : public QObject {
    Q_OBJECT
public:
    using Path = std::filesystem::path;

    // What the pane reaches outside itself; an empty member takes the
    // process's own.
    struct Environment {
        // The two loaders' cache, start-delay scheduler and decode pool.
        CachedImageLoader::Environment loaders;
        // Where the RAW lookups and preparations run (none: the interactive pool).
        Executor* preparationPool = nullptr;
        // A RAW photo's full-size preview prepared earlier and still valid,
        // never extracted (none: RawFullPreviewCache). Reads the disk, so it
        // runs on the preparation pool.
        std::function<std::optional<Path>(const ImportMediaItem&)> rememberedFullPreview;
        // Finds or extracts a RAW photo's full-size preview and decodes it
        // into the memory cache at the full size (none: `prepareAndDecode`
        // over the RAW full-preview cache and the shared memory cache). Blocks.
        std::function<std::optional<Path>(const ImportMediaItem&)> prepareFullPreview;
    };

    static constexpr int previewMaxPixelSize = 1800;
    static constexpr int previewStartDelayMilliseconds = 15;
    static constexpr int fullMaxPixelSize = 12000;
    static constexpr int fullStartDelayMilliseconds = 0;

    explicit CachedPaneImages(Environment environment, QObject* parent = nullptr);
    explicit CachedPaneImages(QObject* parent = nullptr) : CachedPaneImages(Environment{}, parent) {}
    ~CachedPaneImages() override;

    // The default preparation: the RAW full-size preview of `item`, decoded
    // into `cache` at `maxPixelSize` (the decoded image is not kept; the
    // cache entry is the point). Blocks; any thread but the main one.
    static std::optional<Path> prepareAndDecode(const ImportMediaItem& item, ImageMemoryCache& cache,
                                                int maxPixelSize);

    // ------------------------------------------------------------ inputs
    // The pane's photo; while on screen a new id or preview URL loads it.
    void setItem(const ImportMediaItem& item);
    const ImportMediaItem& item() const { return item_; }
    // The pane's zoom preset; while on screen a change reacts (see the file comment).
    void setPreset(PhotoZoomPreset preset);
    PhotoZoomPreset preset() const { return preset_; }
    // The pane came on screen: loads its photo.
    void appear();
    // The pane left the screen: both loaders emptied, the state cleared.
    void release();
    bool isOnScreen() const { return onScreen_; }

    // ------------------------------------------------------------ state
    const std::optional<Path>& fullPreviewURL() const { return fullPreviewURL_; }
    const std::optional<Path>& requestedItemID() const { return requestedItemID_; }
    const std::optional<Image>& retainedZoomImage() const { return retainedZoomImage_; }
    // The full loader's image while it belongs to `fullPreviewURL`.
    std::optional<Image> currentFullImage() const;
    // What the pane shows: at fit the current full image, else the preview;
    // zoomed the current full image, else the retained image, else the preview.
    std::optional<Image> viewportImage() const;
    // The preview loader's image while it is the current photo's preview.
    std::optional<Image> currentPreviewImage() const;

    const CachedImageLoader& previewImageLoader() const { return *previewImageLoader_; }
    const CachedImageLoader& fullImageLoader() const { return *fullImageLoader_; }
    // RAW preparations started so far (benchmarks, tests).
    std::size_t preparationsStarted() const { return preparationsStarted_; }

signals:
    // What the pane shows or its state changed.
    void changed();

private:
    bool isRaw() const;
    bool atFit() const { return preset_ == PhotoZoomPreset::fit; }
    std::optional<Path> previewSource() const;
    void loadItem();
    void loadFullImageIfNeeded();
    void presetChanged();
    using Resolve = std::function<std::optional<Path>(const ImportMediaItem&)>;
    using Apply = void (CachedPaneImages::*)(const Path& itemID, const std::optional<Path>& url);
    // Runs `resolve` for the current photo on the preparation pool and hands
    // its answer to `apply` on the main thread, unless this object is gone.
    void resolveOffMainThread(const Resolve& resolve, Apply apply);
    void applyRememberedPreview(const Path& itemID, const std::optional<Path>& url);
    void applyPreparedPreview(const Path& itemID, const std::optional<Path>& url);

    Environment env_;
    std::shared_ptr<CachedImageLoader> previewImageLoader_;
    std::shared_ptr<CachedImageLoader> fullImageLoader_;

    ImportMediaItem item_;
    PhotoZoomPreset preset_ = PhotoZoomPreset::fit;
    bool onScreen_ = false;

    std::optional<Path> fullPreviewURL_;
    std::optional<Path> requestedItemID_;
    std::optional<Image> retainedZoomImage_;
    std::size_t preparationsStarted_ = 0;

    // Background jobs hold it weakly; a gone object ignores their results.
    std::shared_ptr<CachedPaneImages*> alive_;
};

}  // namespace kelvora
