// The status strip in the import bar and the progress strips in the floating
// footer, hosted as the application hosts them, on a real X server: the idle
// strip, an opened burst with its chips and the selection pill, and both
// progress strips during a scan with an analysis run and RAW thumbnail work.
// Every dumped control lies inside the window and none overlaps a sibling.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "screenshot/screenshot_support.h"
#include "support/ui_time_driver.h"
#include "ui/app/import_view_fixture.h"
#include "ui/app/workspace_status_hosts.h"
#include "ui/kit/widget_dump.h"
#include "ui/app/import_content_pages.h"
#include "ui/review/import_content_area.h"
#include "ui/toolbar/progress_strips.h"
#include "ui/toolbar/status_strip.h"
#include "workspace/workspace_lists_fixtures.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace status_strips_screenshot_test {
namespace {

using kelvora::test::photos;
using kelvora::test::utc;

// Visible controls, without the full-size containers that hold the others
// (the footer floats over the page by design).
nlohmann::ordered_json controlsOf(const QWidget& root) {
    static const std::set<std::string> containers = {
        "dovi.import.workspace",     "dovi.import.main-layer",   "dovi.import.content-slot",
        "dovi.import.content",       "dovi.import.main-area",    "dovi.import.main-content",
        "dovi.import.session-footer", "dovi.import.primary-photo-review-opening", "dovi.import.empty-state",
        "dovi.import.primary-photo-review"};
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (const auto& entry : dumpWidgets(&root)) {
        const std::string name = entry["objectName"].get<std::string>();
        if (containers.contains(name) || !entry.value("visible", false)) continue;
        kept.push_back(entry);
    }
    return kept;
}

TEST(ScreenshotStatusStrips, IdleOpenedBurstAndProgressStrips) {
    testing::ImportViewHarness h;
    h.installFakeControls();
    const auto items = photos("IMG", 12, utc(2026, 3, 10, 12), 0.5);
    h.scanner.setItems(items);
    h.store.update([](SelvaneSettings& s) { s.rootPath = "/media/ann/EOS_DIGITAL/"; });
    h.scanner.setStatus("<b>IMG-3</b>&.jpg removed from keepers.");
    auto* area = new ImportContentArea(importContentWorkspace(*h.controller));
    area->openingPlaceholder()->setOpenAction([] {});
    h.view->setContentArea(area);
    installWorkspaceStatusStrips(*h.view, *area, *h.controller);
    h.window.resize(1100, 620);

    const auto check = [&](const char* name) {
        h.controller->flush();
        UiTimeDriver::drain();
        const QImage image = screenshot::showAndGrab(h.window, "status-strips", name);
        ASSERT_FALSE(image.isNull());
        const auto problems = screenshot::layoutProblems(controlsOf(h.window), h.window.size());
        EXPECT_TRUE(problems.empty()) << name << ::testing::PrintToString(problems);
    };

    // Coming on screen opens the first burst and starts an analysis (the
    // fake scanner reports a run); the idle scene undoes both.
    h.window.show();
    UiTimeDriver::drain();
    h.scanner.setAIProgress({});
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), std::nullopt);
    WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(h.controller->bursts(), std::nullopt);
    h.scanner.setStatus("<b>IMG-3</b>&.jpg removed from keepers.");
    // The floating footer fades out with the run.
    h.controller->flush();
    UiTimeDriver(h.scheduler).advance(std::chrono::milliseconds(300));
    check("idle");
    auto* strip = area->importBar()->findChild<StatusStrip*>("dovi.import.status");
    ASSERT_NE(strip, nullptr);
    EXPECT_TRUE(strip->isVisible());
    EXPECT_TRUE(strip->scannerStatusLabel()->isVisible());
    EXPECT_FALSE(area->footer()->isVisible());

    // An opened burst in Photo Review with two photos selected.
    const auto burst = h.controller->model().allBurstSummaries().front();
    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(h.controller->bursts(), burst.id);
    WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(h.controller->bursts(), burst);
    h.scanner.setSelectedID(items[4].id);
    WorkspaceStateTestAccess::set<PositionField::selectedPhotoIDs>(h.controller->culling(), {items[4].id, items[5].id});
    check("opened-burst-chips");
    for (auto* chip : strip->chips()) EXPECT_TRUE(chip->isVisible());
    EXPECT_TRUE(strip->selectionPill()->isVisible());

    // A scan with an analysis run and RAW thumbnail work: both progress strips.
    const Date now = systemClock().now();
    h.scanner.setIsScanning(true);
    h.scanner.setScanProgress({.found = 8421, .isActive = true, .startedAt = now.addingSeconds(-95), .updatedAt = {}});
    h.scanner.setAIProgress({.total = 1200, .processed = 310, .cached = 42, .failed = 3, .degraded = 0,
                             .isActive = true, .startedAt = now.addingSeconds(-130), .updatedAt = {}});
    h.scanner.setPreviewProgress({.total = 40, .ready = 12, .failed = 3, .isActive = true});
    check("progress-strips");
    EXPECT_TRUE(area->footer()->isVisible());
    EXPECT_TRUE(area->footer()->scanStrip()->isVisible());
    EXPECT_TRUE(area->footer()->backgroundStrip()->isVisible());
    EXPECT_EQ(h.view->tourTargets().widget("scanProgressPanel"), area->footer()->scanStrip());
    EXPECT_EQ(h.view->tourTargets().widget("aiProgressPanel"), area->footer()->backgroundStrip());
    // The footer holds both strips whole.
    for (QWidget* s : {area->footer()->scanStrip(), area->footer()->backgroundStrip()})
        EXPECT_TRUE(area->footer()->rect().contains(s->geometry())) << s->objectName().toStdString();

    // Narrow: the chips wrap under the header and the footer grows with them.
    h.window.resize(780, 620);
    check("progress-strips-780");
    for (QWidget* s : {area->footer()->scanStrip(), area->footer()->backgroundStrip()})
        EXPECT_TRUE(area->footer()->rect().contains(s->geometry())) << s->objectName().toStdString();
    delete h.view;
    h.view = nullptr;
}

}  // namespace
}  // namespace status_strips_screenshot_test
}  // namespace kelvora
