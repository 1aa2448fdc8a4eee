#pragma once
// MomentStacksRefresh: groups the opened burst's photos into moments off
// the main thread. A run is keyed by the opened burst's id and the signature
// of its photos with their analyses (`currentOpenedBurstStackKey`): after
// each change flush the controller hands the current key here, and a new
// key stops the running refresh and starts another. A refresh waits 120 ms,
// groups copies of the burst's photos and of their analyses (shared
// pointers, never the whole map) on the grouping executor (the utility
// pool), and accepts the result on the main thread only while its key is
// still the current one. A nil key clears the moments at once.
//
// Main thread only, apart from the grouping itself. Owned by the bursts
// slice; its collaborators must outlive it; work still in flight when it
// goes is dropped.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

#include "engine/analysis/import_ai_analyses_by_id.h"
#include "engine/core/import_media_item.h"
#include "engine/review/import_burst_stacker.h"
#include "workspace/import_view_values.h"
#include "workspace/keyed_run.h"

namespace kelvora {

class Executor;
class Scheduler;
class BurstsSlice;
class ScannerView;
class WorkspaceModel;

class MomentStacksRefresh {
public:
    static constexpr std::chrono::nanoseconds debounce{120'000'000};
    using Key = std::optional<ImportBurstStackComputationKey>;
    using Stacker = std::function<std::vector<ImportBurstStack>(const std::vector<ImportMediaItem>&,
                                                                const ImportAIAnalysesByID&)>;

    struct Collaborators {
        const WorkspaceModel& model;
        BurstsSlice& bursts;
        ScannerView& scanner;
        // Runs after accepted moments were stored (the secondary review follows them).
        std::function<void()> stacksChanged;
    };

    MomentStacksRefresh(Collaborators collaborators, Scheduler& scheduler);
    ~MomentStacksRefresh();
    MomentStacksRefresh(const MomentStacksRefresh&) = delete;
    MomentStacksRefresh& operator=(const MomentStacksRefresh&) = delete;

    // Where the grouping runs (null: the utility pool) and what groups (empty: the stacker).
    void setExecutor(Executor* executor) { executor_ = executor; }
    void setStacker(Stacker stacker) { stacker_ = std::move(stacker); }

    // Reads the current key and restarts the refresh when it differs from
    // the running one (the workspace's keyed task).
    void keyMayHaveChanged();
    // The workspace left the screen: stops the running refresh and forgets its key.
    void stop() { run_.cancel(); }

    // One refresh for `key`, stopping at its checkpoints once `stop` is requested.
    void refreshOpenedBurstStacks(const Key& key, std::stop_token stop);

    // Groupings started since creation (for tests and benchmarks).
    std::uint64_t groupingCount() const { return groupingCount_; }

private:
    void clear();
    void afterWait(const ImportBurstStackComputationKey& key, std::stop_token stop, std::vector<ImportMediaItem> photos);
    void accept(const ImportBurstStackComputationKey& key, std::stop_token stop, std::int64_t photoCount,
                std::vector<ImportBurstStack> stacks, std::uint64_t startedAt);
    void closing(const ImportBurstStackComputationKey& key);
    bool isCurrent(const ImportBurstStackComputationKey& key) const;

    Collaborators c_;
    Scheduler& scheduler_;
    Executor* executor_ = nullptr;
    Stacker stacker_;
    KeyedRun<Key> run_;
    std::uint64_t groupingCount_ = 0;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

}  // namespace kelvora
