// RAW thumbnail requests of the views: answered from the caches at once, or
// served by background work whose result comes back to the main thread
// while its scan is current. Tracks requested, completed, failed and
// retried photos and the progress of the current batch.

#include "scanner/import_scanner_previews.h"

#include <algorithm>
#include <cctype>

#include "base/main_thread.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"
#include "engine/sources/raw_thumbnail_cache.h"
#include "scanner/import_scanner.h"
#include "scanner/import_scanner_recovery.h"

namespace kelvora {

namespace {

// Compared without the dot and in lower case: "IMG.CR2" looks up "cr2", and a file with no
// extension looks up the empty string.
bool hasExtensionIn(const std::filesystem::path& url, const std::set<std::string>& extensions) {
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extensions.contains(extension);
}

}  // namespace

// Uses the override when one is set, otherwise the runtime storage thumbnail directory.
ImportScannerPreviews::Path ImportScannerPreviews::thumbnailCacheURL() const {
    if (thumbnailCacheURL_) return *thumbnailCacheURL_;
    return KelvoraRuntimeStorage::thumbnailCacheDirectory();
}

void ImportScannerPreviews::setProgress(ImportPreviewProgress progress) {
    if (progress == progress_) return;
    progress_ = progress;
    emit scanner_.previewProgressChanged();
}

// Clears the batch ids along with the counts, so a late result from the old batch finds nothing to
// leave and is not counted.
void ImportScannerPreviews::resetProgress() {
    batchIDs_.clear();
    setProgress({});
}

// True only the first time an id leaves, which keeps each photo counted at most once in ready,
// failed or dropped.
bool ImportScannerPreviews::leaveBatch(const Path& id) { return batchIDs_.erase(id) > 0; }

void ImportScannerPreviews::resetTracking() {
    std::lock_guard lock(trackingLock_);
    completedIDs_.clear();
    requestedIDs_.clear();
    failedIDs_.clear();
    retriedIDs_.clear();
}

ImportScannerPreviews::RequestAction ImportScannerPreviews::prepareRequest(const Path& id,
                                                                           ImportTaskPriority priority) {
    std::lock_guard lock(trackingLock_);
    // A photo that ended failed gets one retry per tracking period. The first time, both marks are
    // erased and the photo is requested again. After that the insert into `retriedIDs_` fails, it
    // stays completed, and the call returns `none`.
    if (completedIDs_.contains(id) && failedIDs_.contains(id)) {
        // One retry per photo per scan.
        if (retriedIDs_.insert(id).second) {
            completedIDs_.erase(id);
            failedIDs_.erase(id);
        }
    }
    if (completedIDs_.contains(id)) return RequestAction::none;
    // A repeat request for work already under way does nothing at utility or background priority;
    // any higher priority promotes the existing work instead of starting a second one.
    if (requestedIDs_.contains(id)) {
        return priority == ImportTaskPriority::utility || priority == ImportTaskPriority::background
                   ? RequestAction::none
                   : RequestAction::promoteWork;
    }
    requestedIDs_.insert(id);
    return RequestAction::startWork;
}

// Checked in this order so that a photo being retried after a failure reports `requested`, not
// `failed`.
ImportScannerPreviews::TrackingState ImportScannerPreviews::trackingState(const Path& id) {
    std::lock_guard lock(trackingLock_);
    if (requestedIDs_.contains(id)) return TrackingState::requested;
    if (failedIDs_.contains(id)) return TrackingState::failed;
    if (completedIDs_.contains(id)) return TrackingState::completed;
    return TrackingState::untracked;
}

// Returns whether this is the photo's first completion since tracking was reset; the failed mark
// always follows the latest outcome.
bool ImportScannerPreviews::recordCompletion(const Path& id, bool failed) {
    std::lock_guard lock(trackingLock_);
    requestedIDs_.erase(id);
    const bool isNew = completedIDs_.insert(id).second;
    if (failed) {
        failedIDs_.insert(id);
    } else {
        failedIDs_.erase(id);
    }
    return isNew;
}

void ImportScannerPreviews::forgetRequest(const Path& id) {
    std::lock_guard lock(trackingLock_);
    requestedIDs_.erase(id);
}

void ImportScannerPreviews::request(const std::optional<Path>& id, ImportTaskPriority priority) {
    // Recovery is scheduled for every request, before any check of whether the id is in the list
    // or is a RAW file.
    recovery_.scheduleStableCullingStateRecovery(id, scanner_.activeScanID(), true);
    auto position = scanner_.index(id);
    if (!position) return;
    // Copied, because `modifyItem` below may change the list entry it came from.
    const auto item = scanner_.list()[*position];
    // Only RAW photos that have no preview yet go on.
    if (!hasExtensionIn(item.url, ImportScanner::rawExtensions()) || item.previewURL) return;

    const auto cacheURL = thumbnailCacheURL();
    // Looks in the thumbnail cache under the photo's revision key first, then falls back to a
    // remembered full preview.
    auto found = ImportScannerStatics::cachedPreviewURL(item.url, cacheURL, item.cacheRevisionKey);
    if (!found) found = RawFullPreviewCache::rememberedFullPreviewURL(item);
    if (found) {
        scanner_.modifyItem(*position, [&](ImportMediaItem& photo) { photo.previewURL = *found; });
        recordCompletion(item.id, false);
        // Usually never counted as started; but when its own work wrote the
        // thumbnail and its result is still on the way back, the batch
        // counts it: it is done now (the late result is not counted again).
        if (leaveBatch(item.id) && progress_.total > 0) {
            auto progress = progress_;
            progress.ready += 1;
            setProgress(progress);
            finishProgressIfNeeded();
        }
        return;
    }

    switch (prepareRequest(item.id, priority)) {
        case RequestAction::startWork: {
            const Uuid scanID = scanner_.activeScanID();
            auto progress = progress_;
            // Starts a fresh batch once the previous one has finished. For example, after a 5/5
            // batch, a new request gives total 1 and active instead of 6.
            if (!progress.isActive && progress.total > 0 && progress.ready + progress.failed >= progress.total) {
                progress = {};
                batchIDs_.clear();
            }
            batchIDs_.insert(item.id);
            progress.total += 1;
            progress.isActive = true;
            setProgress(progress);
            QPointer<ImportScanner> self(&scanner_);
            // The scanner owns this object: alive while `self` is.
            ImportScannerPreviews* previews = this;
            scanner_.previewWork(
                item.url, cacheURL, item.cacheRevisionKey, priority,
                [self, previews, scanID, id = item.id, key = item.cacheRevisionKey](std::optional<Path> result) {
                    postToMainThread([self, previews, scanID, id, key, result = std::move(result)] {
                        // A result from a superseded scan is dropped without any tracking or
                        // progress change.
                        if (self.isNull() || self->activeScanID() != scanID) return;
                        auto current = self->index(id);
                        if (current && self->list()[*current].cacheRevisionKey == key) {
                            previews->applyResult(id, result);
                            return;
                        }
                        // The photo is gone or its key changed. Forgetting the request lets a
                        // later request start new work for it.
                        previews->forgetRequest(id);
                        // The dropped work no longer counts, so the batch can finish.
                        auto progress = previews->progress_;
                        if (previews->leaveBatch(id) && progress.total > 0) {
                            progress.total -= 1;
                            previews->setProgress(progress);
                            previews->finishProgressIfNeeded();
                        }
                    });
                });
            break;
        }
        case RequestAction::promoteWork:
            if (scanner_.promotePreviewWork)
                scanner_.promotePreviewWork(item.url, cacheURL, item.cacheRevisionKey, priority);
            break;
        case RequestAction::none:
            break;
    }
}

// The preview is set only if the photo is still listed; a missing URL is recorded as a failure.
void ImportScannerPreviews::applyResult(const Path& id, const std::optional<Path>& previewURL) {
    if (previewURL) {
        if (auto position = scanner_.index(id)) {
            scanner_.modifyItem(*position, [&](ImportMediaItem& item) { item.previewURL = *previewURL; });
        }
    }
    recordCompletion(id, !previewURL);
    // Counted as ready or failed only if the photo was still in the current batch.
    if (leaveBatch(id) && progress_.total > 0) {
        auto progress = progress_;
        if (previewURL) {
            progress.ready += 1;
        } else {
            progress.failed += 1;
        }
        setProgress(progress);
        finishProgressIfNeeded();
    }
}

void ImportScannerPreviews::finishProgressIfNeeded() {
    auto progress = progress_;
    // A total below 1 means every counted photo was dropped, so the batch and the counts reset to
    // empty.
    if (progress.total < 1) {
        // Every counted photo was dropped: nothing is loading.
        batchIDs_.clear();
        setProgress({});
        return;
    }
    const auto done = progress.ready + progress.failed;
    if (done < progress.total) {
        progress.isActive = true;
        setProgress(progress);
        // The status is written only while no AI run reports progress, so its status text is not
        // overwritten. For example, 6 ready and 1 failed of 10 reads "Loading visible RAW
        // thumbnails 7/10 · failed 1.".
        if (!scanner_.aiProgress().isActive) {
            std::string text = "Loading visible RAW thumbnails " + std::to_string(done) + "/" + std::to_string(progress.total);
            if (progress.failed > 0) text += " · failed " + std::to_string(progress.failed);
            scanner_.setStatus(text + ".");
        }
    } else {
        progress.isActive = false;
        setProgress(progress);
        // For example, 9 ready and 1 failed of 10 reads "RAW thumbnails ready: 9/10. Failed: 1.".
        if (!scanner_.aiProgress().isActive) {
            std::string text =
                "RAW thumbnails ready: " + std::to_string(progress.ready) + "/" + std::to_string(progress.total) + ".";
            if (progress.failed > 0) text += " Failed: " + std::to_string(progress.failed) + ".";
            scanner_.setStatus(text);
        }
    }
}

ImportRawPreviewStatus ImportScannerPreviews::status(const std::optional<Path>& id) {
    // A missing id or a non-RAW file needs no generated thumbnail, so it reports ready.
    if (!id) return ImportRawPreviewStatus::ready;
    if (!hasExtensionIn(*id, ImportScanner::rawExtensions())) return ImportRawPreviewStatus::ready;
    switch (trackingState(*id)) {
        case TrackingState::requested:
            return ImportRawPreviewStatus::loading;
        case TrackingState::failed:
            return ImportRawPreviewStatus::failed;
        case TrackingState::completed:
            return ImportRawPreviewStatus::ready;
        case TrackingState::untracked:
            break;
    }
    // An untracked photo is ready when its list entry already carries a preview URL; otherwise it
    // is not requested.
    auto position = scanner_.index(id);
    return position && scanner_.list()[*position].previewURL ? ImportRawPreviewStatus::ready
                                                             : ImportRawPreviewStatus::notRequested;
}

// Serves a single item without touching tracking, batch or progress. On a cache hit or a non-RAW
// file the completion runs at once, on the calling thread.
void ImportScannerPreviews::thumbnailPreviewURL(const ImportMediaItem& item, ImportTaskPriority priority,
                                        PreviewCompletion completion) {
    if (item.previewURL) {
        completion(item.previewURL);
        return;
    }
    if (!hasExtensionIn(item.url, ImportScanner::rawExtensions())) {
        completion(item.url);
        return;
    }
    // Always the runtime storage directory, not the override used by `request`. The directory is
    // made secure first and the result is ignored.
    const auto cacheURL = KelvoraRuntimeStorage::thumbnailCacheDirectory();
    (void)KelvoraRuntimeStorage::secureDirectory(cacheURL, true);
    auto found = ImportScannerStatics::cachedPreviewURL(item.url, cacheURL, item.cacheRevisionKey);
    if (!found) found = RawFullPreviewCache::rememberedFullPreviewURL(item);
    if (found) {
        completion(found);
        return;
    }
    // On a cache miss the shared preview work registry takes over, and the completion is passed to
    // it unchanged.
    ImportPreviewWorkRegistry::shared().preview(item.url, cacheURL, item.cacheRevisionKey, priority,
                                                std::move(completion));
}

}  // namespace kelvora
