/*
 * Tests the import onboarding tour in two layers. ImportTourRules is checked as pure functions of
 * an ImportTourFactValues set: which steps each fact set allows, which kind starts by itself or by
 * hand, and the primary button's title and disabled state. TourLogic is then driven inside a
 * WorkspaceController from WorkspaceFixture, whose hooks record outside calls and whose settings
 * store signal counts saves. That part checks automatic starts, postponing on close, seen flags,
 * tips, step index clamping, the queued scroll request and each primary action.
 */
#include "workspace/guidance/tour_logic.h"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/core/enum_strings.h"
#include "engine/core/selvane_settings.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace import_tour_logic_test {
namespace {

using Kind = ImportOnboardingTourKind;
using ID = ImportOnboardingTourStepID;
using Action = ImportOnboardingTourAction;
using Facts = ImportTourFactValues;
using Flag = bool ImportTourFactValues::*;
using F = WorkspaceField;

// Builds a fact set with every listed flag true and the rest left at their defaults, plus the
// kinds already seen; the rows below name only the facts that are on.
Facts facts(const std::vector<Flag>& on, std::set<Kind> seen = {}) {
    Facts f;
    for (Flag flag : on) f.*flag = true;
    f.seenKinds = std::move(seen);
    return f;
}

// Short names for the fact members, so each table row fits on one line; each is a pointer to a
// bool member, written through `f.*flag`.
constexpr Flag RE = &Facts::reviewExport, burst = &Facts::burst, exists = &Facts::burstExists,
               ready = &Facts::burstReady, score = &Facts::scoreTools, analysis = &Facts::analysis,
               scanning = &Facts::isScanningNow, background = &Facts::backgroundTasks, photos = &Facts::photos,
               leftOut = &Facts::leftOut, importing = &Facts::importing, blocker = &Facts::exportBlocker,
               copy = &Facts::copySummary, sessions = &Facts::sessionSelection, compare = &Facts::compareCandidates,
               manual = &Facts::manual, source = &Facts::source, coachOff = &Facts::coachMarksOff,
               openable = &Facts::openableBurst;

// ------------------------------------------------------------------ rules

TEST(ImportTourRules, AvailabilityTableRowByRow) {
    // Rows per step id turn on the listed facts, leave the rest off and give the expected
    // availability. For example, `aiRunning` needs analysis and background tasks and is withdrawn
    // while a scan runs, and `focusControl` is available both with no facts and with Review &
    // Export plus scanning.
    struct Case {
        ID id;
        std::vector<Flag> on;
        bool available;
    };
    const std::vector<Case> cases{
        {ID::chooseSource, {}, true},
        {ID::chooseSource, {RE}, false},
        {ID::chooseSource, {burst}, false},
        {ID::sourceSafety, {burst, photos}, true},
        {ID::sourceSafety, {RE}, false},
        {ID::scanProgress, {scanning}, true},
        {ID::scanProgress, {photos}, false},
        {ID::burstCard, {RE, burst, exists, ready, score, analysis, scanning, background, photos}, false},
        {ID::burstCardStatus, {burst, exists, ready, score, photos, leftOut, copy, sessions}, false},
        {ID::aiRunning, {analysis, background}, true},
        {ID::aiRunning, {analysis, background, scanning}, false},
        {ID::aiRunning, {analysis}, false},
        {ID::burstReviewStatus, {burst}, true},  // the summary may be missing
        {ID::burstReviewStatus, {burst, exists, ready}, true},
        {ID::burstReviewStatus, {burst, exists}, false},
        {ID::burstReviewStatus, {}, false},
        {ID::aiGate, {burst, exists}, true},
        {ID::aiGate, {burst, exists, ready}, false},
        {ID::aiGate, {burst}, false},
        {ID::keeperSuggestions, {burst, exists, score}, true},
        {ID::keeperSuggestions, {burst, exists, score, analysis}, false},
        {ID::keeperSuggestions, {burst, exists}, false},
        {ID::notPrioritized, {burst, exists, score, leftOut}, true},
        {ID::notPrioritized, {burst, exists, score}, false},
        {ID::notPrioritized, {burst, score, leftOut}, false},
        {ID::openReviewExport, {photos}, true},
        {ID::openReviewExport, {photos, RE}, false},
        {ID::openReviewExport, {}, false},
        {ID::chooseDestination, {RE}, true},
        {ID::chooseDestination, {RE, importing}, false},
        {ID::chooseDestination, {}, false},
        {ID::copyKeepers, {RE}, true},
        {ID::copyKeepers, {RE, blocker}, false},
        {ID::copyKeepers, {RE, importing}, false},
        {ID::copyVerification, {RE, copy}, true},
        {ID::copyVerification, {RE}, false},
        {ID::destinationAfterCopy, {RE, copy}, true},
        {ID::destinationAfterCopy, {copy}, false},
        {ID::sessionSelection, {sessions}, true},
        {ID::sessionSelection, {sessions, RE}, false},
        {ID::primaryBurstRail, {burst}, true},
        {ID::primaryBurstRail, {burst, RE}, false},
        {ID::primaryPhotoRail, {burst}, true},
        {ID::primaryPhotoRail, {}, false},
        {ID::burstRankSort, {burst}, true},
        {ID::burstRankSort, {burst, RE}, false},
        {ID::photoFilters, {burst, exists, score}, true},
        {ID::photoFilters, {burst, exists, score, RE}, false},
        {ID::photoFilters, {burst, exists}, false},
        {ID::mainCanvasIntelligence, {burst}, true},
        {ID::mainCanvasIntelligence, {burst, RE}, false},
        {ID::compareTop, {burst, exists, score, compare}, true},
        {ID::compareTop, {burst, exists, score}, false},
        {ID::compareTop, {burst, exists, score, compare, RE}, false},
        {ID::keeperRejectControls, {burst}, true},
        {ID::keeperRejectControls, {RE, burst}, false},
        {ID::reviewExportCopyArea, {photos, RE}, true},
        {ID::reviewExportCopyArea, {burst}, false},
        {ID::manualControls, {burst, exists, score, manual}, true},
        {ID::manualControls, {burst, exists, score}, false},
        {ID::focusControl, {}, true},
        {ID::focusControl, {RE, scanning}, true},
    };
    // Collects each id used in the table, so the last check fails when a step id is added to the
    // enum without a row here.
    std::set<ID> covered;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(toString(c.id)));
        EXPECT_EQ(ImportTourRules::stepIsStateAvailable(c.id, facts(c.on)), c.available);
        covered.insert(c.id);
    }
    EXPECT_EQ(covered.size(), EnumStrings<ID>::allCases.size()) << "every step id has a row";
}

