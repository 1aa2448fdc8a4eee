#include "workspace/probe/ui_scroll_probe.h"

#include <utility>

#include <QObject>

#include "workspace/bursts/bursts_state.h"

namespace kelvora {

UIScrollProbe::UIScrollProbe(WorkspaceChangeFlush& flush, std::optional<ImportUIScrollProbeConfiguration> configuration,
                             Trace trace)
    : WorkspaceSliceState(flush, ProbeState{}),
      configuration_(std::move(configuration)),
      trace_(std::move(trace)) {
    // Outside a probe launch there is nothing to follow.
    if (configuration_)
        connection_ = QObject::connect(&flush, &WorkspaceChangeFlush::changed,
                                       [this](const WorkspaceChanges& changes) { observe(changes); });
}

UIScrollProbe::~UIScrollProbe() { QObject::disconnect(connection_); }

void UIScrollProbe::appear() {
    onScreen_ = true;
    if (configuration_) scheduleContinuation(0);
}

void UIScrollProbe::scheduleContinuation(double) {
    if (configuration_ && trace_) trace_("probe");
}

void UIScrollProbe::observe(const WorkspaceChanges& changes) {
    if (!onScreen_) return;
    if (changes.containsAny({BurstsField::openedBurstID, BurstsField::showOpenedBurstScoreLockedAll, ScannerField::items,
                             ScannerField::isScanning, ScannerField::aiAnalyses}))
        scheduleContinuation(0);
}

}  // namespace kelvora
