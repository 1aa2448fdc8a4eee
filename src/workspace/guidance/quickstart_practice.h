#pragma once
// QuickstartPractice: the guided practice run of Photo Review. A card leads
// the photographer through seven review actions, one step at a time; a step
// can be left only after its own action was performed while it was the
// current step. Keep and reject marks made while practising live only in
// `quickstartState` (photo ids in two disjoint sets): they never reach the
// scanner's marks, the culling-state store, decision feedback or Copy
// Keepers, and they are dropped when the practice finishes or stops.
//
// Two flags in the user defaults record how the last run ended
// ("dovi.import.quickstart.completed", "dovi.import.quickstart.dismissed");
// they are written here and never read back.
//
// Every refusal is a status line of the scanner and changes nothing else.
// Main thread only; every operation is a synchronous state change. The
// guidance slice must outlive the practice.

#include <cstdint>
#include <optional>
#include <string_view>

#include "engine/core/import_media_item.h"
#include "workspace/import_view_values.h"

namespace kelvora {

class GuidanceSlice;

// The card's title and instruction for one step.
struct ImportQuickstartStepText {
    std::string_view title;
    std::string_view instruction;
};

// The card's three counters.
struct ImportQuickstartStats {
    std::int64_t bursts = 0;
    std::int64_t practiceKeepers = 0;
    std::int64_t practiceRejects = 0;
    bool operator==(const ImportQuickstartStats&) const = default;
};

class QuickstartPractice {
public:
    static constexpr std::string_view noPhotosStatus =
        "Choose a source first; Quickstart can practice on the first safe Burst from that source.";
    static constexpr std::string_view startedStatus = "Quickstart practice mode is active. Practice decisions are temporary.";
    static constexpr std::string_view tooEarlyStatus = "Try the highlighted Quickstart action first.";
    static constexpr std::string_view reachedCompleteStatus = "Quickstart complete. Practice choices were temporary.";
    static constexpr std::string_view finishedStatus =
        "Quickstart complete. Real review is active; source files remain read-only.";
    static constexpr std::string_view skippedStatus = "Quickstart skipped. You can replay it from Help.";
    static constexpr std::string_view keeperNeedsPhotoStatus = "Select a photo before marking a practice keeper.";
    static constexpr std::string_view rejectNeedsPhotoStatus = "Select a photo before marking a practice reject.";
    static constexpr std::string_view keeperMarkedStatus =
        "Practice keeper marked. This does not persist or affect Copy Keepers.";
    static constexpr std::string_view rejectMarkedStatus = "Practice reject marked. No real culling state was stored.";
    static constexpr std::string_view showShortcutsStatus =
        "Hold Tab anytime to show Keyboard Shortcuts. Replay Quickstart later from Help.";

    explicit QuickstartPractice(GuidanceSlice& guidance) : guidance_(guidance) {}

    // Without photos: the status and the source chooser. Otherwise closes
    // the tour, Review & Export, compare and the viewer, lands in Photo
    // Review with a burst opened, and starts at `movePhoto` with empty sets.
    void startQuickstart();
    // Records that the step's action happened: the opened burst counts as
    // reviewed whatever the step; the step completes only when it is the
    // current one. Never moves the step. Nothing while inactive.
    void markQuickstartAction(ImportQuickstartStep step);
    // The card's primary button ("Next" / "Start real review").
    void advanceQuickstart();
    void finishQuickstart();
    // The card's close button and "Skip" pass true.
    void stopQuickstart(bool markDismissed);
    // A practice mark on `id`, or on the scanner's selected photo when none.
    void markPracticeKeeper(const std::optional<ImportPhotoID>& id);
    void markPracticeRejected(const std::optional<ImportPhotoID>& id);
    // The card's "Show shortcuts" button at the last step.
    void showShortcuts();

    // ------------------------------------------------------------ what the card reads
    // The step after `step`; `complete` after `advanceBurst` and after itself.
    static ImportQuickstartStep quickstartNextStep(ImportQuickstartStep step);
    static ImportQuickstartStepText stepText(ImportQuickstartStep step);
    // "Bursts" is at least 1 while a burst is opened.
    ImportQuickstartStats quickstartStats() const;
    // The primary button is enabled at `complete` or once the step is done.
    bool canAdvance() const;

private:
    void focusWorkspace();
    void setStatus(std::string_view status);

    GuidanceSlice& guidance_;
};

}  // namespace kelvora
