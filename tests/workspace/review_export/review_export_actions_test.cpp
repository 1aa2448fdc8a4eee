// What the Review & Export screen's keeper groups, cards and panels do:
// "Mark Reviewed" stored at once and still there after the screen is opened
// again, the rating and Remove of a card, and every kind of jump (a group, a
// photo, the viewer, a Moment, a photo alone in its Moment, a photo or a
// burst that left the source), each ending with its status sentence.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "engine/review/import_burst_review_state_store.h"
#include "engine/runtime/import_performance_diagnostics.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/review_export/keeper_group_texts.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_actions.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_screens.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace review_export_actions_test {
namespace {

using kelvora::test::photo;
using kelvora::test::photos;
using kelvora::test::utc;

// A complete analysis of the current model with nothing to check.
std::shared_ptr<const ImportAIAnalysis> clean(double score) {
    // Raised eye, head and winner confidences leave nothing for review to flag, so the only
    // warning a group can get here is its review state.
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = ImportAIAnalysisStatus::complete;
    a->modelVersion = test::kModelVersion;
    a->scores.technicalScore = score;
    a->scores.eyeVisible = true;
    a->scores.eyeConfidence = 0.9;
    a->scores.headVisible = true;
    a->scores.headConfidence = 0.9;
    a->burstWinnerConfidence = 90;
    return a;
}

class ReviewExportActionsTest : public WorkspaceFixture {
protected:
    // Burst 1 (a, 3 photos), Burst 2 (b, 3), Burst 3 (m: m-0 and m-1 one
    // Moment, m-2 alone 1.4 s later), Single 4 (s), every photo analysed by
    // the current model with nothing to check. A source root of its own per run, so
    // states stored by earlier runs never apply.
    void SetUp() override {
        // Three Burst 1 photos half a second apart, at 09:00.
        auto items = photos("a", 3, utc(2026, 3, 10, 9), 0.5);
        for (auto& item : photos("b", 3, utc(2026, 3, 10, 11), 0.5)) items.push_back(item);
        for (auto& item : photos("m", 2, utc(2026, 3, 10, 13), 0.5)) items.push_back(item);
        // m-0 is at 13:00:00 and m-1 at +0.5 s, so +1.9 s falls outside the pair's Moment.
        items.push_back(photo("m-2", utc(2026, 3, 10, 13).addingSeconds(1.9)));
        items.push_back(photo("s-0", utc(2026, 3, 10, 15)));
        scanner.setItems(items);
        modelVersion = test::kModelVersion;
        ImportAIAnalysesByID analyses;
        double score = 90;
        // The post-decrement gives each photo a distinct, falling technical score in list order:
        // a-0 gets 90, a-1 89, down to s-0 at 81.
        for (const auto& it : items) analyses[it.id] = clean(score--);
        scanner.setAIAnalyses(analyses);
        // The system clock's tick count since the epoch is appended to the path.
        const auto root = "/media/review-actions-" +
                          std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
        store.update([&](SelvaneSettings& s) {
            s.rootPath = root;
            s.importDestinationPath = "/backup/keepers";
        });
        controller = makeController();
        // Drained after appear so the work it posts has run before the screen opens.
        controller->appear();
        drainMainQueue();
        openScreen();
    }
    void TearDown() override {
        // The Moment test installs a sink that captures its local mutex and vector by reference,
        // so the sink is cleared before those locals are gone.
        ImportPerformanceDiagnostics::setSink({});
        // The controller is destroyed first, then the queue is drained so nothing it posted runs
        // in a later test.
        controller.reset();
        drainMainQueue();
    }
    void openScreen() {
        // Clears any viewer left by a previous jump, so every opening of the screen starts without
        // one.
        WorkspaceStateTestAccess::set<CullingField::viewerItem>(controller->culling(), std::nullopt);
        controller->screens().reviewExport().showReviewExport();
        drainMainQueue();
    }
    // Ids take the form "/src/<name>.jpg"; an unknown name records a failure and returns a default
    // item so the test can go on.
    ImportMediaItem item(const std::string& name) const {
        for (const auto& it : scanner.items())
            if (it.id == "/src/" + name + ".jpg") return it;
        ADD_FAILURE() << name;
        return {};
    }
    // EXPECT rather than ASSERT, because the ASSERT macros only work in functions returning void.
    const ImportReviewExportSummary& summary() {
        const auto* s = controller->screens().reviewExport().model().summary();
        EXPECT_NE(s, nullptr);
        return *s;
    }
    // Returns a copy, so a group fetched before an action keeps its old state for comparison with
    // one fetched after.
    ImportReviewExportGroup group(const std::string& title) {
        for (const auto& g : summary().groups)
            if (g.title() == title) return g;
        ADD_FAILURE() << title;
        return {};
    }
    // nullptr when the group has no card for that photo, which the Remove steps check for.
    const ImportReviewExportKeeperCard* card(const std::string& title, const std::string& name) {
        for (const auto& g : summary().groups) {
            if (g.title() != title) continue;
            for (const auto& k : g.keepers)
                if (k.item.id == "/src/" + name + ".jpg") return &k;
        }
        return nullptr;
    }
    ReviewExportActions& actions() { return controller->screens().reviewExport().actions(); }
    bool focused() const { return controller->position().state().importHasFocus; }
    // Drops focus so each action's EXPECT_TRUE(focused()) shows that the action gave focus back.
    void unfocus() { WorkspaceStateTestAccess::set<PositionField::importHasFocus>(controller->culling(), false); }

