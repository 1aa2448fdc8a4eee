#pragma once
// What automation (the UI probe) uses to change a photographer's marks and
// put them back: the snapshot of a photo's marks, and
// DecisionFeedbackPause: while one is held, the scanner's culling actions
// persist their marks as always but record no decision feedback (marks
// made by automation that must not teach the analysis anything). Guards
// nest: feedback resumes when the last one ends. Move-only; the release
// runs once, on destruction of the holder that still owns it.
//
// Main thread only, like the scanner it pauses.

#include <filesystem>
#include <functional>
#include <map>
#include <utility>

#include "engine/core/culling_marks.h"

namespace kelvora {

// The marks of one photo, as saved and restored by automation.
using ImportCullingStateSnapshot = CullingMarks;

using ImportCullingStateSnapshots = std::map<std::filesystem::path, ImportCullingStateSnapshot>;

class [[nodiscard]] DecisionFeedbackPause {
public:
    DecisionFeedbackPause() = default;
    explicit DecisionFeedbackPause(std::function<void()> release) : release_(std::move(release)) {}
    DecisionFeedbackPause(DecisionFeedbackPause&& other) noexcept : release_(std::exchange(other.release_, {})) {}
    DecisionFeedbackPause& operator=(DecisionFeedbackPause&& other) noexcept {
        if (this != &other) {
            end();
            release_ = std::exchange(other.release_, {});
        }
        return *this;
    }
    DecisionFeedbackPause(const DecisionFeedbackPause&) = delete;
    DecisionFeedbackPause& operator=(const DecisionFeedbackPause&) = delete;
    ~DecisionFeedbackPause() { end(); }

    // Ends the pause now (a later end or the destruction does nothing).
    void end() {
        if (auto release = std::exchange(release_, {})) release();
    }

private:
    std::function<void()> release_;
};

}  // namespace kelvora
