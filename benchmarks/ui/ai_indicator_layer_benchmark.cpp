// The AI indicator layer over a 1600 x 1000 photo pane showing a 45-megapixel
// photo (8256 x 5504, its 2,000-pixel preview as the stand-in), during a
// 60-frame pan (one frame per 16 ms) at 25 % and at 100 %, with the marks of
// a bird (8 detections) and of 1,000 reliable detections. The host keeps the
// marks in an ImportAIIndicatorMarksCache keyed by photo and analyses
// revision and asks it on every snapshot, as a screen does.
// Figures per run: the layer's paint (median, 90th percentile, worst, ms),
// its re-map on each snapshot (median, worst, ms), the pane's own image
// paint in the same frames (median, ms) and the ratio of the layer's median
// paint to it, worst_gap_ms of a 16 ms main-thread beat during the pan,
// frames painted, marks_visible (probe items on the last frame) and
// review_pairings_after_first (builds of the marks after the first frame:
// 0 expected).
//
// Run in Release under Xvfb for the real platform:
//   xvfb-run -a env QT_QPA_PLATFORM=xcb ui_benchmarks --benchmark_filter=AIIndicatorLayer
// The run is skipped with an error when the window never becomes active.
#include <QApplication>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <numbers>
#include <random>
#include <vector>

#include "base/clock.h"
#include "ui_bench_timing.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/kit/ai_indicator_layer.h"
#include "ui/kit/photo_viewport.h"
#include "workspace/ai_indicators.h"

