// The detached review window's surfaces in a real window with a fake
// scanner, the process's image caches and crop loaders:
// - BM_SecondarySurfacesCompareZoom: three compare panes over three 34 MB
//   NEF files (no previews: each pane finds and decodes the full-size
//   preview itself), then all three zoomed to 100 %, while a 16 ms beat
//   measures the main thread's worst gap until the three full images show.
//   Also the cost of one `ImageMemoryCache::snapshot()` of each cache and
//   the full-size cache's image count afterwards.
// - BM_SecondarySurfacesFollowRepaint: the loupe following a new photo:
//   paints of its photo pane per followed change (1 expected).
// - BM_SecondarySurfacesSheetScroll: a 36-card focus sheet scrolled end to
//   end in 40 steps: cards painted per step and time per step, against a
//   bare QListView of the same size and row count in the same run.
//
// Each activates its window first and gives up (SkipWithError) when the
// window never becomes active. Run in Release under a real X server:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ui_benchmarks --benchmark_filter=SecondarySurfaces
#include <QApplication>
#include <QScrollBar>
#include <QStandardItemModel>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <unistd.h>
#include <memory>
#include <string>
#include <vector>

#include "bench_photos.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/runtime/user_defaults.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/kit/photo_viewport.h"
#include "ui/secondary/secondary_focus_sheet.h"
#include "ui/secondary/secondary_photo_views.h"
#include "ui/secondary/secondary_review_window_controller.h"
#include "ui_bench_timing.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/secondary/secondary_review_window_model.h"
#include "workspace/selvane_settings_store.h"

namespace kelvora {
namespace {

using Mode = ImportSecondaryReviewMode;
using ui_bench::runFor;
using ui_bench::since;
using ui_bench::turn;

// One detached window over a fake scanner in its own storage root.
struct Window {
    // Its own storage root, removed with it.
    struct Root {
        std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     ("kelvora-secondary-bench-" + std::to_string(::getpid()));
        Root() {
            std::filesystem::create_directories(path);
            ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", path.c_str(), 1);
        }
        ~Root() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    } root;
    UserDefaults defaults{root.path / "defaults.json"};
    SelvaneSettingsStore store{defaults};
    testing::FakeScannerView scanner;
    ImportSecondaryReviewContext context;
    std::unique_ptr<SecondaryReviewWindowController> controller;

