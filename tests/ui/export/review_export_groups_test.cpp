// The keeper groups, cards and side panels of the Review & Export screen,
// offscreen over a real workspace and a fake scanner: painted buttons clicked
// where the probe says they are, the rating menu, the panels' empty lines and
// disclosure flags, a hostile file name shown literally, the reasons held to
// two lines, and one preview request per card without a preview.

#include <QApplication>
#include <QMenu>
#include <QTest>

#include <chrono>

#include <gtest/gtest.h>

#include "ui/export/review_export_group_rows.h"
#include "ui/app/import_content_pages.h"
#include "ui/export/review_export_screen.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/style.h"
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
namespace review_export_groups_test {
namespace {

using kelvora::test::photo;
using kelvora::test::photos;
using kelvora::test::utc;

// A complete analysis of the current model with nothing to check.
std::shared_ptr<const ImportAIAnalysis> clean(const std::string& version) {
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = ImportAIAnalysisStatus::complete;
    a->modelVersion = version;
    a->scores.technicalScore = 80;
    a->scores.eyeVisible = true;
    a->scores.eyeConfidence = 0.9;
    a->scores.headVisible = true;
    a->scores.headConfidence = 0.9;
    a->burstWinnerConfidence = 90;
    return a;
}

class ReviewExportGroupsTest : public WorkspaceFixture {
protected:
    // Burst 1 (three photos, a-0 picked and rated 3), Single 2 (a photo
    // named "<b>x<b>&.jpg", rated 1, without a preview), Burst 3 (two
    // photos, no keeper). Every photo analysed.
    void SetUp() override {
        auto items = photos("a", 3, utc(2026, 3, 10, 9), 0.5);
        items.push_back(photo("<b>x<b>&", utc(2026, 3, 10, 11)));
        for (auto& item : photos("c", 2, utc(2026, 3, 10, 13), 0.5)) items.push_back(item);
        for (auto& item : items) {
            if (item.id.filename() != "<b>x<b>&.jpg") item.previewURL = "/cache/none/" + item.id.filename().string();
        }
        items[0].isPicked = true;
        items[0].rating = 3;
        items[3].rating = 1;
        scanner.setItems(items);
        ImportAIAnalysesByID analyses;
        for (const auto& item : items) analyses[item.id] = clean(modelVersion);
        scanner.setAIAnalyses(analyses);
        // A source root of its own per run: review states stored by earlier runs never apply.
        const auto root = "/media/card-groups-" +
                          std::to_string(std::chrono::system_clock::now().time_since_epoch().count());
        store.update([&](SelvaneSettings& s) {
            s.rootPath = root;
            s.importDestinationPath = "/backup/keepers";
        });
        controller = makeController();
        controller->appear();
        WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), {});
        controller->screens().reviewExport().showReviewExport();
        screen = std::make_unique<ReviewExportScreen>(reviewExportScreenWorkspace(*controller));
        screen->resize(1000, 1400);
        screen->show();
        settle();
    }
    void TearDown() override {
        screen.reset();
        controller.reset();
        drainMainQueue();
    }
    void settle() {
        for (int i = 0; i < 4; ++i) {
            drainMainQueue();
            QApplication::processEvents();
        }
    }
    ReviewExportGroupRows& rows() { return *screen->groupRows(); }
    QWidget* viewport() { return screen->list()->viewport(); }
    const ImportReviewExportGroup& group(std::size_t i) {
        return controller->screens().reviewExport().model().summary()->groups.at(i);
    }
    std::string photoKey(const std::string& name) { return "/src/" + name + ".jpg"; }
    // Clicks the probe item's centre; false when the probe does not list it.
    bool click(const std::string& identifier) {
        const QRect rect = rows().itemRect(QString::fromStdString(identifier));
        if (rect.isNull()) return false;
        QTest::mouseClick(viewport(), Qt::LeftButton, {}, rect.center());
        settle();
        return true;
    }
    bool listed(const std::string& identifier) {
        return rows().identifiers().contains(QString::fromStdString(identifier));
    }

    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<ReviewExportScreen> screen;
};