namespace kelvora {
namespace {
using ui_bench::percentile;
using ui_bench::runFor;


constexpr int paneWidth = 1600;
constexpr int paneHeight = 1000;
constexpr int frameCount = 60;

double elapsedMs(std::uint64_t start) {
    return static_cast<double>(systemClock().uptimeNanoseconds() - start) / 1e6;
}

class TimedPane final : public PhotoViewport {
public:
    std::vector<double> paints;

protected:
    void paintEvent(QPaintEvent* event) override {
        const std::uint64_t start = systemClock().uptimeNanoseconds();
        PhotoViewport::paintEvent(event);
        paints.push_back(elapsedMs(start));
    }
};

class TimedLayer final : public ImportAIIndicatorLayer {
public:
    using ImportAIIndicatorLayer::ImportAIIndicatorLayer;
    std::vector<double> paints;

protected:
    void paintEvent(QPaintEvent* event) override {
        const std::uint64_t start = systemClock().uptimeNanoseconds();
        ImportAIIndicatorLayer::paintEvent(event);
        paints.push_back(elapsedMs(start));
    }
};

QImage largePhoto() {
    QImage image(8256, 5504, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int stripe = ((x / 3) + (y / 5)) % 2 ? 24 : 0;
            line[x] = qRgb((x * 255 / 8256 + stripe) & 0xff, (y * 255 / 5504) & 0xff, ((x + y) / 64 + stripe) & 0xff);
        }
    }
    return image;
}

ImportAIDetection detection(ZuzazadeZidevBoxKind kind, double x, double y, double w, double h, double confidence,
                            double sharpness) {
    ImportAIDetection d;
    d.kind = kind;
    d.box.x = x;
    d.box.y = y;
    d.box.width = w;
    d.box.height = h;
    d.confidence = confidence;
    d.sharpness = sharpness;
    d.source = "benchmark";
    d.modelVersion = "benchmark";
    return d;
}

// Two birds with a head and an eye each, a third subject and a loose eye.
ImportAIAnalysis birds() {
    using K = ZuzazadeZidevBoxKind;
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    a.detections = {detection(K::subject, 0.30, 0.30, 0.30, 0.35, 0.93, 280),
                    detection(K::head, 0.48, 0.32, 0.08, 0.09, 0.88, 230),
                    detection(K::eye, 0.52, 0.35, 0.012, 0.016, 0.81, 240),
                    detection(K::subject, 0.62, 0.50, 0.20, 0.25, 0.71, 150),
                    detection(K::head, 0.70, 0.52, 0.05, 0.06, 0.66, 120),
                    detection(K::eye, 0.72, 0.54, 0.01, 0.012, 0.52, 90),
                    detection(K::subject, 0.05, 0.70, 0.12, 0.14, 0.45, 60),
                    detection(K::eye, 0.20, 0.20, 0.01, 0.012, 0.40, 70)};
    a.scores.subjectScaleScore = 72;
    return a;
}

// 1,000 reliable detections spread over the photo (fixed seed).
ImportAIAnalysis crowd() {
    using K = ZuzazadeZidevBoxKind;
    std::mt19937 random(98);
    std::uniform_real_distribution<double> at(0.0, 0.95), size(0.005, 0.05), confidence(0.5, 0.99);
    ImportAIAnalysis a;
    a.status = ImportAIAnalysisStatus::complete;
    for (int i = 0; i < 1000; ++i) {
        const K kind = i % 3 == 0 ? K::subject : i % 3 == 1 ? K::head : K::eye;
        const double s = size(random);
        a.detections.push_back(detection(kind, at(random), at(random), s, s * 1.2, confidence(random), 100 + i % 200));
    }
    return a;
}

void BM_AIIndicatorLayerPan(benchmark::State& state) {
    const bool many = state.range(0) == 1000;
    const PhotoZoomPreset zoom = state.range(1) == 100 ? PhotoZoomPreset::hundred : PhotoZoomPreset::twentyFive;
    static const QImage full = largePhoto();
    static const QImage preview = full.scaledToWidth(2000, Qt::SmoothTransformation);
    const ImportAIAnalysis analysis = many ? crowd() : birds();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Kelvora AI indicator benchmark"));
    window.resize(paneWidth, paneHeight);
    auto* pane = new TimedPane;
    pane->setParent(&window);
    pane->setGeometry(0, 0, paneWidth, paneHeight);
    pane->setImage(full, std::nullopt, preview);
    auto* layer = new TimedLayer(pane);
    layer->setGeometry(pane->rect());

    // The host: on every snapshot it asks the cache for the photo's marks
    // (built once) and hands the layer the new snapshot.
    ImportAIIndicatorMarksCache cache;
    const ImportAIIndicatorMarksCache::Key key{"/bench/IMG_0001.CR3", 1};
    const ImportAIIndicators::Marks* shown = nullptr;
    std::vector<double> remaps;
    QObject::connect(pane, &PhotoViewport::snapshotChanged, [&](const std::optional<PhotoViewportSnapshot>& s) {
        const std::uint64_t start = systemClock().uptimeNanoseconds();
        const auto& marks = cache.marks(key, &analysis);
        if (&marks != shown || layer->content() != ImportAIIndicatorLayer::Content::detectionMarks) {
            layer->setDetectionMarks(marks.detectionMarks);
            shown = &marks;
        }
        layer->setSnapshot(s);
        remaps.push_back(elapsedMs(start));
    });

    window.show();
    window.activateWindow();
    runFor(std::chrono::seconds(5), [&] { return window.isActiveWindow(); });
    if (!window.isActiveWindow()) {
        state.SkipWithError("the window never became active");
        return;
    }
    pane->setTransform({zoom, {0.5, 0.5}, false});
    runFor(std::chrono::milliseconds(200));

    std::size_t buildsAfterFirst = 0;
    double worstGap = 0;
    int marksVisible = 0;
    for (auto _ : state) {
        pane->paints.clear();
        layer->paints.clear();
        remaps.clear();
        const std::size_t buildsBefore = cache.builds();
        MainThreadStallMeter meter;
        meter.start();
        for (int frame = 0; frame < frameCount; ++frame) {
            // A circle around the middle, one step per frame.
            const double angle = 2 * std::numbers::pi * frame / frameCount;
            const std::size_t painted = layer->paints.size();
            pane->setTransform({zoom, {0.5 + 0.12 * std::cos(angle), 0.5 + 0.12 * std::sin(angle)}, false});
            runFor(std::chrono::milliseconds(16), [&] { return layer->paints.size() > painted; });
            runFor(std::chrono::milliseconds(2));
        }
        meter.stop();
        worstGap = meter.worstGapMilliseconds();
        buildsAfterFirst = cache.builds() - std::max<std::size_t>(buildsBefore, 1);
        marksVisible = static_cast<int>(layer->identifiers().size());
    }
    const double layerMedian = percentile(layer->paints, 0.5);
    const double paneMedian = percentile(pane->paints, 0.5);
    state.counters["frames"] = static_cast<double>(layer->paints.size());
    state.counters["layer_paint_median_ms"] = layerMedian;
    state.counters["layer_paint_p90_ms"] = percentile(layer->paints, 0.9);
    state.counters["layer_paint_worst_ms"] =
        layer->paints.empty() ? 0 : *std::max_element(layer->paints.begin(), layer->paints.end());
    state.counters["remap_median_ms"] = percentile(remaps, 0.5);
    state.counters["remap_worst_ms"] = remaps.empty() ? 0 : *std::max_element(remaps.begin(), remaps.end());
    state.counters["pane_paint_median_ms"] = paneMedian;
    state.counters["layer_to_pane_ratio"] = paneMedian > 0 ? layerMedian / paneMedian : 0;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["marks_visible"] = marksVisible;
    state.counters["review_pairings_after_first"] = static_cast<double>(buildsAfterFirst);
}
BENCHMARK(BM_AIIndicatorLayerPan)
    ->ArgNames({"detections", "zoom"})
    ->Args({8, 25})
    ->Args({8, 100})
    ->Args({1000, 25})
    ->Args({1000, 100})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvora
