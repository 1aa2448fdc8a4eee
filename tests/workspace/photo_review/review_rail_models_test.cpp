// Photo Review's rail rows and rail actions over a real controller and a
// fake scanner: sizes, tooltips, the card's preview key and its fallback
// requests, the cell's score, keeper flag and tooltip, row updates after a
// flush, and the clicks, finish marker and "Clear".
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>

#include "base/unicode_text.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/change_flush.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/photo_review/review_rail_actions.h"
#include "workspace/photo_review/review_rail_models.h"
#include "workspace/culling_action_recorder.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_screens.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_rail_geometry.h"
#include "workspace/position/review_position.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace {

TEST(ReviewRailModels, CardAndFinishMarkerSizesFollowTheThumbnailSize) {
    struct Case {
        double t, width, height, marker;
    };
    // The expected values match width = 0.84 × t capped at 220, height = 0.66 × width, and marker
    // = 0.7 × height but not below 74: at 150 the 0.7 × 83.16 = 58.212 is raised to 74, and at 400
    // the width 336 is capped at 220.
    for (const Case& c : {Case{150, 126, 83.16, 74}, Case{200, 168, 110.88, 77.616}, Case{400, 220, 145.2, 101.64}}) {
        SCOPED_TRACE(c.t);
        EXPECT_NEAR(ImportRailGeometry::burstRailCardWidth(c.t), c.width, 1e-9);
        EXPECT_NEAR(ImportRailGeometry::burstRailCardHeight(c.t), c.height, 1e-9);
        EXPECT_NEAR(ImportRailGeometry::burstRailFinishMarkerHeight(c.t), c.marker, 1e-9);
    }
}

TEST(ReviewRailModels, TooltipsCountPhotosAndKeepFileNamesAsText) {
    // "photo" is singular only for a count of one.
    EXPECT_EQ(primaryBurstRailHelp("Burst 4", 12), "Burst 4. 12 photos. Click to review this Burst.");
    EXPECT_EQ(primaryBurstRailHelp("Photo 1", 1), "Photo 1. 1 photo. Click to review this Burst.");
    // The index is zero-based, so 1 reads "Photo 2"; the file name is the last path component,
    // with its <, > and & kept as written.
    EXPECT_EQ(primaryPhotoRailHelp(1, 9, "/shoot/<b>IMG&1<b>.CR3", "Focus signal pending."),
              "Photo 2 of 9 in this Burst. <b>IMG&1<b>.CR3. Focus signal pending.");
}

class ReviewRailModelsTest : public WorkspaceFixture {
protected:
    // Burst 1: one photo; burst 2: twelve photos ten minutes later.
    void SetUp() override {
        // Burst a holds a-0 alone and burst b holds b-0 to b-11, named by the prefix and count
        // passed to photos().
        auto items = test::photos("a", 1, test::utc(2026, 3, 10, 8, 0), 0.5);
        for (auto item : test::photos("b", 12, test::utc(2026, 3, 10, 8, 10), 0.5)) items.push_back(item);
        scanner.setItems(items);
        c = makeController();
        // appear() starts the controller, and draining the main queue lets its first work finish
        // before any test runs.
        c->appear();
        drainMainQueue();
    }
    void open(int burst) {
        // Bursts are picked by their position in the primary review summaries, so 0 is the
        // one-photo burst and 1 the twelve-photo burst.
        c->bursts().opening().openBurst(c->model().primaryReviewBurstSummaries().at(static_cast<std::size_t>(burst)).id, false, false);
        c->bursts().opening().cancelOpenedBurstBackgroundWarmup();
        drainMainQueue();
        // The warm-up is cancelled and the requests cleared so later checks count only what the
        // test itself causes.
        scanner.previewRequests.clear();
    }
    ReviewRailActions& actions() { return c->screens().reviewRailActions(); }
    // Gives the scanner index of /src/<name>.jpg; the result is dereferenced, so a name the
    // scanner does not know is a test error.
    std::size_t position(const std::string& name) { return *scanner.index(std::filesystem::path("/src/" + name + ".jpg")); }

    std::unique_ptr<WorkspaceController> c;
};

