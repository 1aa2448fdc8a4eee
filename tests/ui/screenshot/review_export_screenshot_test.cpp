// The Review & Export screen on a real X server with a blocker and warnings,
// narrow and wide: every dumped control lies inside the window and none
// overlaps a sibling.

#include <QApplication>
#include <QListView>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screenshot/screenshot_support.h"
#include "ui/app/import_content_pages.h"
#include "ui/export/review_export_screen.h"
#include "ui/kit/widget_dump.h"
#include "workspace/bursts/bursts_slice.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/review_export/review_export.h"
#include "workspace/workspace_fixture.h"
#include "workspace/workspace_screens.h"

namespace kelvora::testing {
namespace review_export_screenshot_test {
namespace {

class ScreenshotReviewExport : public WorkspaceFixture {
protected:
    void SetUp() override {
        // The shoot is 90 generated photos from seed 5, in bursts of at most 9.
        const auto shoot = generateShoot({.photoCount = 90, .seed = 5, .maximumBurstSize = 9});
        auto items = shoot.items;
        // Every fourth photo is picked: indices 0, 4, …, 88, 23 picks in all.
        for (std::size_t i = 0; i < items.size(); i += 4) items[i].isPicked = true;
        scanner.setItems(items);
        // Most photos analysed by the current model, the rest by an older one.
        modelVersion = "generated-model";
        auto analyses = shoot.analyses;
        std::size_t n = 0;
        // The first analysis and every seventh after it in map order are replaced by a copy that
        // carries the older model version, giving the warnings; the rest keep the current version.
        for (auto& [id, analysis] : analyses) {
            if (n++ % 7 != 0) continue;
            auto older = std::make_shared<ImportAIAnalysis>(*analysis);
            older->modelVersion = "older-model";
            analysis = older;
        }
        scanner.setAIAnalyses(analyses);
        // A destination inside the source: a blocker.
        store.update([](SelvaneSettings& s) {
            s.rootPath = "/media/photographer/EOS_DIGITAL";
            s.importDestinationPath = "/media/photographer/EOS_DIGITAL/DCIM/Exports/2026-03-10 Marsh walk/keepers";
        });
        controller = makeController();
        controller->appear();
    }
    void TearDown() override {
        // The controller is destroyed first so the drain runs whatever its teardown queued.
        controller.reset();
        drainMainQueue();
    }
    std::unique_ptr<WorkspaceController> controller;
};

TEST_F(ScreenshotReviewExport, BlockerAndWarningsNarrowAndWide) {
    struct Size {
        int width;
        int height;
    };
    for (const Size size : {Size{780, 700}, Size{1280, 800}, Size{1440, 900}, Size{1600, 1000}}) {
        const QString name = QStringLiteral("review-export-%1x%2").arg(size.width).arg(size.height);
        SCOPED_TRACE(name.toStdString());
        controller->screens().reviewExport().showReviewExport();
        ReviewExportScreen screen(reviewExportScreenWorkspace(*controller));
        screen.resize(size.width, size.height);
        // Six rounds let queued model updates reach the widgets before the grab.
        for (int i = 0; i < 6; ++i) {
            drainMainQueue();
            QApplication::processEvents();
        }
        const QImage image = screenshot::showAndGrab(screen, "review-export", name);
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(screen.findChild<QWidget*>("dovi.import.review-export-blocker")->isVisible());
        EXPECT_TRUE(screen.findChild<QWidget*>("dovi.import.review-export-warnings")->isVisible());
        // The layout problems of every dumped widget are printed when the check fails.
        const auto problems = screenshot::layoutProblems(dumpWidgets(&screen), screen.size());
        EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
        // Every section lies inside the list's viewport, across its width.
        const QWidget* viewport = screen.list()->viewport();
        for (const char* section : {"dovi.import.review-export-summary", "dovi.import.review-export-destination-summary",
                                    "dovi.import.review-export-controls"}) {
            const auto* widget = screen.findChild<QWidget*>(section);
            ASSERT_NE(widget, nullptr) << section;
            // Each section's rectangle is taken in viewport coordinates, so it must start at x 0
            // or later and end within the viewport's width.
            const QRect box(widget->mapTo(viewport, QPoint(0, 0)), widget->size());
            EXPECT_GE(box.left(), 0) << section;
            EXPECT_LE(box.right(), viewport->width()) << section;
        }
        // The screen is hidden before the next size builds a new one.
        screen.hide();
    }
}

}  // namespace
}  // namespace review_export_screenshot_test
}  // namespace kelvora::testing
