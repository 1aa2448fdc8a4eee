// Scrolling the painted photo cells at the size of a big shoot (20,000
// photos generated, their first rows shown), each against the same view
// painting plain thumbnails with a bare QStyledItemDelegate.
//
// BM_PaintedCellFling/<surface>/<painted>: surface 0 a 500-cell Moment strip
// along the bottom, 1 the same along the left, 2 a 500-card Best Shots grid,
// 3 a 2,000-row list of eye-check thumbnails in mode off, 4 the same in mode
// full (real crop renders of 24 MP JPEGs); painted 0 the plain delegate,
// 1 the cell's delegate. One fling: 24 frames of 125 points from a cold
// thumbnail cache, each frame a scroll of the view and 16 ms of events, then
// the decodes and crops land. Figures per frame: paint_ms (mean time in the
// view's paint events: the rows that came into view and those whose image
// landed), paint_max_ms; worst_gap_ms
// of a 16 ms main-thread beat over the fling and its landing;
// decodes_started and rows_at_end (thumbnail decodes the fling started,
// rows on screen where it ended); preview_requests_per_row (preview
// requests per row on screen that lacked a preview); in mode full
// crops_ready, thumbnail_evictions_per_crop (rail thumbnails decoded during
// the fling and gone from the shared cache afterwards, per crop rendered)
// and peak_rss_mb (the process's peak resident size during the fling).
//
// Run in Release: ui_benchmarks --benchmark_filter=PaintedCellFling
#include <QApplication>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QThread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/executor.h"
#include "engine/imaging/cached_image_loader.h"
#include "engine/imaging/image_memory_cache.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/kit/painted_cell_view.h"
#include "ui/kit/painted_image_requests.h"
#include "ui/review/best_shot_card_delegate.h"
#include "ui/review/eye_check_thumbnail_delegate.h"
#include "ui/viewer/moment_strip_cell_delegate.h"
#include "workspace_bench_window.h"

