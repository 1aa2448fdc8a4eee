// The Copy Keepers controls offscreen, by object name, over a real workspace
// and a fake scanner: the destination row during a copy (the gate holds the
// copy, so nothing is written), the summary view and its toggle, and the
// import bar: hidden on the Review & Export screen, its button disabled
// without photos.

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include "ui/app/import_content_pages.h"
#include "ui/export/copy_keepers_views.h"
#include "ui/export/import_bar.h"
#include "ui/export/review_export_screen.h"
#include "ui/kit/first_fit_container.h"
#include "ui/kit/plain_text.h"
#include "ui/review/import_content_area.h"
#include "workspace/copy/copy_keepers_run.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/workspace_screens.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace copy_keepers_views_test {
namespace {

using F = WorkspaceField;
using kelvora::test::photo;
using kelvora::test::utc;

// Fixture that runs a real workspace over three scanned photos, with the first one picked, a
// source root and a destination. Each test gets a fresh controller; openScreen builds the Review &
// Export screen only for the tests that need it.
class CopyKeepersViewsTest : public WorkspaceFixture {
protected:
    void SetUp() override {
        std::vector<ImportMediaItem> items;
        // This makes three photos, IMG_0000 to IMG_0002, an hour apart from 09:00 UTC; for
        // example, i = 2 gives "IMG_0002" at 11:00.
        for (int i = 0; i < 3; ++i) items.push_back(photo("IMG_000" + std::to_string(i), utc(2026, 3, 10, 9 + i)));
        items[0].isPicked = true;
        scanner.setItems(items);
        scanner.setAIAnalyses(test::analysesFor(items));
        modelVersion = test::kModelVersion;
        store.update([](SelvaneSettings& s) {
            s.rootPath = "/media/card";
            s.importDestinationPath = "/backup/keepers";
        });
        // The scanner items, analyses, model version and settings are all set before the
        // controller is made and before it appears.
        controller = makeController();
        controller->screens().reviewExport().model().setRemovableVolumeRoots(std::vector<std::filesystem::path>{});
        controller->appear();
    }
    void TearDown() override {
        // The screen is destroyed before the controller because it was built from the controller's
        // workspace. The main queue is drained last so that queued work runs before the fixture
        // goes away.
        screen.reset();
        controller.reset();
        drainMainQueue();
    }
    void openScreen() {
        screen = std::make_unique<ReviewExportScreen>(reviewExportScreenWorkspace(*controller));
        screen->resize(1000, 700);
        screen->show();
        settle();
    }
    // Runs four rounds of draining the main queue and then processing Qt events. Work that posts
    // more work therefore gets several passes to land before the test asserts.
    void settle() {
        for (int i = 0; i < 4; ++i) {
            drainMainQueue();
            QApplication::processEvents();
        }
    }
    // Looks up a child by object name. A missing name is a non-fatal failure that names the
    // object, and the lookup then returns null, so callers still guard the result, as the ASSERT
    // below does.
    template <class T> T* find(QWidget* in, const char* name) {
        auto* found = in->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<ReviewExportScreen> screen;
};

TEST_F(CopyKeepersViewsTest, DuringACopyOnlyCancelWorksAndCopyReadsCopying) {
    openScreen();
    QWidget* s = screen.get();
    auto* destination = find<QLineEdit>(s, "dovi.import.destination");
    auto* choose = find<QPushButton>(s, "dovi.import.choose-destination");
    auto* reveal = find<QPushButton>(s, "dovi.import.open-destination");
    auto* toggle = find<QCheckBox>(s, "dovi.import.lightroom-toggle");
    auto* cancel = find<QPushButton>(s, "dovi.import.cancel-copy");
    auto* copy = find<QPushButton>(s, "dovi.import.import-keepers");
    auto* progress = find<QWidget>(s, "dovi.import.copy-progress");
    ASSERT_TRUE(destination && choose && reveal && toggle && cancel && copy && progress);
    // These controls are enabled when idle and disabled during a copy. Cancel and progress are
    // left out because their visibility flips instead.
    const std::vector<QWidget*> idleControls{destination, choose, reveal, toggle, copy};

    for (QWidget* w : idleControls) EXPECT_TRUE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_FALSE(progress->isVisible());
    EXPECT_EQ(copy->text().toStdString(), "Copy Keepers");
    EXPECT_EQ(destination->text().toStdString(), "/backup/keepers");
    EXPECT_EQ(toggle->text().toStdString(), "Open in photo editor");

    // The earlier-marks match holds the copy back: nothing is written.
    CopyKeepersRun::Options options;
    // A gate that always returns false keeps the run waiting. isImporting stays true and the
    // controls stay in their copying state until Cancel is clicked.
    options.earlierMarksGate = [](auto, auto) { return false; };
    controller->screens().reviewExport().copyKeepers().setOptions(options);
    QTest::mouseClick(copy, Qt::LeftButton);
    settle();
    // This is an ASSERT because, if the copy never started, the copying-state checks below would
    // only add noise.
    ASSERT_TRUE(controller->state().isImporting);
    for (QWidget* w : idleControls) EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    EXPECT_TRUE(cancel->isVisible());
    EXPECT_TRUE(cancel->isEnabled());
    EXPECT_EQ(copy->text().toStdString(), "Copying");
    EXPECT_TRUE(progress->isVisible());
    EXPECT_EQ(find<QLabel>(s, "dovi.import.review-export-status")->text(),
              "Waiting for earlier marks to be matched...");

    QTest::mouseClick(cancel, Qt::LeftButton);
    settle();
    EXPECT_FALSE(controller->state().isImporting);
    EXPECT_FALSE(cancel->isVisible());
    EXPECT_EQ(copy->text().toStdString(), "Copy Keepers");
    EXPECT_TRUE(copy->isEnabled());

    // A blocker disables Copy Keepers and becomes its help; a blank field disables Reveal.
    destination->clear();
    // A single space reaches the settings store as is. Reveal stays enabled because the field is
    // not empty, while Copy Keepers is disabled with the destination blocker as its tooltip. The
    // Backspace below empties the field, and only then is Reveal disabled.
    QTest::keyClicks(destination, " ");
    settle();
    EXPECT_EQ(store.settings().importDestinationPath, " ");
    EXPECT_TRUE(reveal->isEnabled());
    EXPECT_FALSE(copy->isEnabled());
    EXPECT_EQ(copy->toolTip().toStdString(), "Choose an export destination.");
    QTest::keyClick(destination, Qt::Key_Backspace);
    settle();
    EXPECT_FALSE(reveal->isEnabled());
}

TEST_F(CopyKeepersViewsTest, TheSummaryRowTogglesItsDetails) {
    // Six copied, one verified and five failures produce the "needs attention" title and the
    // warning symbol. The view is expected to list six detail lines.
    ImportCopySummary summary;
    summary.copiedOriginals = 6;
    summary.verifiedOriginals = 1;
    summary.destinationPath = "/backup/keepers";
    for (int i = 0; i < 5; ++i) summary.failures.push_back({"DSC_" + std::to_string(i) + ".NEF", "I/O error"});
    ImportCopyProgress last;
    // 42 of 100 bytes shows as "42%" in the progress view.
    last.copiedBytes = 42;
    last.totalBytes = 100;
    // The state is written straight into the legacy slice before openScreen, so the screen shows
    // the summary from its first layout.
    WorkspaceStateTestAccess::set<F::importSummary>(controller->legacy(), summary);
    WorkspaceStateTestAccess::set<F::importProgress>(controller->legacy(), last);
    openScreen();
    auto* view = find<CopySummaryView>(screen.get(), "dovi.import.copy-summary");
    ASSERT_TRUE(view);
    EXPECT_TRUE(view->isVisible());
    EXPECT_EQ(view->titleText().toStdString(), "Copy needs attention: 1 verified, 5 failures.");
    EXPECT_EQ(view->symbolName().toStdString(), "exclamationmark.triangle.fill");
    EXPECT_TRUE(view->details()->isVisible());
    EXPECT_EQ(view->detailTexts().size(), 6);
    EXPECT_EQ(find<CopyProgressView>(screen.get(), "dovi.import.copy-progress")->percentText(), "42%");

    // The details start visible. The first row click clears showImportCopyDetails and hides them,
    // the second click shows them again, and the hide-details button clears the flag once more.
    QTest::mouseClick(view->row(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(controller->state().showImportCopyDetails);
    EXPECT_FALSE(view->details()->isVisible());
    QTest::mouseClick(view->row(), Qt::LeftButton);
    settle();
    EXPECT_TRUE(view->details()->isVisible());
    QTest::mouseClick(find<QPushButton>(screen.get(), "dovi.import.copy-summary-hide-details"), Qt::LeftButton);
    settle();
    EXPECT_FALSE(controller->state().showImportCopyDetails);
}

TEST_F(CopyKeepersViewsTest, TheImportBarHidesOnTheScreenAndNeedsPhotos) {
    // The content area is built here instead of through openScreen, so screen stays null and
    // TearDown's reset of it does nothing.
    ImportContentArea area(importContentWorkspace(*controller), std::make_unique<ImportContentPages>(*controller));
    area.resize(1100, 700);
    area.show();
    settle();
    auto* bar = dynamic_cast<ImportBar*>(area.importBar());
    ASSERT_NE(bar, nullptr);
    auto* button = find<QPushButton>(bar, "dovi.import.review-export");
    EXPECT_TRUE(bar->isVisible());
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(bar->statusLine()->isVisible());

    // A non-empty importStatus makes the bar's status line visible with that exact text.
    WorkspaceStateTestAccess::set<F::importStatus>(controller->legacy(), "Copy Keepers was cancelled.");
    settle();
    EXPECT_TRUE(bar->statusLine()->isVisible());
    EXPECT_EQ(bar->statusLine()->text().toStdString(), "Copy Keepers was cancelled.");

    // Opening Review & Export hides the bar, and closing it shows the bar again.
    QTest::mouseClick(button, Qt::LeftButton);
    settle();
    EXPECT_TRUE(controller->bursts().state().showReviewExportScreen);
    EXPECT_FALSE(bar->isVisible());
    controller->screens().reviewExport().closeReviewExport();
    settle();
    EXPECT_TRUE(bar->isVisible());

    // With no scanned items, the Review & Export button is disabled.
    scanner.setItems({});
    settle();
    EXPECT_FALSE(button->isEnabled());

    // Narrow: the button goes under the status slot.
    ImportBar narrow;
    narrow.resize(420, 120);
    narrow.show();
    settle();
    EXPECT_EQ(narrow.arrangements()->chosenArrangement(), 1);
}

}  // namespace
}  // namespace copy_keepers_views_test
}  // namespace kelvora::testing
