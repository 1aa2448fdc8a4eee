// The onboarding tour over the import workspace at 2560 x 1440 with 20,000
// photos on a fake scanner: the tour is started from the help entry 20
// times (closed between starts), its step changed 200 times, one change per
// main-loop turn, then the window is resized from 1280 to 2560 pixels in
// 40-pixel steps while the tour shows. Fixed-size controls fill the toolbar;
// a label stands for the read-only strip, so the tour has two visible steps.
// Figures: the overlay's refresh and dim-paint costs (mean and worst, ms),
// the main thread's worst gap and hitches (80 ms or more) over the tour
// starts and closes and, apart, over the step changes, and the resize
// steps' mean and worst time (layout, refresh and paint of the turn), with
// the same steps of the window without the tour and of a bare window as
// yardsticks measured in the same run.
//
// Run in Release: ui_benchmarks --benchmark_filter=ImportTour
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWindow>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "base/clock.h"
#include "base/main_thread.h"
#include "engine/runtime/user_defaults.h"
#include "ui/kit/main_thread_stall_meter.h"
#include "workspace_bench_window.h"
#include "ui/app/import_view.h"
#include "ui/kit/refresh_coalescer.h"
#include "ui/toolbar/import_toolbar.h"
#include "ui/tour/import_tour_overlay.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/guidance/tour_logic.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_photo_generator.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

constexpr std::size_t photoCount = 20000;

double milliseconds(std::uint64_t nanoseconds) { return static_cast<double>(nanoseconds) / 1e6; }

// Where a resize step's time goes, from an application-wide filter that
// sends each timed event on itself: the top-level's update request (every
// widget's paint and the backing store's flush), each widget's paint split
// into the overlay, its card and the rest, and the window's expose. The
// flush is the update request less the paints inside it.
class TurnSplit : public QObject {
public:
    TurnSplit(QWidget& window, QWidget* overlay) : window_(window), overlay_(overlay) { qApp->installEventFilter(this); }
    ~TurnSplit() override { qApp->removeEventFilter(this); }
    struct Figures {
        double update = 0, overlayPaint = 0, cardPaint = 0, otherPaint = 0, expose = 0;
        int updates = 0, overlayPaints = 0, otherPaints = 0;
    };
    Figures take() { return std::exchange(figures_, {}); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        const QEvent::Type type = event->type();
        double* slot = nullptr;
        if (type == QEvent::Paint && !painting_) {
            auto* widget = qobject_cast<QWidget*>(watched);
            if (widget && widget == overlay_) {
                slot = &figures_.overlayPaint;
                ++figures_.overlayPaints;
            } else if (widget && overlay_ && overlay_->isAncestorOf(widget)) {
                slot = &figures_.cardPaint;
            } else {
                slot = &figures_.otherPaint;
                ++figures_.otherPaints;
            }
        } else if (type == QEvent::UpdateRequest && watched == &window_ && !updating_) {
            slot = &figures_.update;
            ++figures_.updates;
        } else if (type == QEvent::Expose && watched == static_cast<QObject*>(window_.windowHandle()) && !exposing_) {
            slot = &figures_.expose;
        }
        if (!slot) return false;
        bool& guard = type == QEvent::Paint ? painting_ : type == QEvent::UpdateRequest ? updating_ : exposing_;
        guard = true;
        const std::uint64_t start = systemClock().uptimeNanoseconds();
        QCoreApplication::sendEvent(watched, event);
        *slot += milliseconds(systemClock().uptimeNanoseconds() - start);
        guard = false;
        return true;
    }

private:
    QWidget& window_;
    QWidget* overlay_;
    Figures figures_;
    bool painting_ = false, updating_ = false, exposing_ = false;
};

// Mean and worst of a series of nanosecond samples.
struct Series {
    std::uint64_t total = 0, worst = 0;
    int count = 0;
    void add(std::uint64_t sample) {
        total += sample;
        worst = std::max(worst, sample);
        ++count;
    }
    double mean() const { return count ? milliseconds(total) / count : 0; }
};

