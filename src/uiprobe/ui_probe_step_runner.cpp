/*
 * Adapts a UiProbeStepRecorder to the UiProbeStepRunner signature, fixing the flavour and turning
 * the workflow's settle milliseconds into the recorder's clamped settle.
 */
#include "uiprobe/ui_probe_step_runner.h"

#include <string>
#include <utility>

#include "uiprobe/ui_probe_step_recorder.h"

namespace kelvora {

UiProbeStepRunner uiProbeStepRunner(UiProbeStepRecorder& recorder, UiProbeStepFlavour flavour) {
    // The recorder is captured by reference, so it must outlive every call of the returned runner.
    return [&recorder, flavour](std::string_view action, std::int64_t repetition, std::int64_t settleMilliseconds,
                                std::function<void()> body, std::function<void()> done) {
        recorder.record(flavour, std::string(action), repetition, uiProbeSettleOfMilliseconds(settleMilliseconds),
                        body, std::move(done));
    };
}

}  // namespace kelvora
