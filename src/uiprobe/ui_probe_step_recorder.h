#pragma once
// UiProbeStepRecorder: runs one scripted action of a probe workflow as one
// timed step. `record` runs the body at once, then waits the settle time on
// a single-shot timer (the main thread stays free: the monitor, the lists
// and queued continuations run as they would in a user's turn), records the
// end time, asks for a window snapshot and appends one
// `ImportUIWorkflowProbeStepSummary` to the flavour's list in the probe
// state; then it calls `done`. With no settle time there is no timer: the
// record is made and `done` is called before `record` returns.
//
// The three flavours differ only in the list they fill, the snapshot label
// prefix and how they describe the burst, photo and photo count:
//   overview   — the selected burst of the overview list ("No selected
//                burst", count 0 without one), never a file name;
//   bestShots  — the opened burst, else the selected burst among the
//                primary and then all review bursts, else "Best Shots";
//                the selected photo's file name; the visible photo count;
//   workflow   — the opened burst, else its kept snapshot, else "No open
//                burst"; the selected photo's file name; the visible photo
//                count while a burst is open, else 0.
//
// Steps run strictly one after another: a `record` made while a step
// settles replaces that step's timer (its record and `done` are dropped).
// Destroying the recorder drops a settling step the same way. The snapshot
// falls after the step's end time and is not part of the step.
//
// Main thread only; the driver outlives the recorder.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/main_thread_timer.h"
#include "workspace/probe/probe_records.h"

namespace kelvora {

class UiProbeDriver;

enum class UiProbeStepFlavour { overview, bestShots, workflow };

// The snapshot label prefix of a flavour: "overview", "best-shots", "workflow".
std::string_view uiProbeStepSnapshotPrefix(UiProbeStepFlavour flavour);

// A configured settle time in milliseconds as the recorder's settle:
// negative counts as 0, large values are clamped so they cannot overflow.
std::chrono::nanoseconds uiProbeSettleOfMilliseconds(std::int64_t milliseconds);

class UiProbeStepRecorder {
public:
    explicit UiProbeStepRecorder(UiProbeDriver& driver);
    UiProbeStepRecorder(const UiProbeStepRecorder&) = delete;
    UiProbeStepRecorder& operator=(const UiProbeStepRecorder&) = delete;

    // One step: `body` runs once, synchronously, now; `done` (may be empty)
    // runs once the record is appended.
    void record(UiProbeStepFlavour flavour, std::string action, std::int64_t repetition,
                std::chrono::nanoseconds settle, const std::function<void()>& body, std::function<void()> done);

    // Whether a step is waiting out its settle time.
    bool isSettling() const { return settle_.isActive(); }

    // The burst title, file name and photo count the flavour's record shows
    // as the workspace stands now.
    struct Description {
        std::string burstTitle;
        std::optional<std::string> filename;
        std::int64_t visiblePhotoCount = 0;
    };
    Description describe(UiProbeStepFlavour flavour) const;

private:
    void finishStep(UiProbeStepFlavour flavour, const std::string& action, std::int64_t repetition,
                    std::chrono::nanoseconds settle, std::uint64_t startedNs, std::uint64_t mutationEndedNs);

    UiProbeDriver& driver_;
    MainThreadTimer settle_;
};

}  // namespace kelvora