    std::unique_ptr<WorkspaceController> controller;
};

TEST_F(ReviewExportActionsTest, MarkReviewedIsStoredAtOnceAndKeptWhenTheScreenOpensAgain) {
    // Picking a-1 gives Burst 1 a keeper, so it is the first warning group and its only reason is
    // "Not reviewed".
    scanner.pick(item("a-1").id);
    const auto before = group("Burst 1");
    ASSERT_EQ(before.warningReasons, (std::vector<std::string>{"Not reviewed"}));
    ASSERT_EQ(reviewExportWarningGroups(summary()).front(), 0u);
    unfocus();

    // The group passed in is the copy taken before marking.
    actions().markReviewExportGroupReviewed(before);
    EXPECT_EQ(scanner.status(), "Burst 1 marked reviewed.");
    EXPECT_TRUE(focused());
    // In the same turn: the pill, the reasons and the warnings panel.
    const auto after = group("Burst 1");
    EXPECT_EQ(after.reviewState, ImportBurstReviewState::reviewed);
    EXPECT_TRUE(reviewExportStatePill(after.reviewState).green);
    EXPECT_TRUE(after.warningReasons.empty());
    // Each warning position must now point at some other group.
    for (const auto position : reviewExportWarningGroups(summary())) EXPECT_NE(summary().groups[position].id, after.id);
    // Marking does not move a group without keepers out of the no-keeper panel.
    const auto empty = group("Burst 2");
    actions().markReviewExportGroupReviewed(empty);
    EXPECT_EQ(group("Burst 2").reviewState, ImportBurstReviewState::reviewed);
    // Only a-1 is picked, so Burst 2, Burst 3 and Single 4 stay the three no-keeper groups even
    // after Burst 2 is marked.
    EXPECT_EQ(reviewExportNoKeeperGroups(summary()).size(), 3u);

    // Back, the states forgotten in memory, and the screen again: read from the store.
    controller->screens().reviewExport().closeReviewExport();
    // Emptying the in-memory states means the reopened screen can only get "reviewed" from the
    // store; Burst 3 was never marked, so it reads notReviewed.
    WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), {});
    drainMainQueue();
    openScreen();
    EXPECT_EQ(group("Burst 1").reviewState, ImportBurstReviewState::reviewed);
    EXPECT_EQ(group("Burst 2").reviewState, ImportBurstReviewState::reviewed);
    EXPECT_EQ(group("Burst 3").reviewState, ImportBurstReviewState::notReviewed);
}

