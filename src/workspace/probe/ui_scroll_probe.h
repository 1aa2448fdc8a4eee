#pragma once
// UIScrollProbe: the in-app UI workflow probe's slice. It holds the probe's
// launch configuration (none outside a probe launch) and its run record
// (probe_state.h), and follows the workspace like any other client: it
// looks at the keys of each flush's `changed` and continues its run when
// the opened burst, the scanner's photos, scan state or analyses, or the
// score-locked display changed while the workspace is on screen. The
// workspace's own change table knows nothing of it.
//
// Main thread only. The flush must outlive the probe.

#include <functional>
#include <optional>
#include <string_view>

#include <QMetaObject>

#include "workspace/probe/probe_state.h"

namespace kelvora {

class UIScrollProbe final : public WorkspaceSliceState<ProbeField> {
public:
    using Trace = std::function<void(std::string_view)>;

    UIScrollProbe(WorkspaceChangeFlush& flush, std::optional<ImportUIScrollProbeConfiguration> configuration,
                  Trace trace);
    ~UIScrollProbe();
    UIScrollProbe(const UIScrollProbe&) = delete;
    UIScrollProbe& operator=(const UIScrollProbe&) = delete;

    const std::optional<ImportUIScrollProbeConfiguration>& configuration() const { return configuration_; }

    // The workspace came on screen (the run continues once per appearance) or left it.
    void appear();
    void disappear() { onScreen_ = false; }

    // Schedules the run's next step `after` seconds from now; nothing
    // outside a probe launch. The steps report to the trace until built.
    void scheduleContinuation(double after);

private:
    void observe(const WorkspaceChanges& changes);

    std::optional<ImportUIScrollProbeConfiguration> configuration_;
    Trace trace_;
    bool onScreen_ = false;
    QMetaObject::Connection connection_;
};

}  // namespace kelvora