// The scanned-overview kind has no available step even with photos and a source, which is why a
// manual start of that kind shows nothing in the fixture tests below.
TEST(ImportTourRules, ScannedOverviewHasNoAvailableStepAndFiltersKeepContentOrder) {
    EXPECT_TRUE(ImportTourRules::availableSteps(Kind::scannedOverview, facts({photos, source})).empty());
    // With a ready burst and analysis idle the coach marks keep their order,
    // without the steps whose preconditions fail (photo filters, compare).
    const auto steps = ImportTourRules::availableSteps(Kind::twoRailCoachMarks, facts({burst, exists, ready, photos}));
    // Ids are collected to compare order: the two-rail coach marks keep their defined order, minus
    // the steps whose facts are off.
    std::vector<ID> ids;
    for (const auto& step : steps) ids.push_back(step.id);
    EXPECT_EQ(ids, (std::vector<ID>{ID::primaryBurstRail, ID::primaryPhotoRail, ID::burstRankSort,
                                    ID::mainCanvasIntelligence, ID::keeperRejectControls, ID::reviewExportCopyArea}));
}

// Each row gives the facts and the kind that should start by itself, or none. No source and no
// photos gives the empty import, and a finished copy beats plain Review & Export and falls back to
// it once seen. Scanning or analysis on Review & Export holds every kind back, and a seen kind is
// not offered again. With coach marks off or seen, a ready burst offers the burst review instead.
TEST(ImportTourRules, AutomaticKinds) {
    struct Case {
        const char* name;
        Facts f;
        std::optional<Kind> expected;
    };
    const std::vector<Case> cases{
        {"no source, no photos", facts({}), Kind::emptyImport},
        {"no source, seen", facts({}, {Kind::emptyImport}), std::nullopt},
        {"a source without photos", facts({source}), std::nullopt},
        {"scanning", facts({scanning, photos, source}), std::nullopt},
        {"scanning with a burst open", facts({scanning, burst, exists}), std::nullopt},
        {"analysis on Review & Export", facts({analysis, RE, copy, photos}), std::nullopt},
        {"Review & Export", facts({RE, photos}), Kind::reviewExport},
        {"Review & Export seen", facts({RE, photos}, {Kind::reviewExport}), std::nullopt},
        {"after a copy", facts({RE, copy, photos}), Kind::copyCompleted},
        {"after a copy, copy tour seen", facts({RE, copy, photos}, {Kind::copyCompleted}), Kind::reviewExport},
        {"pending burst", facts({burst, exists, photos}), Kind::openBurstAIGateTip},
        {"pending burst, tip seen", facts({burst, exists, photos}, {Kind::openBurstAIGateTip}), std::nullopt},
        {"ready burst, analysis active", facts({burst, exists, ready, analysis}), std::nullopt},
        {"ready idle burst", facts({burst, exists, ready, photos}), Kind::twoRailCoachMarks},
        {"ready idle burst, coach marks off", facts({burst, exists, ready, coachOff}), Kind::openBurstReview},
        {"ready idle burst, coach marks seen", facts({burst, exists, ready}, {Kind::twoRailCoachMarks}),
         Kind::openBurstReview},
        {"ready idle burst, all seen", facts({burst, exists, ready}, {Kind::twoRailCoachMarks, Kind::openBurstReview}),
         std::nullopt},
        {"burst id without summary", facts({burst}), Kind::twoRailCoachMarks},
        {"photos, analysis active", facts({photos, analysis, source}), Kind::aiRunningTip},
        {"photos, analysis active, seen", facts({photos, analysis}, {Kind::aiRunningTip}), std::nullopt},
        {"photos, idle", facts({photos, source}), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImportTourRules::nextAutomaticKind(c.f), c.expected);
    }
}

