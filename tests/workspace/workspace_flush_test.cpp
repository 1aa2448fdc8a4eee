// The queued change flush: which writes fire, in which order, how often,
// and where the loop guard stops; scanner and settings changes join it.
#include <string>
#include <vector>

#include <QSignalSpy>
#include <gtest/gtest.h>

#include "workspace/workspace_fixture.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace workspace_flush_test {
namespace {

// Fixture for the flush tests: one controller over the base fixture's store and fake scanner, plus
// a log of handler labels in the order the handlers ran.
class WorkspaceFlush : public WorkspaceFixture {
protected:
    // Initialised after every base-class member, so the store, scanner, clock and main-thread hook
    // that makeController uses already exist.
    std::unique_ptr<WorkspaceController> controller = makeController();
    std::vector<std::string> ran;

    // Registers a handler on key that appends label to ran. Two handlers on one key run in
    // registration order, as the table-order test below expects.
    void record(WorkspaceChangeKey key, std::string label) {
        controller->core().flush().addChangeHandler(key, [this, label = std::move(label)] { ran.push_back(label); });
    }
};

// Each case's net effect decides whether the field fires: it fires only when the value at flush
// time differs from the last flushed value. Cases share one controller, so each starts where the
// last one ended. After "A to B" the flushed value is keepers, which is why the next case writes
// rejects and then keepers.
TEST_F(WorkspaceFlush, OnlyRealChangesFire) {
    record(BurstsField::filter, "filter");
    QSignalSpy changed(controller.get(), &WorkspaceController::changed);

    struct Case {
        const char* name;
        std::vector<ImportFilter> writes;
        bool fires;
    };
    const std::vector<Case> cases = {
        {"equal write", {ImportFilter::all}, false},
        {"A to B to A", {ImportFilter::keepers, ImportFilter::all}, false},
        {"A to B", {ImportFilter::keepers}, true},
        {"B to C to B (back to flushed)", {ImportFilter::rejects, ImportFilter::keepers}, false},
        {"B to C to D", {ImportFilter::rejects, ImportFilter::aiTop}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ran.clear();
        changed.clear();
        // Revision before the writes. Every write that stores a new value bumps it, so only "equal
        // write" (all over all) adds 0. "A to B to A" adds 2 even though nothing fires.
        const auto revision = controller->bursts().revision(BurstsField::filter);
        for (auto value : c.writes) WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), value);
        // The writes posted a single flush task; draining runs it.
        drainMainQueue();
        EXPECT_EQ(ran.size(), c.fires ? 1u : 0u);
        EXPECT_EQ(changed.count(), c.fires ? 1 : 0);
        // The dirty bit is cleared by the flush whether or not a handler ran.
        EXPECT_FALSE(controller->core().flush().isDirty(BurstsField::filter));
        // The revision counts every stored change, fired or not.
        EXPECT_EQ(controller->bursts().revision(BurstsField::filter) - revision,
                  c.writes.size() == 1 && c.writes[0] == ImportFilter::all ? 0u : c.writes.size());
    }
}

// Three writes in one update post one task and end in one changed signal, reported only after the
// drain.
TEST_F(WorkspaceFlush, ManyWritesPostOneFlushAndEndWithOneSignal) {
    record(BurstsField::filter, "filter");
    record(BurstsField::galleryMode, "galleryMode");
    QSignalSpy changed(controller.get(), &WorkspaceController::changed);
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
    WorkspaceStateTestAccess::set<BurstsField::galleryMode>(controller->bursts(), ImportGalleryMode::photos);
    // No handler is registered for selectedDateKey, yet it still counts in the reported changes.
    WorkspaceStateTestAccess::set<BurstsField::selectedDateKey>(controller->bursts(), "2026-03-14");  // a field without a row
    EXPECT_EQ(mainQueue.pendingCount(), 1u);
    EXPECT_TRUE(ran.empty());  // handlers run after the update, never inside the setter
    drainMainQueue();
    ASSERT_EQ(changed.count(), 1);
    // The signal's first argument is the WorkspaceChanges set. Its count is 3, one for each
    // written field, and bestShotsLimit is absent because it was never written.
    const auto changes = changed.at(0).at(0).value<WorkspaceChanges>();
    EXPECT_EQ(changes.count(), 3u);
    EXPECT_TRUE(changes.contains(BurstsField::selectedDateKey));
    EXPECT_FALSE(changes.contains(BurstsField::bestShotsLimit));
    EXPECT_EQ(controller->core().flush().flushCount(), 1u);
}