TEST_F(ReviewExportGroupsTest, PaintedButtonsActWhereTheProbeFindsThem) {
    const std::string first = group(0).id;
    ASSERT_TRUE(listed("dovi.import.review-export-group-row/" + first));
    ASSERT_TRUE(listed("dovi.import.review-export-keeper-card/" + photoKey("a-0")));
    // Burst 1 has no Moment of two photos (no analysis boxes): four controls.
    EXPECT_TRUE(listed("dovi.import.review-export-rating-menu/" + photoKey("a-0")));

    WorkspaceStateTestAccess::set<PositionField::importHasFocus>(controller->culling(), false);
    ASSERT_TRUE(click("dovi.import.review-export-mark-reviewed/" + first));
    EXPECT_EQ(scanner.status(), "Burst 1 marked reviewed.");
    EXPECT_TRUE(controller->position().state().importHasFocus);
    EXPECT_EQ(group(0).reviewState, ImportBurstReviewState::reviewed);
    // No "Mark Reviewed" for a reviewed group, in its row or either panel.
    EXPECT_FALSE(listed("dovi.import.review-export-mark-reviewed/" + first));
    EXPECT_FALSE(listed("dovi.import.review-export-mark-reviewed/warnings/" + first));

    // The rating menu: six entries at the control; "Clear rating" keeps a picked card.
    ASSERT_TRUE(click("dovi.import.review-export-rating-menu/" + photoKey("a-0")));
    QMenu* menu = rows().ratingMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 6);
    EXPECT_EQ(menu->actions()[0]->text(), "Clear rating");
    EXPECT_EQ(menu->actions()[5]->text(), "5 stars");
    menu->actions()[0]->trigger();
    settle();
    EXPECT_EQ(scanner.status(), "a-0.jpg rating cleared.");
    EXPECT_TRUE(listed("dovi.import.review-export-keeper-card/" + photoKey("a-0")));

    // Remove: the card leaves the grid.
    ASSERT_TRUE(click("dovi.import.review-export-remove-keeper/" + photoKey("a-0")));
    EXPECT_EQ(scanner.status(), "a-0.jpg removed from keepers.");
    EXPECT_FALSE(listed("dovi.import.review-export-keeper-card/" + photoKey("a-0")));

    // The single's eye button opens its photo in the viewer and leaves the screen.
    ASSERT_TRUE(click("dovi.import.review-export-open-photo/" + photoKey("<b>x<b>&")));
    EXPECT_EQ(scanner.status(), "Opened <b>x<b>&.jpg from Single 2.");
    EXPECT_FALSE(controller->bursts().state().showReviewExportScreen);
    ASSERT_TRUE(controller->culling().state().viewerItem);
}

TEST_F(ReviewExportGroupsTest, PanelsTheirEmptyLinesAndTheirFlags) {
    // Warnings open, no-keeper panel closed at first.
    const std::string third = group(2).id;
    EXPECT_TRUE(listed("dovi.import.review-export-warning-open-group/warnings/" + third));
    EXPECT_FALSE(listed("dovi.import.review-export-no-keeper-panel/open/" + third));
    ASSERT_TRUE(click("dovi.import.review-export-no-keeper-panel/disclosure"));
    EXPECT_TRUE(controller->bursts().state().reviewExportNoKeeperGroupsExpanded);
    EXPECT_TRUE(listed("dovi.import.review-export-no-keeper-panel/open/" + third));

    // The filter shows no group without keepers, the panels still list Burst 3;
    // a search that hides Burst 1 leaves it in the warnings panel.
    EXPECT_FALSE(listed("dovi.import.review-export-group-row/" + third));
    EXPECT_TRUE(listed("dovi.import.review-export-mark-reviewed/warnings/" + third));
    const std::string first = group(0).id;
    WorkspaceStateTestAccess::set<BurstsField::reviewExportSearchText>(controller->bursts(), "Single");
    settle();
    EXPECT_FALSE(listed("dovi.import.review-export-group-row/" + first));
    EXPECT_TRUE(listed("dovi.import.review-export-warning-open-group/warnings/" + first));
    WorkspaceStateTestAccess::set<BurstsField::reviewExportSearchText>(controller->bursts(), "");

    // Every group reviewed and given a keeper: both empty lines.
    for (std::size_t i = 0; i < 3; ++i)
        controller->screens().reviewExport().actions().markReviewExportGroupReviewed(group(i));
    scanner.pick(scanner.items()[4].id);
    settle();
    QStringList texts;
    const auto& painted = static_cast<const ReviewExportRowsModel*>(screen->list()->model())->paintedRows();
    for (int row = 0; row < static_cast<int>(painted.size()); ++row) {
        const int listRow = reviewExportSectionRowCount + row;
        for (const auto& e : rows().elements(listRow, screen->list()->visualRect(screen->list()->model()->index(listRow, 0))))
            texts.push_back(e.text);
    }
    EXPECT_TRUE(texts.contains("No warnings."));
    EXPECT_TRUE(texts.contains("Every group has at least one keeper."));

    // The flags live on across visits.
    ASSERT_TRUE(click("dovi.import.review-export-warning-panel/disclosure"));
    EXPECT_FALSE(controller->bursts().state().reviewExportWarningsExpanded);
    controller->screens().reviewExport().closeReviewExport();
    controller->screens().reviewExport().showReviewExport();
    settle();
    EXPECT_FALSE(controller->bursts().state().reviewExportWarningsExpanded);
    EXPECT_TRUE(controller->bursts().state().reviewExportNoKeeperGroupsExpanded);
}

