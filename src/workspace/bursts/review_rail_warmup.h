#pragma once
// ReviewRailWarmup: keeps the thumbnails of Photo Review's rails ready before
// the keys reach them. Around the opened burst and the current photo it asks
// the scanner for missing RAW previews and decodes the existing previews into
// the image memory cache, in small batches spaced in time; it does the same
// for the rails of the two bursts keyboard navigation moves to next, and
// preheats the eye-check crops of the photos and bursts around the current
// ones. The Best Shots grid uses its operations for its own warm-up.
//
// Four keyed tasks carry the rail work (burst rail, photo rail, neighbour
// rails, focus crops). Each has an identity made of the inputs its work
// depends on; the identities are rebuilt only when one of their inputs
// changed in a change flush (`workspaceChanged`), never per paint, and a new
// identity cancels the running chain and starts a new one. The chains wait
// first (650 ms, 1.2 s for the neighbours), so holding a key issues nothing
// until the photographer pauses; every step stops its chain while a scan
// runs. A window whose images were all warmed keeps its key, and warming it
// again is skipped until the key changes.
//
// Owned by the workspace controller (made on first use), which installs it
// as the opened burst's preview warm-up and forwards the flushes. Main
// thread only; decodes and crop renders run on their caches' own queues.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/keyed_task.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/review/import_eye_check_full_crop_loader.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/change_keys.h"
#include "workspace/bursts/rail_warmup_keys.h"
#include "workspace/workspace_rail_geometry.h"

namespace kelvora {

class WorkspaceModel;
class ScannerView;

// The windows last warmed, one key per rail.
struct ReviewRailWarmupState {
    std::string primaryBurstRailPrefetchKey;
    std::string primaryPhotoRailPrefetchKey;
    std::string primaryNeighborPhotoRailPrefetchKey;
};

class ReviewRailWarmup final : public OpenedBurstPreviewWarmup {
public:
    using Path = std::filesystem::path;
    using FocusKind = ImportEyeCheckFocusKind;

    // Where decodes go; empty members take the process's own (the shared
    // image memory cache, the crop loader's prefetch lane).
    struct Preheaters {
        std::function<ImageMemoryPreheatSummary(const std::vector<Path>&, int maxPixelSize)> images;
        std::function<void(const std::vector<ImportEyeCheckFullCropLoader::PreheatItem>&, ImportAIPixelSize,
                           const std::vector<FocusKind>&)>
            focusCrops;
    };

    static constexpr std::chrono::milliseconds railTaskDelay{650};
    static constexpr std::chrono::milliseconds railWarmupDelay{220};
    static constexpr std::chrono::milliseconds neighbourTaskDelay{1200};
    static constexpr std::chrono::milliseconds burstRequestBatchInterval{50};
    static constexpr std::chrono::milliseconds photoRequestBatchInterval{45};
    static constexpr std::chrono::milliseconds warmupBatchInterval{18};
    static constexpr int bestShotsThumbnailPixelSize = 320;

    ReviewRailWarmup(const WorkspaceModel& model, Scheduler& scheduler);
    ~ReviewRailWarmup() override;
    ReviewRailWarmup(const ReviewRailWarmup&) = delete;
    ReviewRailWarmup& operator=(const ReviewRailWarmup&) = delete;

    void setPreheaters(Preheaters preheaters) { preheaters_ = std::move(preheaters); }
    // The one rail geometry of the rails (its backing scale is the views').
    WorkspaceRailGeometry& geometry() { return geometry_; }
    // The screen's backing scale changed: the crop sizes follow.
    void setBackingScale(double scale);
    const ReviewRailWarmupState& state() const { return state_; }

