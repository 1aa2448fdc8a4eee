// The screen router's ten steps as one table (with the lists each branch may
// read), the floating footer's rule, and the empty and waiting states with
// their reset actions as one table.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "workspace/screen_router.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/guidance/empty_states.h"
#include "workspace/workspace_fixture.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace screen_router_test {
namespace {

using F = WorkspaceField;
using S = WorkspaceScreen;

// One row of the router table, filled in positionally: name, flag inputs, the values the three
// lazily read lists return, the expected screen, then which lists the chosen branch may read.
// Trailing read flags that are left out stay false, so that branch must not touch that list.
struct RouterCase {
    const char* name;
    ScreenRouterInputs in;
    // These are returned by the callbacks the loop installs, not read from the inputs, so a row
    // controls what each list reports without building any photos.
    bool candidates = false;
    bool dateEmpty = false;
    bool primaryBursts = false;
    S expected;
    // Which lists the branch may read: candidates, date-filtered, primary bursts.
    bool readsCandidates = false;
    bool readsDate = false;
    bool readsPrimary = false;
};

// Starts from default inputs with scannerHasItems already true, so a row spells out only the flags
// that differ. A row reaches the no-photos step only by clearing that flag, as the "no photos" row
// does.
ScreenRouterInputs with(std::function<void(ScreenRouterInputs&)> edit) {
    ScreenRouterInputs in;
    in.scannerHasItems = true;
    edit(in);
    return in;
}

// Rows follow router precedence, and each row also sets flags that would satisfy later steps, so a
// wrong order shows up as a different screen. For example, the first row sets discovery and a
// pending choice too, yet must yield reviewExport.
TEST(ScreenRouterTest, TenStepsInOrder) {
    // Example of the read rules: "best shots without candidates" sets dateEmpty true, yet expects
    // bestShotsEmpty with only the candidates list read, so the Best Shots branch decides without
    // the date list. The two bursts-gallery rows differ only in primaryBursts and must read both
    // the date and primary lists.
    const std::vector<RouterCase> cases = {
        {"review & export wins over discovery and a pending choice",
         with([](auto& in) { in.showReviewExportScreen = in.isDiscoveringImportSessions = in.hasSessionSelectionResult = true; }),
         false, false, false, S::reviewExport},
        {"discovering", with([](auto& in) { in.isDiscoveringImportSessions = in.hasSessionSelectionResult = true; }), false,
         false, false, S::sessionDiscovery},
        {"a pending choice with an empty scanner",
         with([](auto& in) { in.hasSessionSelectionResult = true; in.scannerHasItems = false; }), false, false, false,
         S::sessionSelection},
        {"no photos although a burst is still opened",
         with([](auto& in) { in.scannerHasItems = false; in.isBurstOpened = true; in.isBestShotsWorkspaceActive = true; }),
         false, false, false, S::noPhotos},
        {"best shots while scanning, also with a burst opened",
         with([](auto& in) { in.isBestShotsWorkspaceActive = in.isScanning = in.isBurstOpened = true; }), true, false,
         true, S::bestShotsScanning},
        {"best shots with a burst opened", with([](auto& in) { in.isBestShotsWorkspaceActive = in.isBurstOpened = true; }),
         true, true, true, S::bestShotsWithOpenedBurst},
        {"best shots with candidates", with([](auto& in) { in.isBestShotsWorkspaceActive = true; }), true, true, true,
         S::bestShotsGrid, true},
        {"best shots without candidates never shows the date state",
         with([](auto& in) { in.isBestShotsWorkspaceActive = true; }), false, true, false, S::bestShotsEmpty, true},
        {"photos gallery, date filter matches nothing, no burst",
         with([](auto& in) { in.galleryMode = ImportGalleryMode::photos; }), false, true, true, S::noDateMatches, false,
         true},
        {"a burst opened ignores the date filter", with([](auto& in) { in.isBurstOpened = true; }), false, true, true,
         S::photoReviewContent},
        {"photos gallery", with([](auto& in) { in.galleryMode = ImportGalleryMode::photos; }), false, false, true,
         S::photoReviewContent, false, true},
        {"best shots surface outside the workspace",
         with([](auto& in) { in.reviewSurfaceMode = ImportReviewSurfaceMode::bestShots; }), false, false, true,
         S::photoReviewContent, false, true},
        {"bursts gallery with bursts to open", with([](auto&) {}), false, false, true, S::primaryPhotoReviewOpening,
         false, true, true},
        {"bursts gallery without bursts", with([](auto&) {}), false, false, false, S::primaryPhotoReviewEmpty, false,
         true, true},
    };
    // Iterates by value so the callbacks are installed on a copy of each row. The lambdas capture
    // c and the counters by reference, which stays valid because routeScreen runs inside the same
    // iteration.
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        // The counters only record whether a list was consulted, and the checks compare against
        // zero, so a branch may read the same list more than once.
        int candidateReads = 0, dateReads = 0, primaryReads = 0;
        c.in.hasBestShotCandidates = [&] { ++candidateReads; return c.candidates; };
        c.in.dateFilteredItemsEmpty = [&] { ++dateReads; return c.dateEmpty; };
        c.in.hasPrimaryReviewBursts = [&] { ++primaryReads; return c.primaryBursts; };
        // Compares names through toString rather than enum values, so a failure prints readable
        // screen names.
        EXPECT_EQ(toString(routeScreen(c.in)), toString(c.expected));
        // A branch that reads a list it should not need fails here even when the screen is right,
        // which pins each step to only the lists it uses.
        EXPECT_EQ(candidateReads > 0, c.readsCandidates);
        EXPECT_EQ(dateReads > 0, c.readsDate);
        EXPECT_EQ(primaryReads > 0, c.readsPrimary);
    }
}

// Runs against a real controller from WorkspaceFixture; the tests change the fixture's scanner and
// settings store, or bursts state through the test access helper, then query the model again.
class WorkspaceScreensTest : public WorkspaceFixture {
protected:
    // Every test in this fixture starts from a controller that has already run appear().
    void SetUp() override {
        controller = makeController();
        controller->appear();
    }
    // Generates a synthetic shoot of the given size, passes analysedShare through to
    // generateShoot, and pushes both the items and their AI analyses into the scanner.
    void loadShoot(std::size_t photos, double analysedShare) {
        ShootOptions options;
        options.photoCount = photos;
        options.analysedShare = analysedShare;
        auto shoot = generateShoot(options);
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
    }
    // Valid only after SetUp, since it dereferences controller.
    WorkspaceModel& model() { return controller->model(); }
    std::unique_ptr<WorkspaceController> controller;
};

// The footer shows for an active scan or active AI progress, and the review-and-export screen
// hides it even while a scan runs.
TEST_F(WorkspaceScreensTest, FloatingFooterShowsWhileScanningOrWithBackgroundTasksNeverOnReviewExport) {
    EXPECT_FALSE(showsSessionFooter(model()));
    scanner.setIsScanning(true);
    EXPECT_TRUE(showsSessionFooter(model()));
    // Sets bursts state directly, bypassing controller actions, so that only the footer rule is
    // exercised.
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), true);
    EXPECT_FALSE(showsSessionFooter(model()));
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), false);
    // Scanning is switched off first, so the final true can come only from the AI progress, which
    // is active here with ten items.
    scanner.setIsScanning(false);
    ImportAIProgress ai;
    ai.isActive = true;
    ai.total = 10;
    scanner.setAIProgress(ai);
    EXPECT_TRUE(showsSessionFooter(model()));
}

TEST_F(WorkspaceScreensTest, RouterOverTheModelAndThePhotoReviewContent) {
    // With no scanner items, routing the model plus the sessions state gives noPhotos.
    EXPECT_EQ(routeScreen(model(), controller->sessions().state()), S::noPhotos);
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::string("gone"));
    // An opened burst id that names no loaded burst shows that the no-photos step still comes
    // first. The id is cleared again so that the later checks start with no opened burst.
    EXPECT_EQ(routeScreen(model(), controller->sessions().state()), S::noPhotos) << "no photos wins over an opened burst id";
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), std::nullopt);

    // Forty fully analysed photos give bursts to open, so with none opened the main router lands
    // on the opening step and the content router on its placeholder.
    loadShoot(40, 1.0);
    EXPECT_EQ(routeScreen(model(), controller->sessions().state()), S::primaryPhotoReviewOpening);
    EXPECT_EQ(routePhotoReviewContent(model()), PhotoReviewContentScreen::openingPlaceholder);
    // Opening the first primary review burst by its id moves the main router to photoReviewContent
    // and the content router to the photo grid.
    const auto first = model().primaryReviewBurstSummaries().front();
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), first.id);
    EXPECT_EQ(routeScreen(model(), controller->sessions().state()), S::photoReviewContent);
    EXPECT_EQ(routePhotoReviewContent(model()), PhotoReviewContentScreen::photoGrid);

    // Best Shots: the grid stays while the teardown of its opened burst is deferred.
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    // With the surface on Best Shots and the opened burst unchanged, the deferral flag alone
    // decides whether the Best Shots grid stays: true keeps it, false drops it.
    WorkspaceStateTestAccess::set<BurstsField::isDeferringBestShotsOpenedBurstTeardown>(controller->bursts(), true);
    EXPECT_TRUE(bestShotsWorkspaceShowsGrid(model()));
    WorkspaceStateTestAccess::set<BurstsField::isDeferringBestShotsOpenedBurstTeardown>(controller->bursts(), false);
    EXPECT_FALSE(bestShotsWorkspaceShowsGrid(model()));
}

