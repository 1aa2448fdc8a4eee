// The guidance on a real X server: the workspace frame with the first-use
// header (no burst opened), then with the quickstart card in its corner;
// dumped controls lie inside the window without overlap.
#include <QApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "screenshot/screenshot_support.h"
#include "ui/app/import_view_fixture.h"
#include "ui/kit/widget_dump.h"
#include "ui/app/import_content_pages.h"
#include "ui/review/import_content_area.h"
#include "ui/review/import_first_use_header.h"
#include "ui/review/import_quickstart_card.h"
#include "workspace/guidance/quickstart_practice.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace guidance_screenshot_test {
namespace {

TEST(ScreenshotGuidance, FirstUseHeaderAndQuickstartCard) {
    testing::ImportViewHarness h;
    h.installFakeControls();
    std::vector<ImportMediaItem> items;
    for (int i = 0; i < 9; ++i) {
        ImportMediaItem item;
        item.id = item.url = "/photos/IMG_" + std::to_string(i) + ".jpg";
        item.captureDate = Date::fromUnixTime(1773144000.0 + 600.0 * (i / 3) + 0.5 * (i % 3));
        items.push_back(item);
    }
    h.scanner.setItems(items);
    // Best Shots with no burst opened shows the header.
    WorkspaceStateTestAccess::set<BurstsField::reviewSurfaceMode>(h.controller->bursts(), ImportReviewSurfaceMode::bestShots);
    auto* area = new ImportContentArea(importContentWorkspace(*h.controller));
    h.view->setContentArea(area);
    auto* card = new ImportQuickstartCard(h.controller->guidance());
    card->setAnimated(false);
    h.view->setOverlay(ImportView::Overlay::quickstart, card);
    h.window.resize(1280, 760);

    // The header over the burst overview.
    const QImage header = screenshot::showAndGrab(h.window, "guidance", "first-use-header");
    ASSERT_FALSE(header.isNull());
    auto* strip = area->findChild<ImportFirstUseHeader*>("dovi.import.first-use-header");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    auto problems = screenshot::layoutProblems(dumpWidgets(&h.window), h.window.size());
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);

    // The practice running: the card in the bottom trailing corner.
    h.controller->guidance().quickstartPractice().startQuickstart();
    for (int i = 0; i < 6; ++i) QApplication::processEvents();
    const QImage practice = screenshot::showAndGrab(h.window, "guidance", "quickstart-card");
    ASSERT_FALSE(practice.isNull());
    EXPECT_TRUE(card->isVisible());
    // The card floats over the content by design: its own controls lie
    // inside it without overlap, and it lies inside the window.
    EXPECT_TRUE(h.window.rect().contains(QRect(card->mapTo(&h.window, QPoint(0, 0)), card->size())));
    problems = screenshot::layoutProblems(dumpWidgets(card), card->size());
    EXPECT_TRUE(problems.empty()) << ::testing::PrintToString(problems);
}

}  // namespace
}  // namespace guidance_screenshot_test
}  // namespace kelvora