    // ------------------------------------------------------------ start and stop
    // The rails show (their identities are built and the tasks start) or hide
    // (all four tasks stop).
    void setRailsShown(bool shown);
    bool railsShown() const { return railsShown_; }
    // After a flush: rebuilds each identity one of whose inputs changed.
    void workspaceChanged(const WorkspaceChanges& changes);
    // The current identities (empty while the rails are hidden).
    const std::string& burstRailTaskID() const { return ids_[burstRail]; }
    const std::string& photoRailTaskID() const { return ids_[photoRail]; }
    const std::string& neighbourTaskID() const { return ids_[neighbours]; }
    const std::string& focusCropTaskID() const { return ids_[focusCrops]; }
    // Identities built since creation, and neighbour warm-ups that got past their key.
    std::uint64_t identityBuildCount() const { return identityBuilds_; }
    std::uint64_t neighbourWarmupCount() const { return neighbourWarmups_; }

    // ------------------------------------------------------------ rails
    // Each photo without a preview, in order, at user-initiated priority; no de-duplication.
    std::int64_t requestRawPreviews(const std::vector<ImportMediaItem>& items);
    // Each distinct photo whose current copy has no preview; the number asked for.
    std::int64_t requestRailRawPreviews(const std::vector<ImportMediaItem>& items, ImportTaskPriority priority);
    // Requests (when asked) and decodes the previews of the distinct photos,
    // each preview file once, at 360 px (900 for eye work); writes one
    // "thumbnail_warmup" line.
    ImageMemoryPreheatSummary warmUpRailPreviewItems(const std::vector<ImportMediaItem>& items,
                                                     const std::string& scope, std::int64_t totalCount,
                                                     bool requestMissingPreviews, ImportTaskPriority previewPriority);
    // The bursts after and before `index` in the keyboard navigation order.
    std::vector<ImportBurstSummary> keyboardNeighborBursts(std::int64_t index) const;
    std::string primaryNeighborPhotoRailPrefetchKey(const std::vector<ImportBurstSummary>& bursts) const;
    // The window of a rail around `around` as the scanner's current copies.
    std::vector<ImportMediaItem> primaryRailItemWindow(const std::vector<ImportMediaItem>& items, std::int64_t around,
                                                       bool allowsFullRange) const;
    std::vector<ImportBurstSummary> primaryRailBurstWindow(const std::vector<ImportBurstSummary>& bursts,
                                                           std::int64_t around, bool allowsFullRange) const;
    // Queues the eye-check crops around the current photo and `burst`.
    void preheatPrimaryRailFocusCrops(const ImportBurstSummary& burst);

    // ------------------------------------------------------------ Best Shots
    std::string bestShotsPreviewWarmupTaskID(const std::vector<ImportBestShotCandidate>& candidates) const;
    void warmUpBestShotPreviews(const std::vector<ImportBestShotCandidate>& candidates, std::int64_t limit,
                                const std::string& scope);
    // The first cards of the lists the limit and order controls show next.
    void warmUpLikelyBestShotTransitionPreviews();
    std::string photoPreviewWarmupScope() const;
    std::int64_t photoPreviewWarmupVisibleCount() const;

    // ------------------------------------------------------------ the visible photos
    // Photo Review's warm-up of the photos about to be seen: the first
    // `limit` warm-up photos (the preheat limit without one) get their
    // missing RAW previews requested and their previews decoded at the
    // warm-up pixel size; one "thumbnail_warmup" line with the surface's
    // scope. Does nothing and logs nothing while a scan runs.
    void warmUpVisiblePhotoPreviews(std::optional<std::int64_t> limit);

    // ------------------------------------------------------------ the opened burst's warm-up
    void requestRailRawPreviewsInBatches(const std::vector<ImportMediaItem>& items, ImportTaskPriority priority,
                                         std::stop_token stop, std::function<void()> done) override;
    void warmUpNeighborPhotoRailsForKeyboardNavigation(std::stop_token stop, std::function<void()> done) override;

    // One step of a chain: runs `delay` after the previous one; false ends the chain.
    struct ChainStep {
        std::chrono::nanoseconds delay;
        std::function<bool()> action;
    };

