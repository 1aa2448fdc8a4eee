/*
 * Drives the probe's scheduling. The constructor subscribes to the flush's changed signal only
 * when a configuration is present, and both appear and observe ask for a continuation.
 * scheduleContinuation keeps at most one scheduled task and replaces it only when a new request is
 * due earlier. When the task fires, it checks that it is still the pending one and clears it, then
 * hands control to the driver's continueProbe seam or, with that seam empty, writes the seam's
 * name to the trace. scrollRequestShown forwards to its seam the same way.
 */
#include "workspace/probe/ui_scroll_probe.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <QObject>

#include "base/scheduler.h"
#include "workspace/bursts/bursts_state.h"
#include "workspace/workspace_delayed_task.h"
#include "workspace/position/position_state.h"

namespace kelvora {

// alive_, a shared pointer back to this probe, goes with every task that scheduleContinuation
// hands to the scheduler.
UIScrollProbe::UIScrollProbe(WorkspaceChangeFlush& flush, Scheduler& scheduler,
                             std::optional<ImportUIScrollProbeConfiguration> configuration, Trace trace)
    : WorkspaceSliceState(flush, ProbeState{}),
      scheduler_(scheduler),
      configuration_(std::move(configuration)),
      trace_(std::move(trace)),
      alive_(std::make_shared<UIScrollProbe*>(this)) {
    // Outside a probe launch there is nothing to follow.
    if (configuration_)
        connection_ = QObject::connect(&flush, &WorkspaceChangeFlush::changed,
                                       [this](const WorkspaceChanges& changes) { observe(changes); });
}

// Disconnects first so that no later flush can schedule a fresh continuation after the pending one
// is cancelled.
UIScrollProbe::~UIScrollProbe() {
    QObject::disconnect(connection_);
    if (pending_) pending_->cancel();
}

void UIScrollProbe::appear() {
    onScreen_ = true;
    if (configuration_) scheduleContinuation(std::chrono::nanoseconds{0});
}

// For example, 5,000 gives 5 s and -20 gives 0. Anything above INT64_MAX / 1,000,000 is cut to
// that limit, so the conversion to nanoseconds stays inside int64.
std::chrono::nanoseconds UIScrollProbe::delayOfMilliseconds(std::int64_t milliseconds) {
    constexpr std::int64_t limit = std::numeric_limits<std::int64_t>::max() / 1'000'000;
    return std::chrono::milliseconds(std::clamp<std::int64_t>(milliseconds, 0, limit));
}

void UIScrollProbe::scheduleContinuation(std::chrono::nanoseconds after) {
    if (!configuration_) return;
    const auto delay = std::max(after, std::chrono::nanoseconds{0});
    // The due time is an absolute uptime so that requests can be compared; an addition that would
    // pass UINT64_MAX saturates to it.
    const std::uint64_t now = scheduler_.clock().uptimeNanoseconds();
    const auto room = std::numeric_limits<std::uint64_t>::max() - now;
    const std::uint64_t due = static_cast<std::uint64_t>(delay.count()) > room
                                  ? std::numeric_limits<std::uint64_t>::max()
                                  : now + static_cast<std::uint64_t>(delay.count());
    // An earlier continuation already pending serves this request too.
    if (pending_ && !pending_->isCancelled() && pendingDueNs_ <= due) return;
    // This line is reached when nothing is pending, when the pending task was cancelled, or when
    // the new request is due earlier than the pending one.
    if (pending_) pending_->cancel();
    pendingDueNs_ = due;
    pending_ = scheduleWorkspaceTask(scheduler_, delay, alive_, [this](const ImportViewTaskHandle& handle) {
        // A task that was replaced or cancelled finds a different or empty pending_ and does
        // nothing. pending_ is cleared before running so that the continuation can schedule the
        // next step.
        if (!pending_ || !(*pending_ == handle)) return;
        pending_.reset();
        runContinuation();
    });
}

void UIScrollProbe::runContinuation() {
    if (seams_.continueProbe) {
        seams_.continueProbe();
    } else if (trace_) {
        trace_("probe");
    }
}

void UIScrollProbe::scrollRequestShown(const ImportUIScrollProbeScrollRequest& request, ImportUIScrollProbeScope scope,
                                       std::uint64_t startedUptimeNs) {
    if (seams_.scrollRequestShown) {
        seams_.scrollRequestShown(request, scope, startedUptimeNs);
    } else if (trace_) {
        trace_("scrollRequestShown");
    }
}

void UIScrollProbe::observe(const WorkspaceChanges& changes) {
    if (!onScreen_) return;
    // Only these five fields wake the probe; any other change leaves it waiting for its scheduled
    // continuation.
    if (changes.containsAny({PositionField::openedBurstID, BurstsField::showOpenedBurstScoreLockedAll, ScannerField::items,
                             ScannerField::isScanning, ScannerField::aiAnalyses}))
        scheduleContinuation(std::chrono::nanoseconds{0});
}

}  // namespace kelvora
