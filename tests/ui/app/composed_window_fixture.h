#pragma once
// The application's own window over a shoot on disk, for the tests that
// click its controls: DoviSelvaneApp composes the main window exactly as it
// does for the photographer (the workspace, its content pages, the status
// hosts, the overlays and the tour), over a fake scanner view whose photos
// are small JPEG files with EXIF capture dates in a temporary folder. The
// workspace's folder access sits on a fake folder chooser (no dialog), its
// workers on a manual executor, and every delay on a manual scheduler.
// Storage and defaults live in the temporary folder and go with it.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTest>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/core/import_ai_analysis.h"
#include "engine/runtime/user_defaults.h"
#include "engine/sources/session_discovery.h"
#include "scanner/import_scanner.h"
#include "support/exif_fixtures.h"
#include "support/imaging_fixtures.h"
#include "support/temp_dir.h"
#include "support/ui_time_driver.h"
#include "ui/app/app_delegate.h"
#include "ui/app/dovi_selvane_app.h"
#include "ui/app/import_view.h"
#include "ui/app/kelvora_main_window.h"
#include "ui/kit/folder_chooser.h"
#include "ui/kit/ui_scheduler.h"
#include "ui/review/import_content_area.h"
#include "ui/tour/import_tour_overlay.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/sessions/session_discovery_flow.h"
#include "workspace/sessions/sessions_slice.h"
#include "workspace/workspace_controller.h"

namespace kelvora::testing {

// One photo of a shoot: seconds after the shoot's start, and its marks.
struct ShootShot {
    double secondsFromStart = 0;
    bool picked = false;
};

// Writes one JPEG per shot into `folder` (IMG_<1000 + n>.JPG, 480 x 320: a
// sky and a dark bird that moves a little from frame to frame) with its EXIF
// capture date, and returns the photos as the scanner lists them.
inline std::vector<ImportMediaItem> writeShoot(const std::filesystem::path& folder, const std::vector<ShootShot>& shots,
                                               Date start) {
    std::filesystem::create_directories(folder);
    std::vector<ImportMediaItem> items;
    for (std::size_t n = 0; n < shots.size(); ++n) {
        QImage picture(480, 320, QImage::Format_RGB32);
        {
            QPainter painter(&picture);
            painter.setRenderHint(QPainter::Antialiasing);
            QLinearGradient sky(0, 0, 0, 320);
            sky.setColorAt(0, QColor(120, 160, 205));
            sky.setColorAt(1, QColor(200, 215, 190));
            painter.fillRect(picture.rect(), sky);
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(40, 36, 30));
            const int x = 160 + static_cast<int>(n % 4) * 18;
            painter.drawEllipse(QRect(x, 130, 140, 60));
            painter.drawEllipse(QRect(x + 110, 112, 44, 40));
        }
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        picture.save(&buffer, "JPEG", 85);
        const Date date = start.addingSeconds(shots[n].secondsFromStart);
        const std::time_t seconds = static_cast<std::time_t>(date.unixTime());
        std::tm fields{};
        gmtime_r(&seconds, &fields);
        char text[32];
        std::strftime(text, sizeof text, "%Y:%m:%d %H:%M:%S", &fields);
        const test::Bytes tiff = test::exifTiff({.dateTime = text});
        test::Bytes bytes(encoded.begin(), encoded.end());
        test::Bytes app1{0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
        const std::size_t length = 2 + 6 + tiff.size();
        app1[2] = static_cast<std::uint8_t>(length >> 8);
        app1[3] = static_cast<std::uint8_t>(length);
        app1.insert(app1.end(), tiff.begin(), tiff.end());
        bytes.insert(bytes.begin() + 2, app1.begin(), app1.end());
        const std::filesystem::path path = folder / ("IMG_" + std::to_string(1000 + n) + ".JPG");
        test::writeBytes(path, bytes);

        ImportMediaItem item;
        item.url = path;
        item.id = path;
        item.previewURL = path;
        item.cacheRevisionKey = "shoot-" + std::to_string(n);
        item.captureDate = date;
        item.captureDateSource = ImportCaptureDateSource::metadata;
        item.isPicked = shots[n].picked;
        items.push_back(std::move(item));
    }
    return items;
}

// Three bursts of four photos, a minute apart, the first photo of the first
// two bursts picked.
inline std::vector<ShootShot> threeBursts() {
    std::vector<ShootShot> shots;
    for (int burst = 0; burst < 3; ++burst)
        for (int i = 0; i < 4; ++i) shots.push_back({60.0 * burst + 0.5 * i, burst < 2 && i == 0});
    return shots;
}

// A complete analysis for each photo, scores falling within each burst.
inline ImportAIAnalysesByID analysedShoot(const std::vector<ImportMediaItem>& items) {
    ImportAIAnalysesByID byID;
    for (std::size_t n = 0; n < items.size(); ++n) {
        auto analysis = std::make_shared<ImportAIAnalysis>();
        analysis->status = ImportAIAnalysisStatus::complete;
        analysis->modelVersion = "model-v1";
        analysis->scores.technicalScore = 88.0 - 9.0 * static_cast<double>(n % 4);
        byID[items[n].id] = analysis;
    }
    return byID;
}

// The analysed shoot with the drawn bird, its head and its eye detected on
// every photo (boxes of the first photo of each burst; the bird moves a
// little along the burst).
inline ImportAIAnalysesByID analysedBirdShoot(const std::vector<ImportMediaItem>& items) {
    ImportAIAnalysesByID byID = analysedShoot(items);
    auto box = [](double x, double y, double width, double height) {
        ZuzazadeZidevBox b;
        b.x = x;
        b.y = y;
        b.width = width;
        b.height = height;
        return b;
    };
    auto detection = [](ZuzazadeZidevBoxKind kind, ZuzazadeZidevBox b, double confidence, double sharpness) {
        ImportAIDetection d;
        d.kind = kind;
        d.box = b;
        d.confidence = confidence;
        d.sharpness = sharpness;
        d.source = "test";
        return d;
    };
    for (auto& [id, shared] : byID) {
        auto analysis = std::make_shared<ImportAIAnalysis>(*shared);
        analysis->detections = {
            detection(ZuzazadeZidevBoxKind::subject, box(0.333, 0.35, 0.32, 0.244), 0.93, 240),
            detection(ZuzazadeZidevBoxKind::head, box(0.5625, 0.35, 0.092, 0.125), 0.88, 210),
            detection(ZuzazadeZidevBoxKind::eye, box(0.6, 0.385, 0.02, 0.03), 0.8, 250),
        };
        analysis->scores.subjectScaleScore = 64;
        shared = analysis;
    }
    return byID;
}

class ComposedWindow {
public:
    // A writer with nothing pending: a quit goes through at once.
    class NothingPending final : public PendingWriter {
    public:
        bool hasPendingWork() const override { return false; }
        void flush(std::function<void(PendingWriterFlushResult)> completion) override { completion({}); }
    };