// The manual choice ignores seen kinds: every row runs twice, once as given and once with all
// seven listed kinds seen, and must give the same kind; Review & Export and a finished copy take
// precedence over sessions and scanning, and sessions over scanning.
TEST(ImportTourRules, ManualKinds) {
    const std::set<Kind> all{Kind::emptyImport, Kind::reviewExport, Kind::copyCompleted, Kind::twoRailCoachMarks,
                             Kind::scanningTip, Kind::aiRunningTip, Kind::openBurstAIGateTip};
    struct Case {
        const char* name;
        Facts f;
        Kind expected;
    };
    const std::vector<Case> cases{
        {"Review & Export", facts({RE, photos, sessions, scanning}), Kind::reviewExport},
        {"after a copy", facts({RE, copy}), Kind::copyCompleted},
        {"sessions wait", facts({sessions, scanning, burst}), Kind::sessionSelectionTip},
        {"scanning", facts({scanning, burst, photos}), Kind::scanningTip},
        {"pending burst", facts({burst, exists, analysis}), Kind::openBurstAIGateTip},
        {"ready burst, analysis", facts({burst, exists, ready, analysis}), Kind::aiRunningTip},
        {"ready burst", facts({burst, exists, ready}), Kind::twoRailCoachMarks},
        {"no photos", facts({source}), Kind::emptyImport},
        {"photos, no source", facts({photos}), Kind::emptyImport},
        {"photos and source, analysis", facts({photos, source, analysis}), Kind::aiRunningTip},
        {"photos and source", facts({photos, source}), Kind::scannedOverview},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ImportTourRules::preferredManualKind(c.f), c.expected);
        Facts seen = c.f;
        seen.seenKinds = all;
        EXPECT_EQ(ImportTourRules::preferredManualKind(seen), c.expected) << "seen flags play no part";
    }
}

TEST(ImportTourRules, PrimaryTitlesAndDisabledStates) {
    // Takes the first empty-import step and swaps in only the action, so the rows differ only by
    // action, index and count.
    const auto step = [](Action action) {
        ImportOnboardingTourStep s = ImportOnboardingTour::steps(Kind::emptyImport).front();
        s.primaryAction = action;
        return s;
    };
    struct TitleCase {
        Action action;
        std::int64_t index, count;
        const char* title;
    };
    // A tour with one visible step shows "Done" whatever the action; `next` becomes "Done" on the
    // last index (2 of 3); other actions show their own label.
    const std::vector<TitleCase> titles{
        {Action::chooseSource, 0, 1, "Done"},  // a single visible step reads "Done" whatever the action
        {Action::copyKeepers, 0, 1, "Done"},
        {Action::next, 0, 3, "Next"},
        {Action::next, 2, 3, "Done"},
        {Action::done, 0, 2, "Done"},
        {Action::chooseSource, 0, 2, "Choose Source"},
        {Action::openFirstGroup, 0, 2, "Open first group"},
        {Action::openReviewExport, 1, 3, "Review & Export"},
        {Action::chooseDestination, 1, 3, "Choose Destination"},
        {Action::copyKeepers, 2, 3, "Copy Keepers"},
    };
    for (const TitleCase& c : titles) {
        SCOPED_TRACE(std::string(toString(c.action)) + " " + std::to_string(c.index) + "/" + std::to_string(c.count));
        EXPECT_EQ(ImportTourRules::primaryTitle(step(c.action), c.index, c.count), c.title);
    }
    struct DisabledCase {
        Action action;
        std::vector<Flag> on;
        bool disabled;
    };
    // `next`, `done` and `chooseSource` stay enabled in the listed states. `openFirstGroup` needs
    // an openable burst, and `openReviewExport` needs photos without the Review & Export screen
    // already shown. Destination and copy are blocked by a running import, and copying also by an
    // export blocker.
    const std::vector<DisabledCase> disabled{
        {Action::next, {importing, blocker}, false},
        {Action::done, {importing}, false},
        {Action::chooseSource, {RE, importing}, false},
        {Action::openFirstGroup, {}, true},
        {Action::openFirstGroup, {openable}, false},
        {Action::openReviewExport, {}, true},
        {Action::openReviewExport, {photos}, false},
        {Action::openReviewExport, {photos, RE}, true},
        {Action::chooseDestination, {RE}, false},
        {Action::chooseDestination, {RE, importing}, true},
        {Action::copyKeepers, {RE}, false},
        {Action::copyKeepers, {RE, blocker}, true},
        {Action::copyKeepers, {RE, importing}, true},
    };
    for (const DisabledCase& c : disabled) {
        SCOPED_TRACE(std::string(toString(c.action)));
        EXPECT_EQ(ImportTourRules::primaryActionDisabled(c.action, facts(c.on)), c.disabled);
    }
}

// ------------------------------------------------------------------ the workspace's tour

class TourLogicTest : public testing::WorkspaceFixture {
protected:
    // Replaces the tour's outside effects with hooks that append their name to `calls`; the
    // review-export hook also sets the bursts slice's screen flag, so facts read afterwards
    // include Review & Export.
    void SetUp() override {
        controller = makeController();
        TourLogic::Hooks hooks;
        hooks.chooseSource = [this] { calls.push_back("chooseSource"); };
        hooks.showReviewExport = [this] {
            calls.push_back("showReviewExport");
            WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), true);
        };
        hooks.chooseDestination = [this] { calls.push_back("chooseDestination"); };
        // Records whether the tour was still shown when the copy ran, so a test can check that the
        // tour closes before copying.
        hooks.importKeepers = [this] {
            calls.push_back(controller->guidance().state().showImportTour ? "importKeepers(tour shown)" : "importKeepers");
        };
        // The blocker message comes from the test's `blocker` field, so setting or clearing it
        // changes what the tour sees without touching workspace state.
        hooks.exportBlocker = [this] { return blocker; };
        tour().setHooks(hooks);
        // Counts each settings change the store signals, so tests can assert how many writes an
        // operation made.
        QObject::connect(&store, &SelvaneSettingsStore::settingsChanged, [this] { ++saves; });
    }
    TourLogic& tour() { return controller->guidance().tourLogic(); }
    const GuidanceState& state() const { return controller->guidance().state(); }
    // Sets the source path and then zeroes `saves`, so later counts hold only the tour's own
    // writes.
    void setRootPath(const std::string& path) {
        store.update([&](SelvaneSettings& s) { s.rootPath = path; });
        saves = 0;
    }
    void showReviewExport() { WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), true); }

    std::unique_ptr<WorkspaceController> controller;
    std::vector<std::string> calls;
    std::optional<std::string> blocker;
    int saves = 0;
};

