#pragma once
// UIScrollProbe: the in-app UI workflow probe's slice. It holds the probe's
// launch configuration (none outside a probe launch) and its run record
// (probe_state.h), and follows the workspace like any other client: it
// looks at the keys of each flush's `changed` and continues its run when
// the opened burst, the scanner's photos, scan state or analyses, or the
// score-locked display changed while the workspace is on screen. The
// workspace's own change table knows nothing of it.
//
// The run itself is another part's (the probe's driver): it fills the
// seams. A continuation waits on the scheduler and runs on the main
// thread; requests made while one is pending coalesce into the earliest
// (each continuation decides from the probe state alone, so running one
// early or once for several requests changes nothing).
//
// Main thread only. The flush and the scheduler must outlive the probe.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include <QMetaObject>

#include "workspace/import_view_values.h"
#include "workspace/probe/probe_state.h"

namespace kelvora {

class Scheduler;

// What the probe's driver provides; an empty slot reports its name to the
// trace and does nothing.
struct WorkspaceUIProbeSeams {
    // One step of the run (the continuation is due).
    std::function<void()> continueProbe;
    // A list brought `request` (of `scope`, the list's own) into view; the
    // scroll started at `startedUptimeNs` on the scheduler's clock.
    std::function<void(const ImportUIScrollProbeScrollRequest& request, ImportUIScrollProbeScope scope,
                       std::uint64_t startedUptimeNs)>
        scrollRequestShown;
};

class UIScrollProbe final : public WorkspaceSliceState<ProbeField> {
public:
    using Trace = std::function<void(std::string_view)>;

    UIScrollProbe(WorkspaceChangeFlush& flush, Scheduler& scheduler,
                  std::optional<ImportUIScrollProbeConfiguration> configuration, Trace trace);
    ~UIScrollProbe();
    UIScrollProbe(const UIScrollProbe&) = delete;
    UIScrollProbe& operator=(const UIScrollProbe&) = delete;

    const std::optional<ImportUIScrollProbeConfiguration>& configuration() const { return configuration_; }
    WorkspaceUIProbeSeams& seams() { return seams_; }
    // The probe driver records into the run's state.
    template <class Change> void record(Change&& change) {
        mutate<ProbeField::uiScrollProbe>(std::forward<Change>(change));
    }

    // The workspace came on screen (the run continues once per appearance) or left it.
    void appear();
    void disappear() { onScreen_ = false; }

    // Schedules the run's next step `after` from now (negative: now);
    // nothing outside a probe launch.
    void scheduleContinuation(std::chrono::nanoseconds after);
    // A configured number of milliseconds as a delay: clamped to
    // [0, INT64_MAX / 1,000,000] first, so it cannot overflow.
    static std::chrono::nanoseconds delayOfMilliseconds(std::int64_t milliseconds);
    // A list served `request`: tells the driver (see the seams).
    void scrollRequestShown(const ImportUIScrollProbeScrollRequest& request, ImportUIScrollProbeScope scope,
                            std::uint64_t startedUptimeNs);

private:
    void observe(const WorkspaceChanges& changes);
    void runContinuation();

    Scheduler& scheduler_;
    std::optional<ImportUIScrollProbeConfiguration> configuration_;
    Trace trace_;
    WorkspaceUIProbeSeams seams_;
    bool onScreen_ = false;
    QMetaObject::Connection connection_;
    // The one pending continuation and the uptime it is due at.
    std::optional<ImportViewTaskHandle> pending_;
    std::uint64_t pendingDueNs_ = 0;
    std::shared_ptr<UIScrollProbe*> alive_;
};

}  // namespace kelvora