    ComposedWindow() = default;
    ~ComposedWindow() {
        if (app) app->prepareForExit();
    }
    ComposedWindow(const ComposedWindow&) = delete;
    ComposedWindow& operator=(const ComposedWindow&) = delete;

    std::filesystem::path shootFolder() const { return dir.path() / "shoot"; }

    // Composes and launches the application over `items` (none: an empty
    // source) with `analyses`, after `prepare` changed the settings.
    void launch(std::vector<ImportMediaItem> items = {}, ImportAIAnalysesByID analyses = {},
                std::function<void(SelvaneSettings&)> prepare = {}) {
        items_ = std::move(items);
        analyses_ = std::move(analyses);
        DoviSelvaneApp::Services s;
        s.defaults = &defaults;
        s.makeStore = [this, prepare] {
            auto store = std::make_unique<SelvaneSettingsStore>(defaults);
            // The editor hand-off would start a program: off unless a test turns it on.
            store->update([&prepare](SelvaneSettings& settings) {
                settings.importIntoLightroom = false;
                if (prepare) prepare(settings);
            });
            return store;
        };
        s.identityRegistry = [] { return nullptr; };
        s.cullingStateStore = [] { return nullptr; };
        s.aiAnalysisStore = [] { return nullptr; };
        s.makeScanner = [](auto, auto, auto) { return std::unique_ptr<ImportScanner>(); };
        s.makeScannerView = [this](ImportScanner*) -> std::unique_ptr<ScannerView> {
            auto view = std::make_unique<FakeScannerView>();
            view->setItems(items_);
            view->setAIAnalyses(analyses_);
            scanner = view.get();
            return view;
        };
        s.pendingWriters = {std::make_shared<NothingPending>()};
        s.scheduler = &scheduler;
        s.log = [](std::string) {};
        s.quit = [] {};
        s.offerAppUpdateIfAvailable = [] {};
        s.offerModelUpdateIfAvailable = [] {};
        s.prepareFeedbackStorage = [] {};
        s.presentSplash = [] {};
        s.folderChooser = &chooser;
        s.workspaceWorkers = &workers;
        app = std::make_unique<DoviSelvaneApp>(QStringList{"kelvora"}, std::nullopt, std::move(s));
        app->launch();
        time.advance(std::chrono::milliseconds(600));
        // Session discovery on this thread: the chooser's answer is grouped at once.
        SessionDiscoveryHooks discovery;
        discovery.discover = [](const std::filesystem::path& source, double gap, SessionDiscoveryHooks::DiscoveryDone done) {
            auto found = ImportSessionDiscovery::discover(source, gap);
            done(found ? SessionDiscoveryHooks::Outcome(std::move(*found))
                       : SessionDiscoveryHooks::Outcome(std::unexpected(found.error().description())));
        };
        workspace().sessions().discovery().setHooks(std::move(discovery));
        settle();
    }