// Flattens each action to one comparable string by kind: buttons by title, progress bars as
// "progress:" plus identifier, AI progress as a fixed "ai-progress", and anything else as "label:"
// plus title, for example "label:3 photos queued for AI".
std::vector<std::string> actionTitles(const ImportEmptyStateDescription& state) {
    std::vector<std::string> titles;
    for (const auto& item : state.actions) {
        // Kinds are checked in order, so any kind other than the first three falls through to the
        // label form.
        titles.push_back(item.kind == ImportEmptyStateItem::Kind::button ? item.title
                         : item.kind == ImportEmptyStateItem::Kind::progressBar ? "progress:" + item.identifier
                         : item.kind == ImportEmptyStateItem::Kind::aiProgress ? "ai-progress"
                                                                               : "label:" + item.title);
    }
    return titles;
}

// Walks the no-photos state through no source, a chosen source and a running scan, then checks the
// fixed scanning and date states and the bursts-filter empty state.
TEST_F(WorkspaceScreensTest, EmptyAndWaitingStates) {
    using A = ImportEmptyStateAction;
    // No photos, no source.
    auto state = ImportEmptyStates::noPhotos(model());
    EXPECT_EQ(state.title, "No Photos");
    EXPECT_EQ(state.symbol, "photo.on.rectangle");
    EXPECT_EQ(state.description, "Choose a drive or folder, then scan.");
    // ASSERT rather than EXPECT, because the lines after it index actions[0].
    ASSERT_EQ(state.actions.size(), 1u);
    EXPECT_EQ(state.actions[0].title, "Choose Source");
    EXPECT_EQ(state.actions[0].symbol, "externaldrive");
    EXPECT_EQ(state.actions[0].identifier, "") << "Choose Source has no identifier";
    EXPECT_EQ(state.actions[0].action, A::chooseSource);
    EXPECT_TRUE(state.actions[0].prominent);

    // A source chosen: Scan, identified.
    store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    // With a root path now in the settings store, the same call swaps Choose Source for an
    // identified, enabled Scan button and a different description.
    state = ImportEmptyStates::noPhotos(model());
    EXPECT_EQ(state.description, "Scan the selected folder to load photos.");
    EXPECT_EQ(state.actions[0].title, "Scan");
    EXPECT_EQ(state.actions[0].symbol, "arrow.clockwise");
    EXPECT_EQ(state.actions[0].identifier, "dovi.import.scan");
    EXPECT_TRUE(state.actions[0].enabled);
    EXPECT_EQ(state.actions[0].action, A::scanCurrentSource);

    // While scanning, the title and symbol change and the only action is a progress bar with the
    // empty-scan identifier.
    scanner.setIsScanning(true);
    state = ImportEmptyStates::noPhotos(model());
    EXPECT_EQ(state.title, "Scanning Source");
    EXPECT_EQ(state.symbol, "magnifyingglass");
    EXPECT_EQ(actionTitles(state), std::vector<std::string>{"progress:dovi.import.empty-scan-progress"});
    // bestShotsScanning and noDateMatches take no model, so their content stays fixed whatever
    // state was changed above.
    state = ImportEmptyStates::bestShotsScanning();
    EXPECT_EQ(state.symbol, "sparkles");
    EXPECT_EQ(state.description, "Best Shots will appear when the source scan is stable.");
    EXPECT_EQ(actionTitles(state), std::vector<std::string>{"progress:dovi.import.best-shots-scan-progress"});
    scanner.setIsScanning(false);

    state = ImportEmptyStates::noDateMatches();
    EXPECT_EQ(state.title, "No Photos in This Date Filter");
    EXPECT_EQ(state.symbol, "calendar.badge.exclamationmark");
    EXPECT_EQ(actionTitles(state), std::vector<std::string>{"Show All Dates"});
    EXPECT_EQ(state.actions[0].action, A::dateReset);

    // Photo Review without bursts: three descriptions, "Best Shots" disabled without scoped bursts.
    const std::vector<std::pair<std::set<ImportBurstTypeFilter>, std::string>> descriptions = {
        {{ImportBurstTypeFilter::needsAI},
         "All visible bursts already have current Kelvora analysis. Clear Burst quality to continue Photo Review."},
        {{ImportBurstTypeFilter::needsAI, ImportBurstTypeFilter::bestBursts},
         "The active Burst quality filter hides every burst. Clear it to return to Photo Review or Best Shots."},
        {{}, "No reviewable bursts are visible in the current date filter."},
    };
    // Each filter set selects one description, and the guidance text and the empty state must
    // agree. The loop ends on the empty set, so the state built after it has no burst type
    // filters.
    for (const auto& [filters, text] : descriptions) {
        WorkspaceStateTestAccess::set<BurstsField::burstTypeFilters>(controller->bursts(), filters);
        EXPECT_EQ(controller->guidance().primaryPhotoReviewEmptyDescription(), text);
        EXPECT_EQ(ImportEmptyStates::primaryPhotoReviewEmpty(model()).description, text);
    }
    state = ImportEmptyStates::primaryPhotoReviewEmpty(model());
    EXPECT_EQ(state.title, "No Bursts Match This Filter");
    // Only two actions: a Show All Bursts button that is enabled and prominent, then a Best Shots
    // button.
    EXPECT_EQ(actionTitles(state), (std::vector<std::string>{"Show All Bursts", "Best Shots"}));
    EXPECT_TRUE(state.actions[0].enabled);
    EXPECT_TRUE(state.actions[0].prominent);
    // Nothing has been loaded in this test, so there are no scoped bursts and the Best Shots
    // action stays disabled and not prominent.
    EXPECT_FALSE(state.actions[1].enabled) << "no scoped bursts";
    EXPECT_FALSE(state.actions[1].prominent);
}

