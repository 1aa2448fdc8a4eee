// RAW thumbnail requests of the views: answered from the caches at once, or
// served by background work whose result comes back to the main thread
// while its scan is current. Tracks requested, completed, failed and
// retried photos and the progress of the current batch.

#include <algorithm>
#include <cctype>

#include "base/main_thread.h"
#include "engine/imaging/raw_full_preview_cache.h"
#include "engine/runtime/runtime_storage.h"
#include "engine/runtime/secure_directory.h"
#include "engine/sources/raw_thumbnail_cache.h"
#include "scanner/import_scanner.h"

namespace kelvora {

namespace {

bool hasExtensionIn(const std::filesystem::path& url, const std::set<std::string>& extensions) {
    std::string extension = url.extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::ranges::transform(extension, extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extensions.contains(extension);
}

}  // namespace

void ImportScanner::resetRawPreviewTracking() {
    std::lock_guard lock(rawPreviewTrackingLock_);
    completedRawPreviewIDs_.clear();
    requestedRawPreviewIDs_.clear();
    failedRawPreviewIDs_.clear();
    retriedRawPreviewIDs_.clear();
}

ImportScanner::RawPreviewRequestAction ImportScanner::prepareRawPreviewRequest(const Path& id,
                                                                             ImportTaskPriority priority) {
    std::lock_guard lock(rawPreviewTrackingLock_);
    if (completedRawPreviewIDs_.contains(id) && failedRawPreviewIDs_.contains(id)) {
        // One retry per photo per scan.
        if (retriedRawPreviewIDs_.insert(id).second) {
            completedRawPreviewIDs_.erase(id);
            failedRawPreviewIDs_.erase(id);
        }
    }
    if (completedRawPreviewIDs_.contains(id)) return RawPreviewRequestAction::none;
    if (requestedRawPreviewIDs_.contains(id)) {
        return priority == ImportTaskPriority::utility || priority == ImportTaskPriority::background
                   ? RawPreviewRequestAction::none
                   : RawPreviewRequestAction::promoteWork;
    }
    requestedRawPreviewIDs_.insert(id);
    return RawPreviewRequestAction::startWork;
}

ImportScanner::RawPreviewTrackingState ImportScanner::rawPreviewTrackingState(const Path& id) {
    std::lock_guard lock(rawPreviewTrackingLock_);
    if (requestedRawPreviewIDs_.contains(id)) return RawPreviewTrackingState::requested;
    if (failedRawPreviewIDs_.contains(id)) return RawPreviewTrackingState::failed;
    if (completedRawPreviewIDs_.contains(id)) return RawPreviewTrackingState::completed;
    return RawPreviewTrackingState::untracked;
}

bool ImportScanner::recordRawPreviewCompletion(const Path& id, bool failed) {
    std::lock_guard lock(rawPreviewTrackingLock_);
    requestedRawPreviewIDs_.erase(id);
    const bool isNew = completedRawPreviewIDs_.insert(id).second;
    if (failed) {
        failedRawPreviewIDs_.insert(id);
    } else {
        failedRawPreviewIDs_.erase(id);
    }
    return isNew;
}

void ImportScanner::requestPreview(const std::optional<Path>& id, ImportTaskPriority priority) {
    scheduleStableCullingStateRecovery(id, activeScanID_, true);
    auto position = index(id);
    if (!position) return;
    const auto item = items_[*position];
    if (!hasExtensionIn(item.url, rawExtensions()) || item.previewURL) return;

    const auto cacheURL = thumbnailCacheURL();
    auto found = ImportScannerStatics::cachedPreviewURL(item.url, cacheURL, item.cacheRevisionKey);
    if (!found) found = RawFullPreviewCache::rememberedFullPreviewURL(item);
    if (found) {
        // A thumbnail found now was never counted as started: it leaves the
        // batch counters alone.
        modifyItem(*position, [&](ImportMediaItem& photo) { photo.previewURL = *found; });
        recordRawPreviewCompletion(item.id, false);
        return;
    }

    switch (prepareRawPreviewRequest(item.id, priority)) {
        case RawPreviewRequestAction::startWork: {
            const Uuid scanID = activeScanID_;
            auto progress = previewProgress_;
            if (!progress.isActive && progress.total > 0 && progress.ready + progress.failed >= progress.total) {
                progress = {};
            }
            progress.total += 1;
            progress.isActive = true;
            setPreviewProgress(progress);
            QPointer<ImportScanner> self(this);
            previewWork(item.url, cacheURL, item.cacheRevisionKey, priority,
                        [self, scanID, id = item.id, key = item.cacheRevisionKey](std::optional<Path> result) {
                            postToMainThread([self, scanID, id, key, result = std::move(result)] {
                                if (self.isNull() || self->activeScanID_ != scanID) return;
                                auto& scanner = *self;
                                auto current = scanner.index(id);
                                if (current && scanner.items_[*current].cacheRevisionKey == key) {
                                    scanner.applyRawPreviewResult(id, result);
                                    return;
                                }
                                {
                                    std::lock_guard lock(scanner.rawPreviewTrackingLock_);
                                    scanner.requestedRawPreviewIDs_.erase(id);
                                }
                                // The dropped work no longer counts, so the batch can finish.
                                auto progress = scanner.previewProgress_;
                                if (progress.total > 0) {
                                    progress.total -= 1;
                                    scanner.setPreviewProgress(progress);
                                    scanner.finishRawPreviewProgressIfNeeded();
                                }
                            });
                        });
            break;
        }
        case RawPreviewRequestAction::promoteWork:
            if (promotePreviewWork) promotePreviewWork(item.url, cacheURL, item.cacheRevisionKey, priority);
            break;
        case RawPreviewRequestAction::none:
            break;
    }
}

void ImportScanner::applyRawPreviewResult(const Path& id, const std::optional<Path>& previewURL) {
    if (previewURL) {
        if (auto position = index(id)) {
            modifyItem(*position, [&](ImportMediaItem& item) { item.previewURL = *previewURL; });
        }
    }
    const bool isNew = recordRawPreviewCompletion(id, !previewURL);
    if (previewProgress_.total > 0 && isNew) {
        auto progress = previewProgress_;
        if (previewURL) {
            progress.ready += 1;
        } else {
            progress.failed += 1;
        }
        setPreviewProgress(progress);
        finishRawPreviewProgressIfNeeded();
    }
}

void ImportScanner::finishRawPreviewProgressIfNeeded() {
    auto progress = previewProgress_;
    if (progress.total < 1) return;
    const auto done = progress.ready + progress.failed;
    if (done < progress.total) {
        progress.isActive = true;
        setPreviewProgress(progress);
        if (!aiProgress_.isActive) {
            std::string text = "Loading visible RAW thumbnails " + std::to_string(done) + "/" + std::to_string(progress.total);
            if (progress.failed > 0) text += " · failed " + std::to_string(progress.failed);
            setStatus(text + ".");
        }
    } else {
        progress.isActive = false;
        setPreviewProgress(progress);
        if (!aiProgress_.isActive) {
            std::string text =
                "RAW thumbnails ready: " + std::to_string(progress.ready) + "/" + std::to_string(progress.total) + ".";
            if (progress.failed > 0) text += " Failed: " + std::to_string(progress.failed) + ".";
            setStatus(text);
        }
    }
}

ImportRawPreviewStatus ImportScanner::rawPreviewStatus(const std::optional<Path>& id) {
    if (!id) return ImportRawPreviewStatus::ready;
    if (!hasExtensionIn(*id, rawExtensions())) return ImportRawPreviewStatus::ready;
    switch (rawPreviewTrackingState(*id)) {
        case RawPreviewTrackingState::requested:
            return ImportRawPreviewStatus::loading;
        case RawPreviewTrackingState::failed:
            return ImportRawPreviewStatus::failed;
        case RawPreviewTrackingState::completed:
            return ImportRawPreviewStatus::ready;
        case RawPreviewTrackingState::untracked:
            break;
    }
    auto position = index(id);
    return position && items_[*position].previewURL ? ImportRawPreviewStatus::ready
                                                    : ImportRawPreviewStatus::notRequested;
}

void ImportScanner::thumbnailPreviewURL(const ImportMediaItem& item, ImportTaskPriority priority,
                                        PreviewCompletion completion) {
    if (item.previewURL) {
        completion(item.previewURL);
        return;
    }
    if (!hasExtensionIn(item.url, rawExtensions())) {
        completion(item.url);
        return;
    }
    const auto cacheURL = KelvoraRuntimeStorage::thumbnailCacheDirectory();
    (void)KelvoraRuntimeStorage::secureDirectory(cacheURL, true);
    auto found = ImportScannerStatics::cachedPreviewURL(item.url, cacheURL, item.cacheRevisionKey);
    if (!found) found = RawFullPreviewCache::rememberedFullPreviewURL(item);
    if (found) {
        completion(found);
        return;
    }
    ImportPreviewWorkRegistry::shared().preview(item.url, cacheURL, item.cacheRevisionKey, priority,
                                                std::move(completion));
}

}  // namespace kelvora
