// The photo and burst selection models: each write as one unit with the
// highlight first, range, toggle and keyboard extension, the click entries
// with their performance lines, and the burst inspector follow-up.
#include <gtest/gtest.h>

#include <mutex>

#include "engine/core/modifier_flags.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/position/burst_selection.h"
#include "workspace/position/immediate_selection_visual_state.h"
#include "workspace/sessions/session_persist.h"
#include "workspace/position/photo_selection.h"
#include "workspace/culling_action_recorder.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace photo_burst_selection_test {
namespace {

using kelvora::test::photos;
using kelvora::test::utc;
using Delivery = ImportSelectionVisualDelivery;
using Origin = ImportPhotoSelectionOrigin;
namespace Perf = ImportPerformanceDiagnostics;

// Captures the performance lines for the test's life.
class PerformanceLines {
public:
    // The sink appends under the mutex so that `take` can swap the vector out while lines may
    // still be arriving.
    PerformanceLines() {
        Perf::setSink([this](std::string_view line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        });
    }
    // Clearing the sink before the members are destroyed keeps the diagnostics from calling a
    // lambda whose captured `this` is gone.
    ~PerformanceLines() { Perf::setSink({}); }
    // `std::exchange` hands back every line gathered so far and leaves the vector empty, so each
    // call returns only the lines written since the previous call.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(lines_, {});
    }

private:
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

// The duration field is the one value a test cannot know: drop it.
std::string withoutDuration(const std::string& line) { return line.substr(0, line.rfind(" duration_ms=")); }

// Shared set-up for the photo and burst selection tests. It builds a controller over the given
// items, points the position model at a local highlight state, counts each publication of that
// state, and records the navigation calls the selections make.
class SelectionModelTest : public WorkspaceFixture {
protected:
    std::unique_ptr<WorkspaceController> controller;
    // The highlight set that selections publish into; `highlighted` reads it.
    ImportImmediateSelectionVisualState visual;
    // Incremented on every `didChange`, so a test can prove that an unchanged selection published
    // nothing.
    int published = 0;
    // The burst navigation the selections call (the analysis pause, the
    // secondary window's state, the inspected burst's preparation).
    CullingActionRecorder navigation;
    // An alias of the recorder's list, so tests can read and clear the calls without going through
    // the recorder.
    std::vector<std::string>& calls = navigation.calls;
    // Installs its sink on construction and removes it on destruction, so lines are captured only
    // while the fixture exists.
    PerformanceLines lines;

