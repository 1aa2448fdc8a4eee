/*
 * Keeps the viewer inspector's properties, each setter emitting its own signal only on a real
 * change, and fetches a photo's EXIF summary off the main thread. `activate` fills the photo
 * fields and calls `requestExif`, which either posts the read at once through `postExifRead` or,
 * when activations come quicker than `exifSettle`, schedules it to run later. `postExifRead` runs
 * the blocking reader on the serial lane and hops back to the main thread to store the result. A
 * shared atomic generation counter drops reads superseded before they start. A weak pointer to the
 * `alive_` cell keeps late callbacks from reaching a destroyed context.
 */
#include "workspace/import_viewer_sidebar_context.h"

#include <utility>

#include "base/main_thread.h"
#include "base/serial_queue.h"
#include "engine/core/import_media_item.h"
#include "engine/imaging/photo_exif_service.h"

namespace kelvora {

namespace {

// The process's one lane for EXIF reads. Never destroyed: the background
// work stop closes it at exit, so no window waits for a read at close.
Executor& sharedExifLane() {
    // A function-local static, so the first call creates the lane exactly once, even if several
    // contexts are built at the same time.
    static SerialQueue* lane = new SerialQueue("exif-summary");
    return *lane;
}

bool sameImage(const std::optional<Image>& a, const std::optional<Image>& b) {
    // Two empty images count as equal; an empty image and a set one always differ.
    if (!a || !b) return !a && !b;
    // Sharing the pixel buffer is not enough: a view of the same buffer with another size, stride
    // or format counts as a change and emits `imageChanged`.
    return a->sharesPixelsWith(*b) && a->width() == b->width() && a->height() == b->height() &&
           a->stride() == b->stride() && a->format() == b->format();
}

}  // namespace

ImportViewerSidebarContext::ImportViewerSidebarContext(QObject* parent) : ImportViewerSidebarContext(Options{}, parent) {}

// `alive_` holds a pointer to this context; callbacks keep only weak copies, so once the
// destructor resets it their `lock()` comes back empty and they return without touching the
// context.
ImportViewerSidebarContext::ImportViewerSidebarContext(Options options, QObject* parent)
    : QObject(parent),
      exifLane_(options.exifLane ? options.exifLane : &sharedExifLane()),
      readExif_(options.readExif ? std::move(options.readExif)
                                 : ExifReader([](const std::string& path) { return PhotoExifService::readSummary(path); })),
      scheduler_(options.scheduler ? *options.scheduler : systemScheduler()),
      exifGeneration_(std::make_shared<std::atomic<std::uint64_t>>(0)),
      alive_(std::make_shared<ImportViewerSidebarContext*>(this)) {}

ImportViewerSidebarContext::~ImportViewerSidebarContext() {
    // Reads still queued or waiting are dropped before they start.
    exifGeneration_->fetch_add(1);
    settledRead_.cancel();
    // This is done after the generation bump and the cancel, so a result already queued for the
    // main thread also finds the owner gone.
    alive_.reset();
}

void ImportViewerSidebarContext::setIsActive(bool isActive) {
    const bool changed = isActive != isActive_;
    isActive_ = isActive;
    if (changed) emit isActiveChanged();
}

void ImportViewerSidebarContext::setFilename(std::string filename) {
    const bool changed = filename != filename_;
    filename_ = std::move(filename);
    if (changed) emit filenameChanged();
}

void ImportViewerSidebarContext::setItemURL(std::optional<std::filesystem::path> itemURL) {
    const bool changed = itemURL != itemURL_;
    itemURL_ = std::move(itemURL);
    if (changed) emit itemURLChanged();
}

void ImportViewerSidebarContext::setImage(std::optional<Image> image) {
    // Images use `sameImage` rather than plain `==`, so re-setting the same buffer with the same
    // geometry emits nothing.
    const bool changed = !sameImage(image, image_);
    image_ = std::move(image);
    if (changed) emit imageChanged();
}

void ImportViewerSidebarContext::setTransform(const PhotoViewportTransform& transform) {
    const bool changed = transform != transform_;
    transform_ = transform;
    if (changed) emit transformChanged();
}

void ImportViewerSidebarContext::setCommand(std::optional<PhotoViewportCommand> command) {
    const bool changed = command != command_;
    command_ = std::move(command);
    if (changed) emit commandChanged();
}

void ImportViewerSidebarContext::setSnapshot(const std::optional<PhotoViewportSnapshot>& snapshot) {
    const bool changed = snapshot != snapshot_;
    snapshot_ = snapshot;
    if (changed) emit snapshotChanged();
}

void ImportViewerSidebarContext::setExifSummary(std::optional<PhotoExifSummary> exifSummary) {
    const bool changed = exifSummary != exifSummary_;
    exifSummary_ = std::move(exifSummary);
    if (changed) emit exifSummaryChanged();
}

void ImportViewerSidebarContext::setIsLoadingExif(bool isLoadingExif) {
    const bool changed = isLoadingExif != isLoadingExif_;
    isLoadingExif_ = isLoadingExif;
    if (changed) emit isLoadingExifChanged();
}

void ImportViewerSidebarContext::reset() {
    // Bumping the generation drops any read still waiting on the lane. Clearing
    // `lastActivationNs_` makes the next `activate` read at once instead of being treated as a
    // quick step.
    exifGeneration_->fetch_add(1);
    settledRead_.cancel();
    lastActivationNs_.reset();
    setIsActive(false);
    setFilename({});
    setItemURL(std::nullopt);
    setImage(std::nullopt);
    setTransform(PhotoViewportTransform{});
    setCommand(std::nullopt);
    setSnapshot(std::nullopt);
    setExifSummary(std::nullopt);
    setIsLoadingExif(false);
}

void ImportViewerSidebarContext::activate(const ImportMediaItem& item) {
    setIsActive(true);
    setFilename(item.url.filename().string());
    setItemURL(item.url);
    setExifSummary(std::nullopt);
    setIsLoadingExif(true);
    requestExif(item.url);
}

void ImportViewerSidebarContext::requestExif(const std::filesystem::path& url) {
    // `fetch_add` returns the old value, so adding one gives this request's number: a counter at 4
    // yields generation 5 and is left at 5.
    const std::uint64_t generation = exifGeneration_->fetch_add(1) + 1;
    settledRead_.cancel();
    const std::uint64_t now = scheduler_.clock().uptimeNanoseconds();
    // Example: activations at 0 ms and then 100 ms. The gap of 100 ms is under 250 ms, so the
    // second read is deferred and, with no further step, is posted at 350 ms. Activations at 0 ms
    // and 400 ms both read at once.
    const bool stepping = lastActivationNs_ && now - *lastActivationNs_ <
                                                   static_cast<std::uint64_t>(std::chrono::nanoseconds(exifSettle).count());
    // The time is stored even when stepping, so a steady run of quick steps keeps deferring until
    // the viewer rests for a full `exifSettle`.
    lastActivationNs_ = now;
    if (!stepping) return postExifRead(url, generation);
    // The viewer is stepping: read only once it rests here (a later
    // activation cancels this and supersedes the generation).
    settledRead_ = scheduler_.scheduleAfter(
        exifSettle, [latest = exifGeneration_, generation, url, owner = std::weak_ptr<ImportViewerSidebarContext*>(alive_)] {
            // The scheduler's thread only posts; the context is touched on
            // the main thread while it lives, and the lane drops a read
            // superseded in between.
            if (latest->load() != generation) return;
            // The weak owner is locked on the main thread, not on the scheduler's thread, so a
            // context destroyed between the timer firing and this post is simply skipped.
            postToMainThread([owner, url, generation] {
                if (auto alive = owner.lock()) (*alive)->postExifRead(url, generation);
            });
        });
}

void ImportViewerSidebarContext::postExifRead(const std::filesystem::path& url, std::uint64_t generation) {
    exifLane_->post([latest = exifGeneration_, generation, url, read = readExif_,
                     owner = std::weak_ptr<ImportViewerSidebarContext*>(alive_)] {
        // The generation is checked on the lane just before the blocking read, so a read queued
        // behind a slow one is dropped if an `activate` or `reset` came in while it waited.
        if (latest->load() != generation) return;  // superseded before it started
        // Runs the blocking reader on the lane thread; the summary may be none, and none is still
        // applied below and clears the loading flag.
        std::optional<PhotoExifSummary> summary = read(url.string());
        postToMainThread([owner, url, summary = std::move(summary)]() mutable {
            auto alive = owner.lock();
            if (!alive) return;
            ImportViewerSidebarContext& context = **alive;
            // The match is on the URL, not on the generation: re-activating the same photo lets an
            // older read for it still be applied, while a newer read for it is still pending.
            if (context.itemURL_ != url) return;  // the viewer has moved on
            context.setExifSummary(std::move(summary));
            // The loading flag is cleared only here. A read dropped by the generation check leaves
            // the flag as the later activation set it, waiting for that activation's own read.
            context.setIsLoadingExif(false);
        });
    });
}

}  // namespace kelvora