// With the first-use guide hidden, appearing with no source and no photos starts the empty-import
// tour by itself at step 0, gives the import area focus and turns the guide back on.
TEST_F(TourLogicTest, EmptyImportStartsByItselfOnceAndShowsTheFirstUseGuideAgain) {
    store.update([](SelvaneSettings& s) { s.importFirstUseGuideHidden = true; });
    controller->appear();
    EXPECT_TRUE(state().showImportTour);
    EXPECT_EQ(state().importTourKind, Kind::emptyImport);
    EXPECT_TRUE(state().importTourStartedAutomatically);
    EXPECT_EQ(state().importTourStepIndex, 0);
    EXPECT_TRUE(controller->position().state().importHasFocus);
    EXPECT_FALSE(store.settings().importFirstUseGuideHidden);

    // The scroll request: cleared now, the step's first target on the next turn.
    EXPECT_EQ(state().importTourScrollRequest, std::nullopt);
    // The scroll request is posted to the main queue rather than set at once; draining the queue
    // delivers the step's first target.
    drainMainQueue();
    EXPECT_EQ(state().importTourScrollRequest, ImportOnboardingTourTarget::sourceControls);

    // "Skip": seen, and a later appearance offers nothing.
    tour().closeImportTour(true);
    // Closing with `true` marks the kind seen, setting both the empty-tour and the general
    // onboarding flags, so the automatic start finds nothing left to offer.
    EXPECT_FALSE(state().showImportTour);
    EXPECT_TRUE(store.settings().importEmptyTourSeen);
    EXPECT_TRUE(store.settings().importOnboardingTourSeen);
    tour().maybeStartAutomaticImportTour();
    EXPECT_FALSE(state().showImportTour);
}

// An automatic start is blocked by a source without photos, by a controller built with a
// scroll-probe configuration, and by an item open in the viewer; clearing the viewer item lets the
// same call start the tour.
TEST_F(TourLogicTest, NoAutomaticTourWithASourceOrUnderTheProbeOrOverTheViewer) {
    setRootPath("/media/card");
    tour().maybeStartAutomaticImportTour();
    EXPECT_FALSE(state().showImportTour) << "a source without photos offers nothing";

    testing::FakeScannerView probedScanner;
    auto probed = std::make_unique<WorkspaceController>(store, probedScanner, nullptr,
                                                        ImportUIScrollProbeConfiguration{}, options());
    // Clears the source on the shared store, so the facts alone would allow the empty import and
    // only the probe stops it; this also lets `controller` start at the end of the test.
    store.update([](SelvaneSettings& s) { s.rootPath.clear(); });
    probed->guidance().tourLogic().maybeStartAutomaticImportTour();
    EXPECT_FALSE(probed->guidance().state().showImportTour) << "never under the probe";
    probed->guidance().tourLogic().maybeStartMiniTour(Kind::focusSheetTip);
    EXPECT_FALSE(probed->guidance().state().showImportTour) << "no mini tour under the probe";

    WorkspaceStateTestAccess::set<CullingField::viewerItem>(controller->culling(), ImportMediaItem{});
    tour().maybeStartAutomaticImportTour();
    EXPECT_FALSE(state().showImportTour) << "not over the viewer";
    WorkspaceStateTestAccess::set<CullingField::viewerItem>(controller->culling(), std::nullopt);
    tour().maybeStartAutomaticImportTour();
    EXPECT_TRUE(state().showImportTour);
}

