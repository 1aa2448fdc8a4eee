#pragma once
// UiProbeStepRunner: how a scripted workflow runs one timed step. It runs
// `body` once, then waits the settle time, records the step, and calls
// `done` (possibly on a later main-thread turn). Workflows run their steps
// strictly one after another, each from the previous one's `done`, so no
// step ever waits inside another.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <string_view>

namespace kelvora {

class UiProbeStepRecorder;
enum class UiProbeStepFlavour;

using UiProbeStepRunner =
    std::function<void(std::string_view action, std::int64_t repetition, std::int64_t settleMilliseconds,
                       std::function<void()> body, std::function<void()> done)>;

// Runs a workflow's steps one after another without nesting: `run(start)`
// calls `start`, which starts one step; a step that ends before `start`
// returns (no settle time) asks for the next one through `run`, which then
// only notes it, and the loop here starts it.
class UiProbeStepLoop {
public:
    template <class Start>
    void run(Start&& start) {
        if (running_) {
            again_ = true;
            return;
        }
        running_ = true;
        do {
            again_ = false;
            start();
        } while (again_);
        running_ = false;
    }

private:
    bool running_ = false;
    bool again_ = false;
};

// The runner that records each step in `recorder`'s `flavour` list. The
// recorder must outlive the runner's steps.
UiProbeStepRunner uiProbeStepRunner(UiProbeStepRecorder& recorder, UiProbeStepFlavour flavour);

}  // namespace kelvora