// The Best Shots empty row follows the AI queue: with nothing to analyse it offers a full-reset
// Show All, with photos waiting a count label, and with AI running a progress item.
TEST_F(WorkspaceScreensTest, BestShotsEmptyActionRow) {
    // Nothing left for AI: "Show All".
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    auto state = ImportEmptyStates::bestShotsEmpty(model());
    EXPECT_EQ(state.title, "No Best Shots");
    EXPECT_EQ(actionTitles(state), std::vector<std::string>{"Show All"});
    EXPECT_EQ(state.actions[0].action, ImportEmptyStateAction::fullFilterReset);

    // Three photos waiting, AI idle; then AI running.
    ShootOptions options;
    options.photoCount = 3;
    // A zero analysed share leaves all three photos needing analysis, which the ASSERT confirms
    // before the label's count of three is checked.
    options.analysedShare = 0;
    scanner.setItems(generateShoot(options).items);
    ASSERT_EQ(model().aiAnalysisTargetItems().size(), 3u);
    state = ImportEmptyStates::bestShotsEmpty(model());
    EXPECT_EQ(actionTitles(state), std::vector<std::string>{"label:3 photos queued for AI"});
    EXPECT_EQ(state.actions[0].symbol, "brain.head.profile");
    ImportAIProgress ai;
    ai.isActive = true;
    // Only isActive is set here; an active run alone replaces the queued label with the AI
    // progress item.
    scanner.setAIProgress(ai);
    EXPECT_EQ(actionTitles(ImportEmptyStates::bestShotsEmpty(model())), std::vector<std::string>{"ai-progress"});
}

