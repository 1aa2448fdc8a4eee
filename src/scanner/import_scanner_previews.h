#pragma once
// The scanner's RAW thumbnails: requests of the views answered from the
// caches at once, or served by background work whose result comes back to
// the main thread while its scan is current. Tracks the photos requested,
// completed, failed and retried in the current scan, and the progress of
// the current batch (the scanner's previewProgress). Every photo the batch
// counts ends it once: ready, failed, found in the cache by a later request
// while its work was still on the way back, or dropped (re-keyed, gone),
// so the batch always ends.
//
// Owned by the scanner, which it reaches by reference; it emits the
// scanner's previewProgressChanged and writes its status line. A request
// also asks the recovery for the photo. Main thread, unless a comment says
// otherwise.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <utility>

#include "engine/analysis/import_burst_summary.h"
#include "engine/core/import_media_item.h"
#include "engine/core/import_progress.h"
#include "engine/sources/import_preview_work.h"

namespace kelvora {

class ImportScanner;
class ImportScannerRecovery;

class ImportScannerPreviews {
public:
    using Path = std::filesystem::path;
    using PreviewCompletion = std::move_only_function<void(std::optional<Path>)>;

    // `thumbnailCacheURL`: the "ImportPreviews" folder; none: the runtime
    // cache directory of the current environment, computed per request.
    ImportScannerPreviews(ImportScanner& scanner, ImportScannerRecovery& recovery,
                          std::optional<Path> thumbnailCacheURL)
        : scanner_(scanner), recovery_(recovery), thumbnailCacheURL_(std::move(thumbnailCacheURL)) {}
    ImportScannerPreviews(const ImportScannerPreviews&) = delete;
    ImportScannerPreviews& operator=(const ImportScannerPreviews&) = delete;

    void request(const std::optional<Path>& id, ImportTaskPriority priority);
    ImportRawPreviewStatus status(const std::optional<Path>& id);
    // Any thread. A thumbnail URL for a photo outside the scanner's list;
    // the completion runs once, on any thread. Changes no tracking.
    static void thumbnailPreviewURL(const ImportMediaItem& item, ImportTaskPriority priority,
                                    PreviewCompletion completion);

    // Forgets what the last scan requested (a new scan calls it).
    void resetTracking();
    const ImportPreviewProgress& progress() const { return progress_; }
    // Emits previewProgressChanged only on a change.
    void setProgress(ImportPreviewProgress progress);
    // Starts the batch afresh (a scan's start and its published list): no
    // work counts in it any more, so a late result changes no counter.
    void resetProgress();
    Path thumbnailCacheURL() const;

private:
    enum class RequestAction { startWork, promoteWork, none };
    enum class TrackingState { untracked, requested, completed, failed };
    using IDSet = std::unordered_set<Path, ImportPhotoIDHash>;

    RequestAction prepareRequest(const Path& id, ImportTaskPriority priority);
    TrackingState trackingState(const Path& id);
    // Whether the photo was not completed before.
    bool recordCompletion(const Path& id, bool failed);
    void forgetRequest(const Path& id);
    // Takes the photo out of the current batch; false when it was not in it.
    bool leaveBatch(const Path& id);
    void applyResult(const Path& id, const std::optional<Path>& previewURL);
    void finishProgressIfNeeded();

    ImportScanner& scanner_;
    ImportScannerRecovery& recovery_;
    std::optional<Path> thumbnailCacheURL_;
    ImportPreviewProgress progress_;

    std::mutex trackingLock_;
    IDSet completedIDs_;
    IDSet requestedIDs_;
    IDSet failedIDs_;
    IDSet retriedIDs_;
    // Photos whose work the current batch counts (in `total`) and that have
    // not been counted done yet; main thread.
    IDSet batchIDs_;
};

}  // namespace kelvora
