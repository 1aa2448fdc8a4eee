// The workspace lifecycle over the fake scanner, the real change flush, the
// real settings store and a manual scheduler: what appear does, which rows
// fire for which real changes, and the last position written and restored.
#include <algorithm>
#include <functional>

#include <gtest/gtest.h>

#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/sessions/session_persist.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_lifecycle_test {
namespace {

using namespace std::chrono_literals;
using kelvora::test::photos;
using kelvora::test::utc;

class WorkspaceLifecycle : public WorkspaceFixture {
protected:
    std::unique_ptr<WorkspaceController> make() {
        auto o = options();
        o.scheduler = &timers;
        o.traceOperation = [this](std::string_view name) { calls.emplace_back(name); };
        auto c = std::make_unique<WorkspaceController>(store, scanner, nullptr, std::nullopt, o);
        QObject::connect(&store, &SelvaneSettingsStore::settingsChanged, [this] { ++saves; });
        return c;
    }
    static std::vector<ImportMediaItem> threeBursts() {
        std::vector<ImportMediaItem> items;
        for (int b = 0; b < 3; ++b) {
            auto part = photos("b" + std::to_string(b), 3, utc(2026, 3, 10, 15, 10 * b), 0.5);
            items.insert(items.end(), part.begin(), part.end());
        }
        return items;
    }
    // Runs the posted flush and returns the calls the rows made.
    std::vector<std::string> settle() {
        calls.clear();
        drainMainQueue();
        return std::exchange(calls, {});
    }
    int count(const std::vector<std::string>& log, std::string_view name) {
        return static_cast<int>(std::ranges::count(log, std::string(name)));
    }

