/*
 * Builds the fixed step lists of each onboarding tour and returns the one for a tour kind. Each
 * list is a function-local static vector, built once on first use and returned by reference, so
 * callers may keep the reference for the life of the program and every call for a kind sees the
 * same steps. Every entry goes through `step`, which fills an `ImportOnboardingTourStep` from
 * positional arguments and turns a missing callout into none. Lists hold from one to eight steps.
 * In most of them the earlier steps use the next action and the last one uses done.
 */
#include "workspace/onboarding_tour.h"

namespace kelvora::ImportOnboardingTour {
namespace {

using ID = ImportOnboardingTourStepID;
using Target = ImportOnboardingTourTarget;
using Placement = ImportOnboardingTourPlacement;
using Edge = ImportOnboardingTourCardEdge;
using Action = ImportOnboardingTourAction;
using Steps = std::vector<ImportOnboardingTourStep>;

// The callout is the only optional argument; passing nullptr, or leaving it out, gives a step
// without a callout.
ImportOnboardingTourStep step(ID id, const char* systemImage, Placement placement, std::vector<Target> targets,
                              Edge cardEdge, Action primaryAction, const char* title, const char* body,
                              const char* callout = nullptr) {
    // Designated initializers must follow the member order of `ImportOnboardingTourStep`, so
    // reordering its fields means reordering these lines too. Any member not named here keeps its
    // default.
    return ImportOnboardingTourStep{
        .id = id,
        .title = title,
        .body = body,
        .callout = callout ? std::optional<std::string>(callout) : std::nullopt,
        .systemImage = systemImage,
        .placement = placement,
        .targets = std::move(targets),
        .cardEdge = cardEdge,
        .primaryAction = primaryAction,
    };
}

// Two steps: the first carries the choose-source action on the source controls, and the second, on
// the safety strip, closes the tour with done.
const Steps& emptyImportSteps() {
    static const Steps steps{
        step(ID::chooseSource, "externaldrive", Placement::topTrailing, {Target::sourceControls}, Edge::below,
             Action::chooseSource, "Choose your card or folder",
             "Start by choosing a camera card or a folder. Kelvora will scan it without moving, deleting, rating, "
             "or editing your source files."),
        step(ID::sourceSafety, "lock.shield", Placement::topLeading, {Target::safetyStrip}, Edge::below, Action::done,
             "Your source stays protected",
             "Kelvora treats the source as read-only. Copy Keepers writes only to the destination you choose later."),
    };
    return steps;
}

// A one-step tip: a single card anchored above the scan progress panel that closes with done.
const Steps& scanningTipSteps() {
    static const Steps steps{
        step(ID::scanProgress, "magnifyingglass.circle", Placement::bottomLeading, {Target::scanProgressPanel},
             Edge::above, Action::done, "Scanning your source",
             "Kelvora is finding photos and building review groups. Your source files are not moved, deleted, "
             "rated, or edited."),
    };
    return steps;
}

// Two steps on the burst card: first the card itself with next, then its status area with done.
const Steps& scannedOverviewSteps() {
    static const Steps steps{
        step(ID::burstCard, "rectangle.stack", Placement::bottomLeading, {Target::burstCard}, Edge::above,
             Action::next, "Review groups, not endless files",
             "Kelvora groups similar photos into bursts so you can make decisions one group at a time."),
        step(ID::burstCardStatus, "rectangle.stack.badge.person.crop", Placement::bottomLeading,
             {Target::burstCardStatus}, Edge::above, Action::done, "Read each group card",
             "The photo count shows how many files are inside. Status labels show whether the group is analyzed "
             "and reviewed."),
    };
    return steps;
}

// One step anchored above the AI progress panel, closing with done.
const Steps& aiRunningTipSteps() {
    static const Steps steps{
        step(ID::aiRunning, "clock.arrow.circlepath", Placement::bottomLeading, {Target::aiProgressPanel},
             Edge::above, Action::done, "AI can run while you work",
             "Suggestions unlock as groups finish analyzing. You can keep browsing while Kelvora works in the "
             "background."),
    };
    return steps;
}

// Three steps. The middle one names two targets, the suggestion controls and the keeper buttons,
// so one card points at both. The last, on the not-prioritized section, closes with done.
const Steps& openBurstReviewSteps() {
    static const Steps steps{
        step(ID::burstReviewStatus, "checklist", Placement::topLeading, {Target::burstReviewStatus}, Edge::below,
             Action::next, "Track the group decision",
             "Use the review status to mark whether this group is Not reviewed, In review, or Reviewed."),
        step(ID::keeperSuggestions, "checkmark.seal", Placement::topTrailing,
             {Target::keeperSuggestionControls, Target::keeperActionButtons}, Edge::below, Action::next,
             "Start with the suggested keepers",
             "Kelvora shows the strongest candidates first. Press Mark suggested keepers only when you agree with "
             "the suggestions."),
        step(ID::notPrioritized, "tray", Placement::bottomLeading, {Target::notPrioritizedSection}, Edge::above,
             Action::done, "Understand Not prioritized",
             "Not prioritized photos are still safe and visible. Kelvora is only suggesting what to review first."),
    };
    return steps;
}

// One step on the opened burst's AI gate, placed top leading with the card below it.
const Steps& openBurstAIGateTipSteps() {
    static const Steps steps{
        step(ID::aiGate, "brain.head.profile", Placement::topLeading, {Target::openedBurstAIGate}, Edge::below,
             Action::done, "Suggestions need current AI",
             "This group still needs current AI. Kelvora starts it automatically, and suggestions unlock when "
             "analysis finishes."),
    };
    return steps;
}

// The only list with no next or done step. Each of its three steps carries its own action: opening
// review and export, choosing the destination, then copying keepers. All three sit bottom trailing
// with the card above.
const Steps& reviewExportSteps() {
    static const Steps steps{
        step(ID::openReviewExport, "square.and.arrow.up", Placement::bottomTrailing, {Target::reviewExportButton},
             Edge::above, Action::openReviewExport, "Review before copying",
             "Open Review & Export to audit keepers, warnings, destination, and AI completeness before copying "
             "anything."),
        step(ID::chooseDestination, "folder", Placement::bottomTrailing, {Target::destinationChooser}, Edge::above,
             Action::chooseDestination, "Choose the destination",
             "Pick where Kelvora will copy selected keepers. The source stays read-only."),
        step(ID::copyKeepers, "square.and.arrow.down", Placement::bottomTrailing, {Target::copyKeepersButton},
             Edge::above, Action::copyKeepers, "Copy the keepers",
             "Copy Keepers writes selected files and sidecars to the destination, then verifies the result."),
    };
    return steps;
}

// Two steps after a copy: the summary with next, then the copy bar with done.
const Steps& copyCompletedSteps() {
    static const Steps steps{
        step(ID::copyVerification, "checkmark.seal.fill", Placement::bottomTrailing, {Target::copySummary},
             Edge::above, Action::next, "Check copy verification",
             "The summary shows copied originals, verified originals, sidecars, bytes, destination, and any "
             "failures."),
        step(ID::destinationAfterCopy, "folder", Placement::bottomTrailing, {Target::copyBar}, Edge::above,
             Action::done, "Keep the destination handy",
             "The destination controls stay available after copy so you can reveal the folder or choose a "
             "different destination for another pass."),
    };
    return steps;
}

// One step whose extra callout line is passed as the fifth text argument. Only this list and the
// two-rail list set callouts.
const Steps& sessionSelectionTipSteps() {
    static const Steps steps{
        step(ID::sessionSelection, "calendar.badge.clock", Placement::topLeading, {Target::sessionSelection},
             Edge::below, Action::done, "Open only the session you need",
             "Sessions are shooting blocks from this source. Opening selected sessions scans only those files and "
             "keeps the original card or folder read-only.",
             "Use Review Selected Sessions when you want to start with one outing instead of the whole card."),
    };
    return steps;
}

// The longest list, at eight steps. Only its first two cards sit on the trailing edge; the rest
// sit below or above their target. Four of its steps carry callouts. The last step targets both
// the review and export button and the copy bar, and ends with done.
const Steps& twoRailCoachMarkSteps() {
    static const Steps steps{
        step(ID::primaryBurstRail, "rectangle.stack", Placement::topLeading, {Target::primaryBurstRail},
             Edge::trailing, Action::next, "These are Bursts",
             "The left rail shows whole Bursts. Burst-level filters hide or show groups here.",
             "Use Up and Down to move between Bursts."),
        step(ID::primaryPhotoRail, "photo.on.rectangle", Placement::topLeading, {Target::primaryPhotoRail},
             Edge::trailing, Action::next, "These are photos inside the selected Burst",
             "Top filters and Worst photos change this second rail only; they do not hide the Burst itself.",
             "Use Left and Right to move through photos."),
        step(ID::burstRankSort, "arrow.up.arrow.down", Placement::topLeading, {Target::photoSortControl},
             Edge::below, Action::next, "Burst Rank changes the photo rail",
             "QV Score puts the best-ranked photos first inside the selected Burst. Capture Time restores "
             "chronological order."),
        step(ID::photoFilters, "line.3.horizontal.decrease.circle", Placement::topLeading, {Target::photoFilters},
             Edge::below, Action::next, "Top filters are per Burst",
             "Top 3 shows the three best-ranked photos in this Burst, not the whole session. Worst photos shows "
             "the weakest quarter."),
        step(ID::mainCanvasIntelligence, "brain.head.profile", Placement::bottomTrailing,
             {Target::mainCanvasIntelligence}, Edge::above, Action::next, "Read ranking and quality separately",
             "A photo can be best in this Burst and still have a low QV score, weak head detail, or weak eye "
             "detail.",
             "Kelvora explains what it sees; you choose what to keep."),
        step(ID::compareTop, "rectangle.split.2x1", Placement::topTrailing, {Target::compareTop}, Edge::below,
             Action::next, "Compare top when candidates are close",
             "Compare top opens the strongest candidates side by side. It does not write, move, copy, or rate "
             "source files."),
        step(ID::keeperRejectControls, "checkmark.seal", Placement::bottomTrailing, {Target::keeperActionButtons},
             Edge::above, Action::next, "Decisions stay inside Kelvora",
             "Keep and reject-style review choices guide export and review. Source files are changed only when you "
             "explicitly copy keepers later."),
        step(ID::reviewExportCopyArea, "square.and.arrow.down", Placement::bottomTrailing,
             {Target::reviewExportButton, Target::copyBar}, Edge::above, Action::done, "Copy Keepers is explicit",
             "Review & Export shows the copy destination and warnings before Kelvora writes files to the "
             "destination.",
             "Your source stays read-only."),
    };
    return steps;
}

// One step on the manual controls, closing with done.
const Steps& manualModeTipSteps() {
    static const Steps steps{
        step(ID::manualControls, "dial.high", Placement::topLeading, {Target::manualControls}, Edge::below,
             Action::done, "Tune suggestions manually",
             "Manual mode lets you adjust Burst Score, Keep %, Min, and Max. These controls only change the "
             "suggestion set, not the source files."),
    };
    return steps;
}

// One step on the focus control, placed top leading and closing with done.
const Steps& focusSheetTipSteps() {
    static const Steps steps{
        step(ID::focusControl, "eye", Placement::topLeading, {Target::focusControl}, Edge::below, Action::done,
             "Inspect focus",
             "Use Head and Eye in Photo Review to switch the rails between bird head crops and eye-detail crops. "
             "The secondary Burst view keeps its own deeper focus modes."),
    };
    return steps;
}

}  // namespace

// The switch covers every kind with no default, so a compiler with switch warnings enabled flags a
// kind added later without a list here.
const std::vector<ImportOnboardingTourStep>& steps(ImportOnboardingTourKind kind) {
    switch (kind) {
        case ImportOnboardingTourKind::emptyImport: return emptyImportSteps();
        case ImportOnboardingTourKind::scanningTip: return scanningTipSteps();
        case ImportOnboardingTourKind::scannedOverview: return scannedOverviewSteps();
        case ImportOnboardingTourKind::aiRunningTip: return aiRunningTipSteps();
        case ImportOnboardingTourKind::openBurstReview: return openBurstReviewSteps();
        case ImportOnboardingTourKind::openBurstAIGateTip: return openBurstAIGateTipSteps();
        case ImportOnboardingTourKind::reviewExport: return reviewExportSteps();
        case ImportOnboardingTourKind::copyCompleted: return copyCompletedSteps();
        case ImportOnboardingTourKind::sessionSelectionTip: return sessionSelectionTipSteps();
        case ImportOnboardingTourKind::twoRailCoachMarks: return twoRailCoachMarkSteps();
        case ImportOnboardingTourKind::manualModeTip: return manualModeTipSteps();
        case ImportOnboardingTourKind::focusSheetTip: return focusSheetTipSteps();
    }
    // Returning a real list keeps a reference-returning function from running off its end, which
    // would be undefined behaviour for an out-of-range value.
    return emptyImportSteps();  // only for a value outside the declared cases
}

}  // namespace kelvora::ImportOnboardingTour