// Closing with `false` postpones the automatic kind for this run: it joins the deferred set,
// nothing is saved, the seen flag stays off and the current kind stays set.
TEST_F(TourLogicTest, ClosingPostponesAnAutomaticTourUntilAManualStart) {
    tour().maybeStartAutomaticImportTour();
    ASSERT_TRUE(state().showImportTour);
    tour().closeImportTour(false);  // the close button or "Later"
    EXPECT_FALSE(state().showImportTour);
    EXPECT_FALSE(state().importTourStartedAutomatically);
    EXPECT_EQ(state().importTourDeferredKinds, std::set<Kind>{Kind::emptyImport});
    EXPECT_FALSE(store.settings().importEmptyTourSeen);
    EXPECT_EQ(saves, 0);
    EXPECT_EQ(state().importTourKind, Kind::emptyImport) << "the kind stays after closing";

    tour().maybeStartAutomaticImportTour();
    EXPECT_FALSE(state().showImportTour) << "postponed for this run";

    // The help entry clears the postponement; closing this manual tour leaves no trace.
    controller->guidance().tourLogic().startImportTour(std::nullopt, false);
    EXPECT_TRUE(state().showImportTour);
    EXPECT_FALSE(state().importTourStartedAutomatically);
    EXPECT_TRUE(state().importTourDeferredKinds.empty());
    tour().closeImportTour(false);
    EXPECT_TRUE(state().importTourDeferredKinds.empty());
    tour().maybeStartAutomaticImportTour();
    EXPECT_TRUE(state().showImportTour) << "offered again";
    EXPECT_TRUE(state().importTourStartedAutomatically);

    // Marking seen removes only its own kind from the postponed ones.
    WorkspaceStateTestAccess::set<GuidanceField::importTourDeferredKinds>(controller->guidance(), {Kind::reviewExport});
    // The deferred set now holds only `reviewExport` while the empty-import tour shows; closing as
    // seen removes only the current kind, so `reviewExport` remains.
    tour().closeImportTour(true);
    EXPECT_EQ(state().importTourDeferredKinds, std::set<Kind>{Kind::reviewExport});
}

// Marking a full tour seen sets its own flag and the general onboarding flag in one settings
// write; a tip sets only its own flag, also in one write.
TEST_F(TourLogicTest, SeenFlagsAreWrittenInOneSave) {
    tour().markImportTourSeen(Kind::reviewExport);
    EXPECT_TRUE(store.settings().importReviewExportTourSeen);
    EXPECT_TRUE(store.settings().importOnboardingTourSeen);
    EXPECT_EQ(saves, 1) << "a full tour sets both flags in one write";

    store.update([](SelvaneSettings& s) { s.importOnboardingTourSeen = false; });
    saves = 0;
    tour().markImportTourSeen(Kind::focusSheetTip);
    EXPECT_TRUE(store.settings().importFocusTipSeen);
    EXPECT_FALSE(store.settings().importOnboardingTourSeen) << "a tip is not a full tour";
    EXPECT_EQ(saves, 1);

    // For every kind, from default settings each time: after marking it seen, `importTourSeen`
    // reports it, and the general onboarding flag is set exactly when the kind is not a tip.
    for (Kind kind : EnumStrings<Kind>::allCases) {
        SCOPED_TRACE(std::string(toString(kind)));
        SelvaneSettings cleared;
        store.setSettings(cleared);
        tour().markImportTourSeen(kind);
        EXPECT_TRUE(tour().importTourSeen(kind));
        EXPECT_EQ(store.settings().importOnboardingTourSeen, !ImportTourRules::isTip(kind));
    }
}

// Mini tours are limited to tips: the two-rail coach marks are refused, a tip starts as a manual
// tour, and a second tip does not replace one already showing.
TEST_F(TourLogicTest, MiniToursStartOnceAsManualTours) {
    tour().maybeStartMiniTour(Kind::twoRailCoachMarks);
    EXPECT_FALSE(state().showImportTour) << "only the six tips";

    tour().maybeStartMiniTour(Kind::focusSheetTip);
    EXPECT_TRUE(state().showImportTour);
    EXPECT_EQ(state().importTourKind, Kind::focusSheetTip);
    EXPECT_FALSE(state().importTourStartedAutomatically);

    tour().maybeStartMiniTour(Kind::scanningTip);
    EXPECT_EQ(state().importTourKind, Kind::focusSheetTip) << "not while a tour shows";

    // Closing a tip without marking it seen does not postpone it, so it can open again; once seen
    // it never does.
    tour().closeImportTour(false);
    EXPECT_TRUE(state().importTourDeferredKinds.empty()) << "a manual tip is not postponed";
    tour().maybeStartMiniTour(Kind::focusSheetTip);
    EXPECT_TRUE(state().showImportTour) << "it opens again until seen";
    tour().closeImportTour(true);
    tour().maybeStartMiniTour(Kind::focusSheetTip);
    EXPECT_FALSE(state().showImportTour) << "never once seen";

    // The keyboard's eye-check call, through the culling slice's guidance, reaches the same operation.
    store.setSettings(SelvaneSettings{});
    // Reset settings clear the seen flag, and the call through the culling slice's guidance
    // actions starts the same tip.
    controller->culling().guidanceActions().maybeStartMiniTour(Kind::focusSheetTip);
    EXPECT_TRUE(state().showImportTour);
}

