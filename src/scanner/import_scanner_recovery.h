#pragma once
// The one worker of the scanner's identity recovery: at most one recovery
// runs at a time, on the utility pool. Two pending slots, each keeping only
// its latest request: the selected photo's and the last thumbnail request's.
// The selection's runs first, and a thumbnail request never displaces it.
// A running recovery completes; `cancelPending` drops both slots and asks
// the running one to stop at its next check (a new scan calls it).
//
// Thread-safe; owned by the scanner through a shared pointer that the drain
// task also holds, so the worker outlives the scanner when it must.

#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

#include "base/uuid.h"
#include "engine/sources/source_metadata.h"

namespace kelvora {

class ImportCullingStateStore;
class ImportPhotoIdentityRegistry;
class ImportScanner;

class ImportScannerRecoveryRunner final : public std::enable_shared_from_this<ImportScannerRecoveryRunner> {
public:
    using Job = std::function<void(std::stop_token)>;

    // Any thread.
    void schedule(Job job, bool fromThumbnailRequest);
    void cancelPending();
    // True while a job is pending or running (tests).
    bool isBusy() const;

private:
    void drain();

    mutable std::mutex mutex_;
    std::optional<Job> selectionSlot_;
    std::optional<Job> thumbnailSlot_;
    std::stop_source current_;
    bool running_ = false;
};

// The scanner's two background passes that follow scanned photos to their
// stable identities and connect them with the marks stored for those
// identities: the metadata feedback pass after a scan that found prior
// marks, and the recovery of one photo (the selected one, or one whose
// thumbnail was asked for). The disk, hash and store work runs off the main
// thread; the scanner's list is written on it, and only while the scan that
// asked is the current one.
//
// Owned by the scanner, which it reaches by reference. Main thread only.
class ImportScannerRecovery {
public:
    explicit ImportScannerRecovery(ImportScanner& scanner)
        : scanner_(scanner), runner_(std::make_shared<ImportScannerRecoveryRunner>()) {}
    ImportScannerRecovery(const ImportScannerRecovery&) = delete;
    ImportScannerRecovery& operator=(const ImportScannerRecovery&) = delete;

    // Records the prior marks of `updates` in the culling-state store, then
    // resolves each photo's identity in the background and applies it, a
    // batch at a time; a pass still running stops at its next check.
    void scheduleSourceMetadataFeedback(std::vector<DeferredSourceMetadataUpdate> updates, const Uuid& scanID);
    // True from a feedback pass's start until its last batch is applied or it is cancelled.
    bool isSourceMetadataFeedbackRunning() const { return feedbackRunning_; }
    // Queues the recovery of the photo `id` of the scanner's list (none: nothing).
    void scheduleStableCullingStateRecovery(const std::optional<std::filesystem::path>& id, const Uuid& scanID,
                                            bool fromThumbnailRequest = false);
    // Drops pending recoveries; a running one stops at its next check.
    void cancelStableCullingStateRecovery() { runner_->cancelPending(); }
    // Stops the feedback pass and the recoveries.
    void cancel();

private:
    // One photo of the feedback pass, resolved, proved and associated with
    // its stored marks in the background.
    struct ResolvedFeedback;
    // Background thread: the identity, its proof and the store's association.
    static ResolvedFeedback resolveFeedback(ImportPhotoIdentityRegistry& registry, ImportCullingStateStore& store,
                                            const DeferredSourceMetadataUpdate& update,
                                            const std::filesystem::path& url);
    // Any thread: queues the main-thread steps of `batch` from `from` on,
    // a few milliseconds of them per turn of the event loop; after the
    // `last` batch the pass is over. `recovery` is `self`'s own.
    static void applyFeedbackBatch(QPointer<ImportScanner> self, ImportScannerRecovery* recovery, Uuid scanID,
                                   std::shared_ptr<std::vector<ResolvedFeedback>> batch, std::size_t from, bool last);
    // The main-thread step of the feedback pass for one photo: no disk, no
    // hash, no registry; it writes the item and records the decision.
    void applyFeedbackStep(ResolvedFeedback& resolved);

    ImportScanner& scanner_;
    // Shared with its drain task, which may outlive the scanner.
    std::shared_ptr<ImportScannerRecoveryRunner> runner_;
    std::optional<std::stop_source> feedbackTask_;
    bool feedbackRunning_ = false;
};

}  // namespace kelvora
