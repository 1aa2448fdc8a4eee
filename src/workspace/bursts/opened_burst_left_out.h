#pragma once
// The key that shows or minimises the opened burst's "Not prioritized"
// section (the photos the keeper suggestion left out). It acts only while a
// burst is open, its score tools apply, and both the shortlist and the
// left-out photos keep a photo once hidden moment members are dropped;
// otherwise it changes nothing and reports nothing. Minimising while a
// left-out photo is current moves the selection to the first shortlist
// photo and centres the rails on it; expanding never moves the selection.
// Each toggle reports the new state on the status line, brings the
// secondary window's burst inspector up to date when that window is open in
// that mode, and gives the workspace the keyboard focus.
//
// Main thread only. Every collaborator must outlive the object.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace kelvora {

class BurstsSlice;
class WorkspaceModel;

class OpenedBurstLeftOut {
public:
    static constexpr std::string_view visibleStatus =
        "Not prioritized is visible. These photos are safe and available for review.";

    struct Collaborators {
        const WorkspaceModel& model;
        BurstsSlice& bursts;
        // The workspace's sync of the secondary review context (`force`).
        std::function<void(bool force)> syncSecondaryReviewContext;
    };

    explicit OpenedBurstLeftOut(Collaborators collaborators) : c_(std::move(collaborators)) {}

    void toggleOpenedBurstLeftOutVisibility();

    // "Not prioritized minimized. Press <key> to expand lower-ranked photos.",
    // the key as help texts show the stored toggle key.
    static std::string minimizedStatus(const std::string& storedToggleKey);

    // Display lists compacted by the toggles so far (a measure for benchmarks).
    std::uint64_t compactions() const { return compactions_; }

private:
    Collaborators c_;
    std::uint64_t compactions_ = 0;
};

}  // namespace kelvora