// With photos and a source the preferred manual kind is the scanned overview, which has no steps
// here, so the start is ignored: no tour, the planted index 3 is kept and nothing is saved;
// `manualModeTip` also starts nothing with these facts.
TEST_F(TourLogicTest, AKindWithoutStepsStartsNothing) {
    scanner.setItems({ImportMediaItem{}});
    setRootPath("/media/card");
    WorkspaceStateTestAccess::set<GuidanceField::importTourStepIndex>(controller->guidance(), 3);
    controller->guidance().tourLogic().startImportTour(std::nullopt, false);  // the preferred kind here is scannedOverview
    EXPECT_FALSE(state().showImportTour);
    EXPECT_EQ(state().importTourStepIndex, 3);
    EXPECT_EQ(saves, 0);
    controller->guidance().tourLogic().startImportTour(Kind::manualModeTip, false);
    EXPECT_FALSE(state().showImportTour);
}

// With Review & Export shown the tour has two steps, chooseDestination and copyKeepers; each step
// change posts a scroll request for the step's first target, seen only after the main queue
// drains.
TEST_F(TourLogicTest, StepIndexIsClampedAndHandsTheStepToTheScrollHook) {
    scanner.setItems({ImportMediaItem{}});
    showReviewExport();
    controller->guidance().tourLogic().startImportTour(Kind::reviewExport, false);  // chooseDestination, copyKeepers
    ASSERT_EQ(tour().importTourSteps(Kind::reviewExport).size(), 2u);
    drainMainQueue();
    EXPECT_EQ(state().importTourScrollRequest, ImportOnboardingTourTarget::destinationChooser);

    // Out-of-range indices clamp into 0..count − 1: 7 becomes 1 and −4 becomes 0.
    tour().setImportTourStepIndex(7);
    EXPECT_EQ(state().importTourStepIndex, 1);
    drainMainQueue();
    EXPECT_EQ(state().importTourScrollRequest, ImportOnboardingTourTarget::copyKeepersButton);
    tour().setImportTourStepIndex(-4);
    EXPECT_EQ(state().importTourStepIndex, 0);

    // With no steps left the index becomes 0 and nothing reaches the hook.
    WorkspaceStateTestAccess::set<GuidanceField::importTourKind>(controller->guidance(), Kind::scannedOverview);
    WorkspaceStateTestAccess::set<GuidanceField::importTourStepIndex>(controller->guidance(), 5);
    // Draining empties the queue before copyBar is planted, so the last check sees only what the
    // index change queues; with the scanned overview's zero steps the index becomes 0 and the
    // planted request survives.
    drainMainQueue();
    WorkspaceStateTestAccess::set<GuidanceField::importTourScrollRequest>(controller->guidance(), ImportOnboardingTourTarget::copyBar);
    tour().setImportTourStepIndex(1);
    EXPECT_EQ(state().importTourStepIndex, 0);
    drainMainQueue();
    EXPECT_EQ(state().importTourScrollRequest, ImportOnboardingTourTarget::copyBar);
}

