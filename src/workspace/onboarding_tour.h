#pragma once
// The content of the workspace's onboarding tours and single-card tips: for
// each of the twelve tour kinds its cards in order, each with its texts, its
// symbol, its corner, the screen elements it spotlights and what its primary
// button does. Which tour starts when, how the cards are drawn and what the
// actions do belong to the workspace and its overlay.
//
// The six enumerations are stored by their case names (see enum_strings.h).
// The step lists are constant, built once on first request, safe from any
// thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/enum_strings.h"

namespace kelvora {

enum class ImportOnboardingTourKind {
    emptyImport,
    scanningTip,
    scannedOverview,
    aiRunningTip,
    openBurstReview,
    openBurstAIGateTip,
    reviewExport,
    copyCompleted,
    sessionSelectionTip,
    twoRailCoachMarks,
    manualModeTip,
    focusSheetTip,
};

enum class ImportOnboardingTourStepID {
    chooseSource,
    sourceSafety,
    scanProgress,
    burstCard,
    burstCardStatus,
    aiRunning,
    burstReviewStatus,
    aiGate,
    keeperSuggestions,
    notPrioritized,
    openReviewExport,
    chooseDestination,
    copyKeepers,
    copyVerification,
    destinationAfterCopy,
    sessionSelection,
    primaryBurstRail,
    primaryPhotoRail,
    burstRankSort,
    photoFilters,
    mainCanvasIntelligence,
    compareTop,
    keeperRejectControls,
    reviewExportCopyArea,
    manualControls,
    focusControl,
};

// The screen elements a step can spotlight; the workspace marks each element
// with its target.
enum class ImportOnboardingTourTarget {
    sourceControls,
    safetyStrip,
    scanProgressPanel,
    burstCard,
    burstCardStatus,
    aiProgressPanel,
    openedBurstAIGate,
    burstReviewStatus,
    keeperSuggestionControls,
    keeperActionButtons,
    manualControls,
    notPrioritizedSection,
    reviewExportButton,
    destinationChooser,
    copyKeepersButton,
    copyBar,
    copySummary,
    sessionSelection,
    primaryBurstRail,
    primaryPhotoRail,
    photoSortControl,
    photoFilters,
    mainCanvasIntelligence,
    compareTop,
    focusControl,
};

enum class ImportOnboardingTourPlacement { center, topTrailing, topLeading, bottomTrailing, bottomLeading };

// The side of the spotlighted elements next to which the card is drawn;
// `center` puts it in the middle of the workspace.
enum class ImportOnboardingTourCardEdge { center, above, below, leading, trailing };

// `next` goes to the following step, `done` ends the tour; the others perform
// a step of the workflow from the card.
enum class ImportOnboardingTourAction {
    next,
    done,
    chooseSource,
    openFirstGroup,
    openReviewExport,
    chooseDestination,
    copyKeepers,
};

// One card of a tour.
struct ImportOnboardingTourStep {
    ImportOnboardingTourStepID id;
    std::string title;
    std::string body;
    std::optional<std::string> callout;
    std::string systemImage;  // symbol name of the card's icon
    ImportOnboardingTourPlacement placement;
    std::vector<ImportOnboardingTourTarget> targets;  // one or two, in order
    ImportOnboardingTourCardEdge cardEdge;
    ImportOnboardingTourAction primaryAction;

