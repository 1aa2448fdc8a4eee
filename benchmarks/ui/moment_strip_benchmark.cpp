// The viewer's Moment strip over a Moment of 500 photos of a 20,000-photo
// shoot: 200 changes of the current photo (a step right, turning back at the
// Moment's ends), each followed by the event-loop turns that refresh the
// viewer and repaint the strip. Reported, not asserted:
// - cells_painted_per_change / change_ms: strip cells painted and main-thread
//   time per change, from the step to the repaint, for steps among the
//   first cells in view (no scroll);
// - cells_painted_per_scrolling_change / scrolling_change_ms: the same for a
//   walk across the whole Moment (nearly every step scrolls);
// - bare_list_change_ms / bare_list_cells_per_change: a bare QListView over
//   the same rows whose current index moves among its first cells, and
//   change_ratio = change_ms / bare_list_change_ms;
// - rows_reported_per_change: rows the strip's model reports changed.
// The window must become active (told so when no window manager does it);
// otherwise the run ends with an error and reports nothing.
//
// Run in Release, under Xvfb for the real platform:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ui_benchmarks --benchmark_filter=MomentStrip
#include <QApplication>
#include <QListView>
#include <QStyledItemDelegate>

#include <benchmark/benchmark.h>

#include <chrono>

#include "base/executor.h"
#include "base/scheduler.h"
#include "engine/imaging/image_memory_cache.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/viewer/import_viewer.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/viewer/moment_strip.h"
#include "ui/viewer/moment_strip_cell_delegate.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/import_viewer_sidebar_context.h"
#include "workspace/viewer/viewer_session.h"
#include "workspace/viewer/viewer_strip_model.h"
#include "workspace/workspace_photo_generator.h"
#include "ui_bench_timing.h"

namespace kelvora {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Counts the cells painted, painting through the strip's own delegate.
class CountingDelegate final : public QAbstractItemDelegate {
public:
    explicit CountingDelegate(QAbstractItemDelegate& inner) : inner_(inner) {}
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        ++painted;
        inner_.paint(painter, option, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return inner_.sizeHint(option, index);
    }
    mutable long painted = 0;

private:
    QAbstractItemDelegate& inner_;
};

bool activate(QWidget& window) {
    if (!ui_bench::activateWindow(window)) return false;
    // Exposed and painted once before anything is timed.
    ui_bench::runFor(std::chrono::milliseconds(300));
    return true;
}

// The turns after a change: the coalesced refresh, then the repaint.
void turns() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
}

