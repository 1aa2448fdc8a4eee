#pragma once
// ImportViewerSidebarContext: the per-window record of what the full-screen
// viewer's inspector shows: which photo, the image on screen, the zoom
// transform and pending one-shot command of the viewer's pane, the pane's
// last snapshot, and the photo's EXIF summary with its loading flag. One
// per main window; it outlives the viewer, which fills it when it shows a
// photo and resets it when it closes. Nothing of it is persisted.
//
// Every setter stores its value; it emits the property's own signal only
// when the value differs from the stored one (images: the same pixel buffer
// and size count as equal; commands: a different id or action), so
// redundant assignments redraw nothing.
//
// EXIF reads run one at a time on a serial lane, in request order. An
// activation after a quiet spell asks for its read at once; while the viewer
// steps from photo to photo faster than `exifSettle`, only the photo it rests
// on is read, `exifSettle` after its activation, so stepping through a shoot
// starts at most the first read, the last and one in flight. A read
// superseded by a later `activate` before it starts is dropped; a result is
// applied on the main thread only while `itemURL` still names its photo
// (never after `reset`), so a late answer for another photo changes nothing.
// A hung exiftool holds the lane for at most about 10 s; later reads wait
// behind it and the newest is never lost. Main thread only; no lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QObject>

#include "base/scheduler.h"
#include "engine/core/photo_exif_summary.h"
#include "engine/core/photo_viewport_command.h"
#include "engine/core/photo_viewport_transform.h"
#include "engine/imaging/image.h"

namespace kelvora {

class Executor;
struct ImportMediaItem;

class ImportViewerSidebarContext final : public QObject {
    Q_OBJECT

public:
    // Reads the summary of the photo at an absolute path; blocks (lane thread).
    using ExifReader = std::function<std::optional<PhotoExifSummary>(const std::string& path)>;

    struct Options {
        // Where EXIF reads run, one at a time in order; none: the process's
        // one "exif-summary" serial lane.
        Executor* exifLane = nullptr;
        // None: PhotoExifService::readSummary.
        ExifReader readExif;
        // Times the wait for a resting photo; none: the system scheduler.
        Scheduler* scheduler = nullptr;
    };

    // How long the viewer must rest on a photo, after a quick step, before its
    // EXIF read is asked for.
    static constexpr std::chrono::milliseconds exifSettle{250};

    // A context with every property at its initial value.
    explicit ImportViewerSidebarContext(QObject* parent = nullptr);
    explicit ImportViewerSidebarContext(Options options, QObject* parent = nullptr);
    ~ImportViewerSidebarContext() override;

    bool isActive() const { return isActive_; }
    const std::string& filename() const { return filename_; }
    const std::optional<std::filesystem::path>& itemURL() const { return itemURL_; }
    const std::optional<Image>& image() const { return image_; }
    const PhotoViewportTransform& transform() const { return transform_; }
    const std::optional<PhotoViewportCommand>& command() const { return command_; }
    const std::optional<PhotoViewportSnapshot>& snapshot() const { return snapshot_; }
    const std::optional<PhotoExifSummary>& exifSummary() const { return exifSummary_; }
    bool isLoadingExif() const { return isLoadingExif_; }

    void setIsActive(bool isActive);
    void setFilename(std::string filename);
    void setItemURL(std::optional<std::filesystem::path> itemURL);
    void setImage(std::optional<Image> image);
    void setTransform(const PhotoViewportTransform& transform);
    void setCommand(std::optional<PhotoViewportCommand> command);
    void setSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot);
    void setExifSummary(std::optional<PhotoExifSummary> exifSummary);
    void setIsLoadingExif(bool isLoadingExif);

    // Every property back to its initial value, in declaration order, each
    // through its setter (a context at its initial values emits nothing).
    // Pending EXIF results are dropped.
    void reset();

    // The viewer shows `item`: `isActive` true, `filename` the last
    // component of its URL, `itemURL` its URL, `exifSummary` none and
    // `isLoadingExif` true, in that order; then its EXIF read is queued.
    // `image` is left to the viewer.
    void activate(const ImportMediaItem& item);

signals:
    void isActiveChanged();
    void filenameChanged();
    void itemURLChanged();
    void imageChanged();
    void transformChanged();
    void commandChanged();
    void snapshotChanged();
    void exifSummaryChanged();
    void isLoadingExifChanged();

private:
    void requestExif(const std::filesystem::path& url);
    void postExifRead(const std::filesystem::path& url, std::uint64_t generation);

    bool isActive_ = false;
    std::string filename_;
    std::optional<std::filesystem::path> itemURL_;
    std::optional<Image> image_;
    PhotoViewportTransform transform_;
    std::optional<PhotoViewportCommand> command_;
    std::optional<PhotoViewportSnapshot> snapshot_;
    std::optional<PhotoExifSummary> exifSummary_;
    bool isLoadingExif_ = false;

    Executor* exifLane_;
    ExifReader readExif_;
    Scheduler& scheduler_;
    // Uptime of the last activation (none after a reset) and the read that
    // waits for the viewer to rest.
    std::optional<std::uint64_t> lastActivationNs_;
    ScheduledTask settledRead_;
    // The newest EXIF request; a queued read whose number is older is dropped.
    std::shared_ptr<std::atomic<std::uint64_t>> exifGeneration_;
    // Dropped (reset) when the context goes, so no late result reaches it.
    std::shared_ptr<ImportViewerSidebarContext*> alive_;
};

}  // namespace kelvora
