// Copy Keepers on a real X server: the Review & Export screen's bottom block
// while a copy runs and after a failed copy, narrow and wide, and the import
// bar with its status strip and a copy status. Every dumped control lies
// inside the window and none overlaps a sibling.

#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screenshot/screenshot_support.h"
#include "ui/app/import_content_pages.h"
#include "ui/export/copy_keepers_views.h"
#include "ui/export/import_bar.h"
#include "ui/export/review_export_screen.h"
#include "ui/kit/first_fit_container.h"
#include "ui/kit/plain_text.h"
#include "ui/kit/widget_dump.h"
#include "ui/toolbar/status_strip.h"
#include "workspace/review_export/review_export.h"
#include "workspace/review_export/review_export_model.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_screens.h"
#include "support/workspace_state_access.h"

namespace kelvora::testing {
namespace copy_keepers_screenshot_test {
namespace {

using F = WorkspaceField;

// SetUp builds a controller over a generated shoot. Each test then writes workspace state fields
// directly and grabs a screen or bar built from that state.
class ScreenshotCopyKeepers : public WorkspaceFixture {
protected:
    void SetUp() override {
        // Sixty photos from seed 7 in bursts of up to six. Picking every fifth item (0, 5, …, 55)
        // gives 12 picks, matching the 12 items in progress() and the summary.
        const auto shoot = generateShoot({.photoCount = 60, .seed = 7, .maximumBurstSize = 6});
        auto items = shoot.items;
        for (std::size_t i = 0; i < items.size(); i += 5) items[i].isPicked = true;
        scanner.setItems(items);
        modelVersion = "generated-model";
        scanner.setAIAnalyses(shoot.analyses);
        // These root and destination paths are what the bottom block displays.
        store.update([](SelvaneSettings& s) {
            s.rootPath = "/media/photographer/EOS_DIGITAL";
            s.importDestinationPath = "/home/photographer/Pictures/2026-03-10 Marsh walk/keepers";
        });
        controller = makeController();
        // The removable volume roots are set to an empty list before the controller appears.
        controller->screens().reviewExport().model().setRemovableVolumeRoots(std::vector<std::filesystem::path>{});
        controller->appear();
    }
    // The controller is destroyed first, so anything it posts to the main queue while going away
    // is drained here.
    void TearDown() override {
        controller.reset();
        drainMainQueue();
    }
    // Six alternating rounds let main-queue work that posts Qt events, and Qt events that post
    // main-queue work, both run through.
    void settle() {
        for (int i = 0; i < 6; ++i) {
            drainMainQueue();
            QApplication::processEvents();
        }
    }
    // A copy partway through: 4 of 12 items copied, 3 verified, 182 of 1126 MiB.
    static ImportCopyProgress progress() {
        ImportCopyProgress p;
        p.phase = ImportCopyPhase::copying;
        p.copiedItems = 4;
        p.totalItems = 12;
        p.verifiedItems = 3;
        p.copiedBytes = 182LL * 1024 * 1024;
        p.totalBytes = 1126LL * 1024 * 1024;
        p.currentFilename = "DSC_0412.NEF";
        return p;
    }
    // Grabs at 780 x 700 and 1440 x 900, with names like "copy-keepers-copying-780x700". A new
    // screen is built per width, so it reads whatever state the test set beforehand.
    void grabScreen(const QString& state) {
        for (const int width : {780, 1440}) {
            const int height = width == 780 ? 700 : 900;
            const QString name = QStringLiteral("copy-keepers-%1-%2x%3").arg(state).arg(width).arg(height);
            SCOPED_TRACE(name.toStdString());
            ReviewExportScreen screen(reviewExportScreenWorkspace(*controller));
            screen.resize(width, height);
            settle();
            const QImage image = screenshot::showAndGrab(screen, "copy-keepers", name);
            ASSERT_FALSE(image.isNull());
            const auto problems = screenshot::layoutProblems(dumpWidgets(&screen), screen.size());
            EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
            // The bottom block's controls lie inside the window, whole.
            for (const char* name : {"dovi.import.import-keepers", "dovi.import.destination",
                                     "dovi.import.lightroom-toggle"}) {
                // The controls are found by object name, and a missing one stops this width's
                // checks.
                const auto* widget = screen.findChild<QWidget*>(name);
                ASSERT_NE(widget, nullptr) << name;
                // Maps the control into screen coordinates so a control nested deep inside is
                // compared against the window rectangle.
                const QRect box(widget->mapTo(&screen, QPoint(0, 0)), widget->size());
                EXPECT_TRUE(QRect(QPoint(0, 0), screen.size()).contains(box)) << name;
            }
            // Hidden before it is destroyed at the end of the iteration.
            screen.hide();
        }
    }
    std::unique_ptr<WorkspaceController> controller;
};

TEST_F(ScreenshotCopyKeepers, BottomBlockWhileCopying) {
    controller->screens().reviewExport().showReviewExport();
    // isImporting together with progress puts the bottom block in its running state; the status
    // text is derived from the same progress.
    WorkspaceStateTestAccess::set<F::isImporting>(controller->legacy(), true);
    WorkspaceStateTestAccess::set<F::importProgress>(controller->legacy(), progress());
    WorkspaceStateTestAccess::set<F::importStatus>(controller->legacy(), importStatusText(progress()));
    grabScreen(QStringLiteral("copying"));
}

TEST_F(ScreenshotCopyKeepers, BottomBlockAfterAFailure) {
    controller->screens().reviewExport().showReviewExport();
    // 12 copied but only 7 verified, with the five failures named DSC_0420.NEF to DSC_0424.NEF.
    ImportCopySummary summary;
    summary.copiedOriginals = 12;
    summary.verifiedOriginals = 7;
    summary.sidecarsWritten = 7;
    summary.totalBytes = 1126LL * 1024 * 1024;
    summary.destinationPath = "/home/photographer/Pictures/2026-03-10 Marsh walk/keepers";
    for (int i = 0; i < 5; ++i)
        summary.failures.push_back({"DSC_04" + std::to_string(20 + i) + ".NEF", "Input/output error"});
    // isImporting is left unset here, so the block shows the finished copy with its summary and
    // failures.
    WorkspaceStateTestAccess::set<F::importProgress>(controller->legacy(), progress());
    WorkspaceStateTestAccess::set<F::importSummary>(controller->legacy(), summary);
    WorkspaceStateTestAccess::set<F::importStatus>(controller->legacy(), "Copy verification failed for 5 files.");
    grabScreen(QStringLiteral("failed"));
}

TEST_F(ScreenshotCopyKeepers, ImportBarNarrowAndWide) {
    WorkspaceStateTestAccess::set<F::importStatus>(controller->legacy(), "Copy verified: 12 originals, 12 sidecars.");
    for (const int width : {780, 1440}) {
        const QString name = QStringLiteral("import-bar-%1").arg(width);
        SCOPED_TRACE(name.toStdString());
        ImportContentPages pages(*controller);
        // The holder owns the bar; the cast checks that makeImportBar really returned an
        // ImportBar.
        std::unique_ptr<QWidget> holder(pages.makeImportBar(nullptr));
        auto* bar = dynamic_cast<ImportBar*>(holder.get());
        ASSERT_NE(bar, nullptr);
        // The strip is parented to the bar, so it is destroyed along with the holder.
        bar->statusSlot()->addWidget(new StatusStrip(controller->model(), controller->core().flush(), bar));
        // The first size uses heightForWidth when it is positive, else the size hint. After
        // settling, the bar is resized to its settled size hint, since the status strip's content
        // can change it.
        bar->resize(width, bar->heightForWidth(width) > 0 ? bar->heightForWidth(width) : bar->sizeHint().height());
        settle();
        bar->resize(width, bar->sizeHint().height());
        const QImage image = screenshot::showAndGrab(*bar, "copy-keepers", name);
        ASSERT_FALSE(image.isNull());
        const auto problems = screenshot::layoutProblems(dumpWidgets(bar), bar->size());
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        // The status line must stay visible at both widths.
        EXPECT_TRUE(bar->statusLine()->isVisible());
    }
}

}  // namespace
}  // namespace copy_keepers_screenshot_test
}  // namespace kelvora::testing