// Handlers run in the flush table's row order, not write order: bestShotsLimit is written before
// filter but runs after it. galleryMode is not dirty in the first round; the filter handler's
// write makes it dirty, and it runs in a second round of the same flush.
TEST_F(WorkspaceFlush, RowsRunInTableOrderAndHandlersChainIntoLaterRounds) {
    // Table order, not write order.
    record(BurstsField::galleryMode, "galleryMode");
    // This handler is registered before the "filter second row" one, so it runs first.
    controller->core().flush().addChangeHandler(BurstsField::filter, [this] {
        ran.push_back("filter");
        // An earlier row's field written by a later handler runs in the next round.
        WorkspaceStateTestAccess::set<BurstsField::galleryMode>(controller->bursts(), ImportGalleryMode::photos);
    });
    record(BurstsField::filter, "filter second row");
    record(BurstsField::bestShotsLimit, "bestShotsLimit");
    WorkspaceStateTestAccess::set<BurstsField::bestShotsLimit>(controller->bursts(), ImportBestShotsLimit::top3);
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
    drainMainQueue();
    EXPECT_EQ(ran, (std::vector<std::string>{"filter", "filter second row", "bestShotsLimit", "galleryMode"}));
    EXPECT_EQ(controller->core().flush().flushCount(), 1u);
}

// The bit is cleared before the handler runs, so the handler's own write re-dirties the field and
// starts another round. Starting from 1 the handler runs 3 times: at 1 it writes 2, at 2 it writes
// 3, at 3 it writes nothing. All of this happens in one flush that ends clean.
TEST_F(WorkspaceFlush, HandlerSeesTheBitClearedAndCanReFireItsOwnField) {
    int runs = 0;
    controller->core().flush().addChangeHandler(GuidanceField::importTourStepIndex, [&] {
        ++runs;
        EXPECT_FALSE(controller->core().flush().isDirty(GuidanceField::importTourStepIndex));
        // Counts up to 3 through repeated rounds of one flush.
        if (controller->guidance().state().importTourStepIndex < 3) {
            WorkspaceStateTestAccess::set<GuidanceField::importTourStepIndex>(controller->guidance(), controller->guidance().state().importTourStepIndex + 1);
        }
    });
    WorkspaceStateTestAccess::set<GuidanceField::importTourStepIndex>(controller->guidance(), 1);
    drainMainQueue();
    EXPECT_EQ(runs, 3);
    EXPECT_EQ(controller->guidance().state().importTourStepIndex, 3);
    EXPECT_EQ(controller->core().flush().flushCount(), 1u);
    EXPECT_TRUE(controller->core().flush().lastFlushLeftDirty().empty());
}

// Each run writes one more than the current value, so the field is dirty again after every round.
// The flush stops after 16 rounds, leaves the bit set, names the field, still emits one signal and
// posts no new flush.
TEST_F(WorkspaceFlush, LoopGuardStopsAfterSixteenRoundsAndReportsTheField) {
    int runs = 0;
    controller->core().flush().addChangeHandler(PositionField::photoScrollRequestRevision, [&] {
        ++runs;
        // The write goes through the culling slice while the read comes from the position state.
        WorkspaceStateTestAccess::set<PositionField::photoScrollRequestRevision>(controller->culling(), controller->position().state().photoScrollRequestRevision + 1);
    });
    QSignalSpy changed(controller.get(), &WorkspaceController::changed);
    // Counted by the flushes that ran, not by the tasks the main queue ran: a
    // background thread may post a task of its own to the same queue meanwhile.
    const auto flushesBefore = controller->core().flush().flushCount();
    WorkspaceStateTestAccess::set<PositionField::photoScrollRequestRevision>(controller->culling(), 1);
    drainMainQueue();
    EXPECT_EQ(controller->core().flush().flushCount() - flushesBefore, 1u);
    EXPECT_EQ(runs, 16);
    EXPECT_EQ(controller->core().flush().lastFlushLeftDirty(), std::vector<std::string>{"photoScrollRequestRevision"});
    EXPECT_TRUE(controller->core().flush().isDirty(PositionField::photoScrollRequestRevision));
    EXPECT_EQ(changed.count(), 1);
    // A second drain must not start another flush, even though the field is still dirty.
    drainMainQueue();
    EXPECT_EQ(controller->core().flush().flushCount() - flushesBefore, 1u) << "no flush re-posts itself";
}