// Walks the primary actions in order on one controller, so each block starts from the state the
// previous one left.
TEST_F(TourLogicTest, PrimaryActions) {
    // `openFirstGroup` is disabled without bursts.
    EXPECT_FALSE(tour().firstTourOpenableBurstID().has_value());
    EXPECT_TRUE(tour().importTourPrimaryActionDisabled(Action::openFirstGroup));

    // `next` moves to the next visible offset; past the end it closes as seen.
    controller->guidance().tourLogic().startImportTour(Kind::emptyImport, false);
    // With visible offsets {0, 1} at position 0, `next` moves to offset 1; from the last offset it
    // closes the tour and marks the empty import seen.
    tour().performImportTourPrimaryAction(Action::next, {0, 1}, 0);
    EXPECT_EQ(state().importTourStepIndex, 1);
    tour().performImportTourPrimaryAction(Action::next, {0, 1}, 1);
    EXPECT_FALSE(state().showImportTour);
    EXPECT_TRUE(store.settings().importEmptyTourSeen);

    // `chooseSource` on a single visible step still chooses, then closes as seen.
    store.setSettings(SelvaneSettings{});
    controller->guidance().tourLogic().startImportTour(Kind::emptyImport, true);
    tour().performImportTourPrimaryAction(Action::chooseSource, {0}, 0);
    EXPECT_EQ(calls, std::vector<std::string>{"chooseSource"});
    EXPECT_FALSE(state().showImportTour);
    EXPECT_TRUE(store.settings().importEmptyTourSeen);
    EXPECT_TRUE(state().importTourDeferredKinds.empty());

    // `openReviewExport` keeps the tour open at the first step of the new screen.
    calls.clear();
    // With one photo the Review & Export tour starts at openReviewExport. The action calls the
    // hook that shows the screen, and the tour stays open at index 0, where the first step is now
    // chooseDestination because openReviewExport is unavailable once the screen shows.
    scanner.setItems({ImportMediaItem{}});
    controller->guidance().tourLogic().startImportTour(Kind::reviewExport, false);
    EXPECT_EQ(tour().importTourSteps(Kind::reviewExport).front().id, ID::openReviewExport);
    tour().performImportTourPrimaryAction(Action::openReviewExport, {0}, 0);
    EXPECT_EQ(calls, std::vector<std::string>{"showReviewExport"});
    EXPECT_TRUE(state().showImportTour);
    EXPECT_EQ(state().importTourStepIndex, 0);
    EXPECT_EQ(tour().importTourSteps(Kind::reviewExport).front().id, ID::chooseDestination);

    // `chooseDestination` advances only without a blocker and without a copy.
    blocker = "Choose a destination.";
    tour().performImportTourPrimaryAction(Action::chooseDestination, {0}, 0);
    EXPECT_EQ(state().importTourStepIndex, 0);
    EXPECT_TRUE(tour().importTourPrimaryActionDisabled(Action::copyKeepers));
    blocker.reset();
    tour().performImportTourPrimaryAction(Action::chooseDestination, {0, 1}, 0);
    EXPECT_EQ(state().importTourStepIndex, 1);

    // `copyKeepers` closes the tour first, then copies.
    calls.clear();
    // The recorded call lacks "(tour shown)", so the tour was hidden before the copy hook ran, and
    // both seen flags were written.
    tour().performImportTourPrimaryAction(Action::copyKeepers, {0, 1}, 1);
    EXPECT_EQ(calls, std::vector<std::string>{"importKeepers"});
    EXPECT_TRUE(store.settings().importReviewExportTourSeen);
    EXPECT_TRUE(store.settings().importOnboardingTourSeen);

    // With a burst, `openFirstGroup` has one to open.
    EXPECT_TRUE(tour().firstTourOpenableBurstID().has_value());
    // By now the workspace has an openable burst, so `openFirstGroup` is enabled.
    EXPECT_FALSE(tour().importTourPrimaryActionDisabled(Action::openFirstGroup));
}

// An automatically started Review & Export tour follows its screen: a call with `true` while the
// screen shows leaves it open, and once the screen is hidden a call with `false` closes it as
// postponed, not seen.
TEST_F(TourLogicTest, AutomaticReviewExportTourClosesWithItsScreen) {
    scanner.setItems({ImportMediaItem{}});
    setRootPath("/media/card");
    showReviewExport();
    tour().maybeStartAutomaticImportTour();
    ASSERT_TRUE(state().showImportTour);
    ASSERT_EQ(state().importTourKind, Kind::reviewExport);

    tour().closeAutomaticReviewExportTourIfNeeded(true);
    EXPECT_TRUE(state().showImportTour) << "the screen still shows";
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), false);
    tour().closeAutomaticReviewExportTourIfNeeded(false);
    EXPECT_FALSE(state().showImportTour);
    EXPECT_EQ(state().importTourDeferredKinds, std::set<Kind>{Kind::reviewExport});
    EXPECT_FALSE(store.settings().importReviewExportTourSeen);

    // A manual one stays.
    showReviewExport();
    // A manually started one stays open when the screen goes away.
    controller->guidance().tourLogic().startImportTour(Kind::reviewExport, false);
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), false);
    tour().closeAutomaticReviewExportTourIfNeeded(false);
    EXPECT_TRUE(state().showImportTour);
}

}  // namespace
}  // namespace import_tour_logic_test
}  // namespace kelvora
