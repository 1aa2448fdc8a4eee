// Photo Review's burst rail over 20,000 photos in about 2,000 bursts.
// BM_ReviewRailsFling/1: the rail flung end to end in half-viewport steps,
// each step's events drained, with real preview JPEGs (60 small files
// shared by the photos) decoded through the rail's delayed image requests;
// /0 the same fling over the same shoot without previews (every card paints
// its placeholder). Counters: step_ms (mean main-thread time per step),
// max_step_ms, worst_gap_ms of the main thread (MainThreadStallMeter),
// row_paint_ms (painting time per painted row, from the delegates' count
// over the whole fling's time: an upper bound), requests_per_row (preview
// requests per row seen on screen), decodes_started and decodes_dropped
// (delayed decodes given up because their row had scrolled away).
//
// Run in Release, under Xvfb for the real platform:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ui_benchmarks --benchmark_filter=ReviewRails
#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>

#include "engine/runtime/user_defaults.h"
#include "ui/app/import_content_pages.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/review/burst_rail_view.h"
#include "ui/review/photo_review_surface.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"

namespace kelvora {
namespace {

using SteadyClock = std::chrono::steady_clock;

double msSince(SteadyClock::time_point start) {
    return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count();
}

void drain() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

struct RailsBench {
    explicit RailsBench(bool previews)
        : root(std::filesystem::temp_directory_path() / fmt::format("kelvora-review-rails-{}", ::getpid())) {
        std::filesystem::create_directories(root);
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", root.c_str(), 1);
        defaults = std::make_unique<UserDefaults>(root / "defaults.json");
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
        auto shoot = testing::generateShoot({.photoCount = 20000, .seed = 94, .maximumBurstSize = 19});
        std::vector<std::filesystem::path> files;
        for (int i = 0; previews && i < 60; ++i) {
            QImage image(480, 320, QImage::Format_RGB32);
            image.fill(QColor(40 + 3 * i, 110, 90));
            const auto file = root / fmt::format("preview-{}.jpg", i);
            image.save(QString::fromStdString(file.native()), "JPEG", 80);
            files.push_back(file);
        }
        for (std::size_t i = 0; i < shoot.items.size(); ++i) {
            if (previews) {
                shoot.items[i].previewURL = files[i % files.size()];
            } else {
                shoot.items[i].previewURL.reset();
            }
        }
        scanner.setItems(shoot.items);
        scanner.setAIAnalyses(shoot.analyses);
        WorkspaceController::Options options;
        options.currentModelVersion = [] { return std::string("generated-model"); };
        controller = std::make_unique<WorkspaceController>(*store, scanner, nullptr, std::nullopt, options);
        controller->appear();
        controller->openBurst(controller->model().primaryReviewBurstSummaries().at(0).id, false, false);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        surface = makePhotoReviewSurface(*controller, &window);
        layout->addWidget(surface);
        window.resize(1600, 1000);
        window.show();
        for (int i = 0; i < 20; ++i) drain();
        rail = surface->findChild<BurstRailView*>(QStringLiteral("dovi.import.primary-burst-rail"));
    }
    ~RailsBench() {
        delete surface;
        controller.reset();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    std::filesystem::path root;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SelvaneSettingsStore> store;
    testing::FakeScannerView scanner;
    std::unique_ptr<WorkspaceController> controller;
    QWidget window;
    PhotoReviewSurface* surface = nullptr;
    BurstRailView* rail = nullptr;
};

void BM_ReviewRailsFling(benchmark::State& state) {
    RailsBench bench(state.range(0) != 0);
    auto& rail = *bench.rail;
    double total = 0, worstStep = 0, worstGap = 0;
    int steps = 0;
    std::set<int> rowsSeen;
    const auto paintedBefore = rail.paintedRowCount();
    const auto requestsBefore = rail.previewRequestCount();
    for (auto _ : state) {
        MainThreadStallMeter meter;
        meter.start();
        auto* bar = rail.verticalScrollBar();
        const int step = std::max(1, rail.viewport()->height() / 2);
        for (int value = 0; value <= bar->maximum(); value += step) {
            const auto start = SteadyClock::now();
            bar->setValue(value);
            drain();
            const double ms = msSince(start);
            total += ms;
            worstStep = std::max(worstStep, ms);
            ++steps;
            for (const auto& index : rail.rowsOnScreen()) rowsSeen.insert(index.row());
        }
        meter.stop();
        worstGap = std::max(worstGap, meter.worstGapMilliseconds());
    }
    const auto painted = rail.paintedRowCount() - paintedBefore;
    state.counters["step_ms"] = total / std::max(steps, 1);
    state.counters["max_step_ms"] = worstStep;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["row_paint_ms"] = painted ? total / static_cast<double>(painted) : 0.0;
    state.counters["requests_per_row"] =
        static_cast<double>(rail.previewRequestCount() - requestsBefore) / std::max<std::size_t>(rowsSeen.size(), 1);
    state.counters["decodes_started"] = static_cast<double>(rail.images().startedDecodeCount());
    state.counters["decodes_dropped"] = static_cast<double>(rail.images().droppedDelayedCount());
}
BENCHMARK(BM_ReviewRailsFling)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
