// The Review & Export screen offscreen over a real workspace and a fake
// scanner: the caption, "Not set", which audit boxes show, the back button
// during a copy, and the filter and search controls writing the state.

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include "engine/review/import_burst_review_state_store.h"
#include "ui/export/review_export_panels.h"
#include "ui/app/import_content_pages.h"
#include "ui/export/review_export_screen.h"
#include "ui/kit/plain_text.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/review_export/review_export.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_screens.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace review_export_screen_test {
namespace {

using F = WorkspaceField;
using kelvora::test::photo;
using kelvora::test::utc;

// A complete analysis of the current model with nothing to check.
std::shared_ptr<const ImportAIAnalysis> clean(const std::string& version) {
    // Each call makes a separate analysis object, and SetUp calls it once per item, so no two
    // items share one; the version it is given is the fixture's modelVersion.
    auto a = std::make_shared<ImportAIAnalysis>();
    a->status = ImportAIAnalysisStatus::complete;
    a->modelVersion = version;
    a->scores.technicalScore = 80;
    a->scores.eyeVisible = true;
    a->scores.eyeConfidence = 0.9;
    a->scores.headVisible = true;
    a->scores.headConfidence = 0.9;
    return a;
}

// Holds a real WorkspaceController and the ReviewExportScreen built from its review-export
// workspace; TearDown resets the screen before the controller it was built from, then drains the
// main queue once more.
class ReviewExportScreenTest : public WorkspaceFixture {
protected:
    // Three single photos an hour apart, each analysed.
    void SetUp() override {
        std::vector<ImportMediaItem> items;
        ImportAIAnalysesByID analyses;
        for (int i = 0; i < 3; ++i) {
            // The three photos are named IMG_0000 to IMG_0002 and dated at hours 9, 10 and 11, one
            // hour apart.
            items.push_back(photo("IMG_000" + std::to_string(i), utc(2026, 3, 10, 9 + i)));
            // items.back() is the photo just pushed, so each analysis is keyed by its own photo's
            // id.
            analyses[items.back().id] = clean(modelVersion);
        }
        // The scanner and the settings are filled in before makeController, so the controller that
        // appears below starts from three analysed items, a root and a destination.
        scanner.setItems(items);
        scanner.setAIAnalyses(analyses);
        store.update([](SelvaneSettings& s) {
            // reviewAll builds its state-store keys from this same "/media/card" root; if the two
            // differ, the written review states would not match these bursts.
            s.rootPath = "/media/card";
            // With a non-empty destination the screen has no destination blocker by default; the
            // "both" case clears this path to bring one up.
            s.importDestinationPath = "/backup/keepers";
        });
        controller = makeController();
        controller->appear();
        screen = std::make_unique<ReviewExportScreen>(reviewExportScreenWorkspace(*controller));
        screen->resize(1000, 700);
        screen->show();
        settle();
    }
    void TearDown() override {
        screen.reset();
        controller.reset();
        drainMainQueue();
    }
    // Runs four rounds of draining the main queue and then processing Qt events, because work
    // posted on one side can post more to the other; a chain of hand-offs longer than four rounds
    // would not be flushed.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            drainMainQueue();
            QApplication::processEvents();
        }
    }
    void reviewAll(bool reviewed) {
        // Writes one state for each source review burst, keyed by the state store's key for its
        // items under the card root. The whole map is set directly on the bursts slice, so it
        // replaces any earlier states rather than merging with them.
        ImportBurstReviewStates states;
        for (const auto& burst : controller->model().sourceReviewBurstSummaries())
            states[ImportBurstReviewStateStore::key(burst.items, "/media/card")] =
                reviewed ? ImportBurstReviewState::reviewed : ImportBurstReviewState::notReviewed;
        WorkspaceStateTestAccess::set<BurstsField::burstReviewStates>(controller->bursts(), states);
    }
    template <class T> T* find(const char* name) const {
        // findChild matches by object name and type, and returns nullptr when there is no such
        // child or it has another type.
        return screen->findChild<T*>(QString::fromLatin1(name));
    }
    bool shown(const char* name) const {
        auto* widget = find<QWidget>(name);
        // isVisibleTo checks visibility relative to the screen, so an offscreen run still answers;
        // a child that is not found counts as not shown.
        return widget && widget->isVisibleTo(screen.get());
    }

    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<ReviewExportScreen> screen;
};