// Each photo grid filter maps to one always-enabled action. Most filters reset the filter alone,
// needsReview and reviewed do a full reset, and all offers Show Groups with a gallery reset
// instead.
TEST(PhotoGridEmptyStatesTest, OneRowPerFilter) {
    using A = ImportEmptyStateAction;
    struct Row {
        ImportFilter filter;
        const char* title;
        const char* symbol;
        const char* description;
        const char* button;
        const char* buttonSymbol;
        bool prominent;
        A action;
    };
    // This description is shared by the two AI focus filters, which also share the title, the
    // symbol and a non-prominent button.
    const char* best = "Automatic AI scoring must finish first. Best focus appears only when the recommendation is "
                       "reliable enough to review.";
    const std::vector<Row> rows = {
        {ImportFilter::culling, "No Cull Candidates", "checkmark.circle", "Nothing in this view needs culling.",
         "Show All", "photo.on.rectangle", true, A::filterReset},
        {ImportFilter::needsReview, "No Photos Here", "photo.on.rectangle", "Scan again or adjust the remaining filters.",
         "Show All", "photo.on.rectangle", true, A::fullFilterReset},
        {ImportFilter::reviewed, "No Photos Here", "photo.on.rectangle", "Scan again or adjust the remaining filters.",
         "Show All", "photo.on.rectangle", true, A::fullFilterReset},
        {ImportFilter::aiTop, "No Best focus Yet", "brain.head.profile", best, "Show All", "photo.on.rectangle", false,
         A::filterReset},
        {ImportFilter::aiCandidates, "No Best focus Yet", "brain.head.profile", best, "Show All", "photo.on.rectangle",
         false, A::filterReset},
        {ImportFilter::aiPending, "AI Analysis Complete", "checkmark.seal",
         "Visible photos already have current AI analysis.", "Show All", "photo.on.rectangle", true, A::filterReset},
        {ImportFilter::all, "No Photos Here", "photo.on.rectangle", "The current view has no photos to show.",
         "Show Groups", "rectangle.stack", true, A::galleryReset},
        {ImportFilter::keepers, "No Picks Yet", "checkmark.circle", "Pick photos manually or use AI ranking inside bursts.",
         "Show All", "photo.on.rectangle", false, A::filterReset},
        {ImportFilter::rejects, "No Hidden States", "eye.slash", "Legacy hidden culling states will appear here.",
         "Show All", "photo.on.rectangle", false, A::filterReset},
    };
    for (const auto& row : rows) {
        // Labels failures with the filter's name, since all nine rows run inside one test.
        SCOPED_TRACE(std::string(toString(row.filter)));
        const auto state = ImportEmptyStates::photoGridEmpty(row.filter);
        EXPECT_EQ(state.title, row.title);
        EXPECT_EQ(state.symbol, row.symbol);
        EXPECT_EQ(state.description, row.description);
        // ASSERT so that a missing action stops this row before actions[0] is read.
        ASSERT_EQ(state.actions.size(), 1u);
        EXPECT_EQ(state.actions[0].title, row.button);
        EXPECT_EQ(state.actions[0].symbol, row.buttonSymbol);
        EXPECT_EQ(state.actions[0].prominent, row.prominent);
        EXPECT_EQ(state.actions[0].action, row.action);
        EXPECT_TRUE(state.actions[0].enabled);
    }
}