    ManualScheduler timers;
    std::vector<std::string> calls;
    int saves = 0;
};

TEST_F(WorkspaceLifecycle, AppearRescansOnlyARememberedSourceWithNoPhotos) {
    struct Case {
        const char* name;
        std::string rootPath;
        bool photosLoaded;
        std::size_t wantScans;
    };
    const std::vector<Case> cases = {
        {"no photos and a root path: one scan", "/media/card", false, 1},
        {"empty root path: no scan", "", false, 0},
        {"photos already loaded: no scan", "/media/card", true, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scanner.scanRequests.clear();
        scanner.setIsScanning(false);
        scanner.setItems(c.photosLoaded ? threeBursts() : std::vector<ImportMediaItem>{});
        store.update([&](SelvaneSettings& s) { s.rootPath = c.rootPath; });
        auto controller = make();
        calls.clear();
        controller->appear();
        EXPECT_EQ(scanner.scanRequests.size(), c.wantScans);
        if (c.wantScans) {
            EXPECT_EQ(scanner.scanRequests.front(), c.rootPath);
        }
        EXPECT_TRUE(controller->position().state().importHasFocus);
        // The request in appear itself; the rescan's own request comes when it ends.
        EXPECT_EQ(count(calls, "automaticAI"), 1);
        EXPECT_EQ(count(calls, "openReview(false,true)"), 1);
        const auto rows = settle();
        if (c.wantScans) {
            EXPECT_EQ(count(rows, "sync(false)"), 1) << "row 8 for the scan start";
        } else if (c.photosLoaded) {
            // Appear opened Photo Review's first burst: its rows fire, the scan rows do not.
            EXPECT_TRUE(controller->position().state().openedBurstID.has_value());
            EXPECT_EQ(count(rows, "reloadBurstReviewStates"), 0);
        } else {
            // Only what appear itself changed (its date defaults) fires.
            EXPECT_EQ(count(rows, "publishPhotoSelection"), 0);
            EXPECT_EQ(count(rows, "reloadBurstReviewStates"), 0);
        }
    }
}

TEST_F(WorkspaceLifecycle, RowsFireOncePerRealChange) {
    scanner.setItems(threeBursts());
    auto controller = make();
    controller->appear();
    settle();

    // Row 3: a new selected photo.
    scanner.setSelectedID(scanner.items()[4].id);
    auto rows = settle();
    EXPECT_EQ(count(rows, "publishPhotoSelection"), 1);
    EXPECT_TRUE(controller->position().state().viewedImportPhotoIDs.contains(scanner.items()[4].id));
    EXPECT_TRUE(controller->sessions().persist().hasPendingTask());

    // Set and set back within one turn: nothing.
    scanner.setSelectedID(scanner.items()[5].id);
    scanner.setSelectedID(scanner.items()[4].id);
    WorkspaceStateTestAccess::set<BurstsField::burstTopLimit>(controller->bursts(), ImportBurstTopLimit::top20Percent);
    WorkspaceStateTestAccess::set<BurstsField::burstTopLimit>(controller->bursts(), ImportBurstTopLimit::top5Percent);
    EXPECT_TRUE(settle().empty());

    // Row 7 compares the count: a mark change is no count change.
    scanner.pick(scanner.items()[0].id);
    rows = settle();
    EXPECT_EQ(count(rows, "reloadBurstReviewStates"), 0);

    // Row 14.
    WorkspaceStateTestAccess::set<BurstsField::showOpenedBurstLeftOut>(controller->bursts(), false);
    drainMainQueue();
    WorkspaceStateTestAccess::set<BurstsField::burstTopLimit>(controller->bursts(), ImportBurstTopLimit::top20Percent);
    rows = settle();
    EXPECT_TRUE(controller->bursts().state().showOpenedBurstLeftOut);
    EXPECT_EQ(count(rows, "sync(true)"), 1);

    // Row 17 maps the setting and fires only when that field changes.
    store.update([](SelvaneSettings& s) { s.importSecondaryReviewMode = ImportSecondaryReviewMode::loupe; });
    EXPECT_EQ(settle(), std::vector<std::string>{"secondaryMode(burstInspector)"});
    store.update([](SelvaneSettings& s) { s.rootPath = "/elsewhere"; });
    EXPECT_TRUE(settle().empty());

    // Off screen, rows are silent; back on screen, the present values fire nothing.
    controller->disappear();
    scanner.setSelectedID(scanner.items()[7].id);
    EXPECT_TRUE(settle().empty());
    controller->appear();
    EXPECT_TRUE(settle().empty());
}

TEST_F(WorkspaceLifecycle, GalleryModeAndFilterTogetherConvergeWithinTheLoopGuard) {
    scanner.setItems(threeBursts());
    auto controller = make();
    controller->appear();
    settle();
    WorkspaceStateTestAccess::set<BurstsField::galleryMode>(controller->bursts(), ImportGalleryMode::photos);
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
    settle();
    EXPECT_EQ(controller->bursts().state().galleryMode, ImportGalleryMode::bursts);
    EXPECT_EQ(controller->bursts().state().filter, ImportFilter::all);
    EXPECT_TRUE(controller->core().flush().lastFlushLeftDirty().empty());
}

TEST_F(WorkspaceLifecycle, ScanEndRestoresTheLastPositionAndDisappearWritesAtOnce) {
    const auto items = threeBursts();
    // The last position: photo 7 in the third burst, which was open, and another selected burst.
    store.update([&](SelvaneSettings& s) {
        s.rootPath = "/media/card";
        s.importLastSelectedSourceCacheKey = items[7].cacheRevisionKey;
        s.importLastOpenedBurstID = "burst-3-" + items[6].cacheRevisionKey;
        s.importLastSelectedBurstID = "burst-2-" + items[3].cacheRevisionKey;
    });
    auto controller = make();
    controller->appear();
    settle();
    ASSERT_TRUE(scanner.isScanning());
    scanner.setItems(items);
    auto rows = settle();
    EXPECT_EQ(count(rows, "openReview(false,true)"), 1) << "row 7 while scanning";
    EXPECT_NE(scanner.selectedID(), std::optional(items[7].id)) << "no restore during the scan";
    EXPECT_EQ(controller->bursts().state().openedBurstAwaitingScanCompletionAI, controller->position().state().openedBurstID)
        << "the burst opened during the scan waits for its end";

    scanner.setIsScanning(false);
    rows = settle();
    // The remembered opened burst is reopened and the remembered selected burst skipped.
    EXPECT_EQ(controller->position().state().openedBurstID, std::optional(store.settings().importLastOpenedBurstID));
    EXPECT_EQ(count(rows, "openBurst"), 1);
    EXPECT_EQ(count(rows, "selectBurst"), 0);
    EXPECT_EQ(scanner.selectedID(), std::optional(items[7].id));
    EXPECT_TRUE(controller->sessions().state().didRestoreImportSession);
    EXPECT_EQ(count(rows, "automaticAI"), 1);

    // A later selection persists 900 ms after the change, or at once on disappear.
    scanner.setSelectedID(items[2].id);
    settle();
    saves = 0;
    timers.advance(500ms);
    drainMainQueue();
    EXPECT_EQ(saves, 0);
    controller->disappear();
    EXPECT_EQ(saves, 1);
    EXPECT_EQ(store.settings().importLastSelectedSourceCacheKey, items[2].cacheRevisionKey);
    timers.advance(1s);
    drainMainQueue();
    EXPECT_EQ(saves, 1);
}

TEST_F(WorkspaceLifecycle, ScanEndOnBestShotsDefersToTheRefresh) {
    store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    auto controller = make();
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(controller->bursts(), ImportReviewSurfaceMode::bestShots);
    controller->appear();
    settle();
    scanner.setItems(threeBursts());
    settle();
    scanner.setIsScanning(false);
    auto rows = settle();
    EXPECT_FALSE(controller->sessions().state().didRestoreImportSession);
    EXPECT_EQ(count(rows, "automaticAI"), 0);
    timers.advance(259ms);
    drainMainQueue();
    EXPECT_EQ(count(calls, "automaticAI"), 0);
    timers.advance(1ms);
    drainMainQueue();
    EXPECT_EQ(count(calls, "automaticAI"), 1);
}

// The immediate highlight the change rows publish: the active photo
// selection for the scanner's photo, the selected photos and the opened
// burst (rows 3 to 5), and an empty burst set for the selected burst (row 6).
// Each case starts from a stale highlight in both scopes, as a selection
// made elsewhere (a relink, the scanner set directly) leaves one.
TEST_F(WorkspaceLifecycle, ChangeRowsPublishTheSelectionTheyName) {
    const auto items = threeBursts();
    const auto id = [&](std::size_t i) { return items[i].id; };
    const auto identifiers = [](std::initializer_list<std::filesystem::path> ids) {
        QSet<QString> set;
        for (const auto& i : ids) set.insert(importPhotoIdentifier(i));
        return set;
    };
    using Scope = ImportImmediateSelectionScope;
    struct Case {
        const char* row;
        std::function<void(WorkspaceController&)> prepare;
        std::function<void(WorkspaceController&)> change;
        Scope scope;
        QSet<QString> published;
    };
    const std::vector<Case> cases = {
        {"3: the scanner's photo set directly",
         [&](WorkspaceController& c) { WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c.culling(), {}); },
         [&](WorkspaceController&) { scanner.setSelectedID(id(4)); },
         Scope::photo, identifiers({id(4)})},
        {"4: the selected photos", {}, [&](WorkspaceController& c) {
             WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c.culling(), {id(1), id(2)});
         }, Scope::photo, identifiers({id(1), id(2)})},
        {"5: the opened burst (a relink keeps the scanner's photo)",
         [&](WorkspaceController& c) {
             WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(c.culling(), {});
             scanner.setSelectedID(id(7));
         },
         [&](WorkspaceController& c) {
             WorkspaceStateTestAccess::set<PositionField::openedBurstID>(c.bursts(), c.model().allBurstSummaries().back().id);
         }, Scope::photo, identifiers({id(7)})},
        {"6: the selected burst", {}, [&](WorkspaceController& c) {
             WorkspaceStateTestAccess::set<PositionField::selectedBurstID>(c.bursts(), c.model().allBurstSummaries().back().id);
         }, Scope::burst, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row);
        scanner.setItems(items);
        scanner.setSelectedID(std::nullopt);
        ImportImmediateSelectionVisualState visual;
        auto controller = make();
        controller->setImmediateSelectionVisualState(&visual);
        controller->appear();
        settle();
        if (c.prepare) {
            c.prepare(*controller);
            settle();
        }
        visual.publishIDs({QStringLiteral("stale")}, Scope::photo);
        visual.publishIDs({QStringLiteral("stale-burst")}, Scope::burst);
        std::vector<QString> posted;
        QObject::connect(&visual, &ImportImmediateSelectionVisualState::didChange,
                         [&](const QString& scope, const QSet<QString>&) { posted.push_back(scope); });
        c.change(*controller);
        settle();
        EXPECT_EQ(visual.selectedIDs(c.scope), c.published);
        // The other scope keeps what it had; one post for the named scope.
        const Scope other = c.scope == Scope::photo ? Scope::burst : Scope::photo;
        EXPECT_EQ(visual.selectedIDs(other).size(), 1);
        EXPECT_EQ(std::ranges::count(posted, toRawValue(c.scope)), 1);
        EXPECT_EQ(std::ranges::count(posted, toRawValue(other)), 0);
        controller->disappear();
    }
}

}  // namespace
}  // namespace workspace_lifecycle_test
}  // namespace kelvora::testing