// Scanner item and selection changes, a settings update and a bursts write all land in the one
// posted flush. Their handlers run in table order, which is not the order here.
TEST_F(WorkspaceFlush, ScannerAndSettingsChangesJoinTheSameFlush) {
    record(ScannerField::selectedID, "selectedID");
    record(WorkspaceChangeKey::settings(), "settings");
    record(ScannerField::items, "items");
    record(BurstsField::filter, "filter");
    QSignalSpy changed(controller.get(), &WorkspaceController::changed);

    // Replacing the whole item list makes the reported changes carry wholeItems.
    scanner.setItems(generateShoot({.photoCount = 5}).items);
    scanner.setSelectedID(scanner.items()[2].id);
    store.update([](SelvaneSettings& s) { s.importPhotoSortReversed = true; });
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
    EXPECT_EQ(mainQueue.pendingCount(), 1u);
    drainMainQueue();
    EXPECT_EQ(ran, (std::vector<std::string>{"selectedID", "settings", "items", "filter"}));
    ASSERT_EQ(changed.count(), 1);
    const auto changes = changed.at(0).at(0).value<WorkspaceChanges>();
    EXPECT_TRUE(changes.wholeItems);

    // A mark is an in-place change: the flush carries its row.
    ran.clear();
    // A pick on item 3 changes the item in place. Two row entries are reported for row 3, one for
    // the pick and one for the rejection it writes.
    scanner.pick(scanner.items()[3].id);
    drainMainQueue();
    EXPECT_EQ(ran, std::vector<std::string>{"items"});
    const auto markChanges = changed.at(1).at(0).value<WorkspaceChanges>();
    EXPECT_FALSE(markChanges.wholeItems);
    // itemRows lists row 3 twice, once per written property, rather than merging them.
    EXPECT_EQ(markChanges.itemRows, (std::vector<int>{3, 3}));  // pick and rejection written

    // Refilling the position cache, or selecting the same photo again, is no change.
    ran.clear();
    (void)scanner.index(scanner.items()[4].id);
    scanner.setSelectedID(scanner.items()[2].id);
    EXPECT_EQ(mainQueue.pendingCount(), 0u);
}

// User defaults setters join the flush only when the stored value actually changes.
TEST_F(WorkspaceFlush, TheUserDefaultsJoinTheFlushOnRealChangesOnly) {
    record(WorkspaceChangeKey::userDefaults(), "userDefaults");
    // Writing false over an unset flag is no change; the 420 height is the only change, so the
    // handler runs once.
    controller->core().userDefaults().setImportQuickstartDismissed(false);    // already false (unset)
    controller->core().userDefaults().setOpenedBurstLeftOutPanelHeight(420);  // not stored yet: a change
    drainMainQueue();
    EXPECT_EQ(ran.size(), 1u);
    ran.clear();
    // Writing the same 420 again posts nothing.
    controller->core().userDefaults().setOpenedBurstLeftOutPanelHeight(420);
    EXPECT_EQ(mainQueue.pendingCount(), 0u);
    // The domain refuses a non-finite height: nothing is posted and 420 stays stored.
    controller->core().userDefaults().setOpenedBurstLeftOutPanelHeight(std::numeric_limits<double>::infinity());
    EXPECT_EQ(mainQueue.pendingCount(), 0u);  // refused by the domain: nothing changed
    EXPECT_EQ(controller->core().userDefaults().openedBurstLeftOutPanelHeight(), 420);
}

// The flush is posted while the controller is alive. After reset the task still runs (the drain
// counts 1) but finds no controller to flush.
TEST_F(WorkspaceFlush, APostedFlushAfterTheControllerIsGoneDoesNothing) {
    WorkspaceStateTestAccess::set<BurstsField::filter>(controller->bursts(), ImportFilter::keepers);
    controller.reset();
    EXPECT_EQ(drainMainQueue(), 1u);
    // And the scanner no longer reports to it.
    scanner.setStatus("Scanning...");
    EXPECT_EQ(mainQueue.pendingCount(), 0u);
}

// update applies the lambda to a copy and stores it only if it differs. The first update changes
// it, so the revision becomes 1; the empty second update leaves it at 1.
TEST_F(WorkspaceFlush, UpdateMutatesACopyAndStoresItOnce) {
    record(ProbeField::uiScrollProbe, "probe");
    WorkspaceStateTestAccess::update<ProbeField::uiScrollProbe>(controller->probe(), [](ImportUIScrollProbeState& probe) {
        probe.uiScrollProbeDidStart = true;
        probe.uiScrollProbeLastThumbnailReadyURLCount = 0;
    });
    WorkspaceStateTestAccess::update<ProbeField::uiScrollProbe>(controller->probe(), [](ImportUIScrollProbeState&) {});
    EXPECT_EQ(controller->core().flush().revisions()[ProbeField::uiScrollProbe], 1u);
    drainMainQueue();
    EXPECT_EQ(ran.size(), 1u);
    EXPECT_TRUE(controller->probe().state().uiScrollProbe.uiScrollProbeDidStart);
}

}  // namespace
}  // namespace workspace_flush_test
}  // namespace kelvora::testing