// Every reset is applied to the same dirtied state. Each check pins both what the reset clears and
// what it must leave alone.
TEST_F(WorkspaceScreensTest, ResetActions) {
    // Puts six bursts fields into a known filtered state. It runs again before each reset so that
    // no reset depends on the one before it.
    const auto dirty = [&] {
        WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
        WorkspaceStateTestAccess::set<BurstsField::burstTypeFilters>(controller->bursts(), {ImportBurstTypeFilter::needsAI});
        WorkspaceStateTestAccess::set<BurstsField::dateFilterMode>(controller->bursts(), ImportDateFilterMode::day);
        WorkspaceStateTestAccess::set<BurstsField::galleryMode>(controller->bursts(), ImportGalleryMode::photos);
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
        WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(controller->bursts(), true);
    };

    dirty();
    // The full reset sets the filter to all, empties the burst type filters and sets the date mode
    // to all, while the gallery and the surface keep what dirty set.
    controller->guidance().resetAllFilters();
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::all);
    EXPECT_TRUE(controller->bursts().state().burstTypeFilters.empty());
    EXPECT_EQ(controller->bursts().state().dateFilterMode, ImportDateFilterMode::all);
    EXPECT_EQ(controller->bursts().state().galleryMode, ImportGalleryMode::photos) << "the full reset leaves the gallery";
    EXPECT_EQ(controller->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::bestShots) << "and the surface";

    dirty();
    // The photo filter reset touches only the filter; the burst type filter that dirty set
    // survives.
    controller->guidance().resetPhotoFilter();
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::all);
    EXPECT_FALSE(controller->bursts().state().burstTypeFilters.empty());

    dirty();
    // The gallery reset goes back to the bursts gallery and keeps the keepers filter.
    controller->guidance().resetGalleryMode();
    EXPECT_EQ(controller->bursts().state().galleryMode, ImportGalleryMode::bursts);
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::keepers) << "Show Groups leaves every filter";

    dirty();
    // The date reset restores all dates and likewise keeps the keepers filter.
    controller->guidance().resetDateFilter();
    EXPECT_EQ(controller->bursts().state().dateFilterMode, ImportDateFilterMode::all);
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::keepers);

    std::vector<std::string> trace;
    // A second controller is built from the fixture's options plus a callback that appends each
    // reported operation name, so the test can see which operations a guidance action reports.
    WorkspaceController::Options o = options();
    o.traceOperation = [&](std::string_view op) { trace.emplace_back(op); };
    auto traced = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
    WorkspaceStateTestAccess::set<BurstsField::filter>(traced->bursts(), ImportFilter::keepers);
    WorkspaceStateTestAccess::set<BurstsField::galleryMode>(traced->bursts(), ImportGalleryMode::photos);
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(traced->bursts(), true);
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(traced->bursts(), ImportReviewSurfaceMode::bestShots);
    // Clearing for Photo Review resets the filter, returns to the bursts gallery and the Photo
    // Review surface, hides review and export, reports exactly one operation and sets the scanner
    // status text.
    traced->guidance().clearBurstQualityFiltersForPhotoReview();
    EXPECT_EQ(traced->bursts().state().filter, ImportFilter::all);
    EXPECT_EQ(traced->bursts().state().galleryMode, ImportGalleryMode::bursts);
    EXPECT_EQ(traced->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::photoReview);
    EXPECT_FALSE(traced->bursts().state().showReviewExportScreen);
    EXPECT_EQ(trace, std::vector<std::string>{"openReview(true,false)"});
    EXPECT_EQ(scanner.status(), "Showing all bursts in Photo Review.");

    // The surface is not set again: the previous call left it on Photo Review, so the check below
    // shows that this action switches it to Best Shots.
    WorkspaceStateTestAccess::set<BurstsField::filter>(traced->bursts(), ImportFilter::keepers);
    WorkspaceStateTestAccess::set<BurstsField::galleryMode>(traced->bursts(), ImportGalleryMode::photos);
    WorkspaceStateTestAccess::set<BurstsField::showReviewExportScreen>(traced->bursts(), true);
    traced->guidance().showAllBurstsInBestShots();
    EXPECT_EQ(traced->bursts().state().filter, ImportFilter::all);
    EXPECT_EQ(traced->bursts().state().galleryMode, ImportGalleryMode::bursts);
    EXPECT_EQ(traced->bursts().state().reviewSurfaceMode, ImportReviewSurfaceMode::bestShots);
    EXPECT_FALSE(traced->bursts().state().showReviewExportScreen);
    EXPECT_EQ(scanner.status(), "Showing Best Shots from all bursts.");
}

// The task id joins the surface, the scanning flag and the first primary burst id, or "none" when
// there are no bursts, giving "photoReview-false-none" before anything is loaded.
TEST_F(WorkspaceScreensTest, OpeningTaskIdentifier) {
    EXPECT_EQ(controller->guidance().primaryPhotoReviewOpeningTaskID(), "photoReview-false-none");
    loadShoot(40, 1.0);
    const auto first = model().primaryReviewBurstSummaries().front().id;
    EXPECT_EQ(controller->guidance().primaryPhotoReviewOpeningTaskID(), "photoReview-false-" + first);
    // Changing scanning and the surface gives "bestShots-true-" plus the same first id, so both
    // leading parts of the id follow live state.
    scanner.setIsScanning(true);
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    EXPECT_EQ(controller->guidance().primaryPhotoReviewOpeningTaskID(), "bestShots-true-" + first);
}

}  // namespace
}  // namespace screen_router_test
}  // namespace kelvora::testing