// Until the server has mapped it, a window neither paints nor flushes, and
// its resize steps would cost nothing: waits for the exposure (at most about
// ten seconds), then lets the first paint through.
bool waitUntilExposed(QWidget& window) {
    const auto exposed = [&] { return window.windowHandle() && window.windowHandle()->isExposed(); };
    for (int i = 0; i < 1000 && !exposed(); ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    return exposed();
}

// A resize walk's split, summed over its steps.
struct Split {
    double layout = 0, flush = 0, overlayPaint = 0, cardPaint = 0, otherPaint = 0, expose = 0;
    int steps = 0, updates = 0, overlayPaints = 0, otherPaints = 0;
    void add(const TurnSplit::Figures& f) {
        flush += f.update - f.overlayPaint - f.cardPaint - f.otherPaint;
        overlayPaint += f.overlayPaint;
        cardPaint += f.cardPaint;
        otherPaint += f.otherPaint;
        expose += f.expose;
        updates += f.updates;
        overlayPaints += f.overlayPaints;
        otherPaints += f.otherPaints;
    }
    double perStep(double total) const { return steps ? total / steps : 0; }
    void report(benchmark::State& state, const std::string& prefix) const {
        state.counters[prefix + "layout_ms"] = perStep(layout);
        state.counters[prefix + "widget_paint_ms"] = perStep(otherPaint);
        state.counters[prefix + "overlay_paint_ms"] = perStep(overlayPaint + cardPaint);
        state.counters[prefix + "flush_ms"] = perStep(flush);
        state.counters[prefix + "expose_ms"] = perStep(expose);
        state.counters[prefix + "updates"] = perStep(updates);
        state.counters[prefix + "widget_paints"] = perStep(otherPaints);
        state.counters[prefix + "overlay_paints"] = perStep(overlayPaints);
    }
};

void BM_ImportTourOverlay(benchmark::State& state) {
    const auto root = benchmarks::benchmarkStorageRoot("tour");
    const auto shoot = testing::generateShoot({.photoCount = photoCount, .seed = 7, .maximumBurstSize = 19});

    Series refresh, paint, resize, resizeWithoutTour, resizeBare;
    Split tourSplit, noTourSplit, bareSplit;
    double worstGap = 0, buttonsWorstGap = 0;
    int hitches = 0, buttonsHitches = 0, visibleSteps = 0;
    for (auto _ : state) {
        benchmarks::WorkspaceBenchWindow bench(root, shoot);
        WorkspaceController& controller = *bench.controller;
        QWidget& window = bench.window;
        ImportView* view = bench.view;
        bench.fillToolbarWithStandIns();
        auto* strip = new QLabel(QStringLiteral("Kelvora treats the source as read-only."), view->contentArea());
        strip->move(16, 16);
        strip->adjustSize();
        view->tourTargets().registerTarget(QStringLiteral("safetyStrip"), strip);
        auto* overlay = new ImportTourOverlay(controller.guidance(), view->tourTargets());
        view->setOverlay(ImportView::Overlay::tour, overlay);
        window.resize(2560, 1440);
        window.show();
        if (!waitUntilExposed(window)) {
            state.SkipWithError("the window was never exposed");
            return;
        }
        controller.guidance().tourLogic().closeImportTour(false);
        WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller.bursts(), std::nullopt);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

        // The tour button and the step changes, one per turn.
        const auto sample = [&] {
            refresh.add(overlay->lastRefreshNanoseconds());
            paint.add(overlay->lastPaintNanoseconds());
        };
        MainThreadStallMeter buttonsMeter;
        MainThreadStallMeter meter;
        buttonsMeter.start();
        bool done = false;
        std::function<void(int)> step = [&](int i) {
            if (i > 0) sample();
            if (i == 220) {
                done = true;
                return;
            }
            if (i == 41) {
                buttonsMeter.stop();
                meter.start();
            }
            if (i <= 40) {
                if (i % 2 == 0) {
                    controller.guidance().tourLogic().startImportTour(ImportOnboardingTourKind::emptyImport, false);
                } else {
                    controller.guidance().tourLogic().closeImportTour(false);
                }
            } else {
                controller.guidance().tourLogic().setImportTourStepIndex((i + 1) % 2);
            }
            postToMainThread([&step, i] { postToMainThread([&step, i] { step(i + 1); }); });
        };
        postToMainThread([&] { step(0); });
        while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents);
        meter.stop();
        worstGap = meter.worstGapMilliseconds();
        hitches = meter.hitchCount();
        buttonsWorstGap = buttonsMeter.worstGapMilliseconds();
        buttonsHitches = buttonsMeter.hitchCount();
        visibleSteps = static_cast<int>(overlay->entries().size());

        // The resize, each step with everything its turn does; `after` runs
        // between steps, outside the timing. The split adds up each walk's
        // layout (the resize call itself), paints, flushes and exposes.
        const auto resizeSteps = [](QWidget& w, QWidget* tour, Series& series, Split& split,
                                    const std::function<void()>& after = {}) {
            TurnSplit turns(w, tour);
            for (int width = 1280; width <= 2560; width += 40) {
                const std::uint64_t start = systemClock().uptimeNanoseconds();
                w.resize(width, 1440);
                split.layout += milliseconds(systemClock().uptimeNanoseconds() - start);
                QCoreApplication::processEvents();
                QCoreApplication::processEvents();
                series.add(systemClock().uptimeNanoseconds() - start);
                split.add(turns.take());
                ++split.steps;
                if (after) after();
            }
        };
        resizeSteps(window, overlay, resize, tourSplit, sample);

        // Yardsticks in the same run: the same window with the tour closed,
        // and a bare window, resized the same way. A top-level resize
        // repaints the whole window into a resized backing store whatever
        // it holds; the tour's own share is the difference.
        controller.guidance().tourLogic().closeImportTour(false);
        window.resize(1280, 1440);
        for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
        resizeSteps(window, overlay, resizeWithoutTour, noTourSplit);
        QWidget bare;
        bare.resize(1280, 1440);
        bare.show();
        if (!waitUntilExposed(bare)) {
            state.SkipWithError("the bare window was never exposed");
            return;
        }
        resizeSteps(bare, nullptr, resizeBare, bareSplit);
    }
    state.counters["photos"] = static_cast<double>(photoCount);
    state.counters["visible_steps"] = visibleSteps;
    state.counters["refresh_mean_ms"] = refresh.mean();
    state.counters["refresh_worst_ms"] = milliseconds(refresh.worst);
    state.counters["dim_paint_mean_ms"] = paint.mean();
    state.counters["dim_paint_worst_ms"] = milliseconds(paint.worst);
    state.counters["tour_button_worst_gap_ms"] = buttonsWorstGap;
    state.counters["tour_button_hitches"] = buttonsHitches;
    state.counters["step_change_worst_gap_ms"] = worstGap;
    state.counters["step_change_hitches"] = hitches;
    state.counters["resize_step_mean_ms"] = resize.mean();
    state.counters["resize_step_worst_ms"] = milliseconds(resize.worst);
    state.counters["resize_step_no_tour_mean_ms"] = resizeWithoutTour.mean();
    state.counters["resize_step_bare_window_mean_ms"] = resizeBare.mean();
    state.counters["resize_step_x_no_tour"] = resizeWithoutTour.mean() > 0 ? resize.mean() / resizeWithoutTour.mean() : 0;
    state.counters["resize_step_x_bare_window"] = resizeBare.mean() > 0 ? resize.mean() / resizeBare.mean() : 0;
    tourSplit.report(state, "step_");
    noTourSplit.report(state, "step_no_tour_");
    bareSplit.report(state, "step_bare_");
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
}
BENCHMARK(BM_ImportTourOverlay)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace kelvora
