// The workspace's content area on a real X server: the session selection
// screen wide and narrow (real JPEG thumbnails), the no-photos state and a
// scan with the floating footer. Every dumped control lies inside the window
// and none overlaps a sibling.

#include <QApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "screenshot/screenshot_support.h"
#include "support/imaging_fixtures.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/kit/widget_dump.h"
#include "ui/app/import_content_pages.h"
#include "ui/review/import_content_area.h"
#include "ui/review/session_screens.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/workspace_fixture.h"

namespace kelvora::testing {
namespace session_screens_screenshot_test {
namespace {

namespace fs = std::filesystem;

// The controls of the content area: leaves and small groups, not the
// full-size containers that hold the others.
nlohmann::ordered_json controlsOf(const QWidget& root) {
    // Containers are dropped by exact object name; any container named otherwise stays in the dump
    // and is checked like a control.
    static const std::set<std::string> containers = {
        "dovi.import.content",           "dovi.import.main-area", "dovi.import.main-content",
        "dovi.import.session-selection", "dovi.import.empty-state", "dovi.import.session-footer",
        "dovi.import.session-list"};
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    for (const auto& entry : dumpWidgets(&root)) {
        const std::string name = entry["objectName"].get<std::string>();
        // Unlike layoutProblems, this reads visible with get, so every dump entry must carry a
        // boolean visible key.
        if (containers.contains(name) || !entry["visible"].get<bool>()) continue;
        kept.push_back(entry);
    }
    return kept;
}

// Builds on WorkspaceFixture, which supplies temp, store, scanner and drainMainQueue. Session
// discovery is given hooks that keep each completion callback in pending, so a test decides when
// discovery finishes.
class ScreenshotSessionScreens : public WorkspaceFixture {
protected:
    void SetUp() override {
        controller = makeController();
        controller->appear();
        SessionDiscoveryHooks hooks;
        // The discover hook never completes on its own; a test later calls the stored callback
        // with a result.
        hooks.discover = [this](const fs::path&, double, SessionDiscoveryHooks::DiscoveryDone done) {
            pending.push_back(std::move(done));
        };
        // Preview requests are accepted and never answered.
        hooks.thumbnailPreviewURL = [](const ImportMediaItem&, SessionDiscoveryHooks::PreviewDone) {};
        controller->sessions().discovery().setHooks(std::move(hooks));
        // The content area is built only after the hooks are in place, over the controller's
        // workspace.
        area = std::make_unique<ImportContentArea>(importContentWorkspace(*controller));
    }
    void settle() {
        // Six rounds alternate draining the main queue and processing Qt events, so work each side
        // posts to the other is picked up a few steps deep.
        for (int i = 0; i < 6; ++i) {
            drainMainQueue();
            QApplication::processEvents();
        }
    }
    // Three sessions of JPEGs written to disk (so thumbnails decode) and one RAW-only session.
    ImportSessionDiscoveryResult writeShoot() {
        const fs::path folder = temp.path() / "Card 0501";
        fs::create_directories(folder);
        std::vector<ImportMediaItem> items;
        // Sessions of 14, 3 and 1 photos, 18 JPEGs in all; shots within a session are 37 s apart
        // and sessions start 8000 s apart.
        const int sizes[] = {14, 3, 1};
        int index = 0;
        for (int s = 0; s < 3; ++s) {
            for (int i = 0; i < sizes[s]; ++i) {
                ImportMediaItem item;
                item.url = item.id = folder / fmt::format("IMG_{:04}.JPG", index);
                test::writeBytes(item.url, test::encodeJpeg(test::storedQuadrantImage(
                                               160 + (index % 5) * 20, 120, ImageDisplayOrientation::up)));
                item.previewURL = item.url;
                item.captureDate = Date::fromUnixTime(1777618800.0 + s * 8000 + i * 37);
                items.push_back(item);
                ++index;
            }
        }
        // Four NEF items with no date or preview; rawPhotoCount is set to 4 to match, and
        // totalPhotoCount counts them with the JPEGs, 22 in all.
        for (int i = 0; i < 4; ++i) {
            ImportMediaItem item;
            item.url = item.id = folder / fmt::format("DSC_{:04}.NEF", i);
            items.push_back(item);  // undated, no preview
        }
        ImportSessionDiscoveryResult result;
        result.sourceURL = folder;
        result.sessions = ImportSessionDiscovery::sessions(items, 4500);
        result.totalPhotoCount = static_cast<std::int64_t>(items.size());
        result.rawPhotoCount = 4;
        return result;
    }
    void grab(int width, int height, const QString& name) {
        area->resize(width, height);
        settle();
        // Thumbnails decode on a pool; waiting for them is not waiting for a timer.
        auto* images = area->sessionSelection()->images();
        // The loop polls up to 200 rounds, each six settles plus 10 ms, only while the selection
        // page is current, and it reads importSessionSelectionResult, which must then hold a
        // value. A thumbnail still loading after the last round is grabbed as it is.
        for (int i = 0; i < 200 && area->currentPage() == area->sessionSelection(); ++i) {
            settle();
            bool loading = false;
            for (const auto& session : controller->sessions().state().importSessionSelectionResult->sessions) {
                for (const auto& item : session.thumbnailItems()) {
                    // Only items with a previewURL are looked up, each at the delegate's thumbnail
                    // pixel size.
                    if (item.previewURL && images->isLoading(*item.previewURL, SessionRowDelegate::thumbnailPixelSize))
                        loading = true;
                }
            }
            if (!loading) break;
            QThread::msleep(10);
        }
        settle();
        const QImage image = screenshot::showAndGrab(*area, "session-screens", name);
        EXPECT_FALSE(image.isNull());
        const auto problems = screenshot::layoutProblems(controlsOf(*area), area->size());
        // Each problem becomes its own failure, tagged with the screenshot's name.
        for (const auto& problem : problems) ADD_FAILURE() << name.toStdString() << ": " << problem;
    }

    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<ImportContentArea> area;
    std::vector<SessionDiscoveryHooks::DiscoveryDone> pending;
};

TEST_F(ScreenshotSessionScreens, SelectionWideAndNarrow) {
    const auto result = writeShoot();
    // The root path is stored before discovery starts on the same folder.
    store.update([&](SelvaneSettings& s) { s.rootPath = result.sourceURL.string(); });
    controller->sessions().discovery().discoverSessionsThenReviewOrSelect(result.sourceURL);
    settle();
    // This grab happens while discovery is still pending, before any result is delivered.
    grab(1100, 560, "discovery");
    // Completes the most recent discovery with the written result; pending must hold at least one
    // callback here.
    pending.back()(result);
    settle();
    // Toggles the second session, the one of 3 photos, before the selection grabs.
    controller->sessions().discovery().toggleImportSession(result.sessions[1].id);
    settle();
    ASSERT_EQ(area->currentPage(), area->sessionSelection());
    grab(1280, 640, "selection-wide");
    // The narrow grab keeps the same state; grab resizes the area and waits for thumbnails again.
    grab(780, 560, "selection-narrow");
}

TEST_F(ScreenshotSessionScreens, NoPhotosAndScanFooter) {
    // No root path is stored and nothing has been discovered yet when this grab runs.
    grab(900, 520, "no-photos");
    // A root path, a scanning status and the fake scanner's scanning flag are set before the
    // footer grab.
    store.update([](SelvaneSettings& s) { s.rootPath = "/media/card"; });
    scanner.setStatus("Scanning... 40 photos found so far.");
    scanner.setIsScanning(true);
    settle();
    grab(900, 520, "scan-footer");
}

}  // namespace
}  // namespace session_screens_screenshot_test
}  // namespace kelvora::testing
