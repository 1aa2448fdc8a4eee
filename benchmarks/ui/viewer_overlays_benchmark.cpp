// The full-screen viewer's overlays during 200 quick steps at fit, one step
// per 16 ms, with every overlay that shows at fit up (the keeper/rating
// badge on every photo, a burst toast, the header), over 201 photos whose
// 1600 x 1067 previews are separate files (each step decodes its photo).
// Per step:
// - overlay_refresh: `ViewerOverlays::refresh` for the new photo;
// - pane_paint_with_overlays / bare_pane_paint: a synchronous repaint of the
//   photo pane with its overlay slots shown, then with them hidden (the bare
//   pane), on the same image in the same step;
// - overlay_cost: the refresh plus the paint the overlays add.
// Figures are medians and 90th percentiles in ms, and overlay_to_pane_ratio
// (median overlay cost over median bare pane paint). exif_runs counts the
// runs of a stub exiftool that sleeps 0.3 s, over the 200 steps and a final
// rest of 1 s: one is expected (the photo rested on); the opening photo's
// read, while its first preview came, is counted apart.
//
// Run in Release under Xvfb for the real platform:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ui_benchmarks --benchmark_filter=ViewerOverlays
// The run is skipped with an error when the window never becomes active.
#include <QApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ui_bench_timing.h"
#include "engine/imaging/exiftool_runner.h"
#include "ui/kit/photo_viewport.h"
#include "ui/viewer/import_viewer.h"
#include "ui/viewer/viewer_overlays.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"

