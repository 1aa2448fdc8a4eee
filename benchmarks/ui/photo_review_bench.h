#pragma once
// The Photo Review benchmarks' shared setup: a workspace over a generated
// 20,000-photo shoot (bursts of at most 19) with its first burst opened and
// the Photo Review surface in a 1600 x 1000 window, shown or not. Previews:
// none keeps the generator's (paths that do not exist); 0 takes every
// photo's away (every image paints its placeholder); more than 0 has the
// photos share that many small JPEG previews written beside the shoot.
#include <QColor>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QString>
#include <QVBoxLayout>
#include <QWidget>

#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/work_pools.h"
#include "engine/runtime/user_defaults.h"
#include "ui/app/import_content_pages.h"
#include "ui/review/photo_review_surface.h"
#include "workspace/bursts/burst_opening.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"

namespace kelvora::ui_bench {

using SteadyClock = std::chrono::steady_clock;

inline double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

inline void drain() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct PhotoReviewBench {
    PhotoReviewBench(const std::string& name, bool shown, std::optional<int> previewFiles = std::nullopt)
        : root(uniqueRoot(name)) {
        std::filesystem::create_directories(root);
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root.c_str(), 1);
        defaults = std::make_unique<UserDefaults>(root / "defaults.json");
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
        auto shoot = testing::generateShoot({.photoCount = 20000, .seed = 94, .maximumBurstSize = 19});
        if (previewFiles) {
            std::vector<std::filesystem::path> files;
            for (int i = 0; i < *previewFiles; ++i) {
                QImage image(480, 320, QImage::Format_RGB32);
                image.fill(QColor(40 + 3 * i, 110, 90));
                const auto file = root / fmt::format("preview-{}.jpg", i);
                image.save(QString::fromStdString(file.native()), "JPEG", 80);
                files.push_back(file);
            }
            for (std::size_t i = 0; i < shoot.items.size(); ++i) {
                if (files.empty()) {
                    shoot.items[i].previewURL.reset();
                } else {
                    shoot.items[i].previewURL = files[i % files.size()];
                }
            }
        }
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        WorkspaceController::Options options;
        options.currentModelVersion = [] { return std::string("generated-model"); };
        controller = std::make_unique<WorkspaceController>(*store, scanner, nullptr, std::nullopt, options);
        controller->appear();
        controller->bursts().opening().openBurst(controller->model().primaryReviewBurstSummaries().at(0).id, false, false);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        surface = makePhotoReviewSurface(*controller, &window);
        layout->addWidget(surface);
        window.resize(1600, 1000);
        if (shown) window.show();
        for (int i = 0; i < 20; ++i) drain();
        // A one-pixel grab is a round trip to the display server: the first
        // timed step then does not wait for the server to take the setup's
        // first frame of the whole window.
        if (shown && QGuiApplication::primaryScreen()) {
            QGuiApplication::primaryScreen()->grabWindow(window.winId(), 0, 0, 1, 1);
            drain();
        }
    }
    ~PhotoReviewBench() {
        delete surface;
        controller.reset();
        // Decodes and reads this bench started finish before its files go
        // and before the next row starts.
        interactivePool().waitIdle();
        utilityPool().waitIdle();
        backgroundPool().waitIdle();
        drain();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    // This bench's own folder (two rows of one run, or a run after one
    // killed midway, never share one).
    static std::filesystem::path uniqueRoot(const std::string& name) {
        static int made = 0;
        auto path = std::filesystem::temp_directory_path() / fmt::format("kelvora-{}-{}-{}", name, ::getpid(), made++);
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
        return path;
    }
    PhotoReviewBench(const PhotoReviewBench&) = delete;
    PhotoReviewBench& operator=(const PhotoReviewBench&) = delete;

    std::filesystem::path root;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SelvaneSettingsStore> store;
    testing::FakeScannerView scanner;
    std::unique_ptr<WorkspaceController> controller;
    QWidget window;
    PhotoReviewSurface* surface = nullptr;
};

}  // namespace kelvora::ui_bench