    // Runs the workers' tasks and the posted events until both are idle.
    void settle() {
        for (int round = 0; round < 8; ++round) {
            workers.runAll();
            if (app && app->workspace()) app->workspace()->flush();
            UiTimeDriver::drain();
            if (workers.pendingCount() == 0 && round >= 2) break;
        }
    }
    // Moves time past every fade and settles.
    void pastFades() {
        time.advance(std::chrono::milliseconds(300));
        settle();
    }
    // Shows the window at `width` x `height` and makes it active: the
    // window's keys reach its monitors only while it is active.
    void showActive(int width, int height) {
        window().resize(width, height);
        window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window()));
        window().activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window()));
        settle();
        pastFades();
    }
    // Settles until `done` holds; decodes run on the image loaders' own
    // threads, so their results are waited for (a bounded number of turns).
    bool settleUntil(const std::function<bool()>& done) {
        for (int turn = 0; turn < 500; ++turn) {
            settle();
            if (done()) return true;
            QTest::qWait(10);
        }
        return done();
    }
    // A key as the photographer types it: through the window, where the
    // window's key monitors look at it.
    void press(char key) {
        QTest::keyClick(window().windowHandle(), key);
        settle();
    }

    WorkspaceController& workspace() const { return *app->workspace(); }
    ImportView& view() const { return *app->importView(); }
    KelvoraMainWindow& window() const { return *app->mainWindow(); }
    ImportContentArea& content() const { return *qobject_cast<ImportContentArea*>(view().contentArea()); }
    ImportTourOverlay& tour() const {
        return *static_cast<ImportTourOverlay*>(view().overlay(ImportView::Overlay::tour));
    }
    template <class W = QWidget>
    W* named(const char* name) const {
        return window().findChild<W*>(QString::fromLatin1(name));
    }
    // The shown push button of `root` whose text is `text`.
    static QPushButton* shownButton(QWidget& root, const QString& text) {
        for (auto* button : root.findChildren<QPushButton*>())
            if (button->text() == text && button->isVisible()) return button;
        return nullptr;
    }

    test::ScopedTempDir dir;
    test::ScopedEnv storage{"KELVORA_RUNTIME_STORAGE_ROOT", (dir.path() / "runtime").string()};
    ManualScheduler scheduler;
    ScopedUiScheduler uiTime{scheduler};
    UiTimeDriver time{scheduler};
    UserDefaults defaults{dir.path() / "defaults.json", UserDefaults::Options{.scheduler = &scheduler}};
    ManualExecutor workers;
    FakeFolderChooser chooser;
    FakeScannerView* scanner = nullptr;
    std::unique_ptr<DoviSelvaneApp> app;

private:
    std::vector<ImportMediaItem> items_;
    ImportAIAnalysesByID analyses_;
};

}  // namespace kelvora::testing
