// The photo pane painting a 45-megapixel photo (8256 x 5504) with its
// 2,000-pixel preview as the low-resolution stand-in, in a 1600 x 1000 pane
// on the system scheduler: three rounds of the fit -> 100 % animation, 100
// drag moves at 100 % and the 100 % -> fit animation, while a 16 ms beat
// measures the main thread's longest gap.
// Figures, per phase over the three rounds: frames painted, the median, 90th
// percentile and worst paint time (ms), the median and the worst also as
// multiples of the yardstick: the same pane painting only the preview at fit
// on a still frame (median of 30, same run). Then
// scaled_copies (frames that drew an image other than the two given: a
// per-frame QImage::scaled would show here) and full_image_samples_at_fit
// (fit frames that sampled the full image instead of the preview), both 0
// expected; worst_gap_ms, and idle_worst_gap_ms (the same beat for 1 s with
// the pane idle: the floor a loaded machine sets).
//
// Run in Release: QT_QPA_PLATFORM=offscreen ui_benchmarks --benchmark_filter=PhotoViewport
#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "base/clock.h"
#include "ui_bench_timing.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "ui/kit/photo_viewport.h"

namespace kelvora {
namespace {
using ui_bench::percentile;
using ui_bench::runFor;


constexpr int paneWidth = 1600;
constexpr int paneHeight = 1000;

// Times every paint of the pane and notes what it drew.
class TimedViewport final : public PhotoViewport {
public:
    struct Frame {
        double milliseconds = 0;
        DrawnImage drawn;
        double displayScale = 0;
    };
    std::vector<Frame> frames;

protected:
    void paintEvent(QPaintEvent* event) override {
        const std::uint64_t start = systemClock().uptimeNanoseconds();
        PhotoViewport::paintEvent(event);
        const double ms = static_cast<double>(systemClock().uptimeNanoseconds() - start) / 1e6;
        const auto m = metrics();
        frames.push_back({ms, lastDrawnImage(), m ? m->displayScale : 0});
    }
};

// A photo-like 8256 x 5504 image: a colour ramp under fine stripes, so
// sampling it touches real, varied memory.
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

double median(std::vector<double> values) { return percentile(std::move(values), 0.5); }

struct Phase {
    std::vector<double> times;
    void add(const std::vector<TimedViewport::Frame>& frames, std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) times.push_back(frames[i].milliseconds);
    }
};

void report(benchmark::State& state, const char* name, const Phase& phase, double yardstick) {
    const std::string prefix(name);
    const double middle = median(phase.times);
    const double worst = phase.times.empty() ? 0 : *std::max_element(phase.times.begin(), phase.times.end());
    state.counters[prefix + "_frames"] = static_cast<double>(phase.times.size());
    state.counters[prefix + "_median_ms"] = middle;
    state.counters[prefix + "_p90_ms"] = percentile(phase.times, 0.9);
    state.counters[prefix + "_worst_ms"] = worst;
    state.counters[prefix + "_median_x_yardstick"] = yardstick > 0 ? middle / yardstick : 0;
    state.counters[prefix + "_worst_x_yardstick"] = yardstick > 0 ? worst / yardstick : 0;
}

void sendMouse(QWidget& widget, QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget.mapToGlobal(at), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &event);
}

void BM_PhotoViewportPaint(benchmark::State& state) {
    const QImage full = largePhoto();
    // The owner's preview, made once (not per frame).
    const QImage preview = full.scaledToWidth(2000, Qt::SmoothTransformation);
    const double fitScale = std::min(static_cast<double>(paneWidth) / full.width(),
                                     static_cast<double>(paneHeight) / full.height());

    double yardstick = 0, worstGap = 0, idleGap = 0;
    Phase zoomIn, drag, zoomOut;
    int scaledCopies = 0, fullAtFit = 0;
    for (auto _ : state) {
        TimedViewport pane;
        pane.resize(paneWidth, paneHeight);
        pane.show();
        runFor(std::chrono::milliseconds(100));

        // The yardstick: the preview alone at fit, still frames.
        pane.setImage(preview);
        pane.frames.clear();
        for (int i = 0; i < 30; ++i) pane.repaint();
        std::vector<double> still;
        for (const auto& f : pane.frames) still.push_back(f.milliseconds);
        yardstick = median(still);

        // The noise floor of the loaded machine: the same beat with the pane idle.
        MainThreadStallMeter idle;
        idle.start();
        runFor(std::chrono::seconds(1));
        idle.stop();
        idleGap = idle.worstGapMilliseconds();

        pane.setImage(full, std::nullopt, preview);
        runFor(std::chrono::milliseconds(50));
        pane.frames.clear();
        MainThreadStallMeter meter;
        meter.start();
        runFor(std::chrono::milliseconds(100));
        const QPointF middle(paneWidth / 2.0, paneHeight / 2.0);
        for (int round = 0; round < 3; ++round) {
            const std::size_t zoomInStart = pane.frames.size();
            pane.setCommand(PhotoViewportCommand{Uuid::random(), PhotoViewportCommand::ToggleZoom{}});
            runFor(std::chrono::seconds(5), [&] { return !pane.isAnimating(); });
            runFor(std::chrono::milliseconds(50));
            const std::size_t dragStart = pane.frames.size();

            sendMouse(pane, QEvent::MouseButtonPress, middle, Qt::LeftButton, Qt::LeftButton);
            for (int i = 0; i < 100; ++i) {
                const double angle = 2 * std::numbers::pi * i / 100;
                const QPointF at = middle + QPointF(300 * std::cos(angle), 200 * std::sin(angle));
                sendMouse(pane, QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
                runFor(std::chrono::milliseconds(8));
            }
            sendMouse(pane, QEvent::MouseButtonRelease, middle, Qt::LeftButton, Qt::NoButton);
            runFor(std::chrono::milliseconds(50));
            const std::size_t zoomOutStart = pane.frames.size();

            pane.setCommand(PhotoViewportCommand{Uuid::random(), PhotoViewportCommand::ToggleZoom{}});
            runFor(std::chrono::seconds(5), [&] { return !pane.isAnimating(); });
            runFor(std::chrono::milliseconds(100));
            zoomIn.add(pane.frames, zoomInStart, dragStart);
            drag.add(pane.frames, dragStart, zoomOutStart);
            zoomOut.add(pane.frames, zoomOutStart, pane.frames.size());
        }
        meter.stop();
        worstGap = meter.worstGapMilliseconds();
        for (const auto& f : pane.frames) {
            if (f.drawn.source != PhotoViewport::DrawnImage::Source::none && f.drawn.cacheKey != full.cacheKey() &&
                f.drawn.cacheKey != preview.cacheKey())
                ++scaledCopies;
            if (f.displayScale <= fitScale * (1 + 1e-9) &&
                f.drawn.source == PhotoViewport::DrawnImage::Source::image)
                ++fullAtFit;
        }
    }
    state.counters["yardstick_ms"] = yardstick;
    report(state, "zoom_in", zoomIn, yardstick);
    report(state, "drag", drag, yardstick);
    report(state, "zoom_out", zoomOut, yardstick);
    state.counters["scaled_copies"] = scaledCopies;
    state.counters["full_image_samples_at_fit"] = fullAtFit;
    state.counters["worst_gap_ms"] = worstGap;
    state.counters["idle_worst_gap_ms"] = idleGap;
}
BENCHMARK(BM_PhotoViewportPaint)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvora
