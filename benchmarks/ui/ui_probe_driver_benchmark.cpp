// The probe driver's main-thread costs at 20,000 photos (19,500 generated in
// bursts of up to 19 and one burst of 500, opened), in Release:
// BM_UIProbeContinuation: one continuation that only reads (the burst open,
// every target served, a workflow running). Counter continuation_ms
// (target < 2 ms).
// BM_UIProbeReadiness: one readiness snapshot of the grid's warm-up photos
// (the preheat limit) next to the same number of bare memory-cache lookups
// of their previews, in the same run. Counters snapshot_us, lookups_us,
// ratio_to_lookups (target <= 1.3).
// BM_UIProbeWaitPoll: one poll of each readiness wait while nothing is
// ready (analysis running, moments not grouped, no thumbnail or cover in
// the memory cache), next to the preheat limit's bare memory-cache lookups
// of the grid's previews, in the same run. Counters poll_ai_us,
// poll_moments_us, poll_thumbnails_ms, poll_covers_ms (target < 2 ms each),
// lookups_ms, ratio_to_lookups (thumbnail poll to lookups, target <= 1.5),
// and the thumbnail poll while decodes are in flight
// (poll_thumbnails_in_flight_ms, in_flight_ratio_to_lookups).
// BM_UIProbeStepRecorder: a recorded step with no settle time around an
// empty body, next to the empty body alone. Counter overhead_us (target
// < 200 us, no snapshot).
// BM_UIProbeWorkflows: the review workflow with no settle time in a shown
// 1280 x 800 window over the opened burst of 500, next to the same
// controller calls made without the probe, each run from the burst freshly
// opened. Every step's recorded mutation and lag (whole milliseconds, from
// the step records: <step>_mutation_ms, <step>_lag_ms), its call and the
// window's event-loop turns after it (<step>_call_ms, <step>_frame_ms) and
// the bare call (<step>_bare_ms), means over the iterations. A step's lag
// as the window shows it is its call plus the turns after it:
// select_lag_max_ms (selection and move steps, target < 16 ms),
// open_burst_lag_ms and close_burst_lag_ms (the burst steps and an open and
// a close of the burst of 500, target < 100 ms), ratio_<kind> and
// ratio_to_bare_max (probe steps to bare calls per kind of step, each with
// the turns after it: recording a step reads the model, which takes over
// work the window's turn would otherwise do; target <= 1.2), stalls_80ms (main-thread gaps of 80 ms or more the probe's
// monitor saw during the row).
//
//   ui_benchmarks --benchmark_filter=UIProbe
//   QT_QPA_PLATFORM=offscreen ui_benchmarks --benchmark_filter=UIProbeWorkflows
#include <QVBoxLayout>
#include <QWidget>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/scheduler.h"
#include "engine/core/modifier_flags.h"
#include "engine/imaging/image_memory_cache.h"
#include "engine/runtime/user_defaults.h"
#include "ui/app/import_view.h"
#include "ui_bench_timing.h"
#include "uiprobe/ui_probe_driver.h"
#include "uiprobe/ui_probe_review_workflow.h"
#include "uiprobe/ui_probe_monitor.h"
#include "uiprobe/ui_probe_snapshots.h"
#include "uiprobe/ui_probe_step_recorder.h"
#include "uiprobe/ui_probe_waits.h"
#include "workspace/position/review_position.h"
#include "workspace//bursts/burst_opening.h"
#include "workspace/culling/compare_marks.h"
#include "workspace/culling/culling_slice.h"
#include "workspace/culling/keyboard_actions.h"
#include "workspace/position/photo_selection.h"
#include "workspace/culling/viewer_actions.h"
#include "workspace/fake_scanner_view.h"
#include "workspace/probe/ui_scroll_probe.h"
#include "workspace/bursts/review_rail_warmup.h"
#include "workspace/selvane_settings_store.h"
#include "workspace/workspace_controller.h"
#include "workspace/workspace_model.h"
#include "workspace/workspace_photo_generator.h"
#include "workspace/position/position_state.h"
#include "support/workspace_state_access.h"