    // The four rail tasks, and one identity built now from the current inputs.
    enum Task { burstRail, photoRail, neighbours, focusCrops, taskCount };
    std::string identity(Task task) const;

private:
    struct Chain;

    bool eyeWork() const { return geometry_.isEyeWork(); }
    ImportMediaItem current(const ImportMediaItem& item) const;
    // The scanner's record of the photo, else the photo itself (no copy).
    const ImportMediaItem& currentRecord(const ImportMediaItem& item) const;
    ImportBurstSummary::Resolver resolver() const;
    std::vector<ImportMediaItem> photoRailItems() const;
    std::vector<ImportMediaItem> photoRailItems(const ImportBurstSummary& burst) const;
    std::vector<ImportNeighbourRail> neighbourRails(const std::vector<ImportBurstSummary>& bursts) const;
    std::optional<ImportBurstSummary> openedRailBurst() const;
    std::vector<ImportBurstSummary> openedBurstNeighbours() const;

    std::vector<ChainStep> buildSteps(Task task);
    void restart(Task task);

    // A burst-rail card's request items for each of `bursts`, in order.
    std::vector<ImportMediaItem> burstRequestItems(const std::vector<ImportBurstSummary>& bursts);
    // A window warmed in `batchCount` batches 18 ms apart: the first reads
    // the window's key and ends the chain when `stored` holds it already;
    // the last stores it.
    std::vector<ChainStep> windowWarmupSteps(std::size_t batchCount, std::function<std::string()> windowKey,
                                             std::string ReviewRailWarmupState::*stored,
                                             std::function<std::vector<ImportMediaItem>(std::size_t)> batchItems,
                                             std::string scope, std::int64_t totalCount,
                                             std::chrono::nanoseconds firstDelay);
    std::vector<ChainStep> burstRequestSteps(const std::vector<ImportBurstSummary>& window,
                                             std::chrono::nanoseconds firstDelay);
    std::vector<ChainStep> burstWarmupSteps(const std::vector<ImportBurstSummary>& bursts, std::int64_t around,
                                            std::chrono::nanoseconds firstDelay);
    std::vector<ChainStep> photoRequestSteps(const std::vector<ImportMediaItem>& items, ImportTaskPriority priority,
                                             std::chrono::nanoseconds firstDelay);
    std::vector<ChainStep> photoWarmupSteps(const std::vector<ImportMediaItem>& items, std::int64_t around,
                                            std::chrono::nanoseconds firstDelay);
    std::vector<ChainStep> neighbourSteps(std::chrono::nanoseconds firstDelay);
    // Runs `steps` outside the keyed tasks until they end, `stop` is asked or a scan runs; then `done`.
    void runChain(std::vector<ChainStep> steps, std::stop_token stop, std::function<void()> done);
    void stepChain(const std::shared_ptr<Chain>& chain);

    void logWarmup(const std::string& scope, std::int64_t visible, std::int64_t items, std::int64_t rawRequests,
                   std::int64_t urls, std::int64_t pixelSize, const ImageMemoryPreheatSummary& summary,
                   std::uint64_t startedAt) const;
    ImageMemoryPreheatSummary preheatImages(const std::vector<Path>& urls, int maxPixelSize);

    const WorkspaceModel& model_;
    ScannerView& scanner_;
    Scheduler& scheduler_;
    WorkspaceRailGeometry geometry_;
    Preheaters preheaters_;
    ReviewRailWarmupState state_;
    bool railsShown_ = false;
    KeyedTask tasks_[taskCount];
    std::string ids_[taskCount];
    // The burst list the identities last saw (a new list is a change of every rail).
    const void* seenBurstList_ = nullptr;
    std::uint64_t identityBuilds_ = 0;
    std::uint64_t neighbourWarmups_ = 0;
    // The chains of the opened burst's warm-up still running.
    std::list<std::shared_ptr<Chain>> chains_;
};

}  // namespace kelvora
