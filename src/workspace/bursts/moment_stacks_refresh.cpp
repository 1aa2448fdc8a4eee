/*
 * Groups the opened burst's photos into moments in three hops: a debounced wait on the scheduler,
 * the grouping on an executor, and acceptance on the main thread. Each hop back on the main thread
 * first checks `alive_`, then the stop token, and then whether its key still equals the model's
 * current stack key. A result for a superseded key is therefore dropped, and only the current run
 * lowers the computing flag. Accepted stacks are stored with their key in the bursts slice, where
 * OpenedBurstValues reads them, and then `stacksChanged` runs.
 */
#include "workspace/bursts/moment_stacks_refresh.h"

#include <algorithm>
#include <cmath>

#include "base/executor.h"
#include "base/main_thread.h"
#include "base/scheduler.h"
#include "base/work_pools.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/bursts/bursts_writes.h"
#include "workspace/scanner_view.h"
#include "workspace/workspace_model.h"

namespace kelvora {
namespace {

namespace Perf = ImportPerformanceDiagnostics;

}  // namespace

MomentStacksRefresh::MomentStacksRefresh(Collaborators collaborators, Scheduler& scheduler)
    : c_(std::move(collaborators)), scheduler_(scheduler) {}

MomentStacksRefresh::~MomentStacksRefresh() = default;

void MomentStacksRefresh::keyMayHaveChanged() {
    run_.restart(c_.model.openedBurstValues().currentOpenedBurstStackKey(),
                 [this](const Key& key, std::stop_token stop) { refreshOpenedBurstStacks(key, std::move(stop)); });
}

bool MomentStacksRefresh::isCurrent(const ImportBurstStackComputationKey& key) const {
    const auto current = c_.model.openedBurstValues().currentOpenedBurstStackKey();
    // A null current key never matches, so every run is treated as stale once the burst closes or
    // its score tools turn off.
    return current && *current == key;
}

void MomentStacksRefresh::clear() {
    // The stored key is reset together with the stacks, so OpenedBurstValues cannot pair leftover
    // stacks with a later key; the active stack id and the flag are reset with them.
    writesTo(c_.bursts).set<BurstsField::openedBurstStackKey>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::openedBurstStacks>({});
    writesTo(c_.bursts).set<BurstsField::activeOpenedBurstStackID>(std::nullopt);
    writesTo(c_.bursts).set<BurstsField::isComputingOpenedBurstStacks>(false);
}

void MomentStacksRefresh::closing(const ImportBurstStackComputationKey& key) {
    // A newer run owns the flag when the key moved on.
    if (isCurrent(key)) writesTo(c_.bursts).set<BurstsField::isComputingOpenedBurstStacks>(false);
}

void MomentStacksRefresh::refreshOpenedBurstStacks(const Key& key, std::stop_token stop) {
    auto& model = c_.model;
    const auto opened = key ? model.openedBurst() : std::nullopt;
    // Clears when there is no key, no opened burst, an opened burst other than the keyed one, or
    // disabled score tools; moments exist only for a burst whose score tools apply.
    if (!key || !opened || opened->id != key->burstID || !model.scoreTools().burstScoreToolsEnabled(*opened)) {
        clear();
        return;
    }
    // Both sides are optional keys. Stacks already stored for this exact key are reused without a
    // new grouping, and only the flag is lowered.
    if (c_.bursts.state().openedBurstStackKey == key) {
        writesTo(c_.bursts).set<BurstsField::isComputingOpenedBurstStacks>(false);
        return;
    }
    // Raised before the wait, so OpenedBurstValues reports compaction in progress (and trims the
    // filmstrip) through the 120 ms debounce as well as the grouping.
    writesTo(c_.bursts).set<BurstsField::isComputingOpenedBurstStacks>(true);
    // The photos are copied at scheduling time; if they change, the key changes too and this run
    // fails the current-key check later.
    scheduler_.scheduleAfter(debounce, [this, alive = std::weak_ptr<int>(alive_), key = *key, stop,
                                        photos = opened->items.toVector()]() mutable {
        // Returns to the main thread before any member or state is read, whatever thread runs the
        // timer callback.
        postToMainThread([this, alive, key = std::move(key), stop, photos = std::move(photos)]() mutable {
            // A destroyed refresh has released `alive_`, so the lock fails and the callback ends
            // without touching `this`.
            if (!alive.lock()) return;
            afterWait(key, stop, std::move(photos));
        });
    });
}

void MomentStacksRefresh::afterWait(const ImportBurstStackComputationKey& key, std::stop_token stop,
                                    std::vector<ImportMediaItem> photos) {
    // Checkpoint after the wait: a stop or a newer key ends the run before any copying or
    // grouping.
    if (stop.stop_requested() || !isCurrent(key)) {
        closing(key);
        return;
    }
    // Copies of the burst's photos and of their analyses only.
    ImportAIAnalysesByID analyses;
    const auto& all = c_.scanner.aiAnalyses();
    // Only analyses of the burst's own photos are copied; the worker works on these copies, not on
    // the scanner's map. Photos without an analysis are simply absent from the copy.
    for (const auto& photo : photos) {
        if (const auto found = all.find(photo.id); found != all.end()) analyses.emplace(found->first, found->second);
    }
    // Taken before posting, so the logged duration covers the time queued on the executor plus the
    // grouping itself.
    const auto startedAt = scheduler_.clock().uptimeNanoseconds();
    ++groupingCount_;
    // An injected executor or stacker replaces the utility pool or ImportBurstStacker::stacks.
    Executor& executor = executor_ ? *executor_ : static_cast<Executor&>(utilityPool());
    auto stacker = stacker_ ? stacker_ : Stacker(&ImportBurstStacker::stacks);
    // The worker uses only its captured copies; `this` is dereferenced only after the alive check
    // back on the main thread.
    executor.post([this, alive = std::weak_ptr<int>(alive_), key, stop, startedAt, stacker = std::move(stacker),
                   photos = std::move(photos), analyses = std::move(analyses)]() mutable {
        auto stacks = stacker(photos, analyses);
        const auto photoCount = static_cast<std::int64_t>(photos.size());
        postToMainThread([this, alive, key = std::move(key), stop, startedAt, photoCount,
                          stacks = std::move(stacks)]() mutable {
            if (!alive.lock()) return;
            accept(key, stop, photoCount, std::move(stacks), startedAt);
        });
    });
}

void MomentStacksRefresh::accept(const ImportBurstStackComputationKey& key, std::stop_token stop,
                                 std::int64_t photoCount, std::vector<ImportBurstStack> stacks,
                                 std::uint64_t startedAt) {
    // Milliseconds between start and acceptance; for example, 5,000,000,000 ns to 5,250,000,000 ns
    // gives 250.
    const double durationMs = (static_cast<double>(scheduler_.clock().uptimeNanoseconds()) -
                               static_cast<double>(startedAt)) / 1e6;
    // Final checkpoint: a result for a stopped run or an outdated key is discarded, and the stored
    // stacks stay untouched.
    if (stop.stop_requested() || !isCurrent(key)) {
        closing(key);
        return;
    }
    std::int64_t displayStacks = 0;
    std::int64_t hiddenMembers = 0;
    // Only stacks of two or more photos are displayed, and each one hides all but its
    // representative, so a 5-photo stack adds 1 display stack and 4 hidden members.
    for (const auto& stack : stacks) {
        if (stack.items.size() < 2) continue;
        ++displayStacks;
        hiddenMembers += static_cast<std::int64_t>(stack.items.size()) - 1;
    }
    const auto stackCount = static_cast<std::int64_t>(stacks.size());
    const auto& active = c_.bursts.state().activeOpenedBurstStackID;
    // Checked before the stacks are moved into state, since the check iterates them.
    const bool activeGone =
        active && std::none_of(stacks.begin(), stacks.end(), [&](const ImportBurstStack& s) { return s.id == *active; });
    // The key is stored with the stacks, so readers accept these stacks only while this key stays
    // current.
    writesTo(c_.bursts).set<BurstsField::openedBurstStackKey>(key);
    writesTo(c_.bursts).set<BurstsField::openedBurstStacks>(std::move(stacks));
    if (Perf::isInfoEnabled()) {
        const auto opened = c_.model.openedBurst();
        // The index is logged one-based, and as 0 when no burst is open.
        Perf::logEvent("opened_burst_stacks", {{"index", opened ? opened->index + 1 : 0},
                                               {"photos", photoCount},
                                               {"stacks", stackCount},
                                               {"display_stacks", displayStacks},
                                               {"hidden_members", hiddenMembers},
                                               {"duration_ms", static_cast<std::int64_t>(std::round(durationMs))}});
    }
    // Cleared only when the new grouping no longer has a stack with that id; an id that survives
    // stays active.
    if (activeGone) writesTo(c_.bursts).set<BurstsField::activeOpenedBurstStackID>(std::nullopt);
    // Runs after the state writes, so the listener sees the new stacks.
    if (c_.stacksChanged) c_.stacksChanged();
    // The key was just confirmed current, so this lowers the computing flag.
    closing(key);
}

}  // namespace kelvora