namespace kelvora {
namespace {

constexpr std::size_t openedCount = 500;

const testing::GeneratedShoot& shoot() {
    static const auto generated = [] {
        auto s = testing::generateShoot({.photoCount = 19500, .seed = 2026, .maximumBurstSize = 19});
        const auto last = s.items.back();
        const auto analysis = s.analyses.at(last.id);
        for (std::size_t i = 0; i < openedCount; ++i) {
            auto item = last;
            item.id = "/bench/long-" + std::to_string(i) + ".jpg";
            item.url = item.id;
            item.previewURL = "/bench/previews/long-" + std::to_string(i) + ".jpg";
            item.cacheRevisionKey = "long-" + std::to_string(i);
            item.captureDate = last.captureDate->addingSeconds(6000 + 0.4 * static_cast<double>(i));
            s.analyses[item.id] = analysis;
            s.items.push_back(std::move(item));
        }
        return s;
    }();
    return generated;
}

// A probe launch's workspace over the shoot with the burst of 500 open.
// Windowed: the workspace runs on the system scheduler, its workflow steps
// settle for 0 ms, and its ImportView fills a shown 1280 x 800 window.
struct ProbeWorkspace {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "kelvora-ui-probe-driver-benchmark";
    ManualScheduler scheduler;
    std::unique_ptr<UserDefaults> defaults;
    std::unique_ptr<SelvaneSettingsStore> store;
    testing::FakeScannerView scanner;
    std::unique_ptr<WorkspaceController> controller;
    std::unique_ptr<UiProbeMonitor> monitor;
    std::unique_ptr<UiProbeSnapshots> snapshots;
    std::unique_ptr<UiProbeDriver> driver;
    std::string longBurstID;
    std::unique_ptr<QWidget> window;