void BM_MomentStripCurrentChange(benchmark::State& state) {
    ManualScheduler scheduler;
    ManualExecutor pool, exifLane;
    testing::FakeScannerView scanner;
    const auto shoot = testing::generateShoot({.photoCount = 20000, .seed = 61, .maximumBurstSize = 19});
    scanner.setItems(shoot.items);
    scanner.setAIAnalyses(shoot.analyses);
    ImportViewerSidebarContext context(ImportViewerSidebarContext::Options{
        .exifLane = &exifLane,
        .readExif = [](const std::string&) { return std::optional<PhotoExifSummary>{}; },
        .scheduler = &scheduler});
    ImageMemoryCache cache(ImageMemoryCache::Dependencies{
        .thumbnailDecoder = [](const std::filesystem::path&, int) { return std::optional<Image>{}; },
        .wholeFileDecoder = [](const std::filesystem::path&) { return std::optional<Image>{}; }});

    ViewerInputs inputs;
    inputs.items.assign(shoot.items.begin() + 4000, shoot.items.begin() + 4500);
    inputs.item = inputs.items.front();
    ImportBurstStack moment;
    moment.id = "bench";
    moment.items = inputs.items;
    moment.representativeItem = inputs.items[7];
    inputs.stackContext = moment;
    inputs.stackStripPlacement = [] { return ImportStackStripPlacement::bottom; };
    ViewerImagePipeline::Environment env;
    env.loaders = {.cache = &cache, .scheduler = &scheduler, .decodePool = &pool};
    env.scheduler = &scheduler;
    env.preparationPool = &pool;
    env.readExif = [](const std::filesystem::path&) { return std::optional<PhotoExifSummary>{}; };
    env.exifPool = &pool;
    env.memoryCache = &cache;
    env.preheatImages = [](const std::vector<std::filesystem::path>&, int) {};
    env.prefetchFullPreviews = [](const std::vector<ImportMediaItem>&, int) {};
    ViewerSession session(scanner, context, inputs, env);
    session.appear();

    ImportViewer viewer;
    viewer.resize(1280, 800);
    viewer.setSession(&session);
    if (!activate(viewer)) {
        state.SkipWithError("the window cannot be activated: nothing would be painted");
        return;
    }
    turns();
    PaintedCellView* list = viewer.stackStrip()->list();
    // The rows the strip's model reports changed (each change: the old and the new current).
    long rowsChanged = 0;
    QObject::connect(viewer.stackStrip()->model(), &QAbstractItemModel::dataChanged,
                     [&rowsChanged](const QModelIndex& first, const QModelIndex& last) {
                         rowsChanged += last.row() - first.row() + 1;
                     });
    CountingDelegate counting(*list->itemDelegate());
    list->setItemDelegate(&counting);

    // The bare list: the same rows and cells, its current index moved.
    PaintedImageRequests bareImages(&cache, &pool);
    MomentStripCellDelegate bareCellDelegate(bareImages);
    ViewerStripModel bareModel;
    bareModel.setSession(&session);
    bareModel.setLayout(ImportBurstFilmstripLayout::bottomStrip);
    QListView bare;
    bare.setModel(&bareModel);
    bare.setItemDelegate(&bareCellDelegate);
    bare.setFlow(QListView::LeftToRight);
    bare.setUniformItemSizes(true);
    bare.resize(1280, 140);

    CountingDelegate bareCounting(*bare.itemDelegate());
    bare.setItemDelegate(&bareCounting);

    // `changes` steps of `step` (which returns the next direction), timed.
    const auto run = [&](auto&& step, int changes) {
        int direction = 1;
        const auto start = SteadyClock::now();
        for (int change = 0; change < changes; ++change) {
            direction = step(direction);
            turns();
        }
        return std::chrono::duration<double, std::milli>(SteadyClock::now() - start).count() / changes;
    };
    // A walk between the first and the `last` position, turning at the ends.
    const auto walk = [](std::size_t at, std::size_t last, int direction) {
        if (at == 0) return 1;
        if (at >= last) return -1;
        return direction;
    };
    const std::size_t inView = 3;  // positions 0...3 lie in view without a scroll
    double stripMs = 0, stripScrollMs = 0, bareMs = 0, cells = 0, scrollCells = 0, bareCells = 0;
    for (auto _ : state) {
        session.move(-static_cast<int>(inputs.items.size()));
        turns();
        counting.painted = 0;
        rowsChanged = 0;
        stripMs = run(
            [&](int direction) {
                direction = walk(session.currentIndex().value_or(0), inView, direction);
                session.move(direction);
                return direction;
            },
            200);
        cells = static_cast<double>(counting.painted) / 200;
        counting.painted = 0;
        stripScrollMs = run(
            [&](int direction) {
                direction = walk(session.currentIndex().value_or(0), inputs.items.size() - 1, direction);
                session.move(direction);
                return direction;
            },
            200);
        scrollCells = static_cast<double>(counting.painted) / 200;

        viewer.hide();
        if (!activate(bare)) {
            state.SkipWithError("the bare list's window cannot be activated");
            return;
        }
        turns();
        int row = 0;
        bareCounting.painted = 0;
        bareMs = run(
            [&](int direction) {
                direction = walk(static_cast<std::size_t>(row), inView, direction);
                row += direction;
                bare.setCurrentIndex(bareModel.index(row));
                return direction;
            },
            200);
        bareCells = static_cast<double>(bareCounting.painted) / 200;
        bare.hide();
        activate(viewer);
        turns();
    }
    state.counters["cells_painted_per_change"] = cells;
    state.counters["cells_painted_per_scrolling_change"] = scrollCells;
    state.counters["change_ms"] = stripMs;
    state.counters["rows_reported_per_change"] = static_cast<double>(rowsChanged) / 400;
    state.counters["scrolling_change_ms"] = stripScrollMs;
    state.counters["bare_list_change_ms"] = bareMs;
    state.counters["bare_list_cells_per_change"] = bareCells;
    state.counters["change_ratio"] = bareMs > 0 ? stripMs / bareMs : 0;
    bare.setItemDelegate(nullptr);
    list->setItemDelegate(nullptr);
    viewer.setSession(nullptr);
    session.disappear();
}
BENCHMARK(BM_MomentStripCurrentChange)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