TEST_F(ReviewExportGroupsTest, OutsideTextStaysLiteralReasonsTakeTwoLinesAndPreviewsAreAskedOnce) {
    // The hostile name, drawn and explained literally.
    const QString name = QStringLiteral("<b>x<b>&.jpg");
    const QRect card = rows().itemRect(QString::fromStdString("dovi.import.review-export-keeper-card/" + photoKey("<b>x<b>&")));
    ASSERT_FALSE(card.isNull());
    bool drawn = false;
    const QModelIndex index = screen->list()->indexAt(card.center());
    for (const auto& e : rows().elements(index.row(), screen->list()->visualRect(index))) {
        if (e.text == name) {
            drawn = true;
            EXPECT_EQ(rows().helpAt(e.rect.center()), name);
        }
    }
    EXPECT_TRUE(drawn);
    EXPECT_TRUE(plainToolTip(name).contains(QStringLiteral("&lt;b&gt;x&lt;b&gt;&amp;.jpg")));

    // The card without a preview asked for one, once, at user-initiated priority.
    const auto asked = [&] {
        return std::count_if(scanner.previewRequests.begin(), scanner.previewRequests.end(),
                             [&](const auto& r) { return r.first == photoKey("<b>x<b>&"); });
    };
    EXPECT_EQ(asked(), 1);
    EXPECT_EQ(scanner.previewRequests.front().second, ImportTaskPriority::userInitiated);
    viewport()->repaint();
    settle();
    EXPECT_EQ(asked(), 1);

    // Reasons in a narrow row: at most two lines under the header, the second elided.
    const QString first = QString::fromStdString("dovi.import.review-export-group-row/" + group(0).id);
    const QRect header = rows().itemRect(first);
    ASSERT_FALSE(header.isNull());
    const QModelIndex row = screen->list()->indexAt(header.center());
    const auto reasonLines = [&](int width) -> std::optional<std::pair<int, int>> {
        for (const auto& e : rows().elements(row.row(), QRect(0, 0, width, 400)))
            if (e.type == ReviewExportGroupRows::Element::Type::text && e.help.startsWith("Not reviewed"))
                return std::pair(e.lines, e.rect.height());
        return std::nullopt;
    };
    const auto wide = reasonLines(900);
    const auto narrow = reasonLines(24);
    const bool reasons = wide && narrow;
    if (reasons) {
        EXPECT_EQ(wide->first, 1);
        EXPECT_EQ(narrow->first, 2);
        EXPECT_EQ(narrow->second, 2 * wide->second);
    }
    EXPECT_TRUE(reasons);
}

}  // namespace
}  // namespace review_export_groups_test
}  // namespace kelvora::testing
