#pragma once
// ImportEyeCheckFullCropLoader: how a view that shows one full-resolution
// focus crop gets it. The loader answers at once from the shared crop cache
// when it can; otherwise the crop is rendered on the interactive lane and
// published on the main thread while its request is still the loader's
// latest. Requests for one crop from any number of loaders and from
// preheating share one render; a waiting prefetch render that an interactive
// request joins is raised to the interactive priority (it stays on its lane).
// Nothing is cancelled: every finished crop goes into the cache.
//
// Ownership and threads: hold the loader by shared_ptr (use `create`); render
// callbacks hold it weakly, so a released loader publishes nothing (its
// crops are still cached). `load`, `clear`, `preheat`, the published state
// and the observer belong to the main thread (the main-thread hook); renders
// run on the scheduler's lanes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/review/import_eye_check_full_crop_cache.h"
#include "engine/review/import_eye_check_full_crop_renderer.h"
#include "engine/review/import_eye_check_full_crop_scheduler.h"

namespace kelvora {

class ImportEyeCheckFullCropLoader : public std::enable_shared_from_this<ImportEyeCheckFullCropLoader> {
public:
    using FocusKind = ImportEyeCheckFocusKind;
    using RenderFunction = std::function<ImportEyeCheckFullCropMap(
        const ImportMediaItem&, const std::optional<ImportAIAnalysis>&, ImportAIPixelSize,
        const std::vector<FocusKind>&, int pairIndex)>;
    using PreheatItem = std::pair<ImportMediaItem, std::optional<ImportAIAnalysis>>;

    // What every loader of a process shares: the crop cache, the lanes and the
    // renders in flight. The process has one (`process()`, never released);
    // tests make their own with a fake renderer. Thread-safe.
    class Shared {
    public:
        Shared(RenderFunction render, int interactiveCount, int prefetchCount);
        // Waits for the renders already queued (they finish and fill the cache).
        ~Shared();
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;

        // The real renderer, 2 interactive and 2 prefetch operations at once.
        static Shared& process();

        ImportEyeCheckFullCropCache& cache() { return cache_; }
        ImportEyeCheckFullCropScheduler& scheduler() { return scheduler_; }

        // A render operation waiting or running, for diagnostics and tests.
        struct OperationInfo {
            std::vector<std::string> keys;
            int priority = 0;
            ImportEyeCheckFullCropScheduler::Lane lane = ImportEyeCheckFullCropScheduler::Lane::interactive;
            bool userInitiated = false;
        };
        std::vector<OperationInfo> operations() const;
        // Render operations created so far.
        std::int64_t createdOperationCount() const;

    private:
        friend class ImportEyeCheckFullCropLoader;
        using Callback = std::function<void(std::optional<ImportEyeCheckFullCrop>)>;
        struct RenderRequest {
            std::string key;
            FocusKind preferredKind;
        };
        struct Operation;

        int scheduleRenderBatch(const std::vector<RenderRequest>& requests, const ImportMediaItem& item,
                                const std::optional<ImportAIAnalysis>& analysis, ImportAIPixelSize targetPixelSize,
                                int pairIndex, int priority, std::map<std::string, Callback> completions);
        void runOperation(const std::shared_ptr<Operation>& operation, const ImportMediaItem& item,
                          const std::optional<ImportAIAnalysis>& analysis, ImportAIPixelSize targetPixelSize,
                          int pairIndex);

        RenderFunction render_;
        ImportEyeCheckFullCropCache cache_;
        mutable std::mutex renderStateLock_;
        std::map<std::string, std::shared_ptr<Operation>> renderOperations_;
        std::map<std::string, std::vector<Callback>> renderCompletions_;
        std::int64_t createdOperations_ = 0;
        // Last: joined first on destruction, while the state above is alive.
        ImportEyeCheckFullCropScheduler scheduler_;
    };

    static std::shared_ptr<ImportEyeCheckFullCropLoader> create(Shared& shared = Shared::process());

    // Main thread. Asks for the crop of `preferredKind` of review pair
    // `pairIndex`; without a cache key (no complete analysis, pair out of
    // range, size not a number) does what `clear` does.
    void load(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
              ImportAIPixelSize targetPixelSize, FocusKind preferredKind, int pairIndex);
    // Main thread. Forgets the wanted crop and empties the published state.
    void clear();

    // Main thread. Queues prefetch renders of review pair 0 of each photo for
    // the kinds not cached or already in flight, one operation per photo;
    // returns how many crops were newly queued.
    static int preheat(const std::vector<PreheatItem>& items, ImportAIPixelSize targetPixelSize,
                       const std::vector<FocusKind>& preferredKinds, Shared& shared = Shared::process());

    // Published state; main thread only.
    const std::optional<ImportEyeCheckFullCrop>& crop() const { return crop_; }
    const std::optional<std::string>& loadedKey() const { return loadedKey_; }
    bool isLoading() const { return isLoading_; }
    const std::optional<std::string>& failedKey() const { return failedKey_; }

    // Runs on the main thread after each call or result that changed the
    // published state (once per change set).
    void setObserver(std::function<void()> observer) { observer_ = std::move(observer); }

private:
    explicit ImportEyeCheckFullCropLoader(Shared& shared) : shared_(shared) {}

    void apply(std::int64_t generation, const std::string& key, std::optional<ImportEyeCheckFullCrop> crop);
    bool publish(std::optional<ImportEyeCheckFullCrop> crop, std::optional<std::string> loadedKey, bool isLoading,
                 std::optional<std::string> failedKey);

    Shared& shared_;
    std::optional<ImportEyeCheckFullCrop> crop_;
    std::optional<std::string> loadedKey_;
    bool isLoading_ = false;
    std::optional<std::string> failedKey_;
    std::function<void()> observer_;

    std::mutex stateLock_;
    std::optional<std::string> requestedKey_;
    std::int64_t generation_ = 0;
};

}  // namespace kelvora