TEST_F(ReviewRailModelsTest, BurstRowsEndWithTheMarkerAndKeyTheirCoverRequests) {
    BurstRailModel rail(c->model());
    // Two burst cards plus the finish marker row at the end.
    ASSERT_EQ(rail.rowCount(), 3);
    const BurstRailRow& single = rail.row(0);
    EXPECT_EQ(single.tooltip, single.title + ". 1 photo. Click to review this Burst.");
    EXPECT_EQ(rail.row(1).tooltip, rail.row(1).title + ". 12 photos. Click to review this Burst.");
    // Card identifiers begin with the primary-burst-rail prefix; rfind from position 0 tests a
    // prefix.
    EXPECT_EQ(single.identifier.rfind("dovi.import.primary-burst-rail.", 0), 0u);
    EXPECT_TRUE(rail.row(2).isFinishMarker);
    EXPECT_EQ(rail.row(2).identifier, "dovi.import.primary-finish-marker");

    // Without a preview the key lists the cover as the one request item.
    const std::string cover = single.cover.id.native();
    // With no preview the key holds the burst id, the cover id, missing, notRequested, and then
    // the request list: the cover id with missing.
    EXPECT_EQ(single.previewTaskID,
              single.burstID + "|" + cover + "|missing|notRequested|" + cover + "|missing");

    // A preview arriving for the cover changes that row alone; its key's last field is empty.
    QSignalSpy changed(&rail, &QAbstractItemModel::dataChanged);
    // follow ties the model to the controller's change flush, so later scanner changes update its
    // rows without a new model.
    rail.follow(c->core().flush());
    scanner.rawPreviewStatuses[cover] = ImportRawPreviewStatus::ready;
    scanner.modifyItem(position("a-0"), [](ImportMediaItem& item) { item.previewURL = "/previews/a-0.jpg"; });
    drainMainQueue();
    // The reset count stays at one, so the preview's arrival is a data change on row 0, not a
    // rebuild.
    EXPECT_EQ(rail.resetCount(), 1u);
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).value<QModelIndex>().row(), 0);
    EXPECT_EQ(rail.row(0).previewTaskID, single.burstID + "|" + cover + "|/previews/a-0.jpg|ready|");
}

TEST_F(ReviewRailModelsTest, AFailedCoverFallsBackToOtherCandidates) {
    BurstRailModel rail(c->model());
    const BurstRailRow& card = rail.row(1);
    drainMainQueue();
    scanner.previewRequests.clear();
    // A cover whose preview was not yet requested asks for the cover alone, at userInitiated
    // priority.
    actions().requestPrimaryBurstRailPreviews(card.burstID, card.cover, ImportRawPreviewStatus::notRequested);
    ASSERT_EQ(scanner.previewRequests.size(), 1u);
    EXPECT_EQ(scanner.previewRequests[0].first, card.cover.id);
    EXPECT_EQ(scanner.previewRequests[0].second, ImportTaskPriority::userInitiated);

    scanner.previewRequests.clear();
    scanner.rawPreviewStatuses[card.cover.id.native()] = ImportRawPreviewStatus::failed;
    // A new model is built to read the key with the failed status; the key differs from the
    // earlier one.
    BurstRailModel failed(c->model());
    EXPECT_NE(failed.row(1).previewTaskID, card.previewTaskID);
    actions().requestPrimaryBurstRailPreviews(card.burstID, card.cover, ImportRawPreviewStatus::failed);
    // A failed cover widens the request to other candidates of the burst, six here.
    EXPECT_EQ(scanner.previewRequests.size(), 6u) << "up to six candidates";

    // A cover that has its preview asks for nothing; an unknown burst neither.
    scanner.previewRequests.clear();
    ImportMediaItem withPreview = card.cover;
    withPreview.previewURL = "/previews/x.jpg";
    // A cover that already has a preview URL needs no request whatever its status.
    actions().requestPrimaryBurstRailPreviews(card.burstID, withPreview, ImportRawPreviewStatus::failed);
    actions().requestPrimaryBurstRailPreviews("no-such-burst", card.cover, ImportRawPreviewStatus::failed);
    EXPECT_TRUE(scanner.previewRequests.empty());
}

TEST_F(ReviewRailModelsTest, PhotoCellsCarryScoreKeeperAndTooltip) {
    scanner.modifyItem(position("b-1"), [](ImportMediaItem& item) {
        // b-1 is rated 3 and rejected; b-2 below is rated 1 and not rejected.
        item.rating = 3;
        item.isRejected = true;
    });
    scanner.modifyItem(position("b-2"), [](ImportMediaItem& item) { item.rating = 1; });
    drainMainQueue();
    open(1);
    PhotoRailModel rail(c->model());
    ASSERT_EQ(rail.rowCount(), 12);
    // Looks up a row by photo path, so the tooltip check reads each row's own index rather than
    // assuming file-name order.
    const auto row = [&](const std::string& name) { return rail.row(*rail.rowOfPhoto("/src/" + name + ".jpg")); };
    EXPECT_EQ(row("b-0").tooltip, "Photo " + std::to_string(row("b-0").index + 1) +
                                      " of 12 in this Burst. b-0.jpg. Focus signal pending.");
    EXPECT_EQ(row("b-0").qualityScore, std::nullopt) << "no analysis, no score";
    // The file name is lowercased and its dot becomes a hyphen.
    EXPECT_EQ(row("b-0").identifier, "dovi.import.primary-photo-rail.b-0-jpg");
    EXPECT_FALSE(row("b-1").isKeeper) << "rejected wins over the rating";
    EXPECT_TRUE(row("b-2").isKeeper) << "rated only";

    // A complete analysis gives the cell its score.
    scanner.setAIAnalyses({{std::filesystem::path("/src/b-0.jpg"), test::analysis(80)}});
    // Draining lets the analysis reach the model before a fresh rail is built from it.
    drainMainQueue();
    PhotoRailModel scored(c->model());
    EXPECT_TRUE(scored.row(*scored.rowOfPhoto("/src/b-0.jpg")).qualityScore.has_value());
}