// The cases run in order on one fixture and each builds on the last. "both" leaves item 0 picked
// and the bursts not reviewed from "only the warnings", and clears only the destination, so both
// boxes show and the destination message takes the status line.
TEST_F(ReviewExportScreenTest, AuditBoxesShowOnlyWhatTheyHaveToSay) {
    struct Case {
        const char* what;
        std::function<void()> arrange;
        bool blocker;
        bool warnings;
        QString status;
    };
    const std::vector<Case> cases{
        {"neither", [&] { scanner.pick(scanner.items()[0].id); reviewAll(true); }, false, false, {}},
        {"only the blocker", [&] { scanner.clear(scanner.items()[0].id); reviewAll(true); }, true, false,
         "Select at least one keeper before export."},
        {"only the warnings", [&] { scanner.pick(scanner.items()[0].id); reviewAll(false); }, false, true,
         QString::fromUtf8(reviewExportWarningsHint.data())},
        {"both", [&] {
             store.update([](SelvaneSettings& s) { s.importDestinationPath = ""; });
         }, true, true, "Choose an export destination."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        settle();
        EXPECT_EQ(shown("dovi.import.review-export-blocker"), c.blocker);
        EXPECT_EQ(shown("dovi.import.review-export-warnings"), c.warnings);
        // Row 1 of the list holds the audit boxes and is hidden only when neither box has a
        // message.
        EXPECT_EQ(screen->list()->isRowHidden(1), !c.blocker && !c.warnings) << "no room without a message";
        EXPECT_EQ(screen->statusLine()->isVisibleTo(screen.get()), !c.status.isEmpty());
        if (!c.status.isEmpty()) {
            EXPECT_EQ(screen->statusLine()->text(), c.status);
        }
    }
    // A copy status takes the status line over the blocker.
    WorkspaceStateTestAccess::set<F::importStatus>(controller->legacy(), "Copied 1 keeper.");
    settle();
    EXPECT_EQ(screen->statusLine()->text(), "Copied 1 keeper.");
}

TEST_F(ReviewExportScreenTest, BlankDestinationReadsNotSetAndLongOnesAreElidedInTheMiddle) {
    // A destination of only spaces counts as blank, both in the destination summary and in cell 6
    // of the summary grid.
    store.update([](SelvaneSettings& s) { s.importDestinationPath = "  "; });
    settle();
    EXPECT_EQ(screen->destinationSummary()->destinationText(), "Not set");
    EXPECT_EQ(screen->summaryGrid()->cells()[6]->valueText(), "Not set");

    // 5 + 290 + 4 = 299 characters, too long for the row at a width of 1000, so the label must
    // elide; the checks below show both ends kept and the middle cut.
    const std::string longPath = "/srv/" + std::string(290, 'x') + "/end";
    store.update([&](SelvaneSettings& s) { s.importDestinationPath = longPath; });
    settle();
    auto* row = find<ElidedLabel>("dovi.import.review-export-destination-path");
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->fullText().toStdString(), longPath);
    EXPECT_TRUE(row->text().startsWith("/srv/")) << row->text().toStdString();
    EXPECT_TRUE(row->text().endsWith("/end")) << row->text().toStdString();
    EXPECT_LT(row->text().size(), row->fullText().size());
}

TEST_F(ReviewExportScreenTest, BackIsDisabledWhileCopyingAndLeavesTheScreen) {
    // The review-export screen is shown first so that the back click has something to leave.
    controller->screens().reviewExport().showReviewExport();
    settle();
    auto* back = find<QPushButton>("dovi.import.review-export-back");
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(back->isEnabled());
    // isImporting is written straight into the legacy slice; the button follows that field with no
    // copy actually running.
    WorkspaceStateTestAccess::set<F::isImporting>(controller->legacy(), true);
    settle();
    EXPECT_FALSE(back->isEnabled());
    WorkspaceStateTestAccess::set<F::isImporting>(controller->legacy(), false);
    settle();
    // ASSERT rather than EXPECT: a click on a disabled button does nothing, so the last check
    // would fail for the wrong reason.
    ASSERT_TRUE(back->isEnabled());
    QTest::mouseClick(back, Qt::LeftButton);
    settle();
    EXPECT_FALSE(controller->bursts().state().showReviewExportScreen);
}

TEST_F(ReviewExportScreenTest, FilterAndSearchWriteTheStateAndNarrowTheCount) {
    // Item 1 becomes the one keeper; with the default filter one of the three single-photo groups
    // shows.
    scanner.pick(scanner.items()[1].id);
    settle();
    EXPECT_EQ(screen->caption()->text(), "1 keeper selected. Export scope: all scanned photos.");
    auto* showing = find<PlainLabel>("dovi.import.review-export-showing");
    ASSERT_NE(showing, nullptr);
    EXPECT_EQ(showing->text(), "Showing 1 of 3 source review groups.");

    auto* noKeepers = find<QToolButton>("dovi.import.review-export-filter.noKeeperGroups");
    ASSERT_NE(noKeepers, nullptr);
    // Two of the three groups have no keeper, so this filter shows two.
    QTest::mouseClick(noKeepers, Qt::LeftButton);
    settle();
    EXPECT_EQ(controller->bursts().state().reviewExportFilter, ImportReviewExportFilter::noKeeperGroups);
    EXPECT_EQ(showing->text(), "Showing 2 of 3 source review groups.");

    auto* search = find<QLineEdit>("dovi.import.review-export-search");
    ASSERT_NE(search, nullptr);
    search->setFocus();
    // The count is checked before settle, so the list narrows from the line edit's own signal,
    // while the state field is checked only after the queued write has been flushed.
    QTest::keyClicks(search, "single 3");
    // The count follows the keystroke before any flush runs.
    EXPECT_EQ(showing->text(), "Showing 1 of 3 source review groups.");
    settle();
    EXPECT_EQ(controller->bursts().state().reviewExportSearchText, "single 3");
    // The caption counts keepers over the whole scan, so the same text holds after the filter and
    // the search narrowed the list.
    EXPECT_EQ(screen->caption()->text(), "1 keeper selected. Export scope: all scanned photos.")
        << "the caption ignores filter and search";

    auto* collapse = find<QToolButton>("dovi.import.review-export-collapse-groups");
    ASSERT_NE(collapse, nullptr);
    EXPECT_EQ(collapse->text(), "Collapse groups");
    // The button both flips reviewExportKeeperGroupsExpanded and changes its own text to offer the
    // opposite action.
    QTest::mouseClick(collapse, Qt::LeftButton);
    settle();
    EXPECT_FALSE(controller->bursts().state().reviewExportKeeperGroupsExpanded);
    EXPECT_EQ(collapse->text(), "Expand groups");
}

}  // namespace
}  // namespace review_export_screen_test
}  // namespace kelvora::testing