TEST_F(ReviewExportActionsTest, RatingAndRemoveGoThroughTheScanner) {
    // a-0 is picked and rated, and b-0 only rated; the later Remove step shows that a rating alone
    // is enough for a card.
    scanner.pick(item("a-0").id);
    scanner.setRating(3, item("a-0").id);
    scanner.setRating(2, item("b-0").id);
    ASSERT_NE(card("Burst 1", "a-0"), nullptr);

    // Clearing the rating of a picked photo keeps its card.
    unfocus();
    // Rating 0 clears the rating, but a-0 is still picked, so its card stays and its first info
    // line says so.
    actions().setReviewExportRating(0, item("a-0"));
    EXPECT_EQ(scanner.status(), "a-0.jpg rating cleared.");
    EXPECT_TRUE(focused());
    ASSERT_NE(card("Burst 1", "a-0"), nullptr);
    EXPECT_EQ(reviewExportInfoLines(*card("Burst 1", "a-0")).front().text, "No rating \u00b7 Picked");
    // b-1 had neither mark before, so rating it 4 is what gives it a card in Burst 2.
    actions().setReviewExportRating(4, item("b-1"));
    EXPECT_EQ(scanner.status(), "b-1.jpg rated 4.");
    EXPECT_NE(card("Burst 2", "b-1"), nullptr);

    // Remove on a picked and rated photo: both marks cleared, one unpick.
    scanner.setRating(5, item("a-0").id);
    unfocus();
    actions().removeReviewExportKeeper(*card("Burst 1", "a-0"));
    EXPECT_EQ(scanner.status(), "a-0.jpg removed from keepers.");
    EXPECT_TRUE(focused());
    // Exactly one unpick call, labelled "keeper", with no decision origin.
    ASSERT_EQ(scanner.unpickItemsCalls.size(), 1u);
    EXPECT_EQ(scanner.unpickItemsCalls[0].statusLabel, "keeper");
    EXPECT_FALSE(scanner.unpickItemsCalls[0].decisionOrigin.has_value());
    EXPECT_FALSE(item("a-0").isPicked);
    EXPECT_EQ(item("a-0").rating, 0);
    EXPECT_EQ(card("Burst 1", "a-0"), nullptr);

    // Remove on a photo that is only rated: no unpick.
    actions().removeReviewExportKeeper(*card("Burst 2", "b-0"));
    EXPECT_EQ(scanner.unpickItemsCalls.size(), 1u);
    EXPECT_EQ(item("b-0").rating, 0);
    EXPECT_EQ(card("Burst 2", "b-0"), nullptr);
    EXPECT_EQ(scanner.status(), "b-0.jpg removed from keepers.");
}

TEST_F(ReviewExportActionsTest, JumpStatusesSelectionAndViewer) {
    struct Case {
        const char* what;
        std::string group;
        std::optional<std::string> photo;
        bool moment = false;
        bool viewer = false;
        std::string status;
        std::optional<std::string> selected;  // the jump's selection, when it makes one
        bool viewerOpens = false;
    };
    // With an unknown photo, or with a Moment asked for a photo that has no Moment stack (m-2, the
    // single s-0), the jump falls back to the plain group or selection outcome; the viewer opens
    // only for a known photo when asked.
    const std::vector<Case> cases{
        {"a group", "Burst 1", std::nullopt, false, false, "Opened Burst 1.", std::nullopt, false},
        {"a photo the scanner no longer knows", "Burst 1", "gone", false, true, "Opened Burst 1.", std::nullopt, false},
        {"a photo", "Burst 1", "a-1", false, false, "Opened Burst 1 and selected a-1.jpg.", "a-1", false},
        {"a photo in the viewer", "Burst 2", "b-2", false, true, "Opened b-2.jpg from Burst 2.", "b-2", true},
        {"a photo alone in its Moment", "Burst 3", "m-2", true, false, "Opened Burst 3 and selected m-2.jpg.", "m-2",
         false},
        {"alone in its Moment, with the viewer", "Burst 3", "m-2", true, true, "Opened m-2.jpg from Burst 3.", "m-2",
         true},
        {"a single's Moment", "Single 4", "s-0", true, false, "Opened Single 4 and selected s-0.jpg.", "s-0", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A jump closes the screen, so each case opens it again, which also clears any viewer the
        // previous case left.
        openScreen();
        const auto g = group(c.group);
        std::optional<ImportPhotoID> id;
        if (c.photo) id = "/src/" + *c.photo + ".jpg";
        actions().jumpToReviewExportGroup(g, id, c.moment, c.viewer);
        EXPECT_EQ(scanner.status(), c.status);
        const auto& bursts = controller->bursts().state();
        const auto& culling = controller->culling().state();
        const auto& position = controller->position().state();
        // Every jump leaves the screen and opens the group's burst in bursts mode with no filter.
        EXPECT_FALSE(bursts.showReviewExportScreen);
        EXPECT_EQ(position.openedBurstID, g.burst.id);
        EXPECT_EQ(bursts.galleryMode, ImportGalleryMode::bursts);
        EXPECT_EQ(bursts.filter, ImportFilter::all);
        if (c.selected) {
            EXPECT_EQ(position.selectedPhotoIDs, ImportPhotoIDSet{item(*c.selected).id});
            EXPECT_EQ(scanner.selectedID(), item(*c.selected).id);
            EXPECT_TRUE(bursts.showOpenedBurstLeftOut);
        }
        EXPECT_EQ(culling.viewerItem.has_value(), c.viewerOpens);
        if (c.viewerOpens) {
            EXPECT_EQ(culling.viewerItem->id, item(*c.selected).id);
            // An opened viewer takes focus from the import view.
            EXPECT_FALSE(position.importHasFocus);
        }
        // Drained so work posted by this jump runs before the next case.
        drainMainQueue();
    }
}

TEST_F(ReviewExportActionsTest, AGroupWhoseBurstLeftTheSourceOpensNothingAndTheScreenStays) {
    auto g = group("Burst 1");
    // An id the source does not have, so the group's burst can no longer be found.
    g.burst.id = "burst-gone";
    const auto selected = controller->position().state().selectedPhotoIDs;
    actions().jumpToReviewExportGroup(g, item("a-1").id, false, true);
    EXPECT_EQ(scanner.status(), "Burst 1 is no longer in this source.");
    EXPECT_TRUE(controller->bursts().state().showReviewExportScreen);
    EXPECT_FALSE(controller->position().state().openedBurstID.has_value());
    // The selection made before the jump is left as it was.
    EXPECT_EQ(controller->position().state().selectedPhotoIDs, selected);
    EXPECT_FALSE(controller->culling().state().viewerItem.has_value());
}

TEST_F(ReviewExportActionsTest, AMomentJumpOpensTheViewerInsideTheMomentAndLogsTwoTransitionLines) {
    // Guards the captured lines between the sink and the test's read at the end.
    std::mutex mutex;
    std::vector<std::string> lines;
    ImportPerformanceDiagnostics::setSink([&](std::string_view line) {
        std::lock_guard lock(mutex);
        // Only viewer transition lines are kept; other diagnostics are ignored.
        if (line.starts_with("viewer_transition")) lines.emplace_back(line);
    });
    const auto g = group("Burst 3");
    // m-0 and m-1 form a Moment stack of two; m-2, 1.4 s after m-1, gets no stack at all.
    const auto stack = actions().reviewExportMomentStack(item("m-0").id, g.burst);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->items.size(), 2u);
    EXPECT_FALSE(actions().reviewExportMomentStack(item("m-2").id, g.burst)) << "alone in its Moment";

    // Moment set and viewer not asked for, yet the viewer opens on m-0 inside the Moment's stack.
    actions().jumpToReviewExportGroup(g, item("m-0").id, true, false);
    EXPECT_EQ(scanner.status(), "Opened Moment 1 in Burst 3.");
    const auto& bursts = controller->bursts().state();
    const auto& culling = controller->culling().state();
    ASSERT_TRUE(culling.viewerItem);
    EXPECT_EQ(culling.viewerItem->id, item("m-0").id);
    ASSERT_TRUE(culling.viewerStackContext);
    EXPECT_EQ(culling.viewerStackContext->id, stack->id);
    // The viewer's snapshot holds just the Moment's two photos.
    EXPECT_EQ(culling.viewerItemsSnapshot.size(), 2u);
    EXPECT_EQ(bursts.activeOpenedBurstStackID, stack->id);
    EXPECT_EQ(bursts.openedBurstStacks.size(), 2u);
    // The key the opened burst's own computation compares with: nothing to redo.
    EXPECT_EQ(bursts.openedBurstStackKey, controller->model().openedBurstValues().currentOpenedBurstStackKey());
    // The main-turn line is expected only after the queue has run, so the drain comes before the
    // lines are counted.
    drainMainQueue();
    std::lock_guard lock(mutex);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("action=open phase=mutation filename=m-0.jpg items=2 stack_items=2"), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find("action=open phase=main_turn filename=m-0.jpg items=2 stack_items=2"), std::string::npos)
        << lines[1];
}

}  // namespace
}  // namespace review_export_actions_test
}  // namespace kelvora::testing
