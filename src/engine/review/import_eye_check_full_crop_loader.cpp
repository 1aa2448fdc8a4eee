/*
 * Loaders get crops through one shared object that holds the cache, the two scheduler lanes and
 * the renders in flight. `renderOperations_` maps each pending key to its operation and
 * `renderCompletions_` maps it to the callbacks waiting on it, both under `renderStateLock_`.
 * `scheduleRenderBatch` answers cached keys, joins keys already in flight and gathers the rest
 * into one new operation posted to a lane. `runOperation` renders the uncached kinds, fills the
 * cache, drains the waiting callbacks and posts them to the main thread. A loader stamps each
 * `load` with a generation, and `apply` drops any result whose generation or key is no longer
 * current.
 */
#include "engine/review/import_eye_check_full_crop_loader.h"

#include <algorithm>

#include "base/main_thread.h"

namespace kelvora {

using Lane = ImportEyeCheckFullCropScheduler::Lane;

// A render operation: the keys it will produce, its lane and its priority,
// which a joining interactive request may raise while it waits.
struct ImportEyeCheckFullCropLoader::Shared::Operation {
    // Fixed before the operation enters the map, so it is read without the operation lock.
    std::vector<RenderRequest> requests;
    Lane lane = Lane::prefetch;
    std::mutex mutex;  // guards the three fields below
    int priority = 0;
    bool userInitiated = false;
    // Stays empty until `post` returns. A priority raise before then only updates `priority`,
    // which `post` reads under the same lock.
    std::optional<PriorityPool::TaskID> taskID;  // set once queued
};

ImportEyeCheckFullCropLoader::Shared::Shared(RenderFunction render, int interactiveCount, int prefetchCount)
    : render_(std::move(render)), scheduler_(interactiveCount, prefetchCount) {}

ImportEyeCheckFullCropLoader::Shared::~Shared() = default;

ImportEyeCheckFullCropLoader::Shared& ImportEyeCheckFullCropLoader::Shared::process() {
    // The object is never deleted, so `~Shared` and its wait for queued renders never run at exit.
    static Shared* shared = new Shared(ImportEyeCheckFullCropRenderer::render, 2, 2);
    return *shared;
}

std::vector<ImportEyeCheckFullCropLoader::Shared::OperationInfo>
ImportEyeCheckFullCropLoader::Shared::operations() const {
    // An operation appears once under each of its keys, so it is deduplicated by pointer.
    std::vector<std::shared_ptr<Operation>> unique;
    {
        std::lock_guard lock(renderStateLock_);
        for (const auto& [key, operation] : renderOperations_)
            if (std::ranges::find(unique, operation) == unique.end()) unique.push_back(operation);
    }
    std::vector<OperationInfo> infos;
    for (const auto& operation : unique) {
        OperationInfo info;
        for (const auto& request : operation->requests) info.keys.push_back(request.key);
        info.lane = operation->lane;
        // Only `priority`, `userInitiated` and `taskID` change after publication, so only those
        // need the operation lock.
        std::lock_guard lock(operation->mutex);
        info.priority = operation->priority;
        info.userInitiated = operation->userInitiated;
        infos.push_back(std::move(info));
    }
    return infos;
}

std::int64_t ImportEyeCheckFullCropLoader::Shared::createdOperationCount() const {
    std::lock_guard lock(renderStateLock_);
    return createdOperations_;
}

int ImportEyeCheckFullCropLoader::Shared::scheduleRenderBatch(const std::vector<RenderRequest>& requests,
                                                              const ImportMediaItem& item,
                                                              const std::optional<ImportAIAnalysis>& analysis,
                                                              ImportAIPixelSize targetPixelSize, int pairIndex,
                                                              int priority,
                                                              std::map<std::string, Callback> completions) {
    if (requests.empty()) return 0;
    // An empty Callback means nobody waits on that key; `preheat` passes no completions at all.
    auto callbackFor = [&](const std::string& key) -> Callback {
        auto found = completions.find(key);
        return found == completions.end() ? Callback{} : found->second;
    };

    // Cache lookups outside the lock are shortcuts: a key filled meanwhile is
    // served by the operation's final step.
    std::vector<RenderRequest> missing;
    for (const auto& request : requests) {
        if (auto cached = cache_.crop(request.key)) {
            if (auto callback = callbackFor(request.key))
                postToMainThread([callback, crop = std::move(*cached)]() mutable { callback(std::move(crop)); });
        } else {
            missing.push_back(request);
        }
    }
    if (missing.empty()) return 0;

    // This one threshold picks the lane of a new operation and marks joined operations as
    // user-initiated.
    const bool interactive = priority >= ImportEyeCheckFullCropScheduler::veryHighPriority;
    auto operation = std::make_shared<Operation>();
    {
        std::lock_guard lock(renderStateLock_);
        for (const auto& request : missing) {
            auto running = renderOperations_.find(request.key);
            if (running != renderOperations_.end()) {
                // The key is already being rendered, so the caller's callback waits on that render
                // and no new work is created.
                if (auto callback = callbackFor(request.key)) renderCompletions_[request.key].push_back(callback);
                auto& joined = *running->second;
                std::lock_guard operationLock(joined.mutex);
                // Priority only rises. A prefetch operation joined by a `load` at
                // `veryHighPriority` takes that priority but stays on the prefetch lane.
                if (joined.priority < priority) {
                    joined.priority = priority;
                    if (joined.taskID) scheduler_.queue(joined.lane).raisePriority(*joined.taskID, priority);
                }
                if (interactive) joined.userInitiated = true;
                continue;
            }
            operation->requests.push_back(request);
            std::vector<Callback> waiting;
            if (auto callback = callbackFor(request.key)) waiting.push_back(std::move(callback));
            // Assignment starts a fresh waiting list, because no operation is running for this
            // key.
            renderCompletions_[request.key] = std::move(waiting);
        }
        // Every missing key was joined, so the empty operation is dropped and is not counted as
        // created.
        if (operation->requests.empty()) return 0;
        operation->lane = interactive ? Lane::interactive : Lane::prefetch;
        operation->priority = priority;
        operation->userInitiated = interactive;
        // Registering the keys before posting lets a concurrent request for the same key join this
        // operation.
        for (const auto& request : operation->requests) renderOperations_[request.key] = operation;
        ++createdOperations_;
    }

    // The number of newly queued keys, which `preheat` adds up.
    const int count = static_cast<int>(operation->requests.size());
    {
        // The operation's own lock orders this against a raise that arrives
        // before the task id is known.
        std::lock_guard operationLock(operation->mutex);
        operation->taskID = scheduler_.queue(operation->lane).post(
            [this, operation, item, analysis, targetPixelSize, pairIndex] {
                runOperation(operation, item, analysis, targetPixelSize, pairIndex);
            },
            operation->priority);
    }
    return count;
}

void ImportEyeCheckFullCropLoader::Shared::runOperation(const std::shared_ptr<Operation>& operation,
                                                        const ImportMediaItem& item,
                                                        const std::optional<ImportAIAnalysis>& analysis,
                                                        ImportAIPixelSize targetPixelSize, int pairIndex) {
    std::vector<FocusKind> kinds;
    for (const auto& request : operation->requests)
        if (!cache_.contains(request.key)) kinds.push_back(request.preferredKind);
    ImportEyeCheckFullCropMap rendered;
    // With nothing to render, or no render function, `rendered` stays empty. The keys are then
    // served from the cache or get no crop.
    if (!kinds.empty() && render_) rendered = render_(item, analysis, targetPixelSize, kinds, pairIndex);

    std::vector<std::pair<Callback, std::optional<ImportEyeCheckFullCrop>>> noted;
    {
        std::lock_guard lock(renderStateLock_);
        for (const auto& request : operation->requests) {
            // A crop that is already cached takes precedence over this operation's own render.
            // Storing it again marks it as just used.
            std::optional<ImportEyeCheckFullCrop> crop = cache_.crop(request.key);
            if (!crop) {
                if (auto found = rendered.find(request.preferredKind); found != rendered.end()) crop = found->second;
            }
            if (crop) cache_.set(*crop, request.key);
            if (auto waiting = renderCompletions_.find(request.key); waiting != renderCompletions_.end()) {
                // A key with neither a cached nor a rendered crop delivers no crop, which the
                // loader publishes as a failure of that key.
                for (auto& callback : waiting->second) noted.emplace_back(std::move(callback), crop);
                renderCompletions_.erase(waiting);
            }
            // The operation erases only map entries that still point to it.
            if (auto mine = renderOperations_.find(request.key);
                mine != renderOperations_.end() && mine->second == operation)
                renderOperations_.erase(mine);
        }
    }
    if (!noted.empty()) {
        // Callbacks run after the lock is released, all in one main-thread task.
        postToMainThread([noted = std::move(noted)]() mutable {
            for (auto& [callback, crop] : noted) callback(std::move(crop));
        });
    }
}

std::shared_ptr<ImportEyeCheckFullCropLoader> ImportEyeCheckFullCropLoader::create(Shared& shared) {
    // The constructor is private, so `create` is the only way to build a loader, and
    // `weak_from_this` needs it owned by a shared_ptr.
    return std::shared_ptr<ImportEyeCheckFullCropLoader>(new ImportEyeCheckFullCropLoader(shared));
}

bool ImportEyeCheckFullCropLoader::publish(std::optional<ImportEyeCheckFullCrop> crop,
                                           std::optional<std::string> loadedKey, bool isLoading,
                                           std::optional<std::string> failedKey) {
    // Crops compare equal only when they share one pixel buffer, so a re-rendered crop counts as a
    // change.
    const bool changed =
        crop_ != crop || loadedKey_ != loadedKey || isLoading_ != isLoading || failedKey_ != failedKey;
    crop_ = std::move(crop);
    loadedKey_ = std::move(loadedKey);
    isLoading_ = isLoading;
    failedKey_ = std::move(failedKey);
    if (changed && observer_) observer_();
    return changed;
}

void ImportEyeCheckFullCropLoader::load(const ImportMediaItem& item, const std::optional<ImportAIAnalysis>& analysis,
                                        ImportAIPixelSize targetPixelSize, FocusKind preferredKind, int pairIndex) {
    const auto key = ImportEyeCheckFullCropRenderer::cacheKey(item, analysis, targetPixelSize, preferredKind, pairIndex);
    if (!key) {
        clear();
        return;
    }
    // The generation is taken under the lock before any scheduling, so a result from an earlier
    // `load` is recognised as stale.
    std::int64_t generation = 0;
    {
        std::lock_guard lock(stateLock_);
        requestedKey_ = key;
        generation = ++generation_;
    }
    // On a cache hit the crop is published at once; the earlier generation bump still discards any
    // older pending result.
    if (auto cached = shared_.cache().crop(*key)) {
        publish(std::move(cached), key, false, std::nullopt);
        return;
    }
    // A shown crop of the same key stays visible while it is rendered again.
    if (loadedKey_ == key) {
        // The visible crop and its key stay, and only the loading flag turns on.
        publish(crop_, loadedKey_, true, std::nullopt);
    } else {
        publish(std::nullopt, std::nullopt, true, std::nullopt);
    }

    // A weak reference means a pending render never keeps a released loader alive.
    std::weak_ptr<ImportEyeCheckFullCropLoader> weak = weak_from_this();
    Shared::Callback callback = [weak, generation, key = *key](std::optional<ImportEyeCheckFullCrop> crop) {
        if (auto self = weak.lock()) self->apply(generation, key, std::move(crop));
    };
    // Every `load` uses the interactive priority, so a fresh request goes on the interactive lane.
    shared_.scheduleRenderBatch({{*key, preferredKind}}, item, analysis, targetPixelSize, pairIndex,
                                ImportEyeCheckFullCropScheduler::veryHighPriority, {{*key, std::move(callback)}});
}

void ImportEyeCheckFullCropLoader::apply(std::int64_t generation, const std::string& key,
                                         std::optional<ImportEyeCheckFullCrop> crop) {
    {
        std::lock_guard lock(stateLock_);
        // A later `load` or `clear` has moved the generation on, so this result is ignored.
        if (generation != generation_ || requestedKey_ != key) return;
    }
    if (crop) {
        publish(std::move(crop), key, false, std::nullopt);
    } else {
        // A failure clears the crop and records the key in `failedKey`.
        publish(std::nullopt, std::nullopt, false, key);
    }
}

void ImportEyeCheckFullCropLoader::clear() {
    {
        std::lock_guard lock(stateLock_);
        requestedKey_.reset();
        // Bumping the generation makes `apply` discard results still in flight.
        ++generation_;
    }
    publish(std::nullopt, std::nullopt, false, std::nullopt);
}

int ImportEyeCheckFullCropLoader::preheat(const std::vector<PreheatItem>& items, ImportAIPixelSize targetPixelSize,
                                          const std::vector<FocusKind>& preferredKinds, Shared& shared) {
    int queued = 0;
    for (const auto& [item, analysis] : items) {
        std::vector<Shared::RenderRequest> requests;
        for (const FocusKind kind : preferredKinds) {
            // Preheating always uses review pair 0.
            auto key = ImportEyeCheckFullCropRenderer::cacheKey(item, analysis, targetPixelSize, kind, 0);
            // A kind listed twice is asked for once: one operation per key.
            if (!key || std::ranges::any_of(requests, [&](const auto& r) { return r.key == *key; })) continue;
            requests.push_back({std::move(*key), kind});
        }
        queued += shared.scheduleRenderBatch(requests, item, analysis, targetPixelSize, 0,
                                             ImportEyeCheckFullCropScheduler::lowPriority, {});
    }
    return queued;
}

}  // namespace kelvora