    explicit ProbeWorkspace(bool waits = false, bool windowed = false) {
        ::setenv("KELVORA_RUNTIME_STORAGE_ROOT", folder.c_str(), 1);
        defaults = std::make_unique<UserDefaults>(folder / "defaults.json");
        store = std::make_unique<SelvaneSettingsStore>(*defaults);
        scanner.setItems(shoot().items);
        scanner.setAIAnalyses(shoot().analyses);
        ImportUIScrollProbeConfiguration configuration;
        configuration.sourceURL = "/bench";
        configuration.exerciseWorkflow = true;
        if (windowed) configuration.workflowActionSettleMilliseconds = 0;
        if (waits) {
            configuration.waitForAI = configuration.waitForStacks = configuration.waitForThumbnails = true;
            configuration.aiWaitTimeoutMilliseconds = configuration.stackWaitTimeoutMilliseconds =
                configuration.thumbnailWaitTimeoutMilliseconds = INT64_MAX / 2;
        }
        Scheduler& clockwork = windowed ? systemScheduler() : scheduler;
        WorkspaceController::Options options;
        options.scheduler = &clockwork;
        options.clock = &clockwork.clock();
        options.currentModelVersion = [] { return std::string("generated-model"); };
        controller = std::make_unique<WorkspaceController>(*store, scanner, nullptr, configuration, options);
        for (const auto& b : controller->model().allBurstSummaries())
            if (b.items.size() == openedCount) longBurstID = b.id;
        if (windowed) {
            window = std::make_unique<QWidget>();
            auto* layout = new QVBoxLayout(window.get());
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new ImportView(*controller));
            window->resize(1280, 800);
            controller->appear();
            controller->bursts().opening().openBurst(longBurstID, false, false);
            ui_bench::activateWindow(*window);
        } else {
            for (const auto& b : controller->model().allBurstSummaries())
                if (b.id == longBurstID) {
                    WorkspaceStateTestAccess::set<PositionField::openedBurstID>(controller->bursts(), b.id);
                    WorkspaceStateTestAccess::set<PositionField::openedBurstSnapshot>(controller->bursts(), b);
                }
        }
        monitor = std::make_unique<UiProbeMonitor>(clockwork);
        snapshots = std::make_unique<UiProbeSnapshots>(*controller, *monitor, [] { return nullptr; });
        driver = std::make_unique<UiProbeDriver>(UiProbeDriver::Environment{
            .controller = *controller, .monitor = *monitor, .snapshots = *snapshots, .scheduler = clockwork});
        const auto targets = driver->makeTargets(controller->model().visibleItems());
        driver->mutateState([&](ImportUIScrollProbeState& s) {
            s.uiScrollProbeDidStart = true;
            s.uiScrollProbeDidOpenBurst = true;
            s.uiScrollProbeTargets = targets;
            s.uiScrollProbeNextStepIndex = static_cast<std::int64_t>(targets.size());
            s.uiScrollProbeDidRunWorkflow = true;
            s.uiScrollProbeWorkflowInProgress = true;
        });
        controller->flush();
    }
    ~ProbeWorkspace() {
        window.reset();
        driver.reset();
        controller.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
};

void BM_UIProbeContinuation(benchmark::State& state) {
    ProbeWorkspace w;
    w.driver->continueIfNeeded();  // the derived lists made once, as in a run
    double total = 0;
    std::int64_t runs = 0;
    for (auto _ : state) {
        const auto start = systemClock().uptimeNanoseconds();
        w.driver->continueIfNeeded();
        total += ui_bench::since(start);
        ++runs;
    }
    if (!w.controller->model().openedBurst() || w.driver->state().uiScrollProbeCompleted)
        state.SkipWithError("the run did not stay in its workflow");
    state.counters["continuation_ms"] = runs > 0 ? total / static_cast<double>(runs) : 0;
}
BENCHMARK(BM_UIProbeContinuation)->Unit(benchmark::kMicrosecond)->Iterations(2000);

void BM_UIProbeReadiness(benchmark::State& state) {
    ProbeWorkspace w;
    auto& geometry = w.controller->bursts().railWarmup().geometry();
    const auto limit = geometry.photoThumbnailPreheatLimit();
    const auto items = geometry.photoPreviewWarmupItems(limit);
    const auto px = static_cast<int>(geometry.photoPreviewWarmupMaxPixelSize());
    UiProbeReadiness readiness(*w.controller);
    double snapshotMs = 0, lookupsMs = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto start = systemClock().uptimeNanoseconds();
        benchmark::DoNotOptimize(readiness.snapshot(items, px));
        snapshotMs += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        for (const auto& item : items)
            if (item.previewURL) benchmark::DoNotOptimize(ImageMemoryCache::shared().image(*item.previewURL, px));
        lookupsMs += ui_bench::since(start);
        ++rounds;
    }
    state.counters["photos"] = static_cast<double>(items.size());
    state.counters["snapshot_us"] = snapshotMs * 1000.0 / static_cast<double>(rounds);
    state.counters["lookups_us"] = lookupsMs * 1000.0 / static_cast<double>(rounds);
    state.counters["ratio_to_lookups"] = lookupsMs > 0 ? snapshotMs / lookupsMs : 0;
}
BENCHMARK(BM_UIProbeReadiness)->Unit(benchmark::kMicrosecond)->Iterations(5000);

void BM_UIProbeWaitPoll(benchmark::State& state) {
    ProbeWorkspace w(true);
    const auto& configuration = *w.controller->probe().configuration();
    ImportAIProgress running;
    running.total = 500;
    running.processed = 120;
    running.isActive = true;
    running.startedAt = systemClock().now();
    w.scanner.setAIProgress(running);
    auto& geometry = w.controller->bursts().railWarmup().geometry();
    const auto limit = geometry.photoThumbnailPreheatLimit();
    const auto items = geometry.photoPreviewWarmupItems(limit);
    const auto px = static_cast<int>(geometry.photoPreviewWarmupMaxPixelSize());
    UiProbeWaits& waits = w.driver->waits();
    // The previews here never decode, so every thumbnail poll of the
    // driver's waits finds no decode in flight and warms the grid up again;
    // the same waits with decodes in flight only nudge the RAW previews.
    UiProbeWaits decoding(*w.driver, {.preheat = [](const auto&, int) {}, .preheatingCount = [] { return 1; }});
    waits.waitForThumbnails(configuration);
    double ai = 0, moments = 0, thumbnails = 0, nudges = 0, covers = 0, lookups = 0;
    std::int64_t rounds = 0;
    bool waited = true;
    for (auto _ : state) {
        auto start = systemClock().uptimeNanoseconds();
        waited &= waits.waitForAnalysis(configuration) == UiProbeWaitOutcome::stop;
        ai += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        waited &= waits.waitForMoments(configuration) == UiProbeWaitOutcome::stop;
        moments += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        waited &= waits.waitForThumbnails(configuration) == UiProbeWaitOutcome::stop;
        thumbnails += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        waited &= decoding.waitForThumbnails(configuration) == UiProbeWaitOutcome::stop;
        nudges += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        waited &= waits.waitForOverviewThumbnails(configuration) == UiProbeWaitOutcome::stop;
        covers += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        for (const auto& item : items)
            if (item.previewURL) benchmark::DoNotOptimize(ImageMemoryCache::shared().image(*item.previewURL, px));
        lookups += ui_bench::since(start);
        ++rounds;
    }
    if (!waited || w.driver->state().uiScrollProbeCompleted) state.SkipWithError("a wait stopped waiting");
    const auto per = [&](double ms) { return ms / static_cast<double>(std::max<std::int64_t>(rounds, 1)); };
    state.counters["photos"] = static_cast<double>(items.size());
    state.counters["poll_ai_us"] = per(ai) * 1000.0;
    state.counters["poll_moments_us"] = per(moments) * 1000.0;
    state.counters["poll_thumbnails_ms"] = per(thumbnails);
    state.counters["poll_thumbnails_in_flight_ms"] = per(nudges);
    state.counters["poll_covers_ms"] = per(covers);
    state.counters["lookups_ms"] = per(lookups);
    state.counters["ratio_to_lookups"] = lookups > 0 ? thumbnails / lookups : 0;
    state.counters["in_flight_ratio_to_lookups"] = lookups > 0 ? nudges / lookups : 0;
}
BENCHMARK(BM_UIProbeWaitPoll)->Unit(benchmark::kMicrosecond)->Iterations(1000);

void BM_UIProbeStepRecorder(benchmark::State& state) {
    ProbeWorkspace w;
    UiProbeStepRecorder& recorder = w.driver->stepRecorder();
    int touched = 0;
    const std::function<void()> body = [&touched] { benchmark::DoNotOptimize(++touched); };
    double recorded = 0, bare = 0;
    std::int64_t rounds = 0;
    for (auto _ : state) {
        auto start = systemClock().uptimeNanoseconds();
        recorder.record(UiProbeStepFlavour::workflow, "noop", 0, std::chrono::nanoseconds{0}, body, {});
        recorded += ui_bench::since(start);
        start = systemClock().uptimeNanoseconds();
        body();
        bare += ui_bench::since(start);
        ++rounds;
        // A run records tens of steps, not thousands.
        if (rounds % 50 == 0)
            w.driver->mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeWorkflowSteps.clear(); });
    }
    state.counters["overhead_us"] = (recorded - bare) * 1000.0 / static_cast<double>(std::max<std::int64_t>(rounds, 1));
}
BENCHMARK(BM_UIProbeStepRecorder)->Unit(benchmark::kMicrosecond)->Iterations(2000);