namespace kelvora {
namespace {
using ui_bench::percentile;
using ui_bench::runFor;


using Path = std::filesystem::path;

constexpr int stepCount = 200;

double elapsedMs(std::uint64_t start) {
    return static_cast<double>(systemClock().uptimeNanoseconds() - start) / 1e6;
}

QImage chart() {
    QImage image(1600, 1067, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb((x * 255 / 1600) & 0xff, (y * 255 / 1067) & 0xff, ((x / 40 + y / 40) % 2) * 90 + 60);
    }
    return image;
}

void BM_ViewerOverlaysSteps(benchmark::State& state) {
    const Path root = std::filesystem::temp_directory_path() / fmt::format("kelvora-viewer-overlays-{}", ::getpid());
    struct RemovedAtEnd {
        Path path;
        ~RemovedAtEnd() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } removed{root};
    std::filesystem::create_directories(root / "photos");
    const Path jpeg = root / "chart.jpg";
    chart().save(QString::fromStdString(jpeg.string()), "JPEG", 90);

    // The stub exiftool: notes each run, sleeps 0.3 s, answers an empty summary.
    const Path runs = root / "exif-runs";
    const Path stub = root / "exiftool";
    {
        std::ofstream script(stub);
        script << "#!/bin/sh\necho run >> '" << runs.string() << "'\nsleep 0.3\necho '[{}]'\n";
    }
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    ExifToolSettings exif = ExifToolRunner::settings();
    exif.executable = stub.string();
    exif.stayOpen = ExifToolSettings::StayOpen::off;
    ExifToolRunner::ScopedSettings scopedExif(exif);

    std::vector<ImportMediaItem> photos;
    for (int i = 0; i <= stepCount; ++i) {
        const Path file = root / "photos" / fmt::format("IMG_{:04}.jpg", i);
        std::filesystem::create_symlink(jpeg, file);
        ImportMediaItem item;
        item.url = file;
        item.id = file;
        item.previewURL = file;
        item.isPicked = true;
        item.rating = 3;
        photos.push_back(item);
    }
    testing::FakeScannerView scanner;
    scanner.setItems(photos);
    ImportViewerSidebarContext context{ImportViewerSidebarContext::Options{}};
    ViewerInputs inputs;
    inputs.item = photos.front();
    inputs.items = photos;
    inputs.burstTitle = "Burst 7";
    inputs.usesMomentNavigation = true;
    // The real pools, caches, scheduler and EXIF read.
    ViewerSession session(scanner, context, inputs);

    ImportViewer viewer;
    viewer.setWindowTitle(QStringLiteral("Kelvora viewer overlays benchmark"));
    viewer.resize(1280, 800);
    viewer.setSession(&session);
    viewer.show();
    viewer.activateWindow();
    runFor(std::chrono::seconds(5), [&] { return viewer.isActiveWindow(); });
    if (!viewer.isActiveWindow()) {
        state.SkipWithError("the window never became active");
        viewer.setSession(nullptr);
        return;
    }
    session.appear();
    runFor(std::chrono::milliseconds(600), [&] { return viewer.viewport()->hasImage(); });
    if (!viewer.viewport()->hasImage()) {
        state.SkipWithError("the first preview never showed");
        session.disappear();
        viewer.setSession(nullptr);
        return;
    }
    ViewerOverlays& overlays = *viewer.overlays();
    PhotoViewport& pane = *viewer.viewport();
    std::vector<double> refreshes, withOverlays, bare, costs;
    int shownSteps = 0;
    const auto countRuns = [&runs] {
        int count = 0;
        std::ifstream counted(runs);
        std::string line;
        while (std::getline(counted, line)) ++count;
        return count;
    };
    // The opening photo, rested on while its first preview came, is read before the steps.
    const int runsBeforeSteps = countRuns();
    int exifRuns = 0;

    // A crossing's toast, left up through the run.
    session.setNavigationToast(ImportViewerNavigationToast{
        .title = "Next burst", .detail = "Burst 7 · Moment 1 · 201 photos", .systemImage = "arrow.right.circle.fill"});
    for (auto _ : state) {
        for (int step = 0; step < stepCount; ++step) {
            const std::uint64_t stepStart = systemClock().uptimeNanoseconds();
            session.move(1);
            std::uint64_t start = systemClock().uptimeNanoseconds();
            overlays.refresh(&session);
            const double refresh = elapsedMs(start);
            // The rest of the 16 ms: the decode lands and the viewer refreshes.
            const auto remaining = std::chrono::milliseconds(16) - std::chrono::nanoseconds(systemClock().uptimeNanoseconds() - stepStart);
            runFor(std::chrono::duration_cast<std::chrono::milliseconds>(std::max(remaining, std::chrono::nanoseconds(0))));
            if (overlays.stateBadge()->isVisible() && overlays.navigationToast()->isVisible()) ++shownSteps;

            start = systemClock().uptimeNanoseconds();
            pane.repaint();
            const double paintWith = elapsedMs(start);
            std::vector<bool> visible;
            for (int slot = 1; slot <= ViewerOverlays::slotCount; ++slot) {
                visible.push_back(overlays.slot(slot)->isVisible());
                overlays.slot(slot)->hide();
            }
            start = systemClock().uptimeNanoseconds();
            pane.repaint();
            const double paintBare = elapsedMs(start);
            for (int slot = 1; slot <= ViewerOverlays::slotCount; ++slot) {
                overlays.slot(slot)->setVisible(visible[static_cast<std::size_t>(slot - 1)]);
            }
            refreshes.push_back(refresh);
            withOverlays.push_back(paintWith);
            bare.push_back(paintBare);
            costs.push_back(refresh + std::max(0.0, paintWith - paintBare));
        }
        // The final rest: the EXIF wait (0.18 s) and the stub's 0.3 s.
        runFor(std::chrono::seconds(1));
        exifRuns = countRuns() - runsBeforeSteps;
    }
    const double bareMedian = percentile(bare, 0.5);
    const double costMedian = percentile(costs, 0.5);
    state.counters["steps"] = static_cast<double>(costs.size());
    state.counters["steps_with_badge_and_toast"] = shownSteps;
    state.counters["overlay_refresh_median_ms"] = percentile(refreshes, 0.5);
    state.counters["overlay_refresh_p90_ms"] = percentile(refreshes, 0.9);
    state.counters["pane_paint_with_overlays_median_ms"] = percentile(withOverlays, 0.5);
    state.counters["bare_pane_paint_median_ms"] = bareMedian;
    state.counters["bare_pane_paint_p90_ms"] = percentile(bare, 0.9);
    state.counters["overlay_cost_median_ms"] = costMedian;
    state.counters["overlay_cost_p90_ms"] = percentile(costs, 0.9);
    state.counters["overlay_to_pane_ratio"] = bareMedian > 0 ? costMedian / bareMedian : 0;
    state.counters["exif_runs"] = exifRuns;
    state.counters["exif_runs_before_steps"] = runsBeforeSteps;
    state.counters["exif_reads_started"] = static_cast<double>(session.exifReadsStarted());
    session.disappear();
    viewer.setSession(nullptr);
}
BENCHMARK(BM_ViewerOverlaysSteps)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
