#pragma once
// WorkspaceCore: what every slice of one import workspace shares. It holds
// the workspace's inputs (the settings store, the scanner through its view,
// the viewer sidebar context, the options: clock, scheduler, executors,
// model version and trace), the change flush, the caches, the user
// defaults the workspace keeps, and the signatures of the scanner's photos
// (SourceSignatures). It is the scanner view's one listener: every scanner
// change reaches the signatures, then the observer the composition sets,
// then the flush. Settings and user-defaults changes join the flush too.
//
// It starts nothing and schedules nothing. Main thread only. The store,
// the scanner view and the sidebar context must outlive it.

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <QMetaObject>

#include "base/clock.h"
#include "base/date.h"
#include "workspace/change_flush.h"
#include "workspace/import_view_caches.h"
#include "workspace/import_view_user_defaults.h"
#include "workspace/workspace_memo.h"

namespace kelvora {

class Executor;
class ImportViewerSidebarContext;
class Scheduler;
class ScannerView;
class SelvaneSettingsStore;
class SourceSignatures;
struct ScannerChange;

struct WorkspaceOptions {
    // Read once, for the defaults that depend on the current time.
    const Clock* clock = &systemClock();
    // The current model version; none: the version of the active model pack.
    std::function<std::string()> currentModelVersion;
    // Rounds of one flush before the loop guard stops it.
    std::size_t maximumFlushRounds = 16;
    // Times the workspace's delays (last-position persist, Best Shots
    // refresh); the process-wide system scheduler when null.
    Scheduler* scheduler = nullptr;
    // Told the name of each operation of a later stage that the lifecycle
    // calls, built or still a no-op (for tests).
    std::function<void(std::string_view)> traceOperation;
    // Groups the source's photos into bursts while a scan publishes
    // (ScanBurstGrouping), and copies the scanner's prepared summaries ahead
    // of the first patch (BurstLists::setExecutor); on the main thread,
    // when needed, when null.
    Executor* scanGroupingExecutor = nullptr;
    // Reads the bursts' stored review states (BurstReviewStatesReload); on
    // the main thread, at once, when null.
    Executor* reviewStatesExecutor = nullptr;
    // Builds the Review & Export audit (ReviewExportModel); on the calling
    // thread, at once, when null.
    Executor* reviewExportExecutor = nullptr;
};

class WorkspaceCore {
public:
    WorkspaceCore(SelvaneSettingsStore& store, ScannerView& scanner, ImportViewerSidebarContext* viewerSidebarContext,
                  WorkspaceOptions options);
    ~WorkspaceCore();
    WorkspaceCore(const WorkspaceCore&) = delete;
    WorkspaceCore& operator=(const WorkspaceCore&) = delete;

    // ------------------------------------------------------------ inputs
    SelvaneSettingsStore& store() const { return store_; }
    ScannerView& scanner() const { return scanner_; }
    ImportViewerSidebarContext* viewerSidebarContext() const { return viewerSidebarContext_; }
    const WorkspaceOptions& options() const { return options_; }
    // The options' scheduler, else the process-wide system scheduler.
    Scheduler& scheduler() const;
    // The injected clock's time (the system clock without one).
    Date now() const;
    const Clock* clock() const { return options_.clock; }
    // The version of the active model pack, asked afresh on every call.
    std::string currentModelVersion() const;
    // Reports an operation's name to the options' trace.
    void trace(std::string_view operation) const {
        if (options_.traceOperation) options_.traceOperation(operation);
    }

    // ------------------------------------------------------------ shared parts
    WorkspaceChangeFlush& flush() const { return *flush_; }
    ImportViewCaches& caches() const { return caches_; }
    ImportViewUserDefaults& userDefaults() const { return userDefaults_; }
    SourceSignatures& signatures() const { return *signatures_; }
    // Told of every scanner change after the signatures and before the flush.
    void setScannerChangeObserver(std::function<void(const ScannerChange&)> observer) {
        scannerObserver_ = std::move(observer);
    }

    // ------------------------------------------------------------ memo
    // Off: every memoised read recomputes (for tests that compare with a rebuild).
    void setMemoizationEnabled(bool enabled) { memoizationEnabled_ = enabled; }
    bool isMemoizationEnabled() const { return memoizationEnabled_; }
    WorkspaceMemoKey memoKey(std::initializer_list<WorkspaceMemoInput> inputs) const;

private:
    void noteScannerChange(const ScannerChange& change);

    SelvaneSettingsStore& store_;
    ScannerView& scanner_;
    ImportViewerSidebarContext* viewerSidebarContext_;
    WorkspaceOptions options_;
    std::unique_ptr<WorkspaceChangeFlush> flush_;
    mutable ImportViewCaches caches_;
    mutable ImportViewUserDefaults userDefaults_;
    std::unique_ptr<SourceSignatures> signatures_;
    std::function<void(const ScannerChange&)> scannerObserver_;
    bool memoizationEnabled_ = true;
    QMetaObject::Connection settingsConnection_;
};

}  // namespace kelvora