    void start(std::vector<ImportMediaItem> items) {
        // The items go to the scanner before the controller is built, so the controller's first
        // read already sees them.
        scanner.setItems(std::move(items));
        controller = makeController();
        // Attaching the visual state is what makes immediate deliveries show up in `visual`.
        controller->position().setImmediateSelectionVisualState(&visual);
        controller->position().setImmediateSelectionVisualState(&visual);
        // Counts each publication; tests compare `published` before and after a step.
        QObject::connect(&visual, &ImportImmediateSelectionVisualState::didChange, [this] { ++published; });
        // Wires the recorder into the culling slice so the AI pause, window-state and
        // burst-preparation calls land in `calls`.
        navigation.attachNavigation(controller->culling());
    }
    PhotoSelectionModel& photoModel() { return controller->position().photos(); }
    // Checks only the photo scope, so a burst highlight with the same text does not count.
    bool highlighted(const ImportPhotoID& id) {
        return visual.contains(importPhotoIdentifier(id), ImportImmediateSelectionScope::photo);
    }
    const WorkspaceState& state() { return controller->state(); }
};

// Eight photos named `p-0` to `p-7` in list order; every range below follows this order.
class PhotoSelectionTest : public SelectionModelTest {
protected:
    std::vector<ImportMediaItem> all = photos("p", 8, utc(2026, 3, 10), 1);
    void SetUp() override { start(all); }
    ImportPhotoID id(std::size_t i) const { return all[i].id; }
    ImportPhotoIDSet ids(std::initializer_list<std::size_t> positions) const {
        ImportPhotoIDSet set;
        for (auto p : positions) set.insert(id(p));
        return set;
    }
    // Checks the selected set, the scanner's current photo and the stored anchor together; a null
    // `anchor` expects no anchor at all.
    void expectSelection(const ImportPhotoIDSet& selected, std::size_t current, std::optional<std::size_t> anchor) {
        EXPECT_EQ(controller->position().state().selectedPhotoIDs, selected);
        EXPECT_EQ(scanner.selectedID(), id(current));
        EXPECT_EQ(controller->position().state().photoSelectionAnchorID, anchor ? std::optional(id(*anchor)) : std::nullopt);
    }
};

TEST_F(PhotoSelectionTest, ShiftClicksSelectFromTheAnchorAndCommandShiftAdds) {
    // The current photo is set with no anchor stored, so the Shift-click below uses photo 2 as the
    // anchor.
    scanner.setSelectedID(id(2));
    photoModel().selectThumbnail(id(5), {.shift = true}, Origin::grid);
    expectSelection(ids({2, 3, 4, 5}), 5, 2);
    for (std::size_t i : {2u, 5u}) EXPECT_TRUE(highlighted(id(i))) << "published at once";
    // The range is rebuilt from anchor 2 rather than added to, so it shrinks from 2–5 to 2–3.
    photoModel().selectThumbnail(id(3), {.shift = true}, Origin::grid);
    expectSelection(ids({2, 3}), 3, 2);

    // Shift+Command adds the new range to the photos already selected.
    photoModel().selectSinglePhoto(id(0), Delivery::immediate, true);
    // A Command-click adds photo 6 to {0}, and photo 6 becomes both current and anchor.
    photoModel().selectThumbnail(id(6), {.command = true}, Origin::grid);
    expectSelection(ids({0, 6}), 6, 6);
    // Shift+Command adds the 4–6 range, measured from anchor 6, to {0, 6}, which gives {0, 4, 5,
    // 6}; the anchor stays at 6.
    photoModel().selectThumbnail(id(4), {.shift = true, .command = true}, Origin::grid);
    expectSelection(ids({0, 4, 5, 6}), 4, 6);
    // Shift with Option or Control is a single selection.
    photoModel().selectThumbnail(id(1), {.shift = true, .option = true}, Origin::grid);
    expectSelection(ids({1}), 1, 1);
}

TEST_F(PhotoSelectionTest, CommandClickTogglesButTheLastPhotoStays) {
    // With photo 3 as the only selection, the Command-click below would leave the set empty, so
    // photo 3 stays selected.
    photoModel().selectSinglePhoto(id(3), Delivery::immediate, true);
    photoModel().selectThumbnail(id(3), {.command = true}, Origin::grid);
    expectSelection(ids({3}), 3, 3);

    photoModel().setPhotoSelection(ids({1, 2, 3}), id(3), id(1), Delivery::immediate, true);
    // Toggling photo 2 off removes it from the set, yet it becomes current and anchor; the
    // highlight follows the set, not the current photo.
    photoModel().selectThumbnail(id(2), {.command = true}, Origin::grid);
    expectSelection(ids({1, 3}), 2, 2);
    EXPECT_FALSE(highlighted(id(2)));
    EXPECT_TRUE(highlighted(id(1)));
}

TEST_F(PhotoSelectionTest, ShiftArrowsMoveTheCurrentEndAroundAFixedAnchor) {
    // Three Shift+Right presses from anchor 4 reach 7. One Shift+Left gives 4–6, and three more
    // give 5, 4, then 3, which selects {3, 4}.
    scanner.setSelectedID(id(4));
    for (int i = 0; i < 3; ++i) photoModel().extendPhotoSelectionByKeyboard(1);
    expectSelection(ids({4, 5, 6, 7}), 7, 4);
    photoModel().extendPhotoSelectionByKeyboard(-1);
    expectSelection(ids({4, 5, 6}), 6, 4);
    // Past the anchor the range flips to its other side.
    for (int i = 0; i < 3; ++i) photoModel().extendPhotoSelectionByKeyboard(-1);
    expectSelection(ids({3, 4}), 3, 4);
    // The keyboard's highlight waits for the next turn.
    EXPECT_FALSE(highlighted(id(3)));
    drainMainQueue();
    EXPECT_TRUE(highlighted(id(3)));

    // Shift+Left on the first photo that is anchor, current and only selection: nothing changes.
    photoModel().selectSinglePhoto(id(0), Delivery::immediate, true);
    drainMainQueue();
    // Takes a snapshot of the flushed revisions, so the check below can prove that no write
    // happened.
    const auto revisions = controller->core().flush().revisions();
    const int before = published;
    calls.clear();
    photoModel().extendPhotoSelectionByKeyboard(-1);
    drainMainQueue();
    expectSelection(ids({0}), 0, 0);
    EXPECT_EQ(published, before);
    EXPECT_EQ(controller->position().revision(PositionField::selectedPhotoIDs), revisions[PositionField::selectedPhotoIDs]);
    EXPECT_TRUE(calls.empty()) << "no AI pause for an unchanged selection";
}

TEST_F(PhotoSelectionTest, AnAnchorFilteredOutLimitsTheRangeToTheClickedPhoto) {
    // A path that is not among the eight photos, standing for an anchor that the filters have
    // removed.
    const ImportPhotoID gone = "/src/gone.jpg";
    WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(controller->culling(), gone);
    scanner.setSelectedID(id(1));
    // With the anchor missing, the range cannot be built, so only the clicked photo is selected
    // and the unknown anchor is kept.
    photoModel().selectThumbnail(id(4), {.shift = true}, Origin::grid);
    EXPECT_EQ(controller->position().state().selectedPhotoIDs, ids({4}));
    EXPECT_EQ(scanner.selectedID(), id(4));
    EXPECT_EQ(controller->position().state().photoSelectionAnchorID, gone);

    // Shift+arrow stores the anchor and does nothing else, not even a scroll request.
    WorkspaceStateTestAccess::set<PositionField::shouldCenterGridSelectionOnChange>(controller->culling(), true);
    photoModel().extendPhotoSelectionByKeyboard(1);
    EXPECT_EQ(controller->position().state().selectedPhotoIDs, ids({4}));
    EXPECT_EQ(scanner.selectedID(), id(4));
    EXPECT_EQ(controller->position().state().photoSelectionAnchorID, gone);
    EXPECT_TRUE(controller->position().state().shouldCenterGridSelectionOnChange);
}

TEST_F(PhotoSelectionTest, BestShotsClicksKeepTheSinglePhotoAsCurrentOnly) {
    photoModel().setPhotoSelection(ids({1, 2}), id(2), id(1), Delivery::immediate, true);
    // A best-shots click empties the selected set and makes photo 5 only current and anchor. Its
    // highlight waits for the next turn of the main queue, and photo 1's highlight is dropped.
    photoModel().selectThumbnail(id(5), {}, Origin::bestShots);
    EXPECT_TRUE(controller->position().state().selectedPhotoIDs.empty());
    EXPECT_EQ(scanner.selectedID(), id(5));
    EXPECT_EQ(controller->position().state().photoSelectionAnchorID, id(5));
    EXPECT_FALSE(highlighted(id(5)));
    drainMainQueue();
    EXPECT_TRUE(highlighted(id(5)));
    EXPECT_FALSE(highlighted(id(1)));
}

TEST_F(PhotoSelectionTest, UnchangedClickWritesNothingButScrollsTakesFocusAndLogsBothLines) {
    // Selects photo 2, drains, then discards the lines and calls gathered so far, so only the
    // repeated click below is measured.
    photoModel().selectSinglePhoto(id(2), Delivery::immediate, true);
    drainMainQueue();
    lines.take();
    calls.clear();
    const auto revisions = controller->core().flush().revisions();
    const int before = published;
    WorkspaceStateTestAccess::set<PositionField::shouldCenterGridSelectionOnChange>(controller->culling(), true);
    WorkspaceStateTestAccess::set<PositionField::importHasFocus>(controller->culling(), false);

    // The same photo again: no publication and no revision change, yet the scroll request is used
    // up and focus is taken.
    photoModel().selectThumbnail(id(2), {}, Origin::grid);
    EXPECT_EQ(published, before);
    EXPECT_EQ(controller->position().revision(PositionField::selectedPhotoIDs), revisions[PositionField::selectedPhotoIDs]);
    EXPECT_EQ(controller->position().revision(PositionField::photoSelectionAnchorID),
              revisions[PositionField::photoSelectionAnchorID]);
    EXPECT_TRUE(calls.empty());
    EXPECT_FALSE(controller->position().state().shouldCenterGridSelectionOnChange) << "the scroll request ran";
    EXPECT_TRUE(controller->position().state().importHasFocus);

    // The mutation line is written at once and the main-turn line only after the drain below;
    // `withoutDuration` removes the timing field before comparing.
    auto logged = lines.take();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(withoutDuration(logged[0]),
              "photo_selection phase=mutation filename=p-2.jpg origin=grid visible=8 selected=1");
    EXPECT_NE(logged[0].find(" duration_ms="), std::string::npos);
    drainMainQueue();
    logged = lines.take();
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(withoutDuration(logged[0]),
              "photo_selection phase=main_turn filename=p-2.jpg origin=grid visible=8 selected=1");

    // A range counts every selected photo; the origin is named by its case.
    photoModel().selectThumbnail(id(5), {.shift = true}, Origin::linearNavigation);
    drainMainQueue();
    logged = lines.take();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(withoutDuration(logged[1]),
              "photo_selection phase=main_turn filename=p-5.jpg origin=linearNavigation visible=8 selected=4");
}

TEST_F(PhotoSelectionTest, TheThreeWritesLandInOneFlush) {
    // Appearing and draining first keeps start-up flushes out of the count taken below.
    controller->appear();
    drainMainQueue();
    const auto flushes = controller->core().flush().flushCount();
    std::optional<WorkspaceChanges> seen;
    QObject::connect(controller.get(), &WorkspaceController::changed,
                     [&](const WorkspaceChanges& changes) { seen = changes; });
    // The selected set, the anchor and the scanner's current photo are written together, so they
    // must arrive as one flush and one `changed` signal.
    photoModel().setPhotoSelection(ids({1, 2}), id(2), id(1), Delivery::immediate, true);
    drainMainQueue();
    EXPECT_EQ(controller->core().flush().flushCount(), flushes + 1);
    ASSERT_TRUE(seen);
    EXPECT_TRUE(seen->contains(PositionField::selectedPhotoIDs));
    EXPECT_TRUE(seen->contains(PositionField::photoSelectionAnchorID));
    EXPECT_TRUE(seen->contains(ScannerField::selectedID));
}

// Six groups of three photos, ten minutes apart, so each group forms its own burst; `SetUp`
// asserts that there are six.
class BurstSelectionTest : public SelectionModelTest {
protected:
    std::vector<std::string> bursts;