// What a review step does, for the probe-to-bare ratios.
std::string_view workflowStepKind(std::string_view action) {
    namespace A = UiProbeReviewAction;
    if (action == A::selectPhoto || action == A::movePhotoNext || action == A::movePhotoPrevious) return "select";
    if (action == A::ratePhoto3AndAdvance || action == A::togglePickAndAdvance) return "mark";
    if (action == A::restoreRatingCulling || action == A::restorePickCulling) return "restore";
    if (action == A::openViewer || action == A::closeViewer) return "viewer";
    if (action == A::openCompare || action == A::closeCompare) return "compare";
    return "burst";
}

// The review workflow's controller calls as a photographer's keys and clicks
// make them, without the probe: no step loop, recorder, snapshot of marks or
// feedback pause. The restores put back marks read before the change.
class BareReviewCalls {
public:
    explicit BareReviewCalls(WorkspaceController& controller) : c_(controller) {}

    // Work a step does not count: the marks its restore will put back.
    void prepare(std::string_view action) {
        namespace A = UiProbeReviewAction;
        const auto selected = c_.culling().position().photos().selectedItem();
        if (!selected) return;
        if (action == A::ratePhoto3AndAdvance) rating_ = {c_.scanner().cullingStateSnapshots({selected->id}), selected->id};
        if (action == A::togglePickAndAdvance) pick_ = {c_.scanner().cullingStateSnapshots({selected->id}), selected->id};
    }

