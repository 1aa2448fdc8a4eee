// The import toolbar with its real controls on a real X server: the
// overview, Best Shots and opened-burst rows at 780 and 1600 pixels, each
// control inside the window and clear of its neighbours; the rail focus
// tools of the overview and opened-burst rows with one mode active.
#include <QTest>

#include <gtest/gtest.h>

#include "screenshot/screenshot_support.h"
#include "support/ui_time_driver.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/widget_dump.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace import_toolbar_screenshot_test {
namespace {

using F = WorkspaceField;

// Six photos from a card, the window shown at 1600 x 300. The workspace's
// own handlers would open a burst as soon as it shows; the tests choose
// each row themselves.
void showToolbar(testing::ImportViewHarness& h) {
    h.scanner.setItems(test::photos("a", 6, test::utc(2026, 3, 10, 12, 0), 0.5));
    h.store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    h.window.resize(1600, 300);
    h.window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&h.window));
    UiTimeDriver::drain();
    h.controller->disappear();
}

// Grabs the window into `suite`/`name`.png: every dumped control inside the window, none overlapping.
void grabAndCheckLayout(testing::ImportViewHarness& h, const char* suite, const QString& name) {
    const QImage image = screenshot::showAndGrab(h.window, QString::fromLatin1(suite), name);
    ASSERT_FALSE(image.isNull());
    const auto problems = screenshot::layoutProblems(dumpWidgets(&h.window), h.window.size());
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

TEST(ScreenshotImportToolbar, RealControlsFitEveryRowAt780And1600) {
    testing::ImportViewHarness h;
    ASSERT_NO_FATAL_FAILURE(showToolbar(h));
    struct Row {
        const char* name;
        ImportReviewSurfaceMode surface;
        std::optional<std::string> burst;
    };
    for (const Row& row : {Row{"overview", ImportReviewSurfaceMode::photoReview, std::nullopt},
                           Row{"best-shots", ImportReviewSurfaceMode::bestShots, std::nullopt},
                           Row{"opened-burst", ImportReviewSurfaceMode::photoReview, std::string("burst")}}) {
        WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(h.controller->bursts(), row.surface);
        if (row.burst) {
            const auto bursts = h.controller->model().allBurstSummaries();
            ASSERT_FALSE(bursts.empty());
            WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), bursts[0].id);
            WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(h.controller->bursts(), bursts[0]);
        } else {
            WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::nullopt);
        }
        h.controller->flush();
        UiTimeDriver::drain();
        for (int width : {1600, 780}) {
            SCOPED_TRACE(std::string(row.name) + " " + std::to_string(width));
            h.window.resize(width, 300);
            UiTimeDriver::drain();
            const QString name = QStringLiteral("%1-%2").arg(QString::fromLatin1(row.name)).arg(width);
            ASSERT_NO_FATAL_FAILURE(grabAndCheckLayout(h, "import-toolbar", name));
            // Nothing is squeezed below the size it asks for (fixed widths are the controls' own).
            for (QWidget* w : h.view->toolbar()->findChildren<QWidget*>()) {
                if (!w->isVisibleTo(&h.window) || !w->objectName().startsWith("dovi.import.")) continue;
                if (w->minimumWidth() == w->maximumWidth()) continue;
                EXPECT_GE(w->width(), w->minimumSizeHint().width()) << w->objectName().toStdString();
            }
        }
    }
}

TEST(ScreenshotImportToolbar, FocusToolsFitTheOverviewAndOpenedBurstRows) {
    testing::ImportViewHarness h;
    ASSERT_NO_FATAL_FAILURE(showToolbar(h));
    // Head is active: its button is checked and drawn in its colour.
    WorkspaceStateTestAccess::set<CullingField::eyeCheckMode>(h.controller->culling(), ImportEyeCheckMode::quick);
    for (const bool opened : {false, true}) {
        if (opened) {
            const auto bursts = h.controller->model().allBurstSummaries();
            ASSERT_FALSE(bursts.empty());
            WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), bursts[0].id);
            WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(h.controller->bursts(), bursts[0]);
        } else {
            WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::nullopt);
        }
        h.controller->flush();
        UiTimeDriver::drain();
        ASSERT_EQ(h.view->toolbar()->currentRow()->kind(),
                  opened ? ImportToolbarRowKind::openedBurst : ImportToolbarRowKind::overview);
        for (int width : {1600, 780}) {
            const QString name = QStringLiteral("%1-focus-%2").arg(opened ? "opened-burst" : "overview").arg(width);
            SCOPED_TRACE(name.toStdString());
            h.window.resize(width, 300);
            UiTimeDriver::drain();
            ASSERT_NO_FATAL_FAILURE(grabAndCheckLayout(h, "toolbar", name));
            // The three buttons of the shown form lie inside the window, the Head button checked.
            int shownButtons = 0;
            for (const char* id : {"dovi.import.photo-review-subject", "dovi.import.photo-review-head",
                                   "dovi.import.photo-review-eye"}) {
                for (QWidget* w : h.window.findChildren<QWidget*>(QString::fromLatin1(id))) {
                    if (!w->isVisibleTo(&h.window)) continue;
                    ++shownButtons;
                    const QRect box(w->mapTo(&h.window, QPoint()), w->size());
                    EXPECT_TRUE(QRect(QPoint(), h.window.size()).contains(box)) << id;
                    EXPECT_GE(w->width(), w->minimumSizeHint().width()) << id;
                }
            }
            EXPECT_EQ(shownButtons, 3);
        }
    }
}

}  // namespace
}  // namespace import_toolbar_screenshot_test
}  // namespace kelvora