    Window() {
        controller = std::make_unique<SecondaryReviewWindowController>(context, scanner, store,
                                                                       SecondaryReviewWindowController::Actions{});
    }
    ~Window() {
        controller.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Shows the window at 1600 x 1000 on `mode`; false when it never became active.
    bool open(Mode mode) {
        context.setMode(mode);
        controller->show();
        SecondaryReviewWindow& window = *controller->window();
        window.setGeometry(20, 20, 1600, 1000);
        const bool active = ui_bench::activateWindow(window);
        turn();
        return active;
    }
    SecondaryReviewWindow& window() const { return *controller->window(); }
};

// Counts the paint events a widget receives.
class PaintCounter final : public QObject {
public:
    explicit PaintCounter(QWidget& widget) { widget.installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++paints;
        return false;
    }
};

ImportMediaItem photo(const std::filesystem::path& url) {
    ImportMediaItem item;
    item.id = item.url = url;
    item.cacheRevisionKey = "bench-" + url.filename().string();
    return item;
}

void BM_SecondarySurfacesCompareZoom(benchmark::State& state) {
    const auto nefs = bench::nefFiles34MB(3);
    if (nefs.size() != 3 || !std::filesystem::exists(nefs[0])) {
        state.SkipWithError("the NEF files could not be made");
        return;
    }
    double worstGap = 0, zoomMs = 0, sharedSnapshotUs = 0, fullSnapshotUs = 0;
    std::int64_t fullImages = 0;
    for (auto _ : state) {
        Window w;
        std::vector<ImportMediaItem> items;
        for (const auto& nef : nefs) items.push_back(photo(nef));
        w.scanner.setItems(items);
        w.context.setCompareItemSnapshots(items);
        if (!w.open(Mode::compare)) {
            state.SkipWithError("the detached window never became active");
            return;
        }
        auto& panes = w.window().comparePanes();
        if (panes.size() != 3) {
            state.SkipWithError("the window did not show three compare panes");
            return;
        }
        MainThreadStallMeter meter;
        meter.start();
        const auto start = systemClock().uptimeNanoseconds();
        for (std::size_t i = 0; i < panes.size(); ++i)
            w.window().model().setCompareZoomPreset(i, PhotoZoomPreset::hundred);
        const bool shown = ui_bench::waitFor(
            [&] {
                for (auto* pane : panes)
                    if (!pane->viewport().images().currentFullImage()) return false;
                return true;
            },
            60000);
        zoomMs = since(start);
        meter.stop();
        if (!shown) {
            state.SkipWithError("the full images never arrived");
            return;
        }
        worstGap = meter.worstGapMilliseconds();
        constexpr int snapshots = 200;
        auto t = systemClock().uptimeNanoseconds();
        for (int i = 0; i < snapshots; ++i) benchmark::DoNotOptimize(ImageMemoryCache::shared().snapshot());
        sharedSnapshotUs = since(t) * 1000.0 / snapshots;
        t = systemClock().uptimeNanoseconds();
        for (int i = 0; i < snapshots; ++i) benchmark::DoNotOptimize(ImageMemoryCache::fullSizeImages().snapshot());
        fullSnapshotUs = since(t) * 1000.0 / snapshots;
        fullImages = ImageMemoryCache::fullSizeImages().snapshot().imageCount;
    }
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["zoom_until_full_ms"] = zoomMs;
    state.counters["shared_snapshot_us"] = sharedSnapshotUs;
    state.counters["full_size_snapshot_us"] = fullSnapshotUs;
    state.counters["full_size_images"] = static_cast<double>(fullImages);
}
BENCHMARK(BM_SecondarySurfacesCompareZoom)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_SecondarySurfacesFollowRepaint(benchmark::State& state) {
    const auto jpeg = bench::jpegMedium();
    Window w;
    std::vector<ImportMediaItem> items;
    for (int i = 0; i < 6; ++i) {
        // The same file under six ids: each follow is a new photo for the loupe.
        ImportMediaItem item = photo(jpeg);
        item.id = jpeg.parent_path() / ("follow-" + std::to_string(i) + ".jpg");
        items.push_back(item);
    }
    w.scanner.setItems(items);
    w.context.setSelectedItemID(items[0].id);
    w.context.setSelectedItemSnapshot(items[0]);
    if (!w.open(Mode::loupe)) {
        state.SkipWithError("the detached window never became active");
        return;
    }
    PhotoViewport& pane = w.window().loupe().viewport().viewport();
    runFor(std::chrono::seconds(3), [&] { return pane.hasImage(); });
    PaintCounter counter(pane);
    int follows = 0;
    std::size_t next = 1;
    for (auto _ : state) {
        const ImportMediaItem& item = items[next++ % items.size()];
        w.context.setSelectedItemID(item.id);
        w.context.setSelectedItemSnapshot(item);
        runFor(std::chrono::milliseconds(120));
        ++follows;
    }
    state.counters["paints_per_follow"] = follows ? static_cast<double>(counter.paints) / follows : 0;
}
BENCHMARK(BM_SecondarySurfacesFollowRepaint)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_SecondarySurfacesSheetScroll(benchmark::State& state) {
    const auto jpeg = bench::jpegMedium();
    Window w;
    std::vector<ImportMediaItem> items;
    for (std::size_t i = 0; i < SecondaryReviewSync::focusLimit; ++i) {
        ImportMediaItem item = photo(jpeg);
        item.id = jpeg.parent_path() / ("card-" + std::to_string(i) + ".jpg");
        item.previewURL = jpeg;
        items.push_back(item);
    }
    w.scanner.setItems(items);
    w.context.setFocusItemSnapshots(items);
    if (!w.open(Mode::focusSheet)) {
        state.SkipWithError("the detached window never became active");
        return;
    }
    SecondaryFocusSheet& sheet = w.window().focusSheet();
    runFor(std::chrono::seconds(2));

    // The bare list: same size, same row count, plain text rows.
    QStandardItemModel bareModel;
    for (std::size_t i = 0; i < items.size(); ++i) bareModel.appendRow(new QStandardItem(QString::number(i)));
    QListView bare;
    bare.setModel(&bareModel);
    bare.setViewMode(QListView::IconMode);
    bare.setGridSize(sheet.gridSize());
    bare.setGeometry(QRect(sheet.mapToGlobal(QPoint(0, 0)), sheet.size()));
    bare.show();
    runFor(std::chrono::milliseconds(300));

    const auto scrollThrough = [](QAbstractItemView& view, std::vector<double>& stepMs) {
        QScrollBar* bar = view.verticalScrollBar();
        constexpr int steps = 40;
        for (int step = 0; step <= steps; ++step) {
            const auto start = systemClock().uptimeNanoseconds();
            bar->setValue(bar->minimum() + (bar->maximum() - bar->minimum()) * step / steps);
            view.viewport()->repaint();
            stepMs.push_back(since(start));
        }
    };
    double sheetStep = 0, bareStep = 0, cardsPerStep = 0, visibleCards = 0;
    for (auto _ : state) {
        std::vector<double> sheetMs, bareMs;
        const auto before = sheet.cardDelegate().paintCount();
        scrollThrough(sheet, sheetMs);
        cardsPerStep = static_cast<double>(sheet.cardDelegate().paintCount() - before) / sheetMs.size();
        scrollThrough(bare, bareMs);
        sheetStep = ui_bench::percentile(sheetMs, 0.5);
        bareStep = ui_bench::percentile(bareMs, 0.5);
        visibleCards = static_cast<double>(sheet.visibleRows().size());
    }
    state.counters["cards_painted_per_step"] = cardsPerStep;
    state.counters["cards_visible"] = visibleCards;
    state.counters["cards_total"] = static_cast<double>(items.size());
    state.counters["sheet_step_ms_median"] = sheetStep;
    state.counters["bare_list_step_ms_median"] = bareStep;
    state.counters["sheet_over_bare"] = bareStep > 0 ? sheetStep / bareStep : 0;
}
BENCHMARK(BM_SecondarySurfacesSheetScroll)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
}  // namespace kelvora