    friend bool operator==(const ImportOnboardingTourStep&, const ImportOnboardingTourStep&) = default;
};

namespace ImportOnboardingTour {

// The steps of `kind`, in order; never empty. The same list (the same object)
// on every call.
const std::vector<ImportOnboardingTourStep>& steps(ImportOnboardingTourKind kind);

}  // namespace ImportOnboardingTour

template <> struct EnumStrings<ImportOnboardingTourKind> {
    using E = ImportOnboardingTourKind;
    static constexpr std::string_view typeName = "ImportOnboardingTourKind";
    static constexpr std::array<EnumCase<E>, 12> cases{{
        {E::emptyImport, "emptyImport"},
        {E::scanningTip, "scanningTip"},
        {E::scannedOverview, "scannedOverview"},
        {E::aiRunningTip, "aiRunningTip"},
        {E::openBurstReview, "openBurstReview"},
        {E::openBurstAIGateTip, "openBurstAIGateTip"},
        {E::reviewExport, "reviewExport"},
        {E::copyCompleted, "copyCompleted"},
        {E::sessionSelectionTip, "sessionSelectionTip"},
        {E::twoRailCoachMarks, "twoRailCoachMarks"},
        {E::manualModeTip, "manualModeTip"},
        {E::focusSheetTip, "focusSheetTip"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

template <> struct EnumStrings<ImportOnboardingTourStepID> {
    using E = ImportOnboardingTourStepID;
    static constexpr std::string_view typeName = "ImportOnboardingTourStepID";
    static constexpr std::array<EnumCase<E>, 26> cases{{
        {E::chooseSource, "chooseSource"},
        {E::sourceSafety, "sourceSafety"},
        {E::scanProgress, "scanProgress"},
        {E::burstCard, "burstCard"},
        {E::burstCardStatus, "burstCardStatus"},
        {E::aiRunning, "aiRunning"},
        {E::burstReviewStatus, "burstReviewStatus"},
        {E::aiGate, "aiGate"},
        {E::keeperSuggestions, "keeperSuggestions"},
        {E::notPrioritized, "notPrioritized"},
        {E::openReviewExport, "openReviewExport"},
        {E::chooseDestination, "chooseDestination"},
        {E::copyKeepers, "copyKeepers"},
        {E::copyVerification, "copyVerification"},
        {E::destinationAfterCopy, "destinationAfterCopy"},
        {E::sessionSelection, "sessionSelection"},
        {E::primaryBurstRail, "primaryBurstRail"},
        {E::primaryPhotoRail, "primaryPhotoRail"},
        {E::burstRankSort, "burstRankSort"},
        {E::photoFilters, "photoFilters"},
        {E::mainCanvasIntelligence, "mainCanvasIntelligence"},
        {E::compareTop, "compareTop"},
        {E::keeperRejectControls, "keeperRejectControls"},
        {E::reviewExportCopyArea, "reviewExportCopyArea"},
        {E::manualControls, "manualControls"},
        {E::focusControl, "focusControl"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

template <> struct EnumStrings<ImportOnboardingTourTarget> {
    using E = ImportOnboardingTourTarget;
    static constexpr std::string_view typeName = "ImportOnboardingTourTarget";
    static constexpr std::array<EnumCase<E>, 25> cases{{
        {E::sourceControls, "sourceControls"},
        {E::safetyStrip, "safetyStrip"},
        {E::scanProgressPanel, "scanProgressPanel"},
        {E::burstCard, "burstCard"},
        {E::burstCardStatus, "burstCardStatus"},
        {E::aiProgressPanel, "aiProgressPanel"},
        {E::openedBurstAIGate, "openedBurstAIGate"},
        {E::burstReviewStatus, "burstReviewStatus"},
        {E::keeperSuggestionControls, "keeperSuggestionControls"},
        {E::keeperActionButtons, "keeperActionButtons"},
        {E::manualControls, "manualControls"},
        {E::notPrioritizedSection, "notPrioritizedSection"},
        {E::reviewExportButton, "reviewExportButton"},
        {E::destinationChooser, "destinationChooser"},
        {E::copyKeepersButton, "copyKeepersButton"},
        {E::copyBar, "copyBar"},
        {E::copySummary, "copySummary"},
        {E::sessionSelection, "sessionSelection"},
        {E::primaryBurstRail, "primaryBurstRail"},
        {E::primaryPhotoRail, "primaryPhotoRail"},
        {E::photoSortControl, "photoSortControl"},
        {E::photoFilters, "photoFilters"},
        {E::mainCanvasIntelligence, "mainCanvasIntelligence"},
        {E::compareTop, "compareTop"},
        {E::focusControl, "focusControl"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

template <> struct EnumStrings<ImportOnboardingTourPlacement> {
    using E = ImportOnboardingTourPlacement;
    static constexpr std::string_view typeName = "ImportOnboardingTourPlacement";
    static constexpr std::array<EnumCase<E>, 5> cases{{
        {E::center, "center"},
        {E::topTrailing, "topTrailing"},
        {E::topLeading, "topLeading"},
        {E::bottomTrailing, "bottomTrailing"},
        {E::bottomLeading, "bottomLeading"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

template <> struct EnumStrings<ImportOnboardingTourCardEdge> {
    using E = ImportOnboardingTourCardEdge;
    static constexpr std::string_view typeName = "ImportOnboardingTourCardEdge";
    static constexpr std::array<EnumCase<E>, 5> cases{{
        {E::center, "center"},
        {E::above, "above"},
        {E::below, "below"},
        {E::leading, "leading"},
        {E::trailing, "trailing"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

template <> struct EnumStrings<ImportOnboardingTourAction> {
    using E = ImportOnboardingTourAction;
    static constexpr std::string_view typeName = "ImportOnboardingTourAction";
    static constexpr std::array<EnumCase<E>, 7> cases{{
        {E::next, "next"},
        {E::done, "done"},
        {E::chooseSource, "chooseSource"},
        {E::openFirstGroup, "openFirstGroup"},
        {E::openReviewExport, "openReviewExport"},
        {E::chooseDestination, "chooseDestination"},
        {E::copyKeepers, "copyKeepers"},
    }};
    static constexpr auto allCases = enumCaseValues(cases);
};

}  // namespace kelvora