    void perform(std::string_view action) {
        namespace A = UiProbeReviewAction;
        CullingSlice& culling = c_.culling();
        KeyboardActions& keys = culling.keyboardActions();
        if (action == A::selectPhoto) {
            const auto& visible = c_.model().visibleItems();
            if (!visible.empty())
                culling.position().photos().selectThumbnail(visible.front().id, ModifierFlags{},
                                                         ImportPhotoSelectionOrigin::grid);
        } else if (action == A::movePhotoNext) {
            keys.moveSelectionByKeyboard(1);
        } else if (action == A::movePhotoPrevious) {
            keys.moveSelectionByKeyboard(-1);
        } else if (action == A::ratePhoto3AndAdvance) {
            keys.setRatingAndAdvance(3);
        } else if (action == A::togglePickAndAdvance) {
            if (!pick_.second.empty()) keys.togglePick(pick_.second);
        } else if (action == A::restoreRatingCulling || action == A::restorePickCulling) {
            const auto& [snapshot, id] = action == A::restoreRatingCulling ? rating_ : pick_;
            if (id.empty()) return;
            c_.scanner().restoreCullingState(snapshot, "bare");
            culling.position().photos().selectThumbnail(id, ModifierFlags{}, ImportPhotoSelectionOrigin::grid);
        } else if (action == A::openViewer) {
            const auto selected = culling.position().photos().selectedItem();
            if (!selected) return;
            culling.position().photos().selectSinglePhoto(selected->id, ImportSelectionVisualDelivery::immediate, true);
            culling.position().requestPhotoSelectionScroll(selected->id, ImportPhotoSelectionOrigin::navigation);
            c_.scanner().setStatus(std::string(KeyboardActions::photoDetailsStatus));
        } else if (action == A::closeViewer || action == A::closeCompare) {
            if (action == A::closeViewer) ViewerActions::clearViewerState(c_.culling());
            if (action == A::closeCompare) WorkspaceStateTestAccess::set<CullingField::compareSelection>(culling, std::nullopt);
            WorkspaceStateTestAccess::set<PositionField::importHasFocus>(culling, true);
        } else if (action == A::openCompare) {
            WorkspaceStateTestAccess::set<CullingField::compareSelection>(culling, culling.compare().comparePair());
        } else if (action == A::nextBurst) {
            keys.moveOpenedBurst(1, false);
        } else if (action == A::previousBurst) {
            keys.moveOpenedBurst(-1, false);
        } else if (action == A::closeBurst) {
            c_.bursts().opening().closeBurst(std::nullopt);
        }
    }

private:
    WorkspaceController& c_;
    std::pair<ImportCullingStateSnapshots, ImportPhotoID> rating_, pick_;
};