TEST_F(ReviewRailModelsTest, TwoPhotosWithOneFileNameShareTheirIdentifier) {
    // Underscores and dots become hyphens and letters are lowercased; a name of hyphens alone
    // yields item.
    EXPECT_EQ(importAccessibilityIDComponent("IMG_0042.CR3"), "img-0042-cr3");
    EXPECT_EQ(importAccessibilityIDComponent("--"), "item");
    ImportMediaItem first = test::photo("x", test::utc(2026, 3, 10, 9, 0));
    ImportMediaItem second = first;
    // The second photo lives in another folder under the same file name, so both give the same
    // identifier component.
    second.id = second.url = "/other/x.jpg";
    // Half a second later, so both fall into one burst and one rail.
    second.captureDate = first.captureDate->addingSeconds(0.5);
    scanner.setItems({first, second});
    drainMainQueue();
    open(0);
    PhotoRailModel rail(c->model());
    ASSERT_EQ(rail.rowCount(), 2);
    EXPECT_EQ(rail.row(0).identifier, rail.row(1).identifier);
}

// Reuses the rail fixture's bursts and helpers for the rail actions.
class ReviewRailActionsTest : public ReviewRailModelsTest {};

TEST_F(ReviewRailActionsTest, ClickingTheCurrentPhotoAgainChangesNothing) {
    CullingActionRecorder recorder;
    // The recorder logs the navigation calls the culling slice makes.
    recorder.attachNavigation(c->culling());
    // Counts the calls that note a Photo Review interaction for the AI.
    const auto notes = [&] { return std::ranges::count(recorder.calls, "notePhotoReviewInteractionForAI"); };
    open(1);
    const std::filesystem::path id("/src/b-3.jpg");
    actions().selectRailPhoto(id);
    drainMainQueue();
    EXPECT_EQ(scanner.selectedID(), id);
    EXPECT_FALSE(c->position().state().shouldCenterPrimaryPhotoRailSelectionOnChange) << "a click never scrolls";
    EXPECT_EQ(notes(), 1);
    // The revision of selectedID shows whether the second click wrote to the scanner at all.
    const auto revision = scanner.revision(ScannerField::selectedID);
    actions().selectRailPhoto(id);
    drainMainQueue();
    EXPECT_EQ(notes(), 1) << "no analysis pause for a click that changes nothing";
    EXPECT_EQ(scanner.revision(ScannerField::selectedID), revision);
}

TEST_F(ReviewRailActionsTest, FinishMarkerTwiceKeepsTheCompletionAndTheStatus) {
    open(0);
    // Two runs check that a second finish neither hides the completion nor changes the status.
    for (int i = 0; i < 2; ++i) {
        actions().finishPrimaryReview();
        drainMainQueue();
        EXPECT_TRUE(c->culling().state().showPrimaryReviewCompletion);
        EXPECT_EQ(scanner.status(), KeyboardActions::endOfReviewStatus);
    }
}

TEST_F(ReviewRailActionsTest, ClearEmptiesTheFilterFillsTheRailAndWritesNoStatus) {
    open(1);
    PhotoRailModel rail(c->model());
    // Following the flush lets the rail's row count change when the filter is cleared.
    rail.follow(c->core().flush());
    // top1 is set straight into the bursts state, so the test starts from a filtered rail without
    // going through the actions.
    WorkspaceStateTestAccess::set<BurstsField::burstPhotoFilter>(c->bursts(), ImportBurstPhotoFilter::top1);
    drainMainQueue();
    // A known status shows whether Clear writes one.
    scanner.setStatus("before");
    actions().clearRailPhotoFilter();
    drainMainQueue();
    EXPECT_EQ(c->bursts().state().burstPhotoFilter, std::nullopt);
    EXPECT_EQ(rail.rowCount(), 12);
    EXPECT_EQ(scanner.status(), "before");
}

TEST_F(ReviewRailActionsTest, CardClickOpensItsBurstAndUnknownIdsDoNothing) {
    open(0);
    const std::string second = c->model().primaryReviewBurstSummaries().at(1).id;
    actions().openRailBurst("no-such-burst");
    // The unknown id is checked at once; the real id below needs the main queue drained before the
    // opened burst changes.
    EXPECT_NE(c->position().state().openedBurstID, second);
    actions().openRailBurst(second);
    drainMainQueue();
    EXPECT_EQ(c->position().state().openedBurstID, second);
}

}  // namespace
}  // namespace kelvora::testing