namespace kelvora {
namespace painted_cells_benchmark {
namespace {

namespace fs = std::filesystem;

constexpr int idRole = Qt::UserRole + 99;
constexpr int frames = 24;
constexpr int frameStep = 125;

// Counts the decodes posted to the loaders' pool.
class CountingExecutor final : public Executor {
public:
    void post(Task task) override {
        ++posted;
        CachedImageLoader::defaultDecodePool().post(std::move(task));
    }
    std::atomic<std::int64_t> posted{0};
};

// Times every paint of a view's viewport: the filter sends the paint on to
// the view itself and records how long it took.
class PaintTimer : public QObject {
public:
    explicit PaintTimer(QWidget* viewport) : viewport_(viewport) { viewport->installEventFilter(this); }
    double takeMilliseconds() { return std::exchange(milliseconds_, 0.0); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != viewport_ || event->type() != QEvent::Paint || inside_) return false;
        inside_ = true;
        const auto t0 = systemClock().uptimeNanoseconds();
        QCoreApplication::sendEvent(watched, event);
        milliseconds_ += static_cast<double>(systemClock().uptimeNanoseconds() - t0) / 1e6;
        inside_ = false;
        return true;
    }

private:
    QWidget* viewport_;
    bool inside_ = false;
    double milliseconds_ = 0;
};

double peakResidentMegabytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stod(line.substr(6)) / 1024.0;
    return 0;
}
void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

// The generated shoot and its files: preview JPEGs (one per row, links to
// one 900 x 600 picture, so each row is its own decode) and, for the
// eye-check rows, photos that are links to one 6000 x 4000 JPEG.
struct Shoot {
    fs::path root = benchmarks::benchmarkStorageRoot("painted-cells");
    testing::GeneratedShoot generated = testing::generateShoot({.photoCount = 20'000, .seed = 7});
    std::vector<ImportMediaItem> items;  // the first 2,000, with files
    std::string modelTag;

    Shoot() {
        fs::create_directories(root / "previews");
        fs::create_directories(root / "photos");
        QImage preview(900, 600, QImage::Format_RGB32);
        preview.fill(QColor(60, 110, 160));
        preview.save(QString::fromStdString((root / "preview.jpg").string()), "JPEG", 85);
        QImage big(6000, 4000, QImage::Format_RGB32);
        big.fill(QColor(150, 120, 60));
        big.save(QString::fromStdString((root / "big.jpg").string()), "JPEG", 85);
        for (std::size_t i = 0; i < 2'000; ++i) {
            auto item = generated.items[i];
            item.url = item.id = root / "photos" / fmt::format("P{:05}.jpg", i);
            fs::create_symlink(root / "big.jpg", item.url);
            if (item.previewURL) {
                item.previewURL = root / "previews" / fmt::format("P{:05}.jpg", i);
                fs::create_symlink(root / "preview.jpg", *item.previewURL);
            }
            item.cacheRevisionKey = item.url.string();
            items.push_back(item);
        }
    }
    ~Shoot() {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::optional<ImportAIAnalysis> analysis(const ImportMediaItem& generatedItem) const {
        const auto found = generated.analyses.find(generatedItem.id);
        if (found == generated.analyses.end()) return std::nullopt;
        auto a = *found->second;
        // Each run its own model version, so no run finds another's crops cached.
        a.modelVersion += modelTag;
        ImportAIDetection subject, head, eye;
        subject.kind = ZuzazadeZidevBoxKind::subject;
        subject.box = {0.3, 0.3, 0.4, 0.4};
        head.kind = ZuzazadeZidevBoxKind::head;
        head.box = {0.45, 0.35, 0.1, 0.1};
        eye.kind = ZuzazadeZidevBoxKind::eye;
        eye.box = {0.49, 0.39, 0.02, 0.02};
        for (auto* d : {&subject, &head, &eye}) {
            d->confidence = 0.9;
            d->source = "model";
        }
        a.detections = {subject, head, eye};
        return a;
    }
};

Shoot& shoot() {
    static Shoot* s = new Shoot();
    return *s;
}

// One row per photo with every role the delegates read; the plain variant
// reads the thumbnail as its decoration.
class CellModel : public QAbstractListModel {
public:
    struct Row {
        QVariant value;
        int valueRole = 0;
        QString id;
        QString previewURL;
        ImportMediaItem item;
    };
    CellModel(std::vector<Row> rows, PaintedImageRequests& images, int decodeSize)
        : rows_(std::move(rows)), images_(images), decodeSize_(decodeSize) {}
    int rowCount(const QModelIndex& = {}) const override { return static_cast<int>(rows_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        const auto& row = rows_.at(index.row());
        if (role == row.valueRole) return row.value;
        if (role == idRole || role == EyeCheckThumbnailDelegate::PhotoIDRole) return row.id;
        if (role == MomentStripCellDelegate::PreviewURLRole || role == BestShotCardDelegate::PreviewURLRole ||
            role == EyeCheckThumbnailDelegate::PreviewURLRole)
            return row.previewURL;
        if (role == Qt::DecorationRole && row.item.previewURL) {
            if (auto image = images_.image(*row.item.previewURL, decodeSize_)) return *image;
        }
        return {};
    }

private:
    std::vector<Row> rows_;
    PaintedImageRequests& images_;
    int decodeSize_;
};

void BM_PaintedCellFling(benchmark::State& state) {
    const int surface = static_cast<int>(state.range(0));
    const bool painted = state.range(1) != 0;
    auto& s = shoot();
    static int runs = 0;
    s.modelTag = fmt::format("-run{}", ++runs);
    CountingExecutor pool;
    PaintedImageRequests images(nullptr, &pool);
    std::unique_ptr<EyeCheckCropSource> crops;
    const bool eye = surface >= 3;
    if (eye) {
        crops = std::make_unique<EyeCheckCropSource>([&s](const fs::path& id) -> std::optional<EyeCheckCropSource::Row> {
            for (std::size_t i = 0; i < s.items.size(); ++i)
                if (s.items[i].id == id) return EyeCheckCropSource::Row{s.items[i], s.analysis(s.generated.items[i])};
            return std::nullopt;
        });
        crops->setMode(surface == 4 ? ImportEyeCheckMode::full : ImportEyeCheckMode::off);
    }

    std::unique_ptr<QAbstractItemDelegate> delegate;
    std::vector<CellModel::Row> rows;
    int decodeSize = 320;
    QSize cell;
    QSize window(1280, 800);
    const int count = eye ? 2'000 : 500;
    for (int i = 0; i < count; ++i) {
        const auto& item = s.items[static_cast<std::size_t>(i)];
        const auto analysis = s.analysis(s.generated.items[static_cast<std::size_t>(i)]);
        CellModel::Row row{{}, 0, QString::fromStdString(item.id.string()),
                           item.previewURL ? QString::fromStdString(item.previewURL->string()) : QString(), item};
        if (surface <= 1) {
            ImportBurstFilmstripItem c;
            c.item = item;
            c.aiAnalysis = analysis;
            c.isSelected = i == 3;
            c.layout = surface == 0 ? ImportBurstFilmstripLayout::bottomStrip : ImportBurstFilmstripLayout::leftStrip;
            c.previewStatus = item.previewURL ? ImportRawPreviewStatus::ready : ImportRawPreviewStatus::notRequested;
            row.value = QVariant::fromValue(c);
            row.valueRole = MomentStripCellDelegate::ItemRole;
        } else if (surface == 2) {
            ImportBestShotThumbnailCard c;
            c.item = item;
            c.aiAnalysis = analysis;
            row.value = QVariant::fromValue(c);
            row.valueRole = BestShotCardDelegate::CardRole;
        } else {
            row.value = QVariant::fromValue(EyeCheckCropSource::Row{item, analysis});
            row.valueRole = EyeCheckThumbnailDelegate::RowRole;
        }
        rows.push_back(std::move(row));
    }
    if (surface <= 1) {
        const auto layout = surface == 0 ? ImportBurstFilmstripLayout::bottomStrip : ImportBurstFilmstripLayout::leftStrip;
        cell = MomentStripCellDelegate::cellSize(layout);
        decodeSize = layoutMetrics(layout).thumbnailDecodePixelSize;
        window = surface == 0 ? QSize(1280, cell.height() + 16) : QSize(cell.width() + 16, 800);
        if (painted) delegate = std::make_unique<MomentStripCellDelegate>(images);
    } else if (surface == 2) {
        cell = QSize(232, static_cast<int>(BestShotCardDelegate::cardHeight(232)));
        if (painted) delegate = std::make_unique<BestShotCardDelegate>(images);
    } else {
        cell = QSize(180, 120);
        window = QSize(200, 800);
        crops->setCellSize(cell.width() - 4, cell.height() - 4, 1);
        if (painted) delegate = std::make_unique<EyeCheckThumbnailDelegate>(images, *crops, cell, decodeSize);
    }
    if (!delegate) delegate = std::make_unique<QStyledItemDelegate>();

    CellModel model(std::move(rows), images, decodeSize);
    PaintedCellView view(idRole);
    view.setFlow(surface == 0 ? QListView::LeftToRight : QListView::TopToBottom);
    view.setWrapping(surface == 2);
    if (surface == 2) view.setFlow(QListView::LeftToRight);
    view.setResizeMode(QListView::Adjust);
    view.setGridSize(cell + QSize(8, 8));
    view.setIconSize(cell - QSize(16, 16));
    view.setItemDelegate(delegate.get());
    view.setModel(&model);
    view.resize(window);
    images.repaintRowsShowing(&view, surface <= 1   ? MomentStripCellDelegate::PreviewURLRole
                                     : surface == 2 ? BestShotCardDelegate::PreviewURLRole
                                                    : EyeCheckThumbnailDelegate::PreviewURLRole);

    // Rows coming into view: missing previews asked for once, crops for the rows on screen.
    RowPreviewRequestMemory asked;
    std::int64_t previewRequests = 0;
    std::set<QString> rowsLacking;
    std::int64_t cropsReady = 0;
    std::set<QString> decodedThumbnails;
    QObject::connect(&images, &PaintedImageRequests::imageReady, [&](const QString& url, int) { decodedThumbnails.insert(url); });
    if (crops) {
        EyeCheckThumbnailDelegate::connectCropRepaints(*crops, &view, EyeCheckThumbnailDelegate::PhotoIDRole);
        QObject::connect(crops.get(), &EyeCheckCropSource::cropReady, [&](const QString&) { ++cropsReady; });
    }
    view.setRowsInViewHandler([&](const std::vector<QModelIndex>& shown) {
        if (surface <= 2) {
            const auto lacking = surface <= 1 ? MomentStripCellDelegate::itemsLackingPreview(shown, asked)
                                              : BestShotCardDelegate::itemsLackingPreview(shown, asked);
            previewRequests += static_cast<std::int64_t>(lacking.size());
            for (const auto& index : shown)
                if (index.data(MomentStripCellDelegate::PreviewURLRole).toString().isEmpty() &&
                    index.data(BestShotCardDelegate::PreviewURLRole).toString().isEmpty())
                    rowsLacking.insert(index.data(idRole).toString());
        }
        if (crops) {
            std::vector<fs::path> ids;
            for (const auto& index : shown) ids.emplace_back(index.data(idRole).toString().toStdString());
            crops->setVisibleRows("list", ids);
        }
    });
    view.show();
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
    PaintTimer paints(view.viewport());

    QScrollBar* bar = surface == 0 ? view.horizontalScrollBar() : view.verticalScrollBar();
    double paintTotal = 0;
    double paintMax = 0;
    double worst = 0;
    std::int64_t decodes = 0;
    std::size_t rowsAtEnd = 0;
    double evictionsPerCrop = 0;
    double peakRss = 0;
    int flings = 0;
    for (auto _ : state) {
        // Cold: nothing cached, nothing in flight (not timed).
        bar->setValue(0);
        ImageMemoryCache::shared().removeAll();
        ImageMemoryCache::fullSizeImages().removeAll();
        decodedThumbnails.clear();
        cropsReady = 0;
        if (crops) crops->setVisibleRows("list", {});
        QCoreApplication::processEvents();
        pool.posted = 0;
        resetPeakResident();

        MainThreadStallMeter meter;
        meter.start();
        const int start = bar->value();
        for (int f = 1; f <= frames; ++f) {
            // One frame: the view scrolls (moving what it shows, painting what
            // came into view) and the events of the rest of the 16 ms run,
            // landed decodes among them.
            const auto t0 = systemClock().uptimeNanoseconds();
            paints.takeMilliseconds();
            bar->setValue(start + f * frameStep);
            const auto frameEnd = t0 + 16'000'000ULL;
            while (systemClock().uptimeNanoseconds() < frameEnd) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            const double ms = paints.takeMilliseconds();
            paintTotal += ms;
            paintMax = std::max(paintMax, ms);
        }
        decodes += pool.posted.load();
        rowsAtEnd = view.rowsOnScreen().size();
        // The landing: decodes and crops finish (up to 20 s).
        const auto landed = systemClock().uptimeNanoseconds();
        while (systemClock().uptimeNanoseconds() - landed < 20'000'000'000ULL) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            bool busy = false;
            for (const auto& index : view.rowsOnScreen()) {
                const auto url = index.data(EyeCheckThumbnailDelegate::PreviewURLRole).toString();
                if (!url.isEmpty() && images.isLoading(url.toStdString(), decodeSize)) busy = true;
                if (crops && crops->mode() != ImportEyeCheckMode::off && !crops->crop(index.data(idRole).toString().toStdString()))
                    busy = true;
            }
            if (!busy) break;
        }
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        meter.stop();
        worst = std::max(worst, meter.worstGapMilliseconds());
        if (crops) {
            // The renders of the rows the fling passed still run: the peak
            // counts them too.
            auto& lanes = ImportEyeCheckFullCropLoader::Shared::process().scheduler();
            lanes.interactiveQueue().waitIdle();
            lanes.prefetchQueue().waitIdle();
            QCoreApplication::processEvents();
        }
        peakRss = std::max(peakRss, peakResidentMegabytes());
        if (cropsReady > 0) {
            int evicted = 0;
            for (const auto& url : decodedThumbnails)
                if (!ImageMemoryCache::shared().image(url.toStdString(), decodeSize)) ++evicted;
            evictionsPerCrop = static_cast<double>(evicted) / static_cast<double>(cropsReady);
        }
        ++flings;
    }
    const double frameCount = static_cast<double>(flings * frames);
    state.counters["paint_ms"] = paintTotal / frameCount;
    state.counters["paint_max_ms"] = paintMax;
    state.counters["worst_gap_ms"] = worst;
    state.counters["decodes_started"] = static_cast<double>(decodes) / flings;
    state.counters["rows_at_end"] = static_cast<double>(rowsAtEnd);
    if (surface <= 2)
        state.counters["preview_requests_per_row"] =
            rowsLacking.empty() ? 0 : static_cast<double>(previewRequests) / static_cast<double>(rowsLacking.size());
    if (surface == 4) {
        state.counters["crops_ready"] = static_cast<double>(cropsReady);
        state.counters["thumbnail_evictions_per_crop"] = evictionsPerCrop;
        state.counters["peak_rss_mb"] = peakRss;
    }
}
BENCHMARK(BM_PaintedCellFling)
    ->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace painted_cells_benchmark
}  // namespace kelvora