void BM_UIProbeWorkflows(benchmark::State& state) {
    ProbeWorkspace w(false, true);
    WorkspaceController& controller = *w.controller;
    std::vector<std::string> actions = uiProbeReviewDefaultActions();
    for (const auto& action : uiProbeReviewClosingActions()) actions.push_back(action);

    struct Figures {
        double call = 0, frame = 0, bare = 0, bareFrame = 0, mutation = 0, lag = 0;
    };
    std::map<std::string, Figures> figures;  // summed over the iterations
    std::map<std::string, std::pair<double, double>> kinds;  // probe steps, bare calls (with turns)
    double selectLagMax = 0, openBurstLag = 0, closeBurstLag = 0, openLong = 0, closeLong = 0;
    std::int64_t rounds = 0;
    bool ran = true;
    // The burst of 500 opened afresh (its open timed with the window's turns).
    const auto reopen = [&] {
        const auto start = systemClock().uptimeNanoseconds();
        controller.bursts().opening().openBurst(w.longBurstID, false, false);
        ui_bench::turn();
        const double ms = ui_bench::since(start);
        openLong = std::max(openLong, ms);
        ran &= controller.model().openedBurst().has_value();
    };
    // The probe's steps as the window shows them.
    const auto note = [&](const std::string& action, double call, double frame) {
        const auto kind = workflowStepKind(action);
        if (kind == "select") selectLagMax = std::max(selectLagMax, call + frame);
        if (action == UiProbeReviewAction::nextBurst || action == UiProbeReviewAction::previousBurst)
            openBurstLag = std::max(openBurstLag, call + frame);
        if (action == UiProbeReviewAction::closeBurst) closeBurstLag = std::max(closeBurstLag, call + frame);
    };

    // The same calls without the probe.
    const auto runBare = [&] {
        reopen();
        BareReviewCalls bare(controller);
        for (const auto& action : actions) {
            bare.prepare(action);
            const auto start = systemClock().uptimeNanoseconds();
            bare.perform(action);
            const double call = ui_bench::since(start);
            const auto turned = systemClock().uptimeNanoseconds();
            ui_bench::turn();
            const double frame = ui_bench::since(turned);
            figures[action].bare += call;
            figures[action].bareFrame += frame;
            kinds[std::string(workflowStepKind(action))].second += call + frame;
        }
    };
    // The probe's pass through the driver's step recorder.
    const auto runProbe = [&] {
        reopen();
        w.driver->mutateState([](ImportUIScrollProbeState& s) { s.uiScrollProbeWorkflowSteps.clear(); });
        const UiProbeStepRunner recorded = uiProbeStepRunner(w.driver->stepRecorder(), UiProbeStepFlavour::workflow);
        const UiProbeStepRunner timedStep = [&](std::string_view action, std::int64_t repetition, std::int64_t settle,
                                                std::function<void()> body, std::function<void()> done) {
            const auto start = systemClock().uptimeNanoseconds();
            recorded(action, repetition, settle, std::move(body),
                     [&, start, name = std::string(action), done = std::move(done)] {
                         const double call = ui_bench::since(start);
                         const auto turned = systemClock().uptimeNanoseconds();
                         ui_bench::turn();
                         const double frame = ui_bench::since(turned);
                         figures[name].call += call;
                         figures[name].frame += frame;
                         kinds[std::string(workflowStepKind(name))].first += call + frame;
                         note(name, call, frame);
                         done();
                     });
        };
        bool finished = false;
        runUIProbeReviewWorkflow(controller, timedStep, [&finished] { finished = true; });
        ui_bench::waitFor([&finished] { return finished; }, 5000);
        const auto& steps = w.driver->state().uiScrollProbeWorkflowSteps;
        ran &= finished && steps.size() == actions.size();
        for (const auto& step : steps) {
            figures[step.action].mutation += static_cast<double>(step.mutationMilliseconds);
            figures[step.action].lag += static_cast<double>(step.lagMilliseconds);
        }
    };

    w.monitor->start();
    for (auto _ : state) {
        // Alternate which goes first: the first pass after a fresh open
        // meets colder caches.
        if (rounds % 2 == 0) {
            runBare();
            runProbe();
        } else {
            runProbe();
            runBare();
        }

        // A close of the burst of 500.
        reopen();
        const auto start = systemClock().uptimeNanoseconds();
        controller.bursts().opening().closeBurst(std::nullopt);
        ui_bench::turn();
        closeLong = std::max(closeLong, ui_bench::since(start));
        ++rounds;
    }
    w.monitor->stop();
    if (!ran) state.SkipWithError("a pass did not run every step over an opened burst");

    const auto per = [&](double ms) { return ms / static_cast<double>(std::max<std::int64_t>(rounds, 1)); };
    int index = 0;
    for (const auto& action : actions) {
        const auto& f = figures[action];
        const auto name = (index < 10 ? "s0" : "s") + std::to_string(index) + "_" + action;
        ++index;
        state.counters[name + "_mutation_ms"] = per(f.mutation);
        state.counters[name + "_lag_ms"] = per(f.lag);
        state.counters[name + "_call_ms"] = per(f.call);
        state.counters[name + "_frame_ms"] = per(f.frame);
        state.counters[name + "_bare_ms"] = per(f.bare);
        state.counters[name + "_bare_frame_ms"] = per(f.bareFrame);
    }
    double ratioMax = 0;
    for (const auto& [kind, calls] : kinds) {
        const double ratio = calls.second > 0 ? calls.first / calls.second : 0;
        state.counters["ratio_" + kind] = ratio;
        ratioMax = std::max(ratioMax, ratio);
    }
    state.counters["select_lag_max_ms"] = selectLagMax;
    state.counters["open_burst_lag_ms"] = std::max(openBurstLag, openLong);
    state.counters["close_burst_lag_ms"] = std::max(closeBurstLag, closeLong);
    state.counters["open_burst_500_ms"] = openLong;
    state.counters["close_burst_500_ms"] = closeLong;
    state.counters["ratio_to_bare_max"] = ratioMax;
    state.counters["stalls_80ms"] = static_cast<double>(w.monitor->stalls().size());
}
BENCHMARK(BM_UIProbeWorkflows)->Unit(benchmark::kMillisecond)->Iterations(20);

}  // namespace
}  // namespace kelvora