    void SetUp() override {
        std::vector<ImportMediaItem> items;
        for (int b = 0; b < 6; ++b) {
            auto part = photos("b" + std::to_string(b), 3, utc(2026, 3, 10, 15, 10 * b), 0.5);
            items.insert(items.end(), part.begin(), part.end());
        }
        start(items);
        // Burst ids are stored in list order; the positions passed to `burstIDs` and
        // `expectBursts` index this list.
        for (const auto& burst : controller->model().burstSummaries()) bursts.push_back(burst.id);
        ASSERT_EQ(bursts.size(), 6u);
    }
    BurstSelectionModel& burstModel() { return controller->position().burstSelection(); }
    ImportTextSet burstIDs(std::initializer_list<std::size_t> positions) const {
        ImportTextSet set;
        for (auto p : positions) set.insert(bursts[p]);
        return set;
    }
    void expectBursts(const ImportTextSet& selected, std::size_t active, std::size_t anchor) {
        EXPECT_EQ(controller->position().state().selectedBurstIDs, selected);
        EXPECT_EQ(controller->position().state().selectedBurstID, bursts[active]);
        EXPECT_EQ(controller->position().state().burstSelectionAnchorID, bursts[anchor]);
    }
};

TEST_F(BurstSelectionTest, AClickSelectsOneBurstAndClearsThePhotoSelection) {
    // Starts from a three-burst selection and a selected photo, so the click below has to clear
    // both.
    burstModel().setBurstSelection(burstIDs({0, 1, 2}), bursts[1], bursts[0]);
    const auto photo = scanner.items()[4].id;
    scanner.setSelectedID(photo);
    WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(controller->culling(), {photo});
    WorkspaceStateTestAccess::set<PositionField::photoSelectionAnchorID>(controller->culling(), photo);
    // A plain click selects only burst 2 and clears the photo current, the photo set and the photo
    // anchor. It also publishes the burst highlight and takes focus.
    burstModel().selectBurst(bursts[2], {});
    expectBursts(burstIDs({2}), 2, 2);
    EXPECT_EQ(scanner.selectedID(), std::nullopt);
    EXPECT_TRUE(controller->position().state().selectedPhotoIDs.empty());
    EXPECT_EQ(controller->position().state().photoSelectionAnchorID, std::nullopt);
    EXPECT_EQ(visual.selectedIDs(ImportImmediateSelectionScope::burst), QSet<QString>{QString::fromStdString(bursts[2])});
    EXPECT_TRUE(controller->position().state().importHasFocus);
}

TEST_F(BurstSelectionTest, ShiftClickSelectsARangeAndCommandClickOneBurst) {
    for (ModifierFlags flags : {ModifierFlags{.shift = true}, ModifierFlags{.shift = true, .command = true}}) {
        SCOPED_TRACE(flags.command ? "Shift+Command" : "Shift");
        // Only burst 1 is selected and no anchor is stored, so the range starts at the active
        // burst. Shift and Shift+Command both give {1, 2, 3, 4} because the earlier set is {1}.
        burstModel().setBurstSelection(burstIDs({1}), bursts[1], std::nullopt);
        burstModel().selectBurst(bursts[4], flags);
        expectBursts(burstIDs({1, 2, 3, 4}), 4, 1);
    }
    // A Command-click leaves burst 3 as the only selection; it does not add 3 to the range.
    burstModel().selectBurst(bursts[3], {.command = true});
    expectBursts(burstIDs({3}), 3, 3);
    // An id the list does not hold ends a range quietly.
    burstModel().selectBurst("no-such-burst", {.shift = true});
    expectBursts(burstIDs({3}), 3, 3);
}

TEST_F(BurstSelectionTest, AnUnchangedClickWritesNothingButLogsAndFollowsTheInspector) {
    // Selects burst 0, drains, then clears the lines and calls, so only the repeated click is
    // measured.
    burstModel().selectBurst(bursts[0], {});
    drainMainQueue();
    lines.take();
    calls.clear();
    const int before = published;
    const auto revisions = controller->core().flush().revisions();
    burstModel().selectBurst(bursts[0], {});
    EXPECT_EQ(published, before);
    EXPECT_EQ(controller->position().revision(PositionField::selectedBurstIDs), revisions[PositionField::selectedBurstIDs]);
    // The repeated click writes nothing but still reads the window state and then notes the
    // interaction for the AI, in that order.
    EXPECT_EQ(calls, (std::vector<std::string>{"secondaryReviewWindowState", "notePhotoReviewInteractionForAI"}));
    drainMainQueue();
    const auto logged = lines.take();
    ASSERT_EQ(logged.size(), 2u);
    // Both lines report the same burst as previous and selected. `summaries` is the size of the
    // burst summary cache.
    const std::string values = " previous=" + bursts[0] + " selected=" + bursts[0] + " summaries=" +
                               std::to_string(controller->core().caches().burstSummaryCache.cachedSummaries().size()) +
                               " columns=1 ai_active=false";
    EXPECT_EQ(withoutDuration(logged[0]), "burst_selection phase=mutation" + values);
    EXPECT_EQ(withoutDuration(logged[1]), "burst_selection phase=main_turn" + values);

    // A real change logs the old burst as `previous` and the new one as `selected`.
    burstModel().selectBurst(bursts[1], {});
    EXPECT_EQ(withoutDuration(lines.take().at(0)).find("previous=" + bursts[0] + " selected=" + bursts[1]) !=
                  std::string::npos,
              true);
}

TEST_F(BurstSelectionTest, TheInspectorFollowsOnlyAnOpenBurstInspectorWindow) {
    std::vector<std::string> trace;
    struct Case {
        const char* name;
        std::optional<ImportSecondaryReviewWindowState> window;
        bool follows;
    };
    const std::vector<Case> cases = {
        {"no window", std::nullopt, false},
        {"open in loupe mode", ImportSecondaryReviewWindowState{true, ImportSecondaryReviewMode::loupe}, false},
        {"closed burst inspector", ImportSecondaryReviewWindowState{false, ImportSecondaryReviewMode::burstInspector},
         false},
        {"open burst inspector", ImportSecondaryReviewWindowState{true, ImportSecondaryReviewMode::burstInspector},
         true},
    };
    // Each case clicks a different burst, so no click is an unchanged repeat.
    std::size_t next = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The default window state stands for the case with no window.
        navigation.window = c.window.value_or(ImportSecondaryReviewWindowState{});
        calls.clear();
        burstModel().selectBurst(bursts[next++], {});
        std::vector<std::string> prepared;
        for (const auto& call : calls)
            if (call.starts_with("prepareBurstAIForReview(")) prepared.push_back(call);
        // The inspected burst: with no photo selected, the first shown photo's burst.
        EXPECT_EQ(prepared, c.follows ? std::vector<std::string>{"prepareBurstAIForReview(" + bursts[0] + ")"}
                                      : std::vector<std::string>{});
    }
}

TEST_F(BurstSelectionTest, TheSessionRestoreSelectsTheRememberedBurst) {
    // The remembered id is stored in settings before the restore reads it; burst 3 becomes active,
    // anchor and only selection.
    store.update([&](SelvaneSettings& s) { s.importLastSelectedBurstID = bursts[3]; });
    controller->sessions().persist().restoreImportSessionIfAvailable();
    expectBursts(burstIDs({3}), 3, 3);
}

}  // namespace
}  // namespace photo_burst_selection_test
}  // namespace kelvora::testing
